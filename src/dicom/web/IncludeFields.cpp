/*
 * Turns the include-field values of a search request into attribute tags. A request enters at
 * resolve(), which either answers the whole fixed list or sends each value through
 * parseTagKeyword(). A name that can't be resolved doesn't stop the others: it stays in the result
 * as unknownTag, which the code building the result data sets has to skip.
 */
#include "dicom/web/IncludeFields.h"

#include "dicom/datasets/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dctag.h"

#include <QRegularExpression>

QVector<AttributeTag> IncludeFields::allTags()
{
    // Built on the first call and then shared: QVector copies its elements only when a caller
    // changes its copy.
    static const QVector<AttributeTag> tags{
        attributeTag(DCM_StudyDate),
        attributeTag(DCM_StudyTime),
        attributeTag(DCM_AccessionNumber),
        attributeTag(DCM_ModalitiesInStudy),
        attributeTag(DCM_ReferringPhysicianName),
        attributeTag(DCM_RetrieveURL),
        attributeTag(DCM_PatientName),
        attributeTag(DCM_PatientID),
        attributeTag(DCM_PatientBirthDate),
        attributeTag(DCM_PatientSex),
        attributeTag(DCM_StudyInstanceUID),
        attributeTag(DCM_StudyID),
        attributeTag(DCM_NumberOfStudyRelatedSeries),
        attributeTag(DCM_NumberOfStudyRelatedInstances),
        attributeTag(DCM_Modality),
        attributeTag(DCM_SeriesDescription),
        attributeTag(DCM_SeriesInstanceUID),
        attributeTag(DCM_SeriesNumber),
        attributeTag(DCM_NumberOfSeriesRelatedInstances),
        attributeTag(DCM_PerformedProcedureStepStartDate),
        attributeTag(DCM_PerformedProcedureStepStartTime),
        attributeTag(DCM_ScheduledProcedureStepID),
        attributeTag(DCM_RequestedProcedureID),
        attributeTag(DCM_SOPClassUID),
        attributeTag(DCM_SOPInstanceUID),
        attributeTag(DCM_InstanceAvailability),
        attributeTag(DCM_InstanceNumber),
        attributeTag(DCM_Rows),
        attributeTag(DCM_Columns),
        attributeTag(DCM_BitsAllocated),
        attributeTag(DCM_NumberOfFrames),
    };
    return tags;
}

AttributeTag IncludeFields::parseTagKeyword(const QString& name)
{
    // A path into a sequence is reduced to its last attribute: "00400275.00400009" gives
    // "00400009"; a name without a dot stays whole.
    const QString last = name.section(QLatin1Char('.'), -1);
    static const QRegularExpression hexTag(QStringLiteral("^[0-9A-F]{8}$"), QRegularExpression::CaseInsensitiveOption);
    if (hexTag.match(last).hasMatch()) {
        // "0020000D" gives group 0x0020 and element 0x000D; lower-case digits work too.
        return AttributeTag{static_cast<quint16>(last.leftRef(4).toUInt(nullptr, 16)),
                            static_cast<quint16>(last.rightRef(4).toUInt(nullptr, 16))};
    }
    DcmTag tag;
    if (DcmTag::findTagFromName(last.toLatin1().constData(), tag).bad())
        return unknownTag;
    return attributeTag(tag);
}

QVector<AttributeTag> IncludeFields::resolve(const QStringList& values)
{
    // One exact, lower-case "all" outweighs every other value; "All" would be looked up as a
    // keyword.
    if (values.contains(QStringLiteral("all")))
        return allTags();
    // Repeated names give repeated tags, and no values give an empty list.
    QVector<AttributeTag> tags;
    for (const QString& value : values)
        tags.append(parseTagKeyword(value));
    return tags;
}
