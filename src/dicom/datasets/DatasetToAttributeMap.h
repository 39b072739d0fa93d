#pragma once

#include "dicom/records/AttributeMap.h"
#include "dicom/records/AttributeTag.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

// Keyed values of a dataset, level by level. An attribute that is absent or empty never gives a
// key. Text values are decoded with the dataset's Specific Character Set. The study, series and
// object maps hold the rows of their attribute tables that are read (StudyAttributes,
// SeriesAttributes, ObjectAttributes); the series map also holds its study's UID.

AttributeMap studyDatasetToMap(DcmDataset* dataset);
AttributeMap seriesDatasetToMap(DcmDataset* dataset);
AttributeMap objectDatasetToMap(DcmDataset* dataset);
// The first element of those maps that the index keeps in a column and matches (the patient,
// study, series and object texts, UIDs among them) whose text holds a NUL before the spaces and
// NULs that pad its end; null when none does. The maps' texts end at such a NUL.
DcmElement* firstIndexedValueHoldingNul(DcmDataset* dataset);
AttributeMap mwlDatasetToMap(DcmDataset* dataset);
AttributeMap upsDatasetToMap(DcmDataset* dataset);
// The patient and requested procedure attributes shared by the worklist and UPS maps.
void requestedProcedureDatasetToMap(DcmDataset* dataset, AttributeMap& map, const QString& characterSet);
// The study, series, object and modality worklist maps of one dataset, merged.
AttributeMap datasetToRecordMap(DcmDataset* dataset);
// The attribute of a find identifier that a key of these maps is read from (a worklist key's own
// before the index tables'); the null tag for a key read from none.
AttributeTag identifierKeyTag(int key);

namespace QueryRetrieveLevel {
enum Level : int { Patient = 0, Study = 1, Series = 2, Image = 3, Unknown = 4 };
}
// The Query/Retrieve Level of a find identifier; Unknown when absent, unreadable or not one of the
// four names (compared exactly).
int queryRetrieveLevel(DcmDataset* dataset);
