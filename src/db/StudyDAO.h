#pragma once

#include "db/DbResult.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/RecordList.h"
#include "dicom/records/Study.h"

#include <QString>

#include <memory>

class SqlConnection;

// The study rows of the index (DICOM_STUDIES) and the study searches, on the caller's connection
// and in its transaction when it has one. Records are handed out owned (StudyRows reads them).
class StudyDAO {
public:
    // One page of the administration's search, ordered by the sort key (then by row id, so that
    // pages never overlap).
    struct SearchPage {
        int limit = 0;
        int offset = 0;
        QString sortKey;
        bool ascending = true;
        // Whether the total of matches without paging is wanted.
        bool withTotal = false;
    };
    struct SearchResult {
        RecordList<Study> studies;
        // The total of matches without paging (a page past the end too), when asked for; 0
        // otherwise.
        int total = 0;
    };

    // Inserts the study, or finds the row another association stored first; the study's row id is
    // set either way. The value tells whether this call made the row. A study without its UID is
    // a failure.
    static DbResult<bool> insert(SqlConnection& connection, Study& study);

    // The study when it has a row with at least one series; not found otherwise.
    static DbResult<std::unique_ptr<Study>> selectByUid(SqlConnection& connection, const QString& studyUid);
    // Not found without a row.
    static DbResult<int> selectStudyIdBySeriesUid(SqlConnection& connection, const QString& seriesUid);
    static DbResult<int> findIdByUid(SqlConnection& connection, const QString& studyUid);

    // The administration's paged search over the study keys of the conditions.
    static DbResult<SearchResult> search(SqlConnection& connection, const AttributeMap& conditions,
                                         const SearchPage& page);
    // The DICOMweb search over study, series and object keys, in row id order.
    static DbResult<RecordList<Study>> searchPage(SqlConnection& connection, const AttributeMap& conditions, bool fuzzy,
                                                  uint limit, uint offset);
    // The number of studies matching the study keys.
    static DbResult<int> countStudies(SqlConnection& connection, const AttributeMap& conditions);

    // The study's series, status rows and objects go with it. Done also without a row.
    static DbStatus removeById(SqlConnection& connection, int studyId);
    // Removes series without objects, then studies without series.
    static DbStatus removeEmpty(SqlConnection& connection);
    // A study without its UID is a failure.
    static DbStatus update(SqlConnection& connection, const Study& study);

    // The study select of the C-FIND and UID lookups: every study attribute with the series count,
    // the object count and the modalities of the studies that have series and match `where` (a
    // WHERE text over the alias "stud"; the series are joined as "ser"). Rows are read by
    // StudyRows.
    static QString foundStudiesStatement(const QString& where);
};
