/*
 * Checks the texts of a workitem or of a cancel reason against the columns that keep them, before
 * anything is written. Each firstOverlong overload builds a list of texts with their attribute
 * names and column widths, and upsFirstOverlong walks it and stops at the first text that does not
 * fit. The order of the list therefore decides which attribute is named when several are too long.
 * The widths stand here apart from the table definitions and have to agree with them.
 */
#include "db/UpsTextColumns.h"

#include "db/BoundedTextColumns.h"
#include "db/TextColumn.h"

#include <QVector>

namespace {

// A text of a workitem, the attribute it came from and the width in characters of its VARCHAR
// column (0: a TEXT column).
struct UpsColumnText {
    QString attribute;
    QString text;
    int varcharWidth = 0;
};

// Zero sends a text to the TextColumn::keeps check in upsFirstOverlong instead of the count of
// characters.
constexpr int upsTextColumn = 0;

// The texts of a code item, named by the sequence that holds it.
QVector<UpsColumnText> upsCodeTexts(const QString& sequence, const QString& value, const QString& version,
                                    const QString& designator, const QString& meaning)
{
    // The result names are paths such as "RequestedProcedureCodeSequence/CodeValue". The four
    // texts are all QString, so the compiler does not notice arguments passed in the wrong order:
    // value, version, designator, meaning.
    return {{sequence + QStringLiteral("/CodeValue"), value, upsTextColumn},
            {sequence + QStringLiteral("/CodingSchemeVersion"), version, upsTextColumn},
            {sequence + QStringLiteral("/CodingSchemeDesignator"), designator, upsTextColumn},
            {sequence + QStringLiteral("/CodeMeaning"), meaning, upsTextColumn}};
}

std::optional<UpsTextColumns::Overlong> upsFirstOverlong(const QVector<UpsColumnText>& texts)
{
    for (const UpsColumnText& column : texts) {
        // VARCHAR widths count characters: with a width of 64, a text of 65 characters is reported
        // with the room "64 characters". A text that fits goes on to the next one and skips the
        // byte check below.
        if (column.varcharWidth > 0) {
            if (TextColumn::exceedsCharacters(column.text, column.varcharWidth))
                return UpsTextColumns::Overlong{column.attribute,
                                                QStringLiteral("%1 characters").arg(column.varcharWidth)};
            continue;
        }
        // TEXT columns are limited in bytes, not characters: on MariaDB and MySQL, 40,000
        // characters of two UTF-8 bytes each take 80,000 bytes and do not fit in 65,535. The
        // message can name the MySQL limit outright, since PostgreSQL has none to report.
        if (!TextColumn::keeps(column.text))
            return UpsTextColumns::Overlong{column.attribute,
                                            QStringLiteral("%1 bytes").arg(BoundedTextColumns::mysqlTextBytes)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<UpsTextColumns::Overlong> UpsTextColumns::firstOverlong(const UnifiedProceduresWorklist& workitem)
{
    const UnifiedProcedureStep& step = workitem.step();
    // Procedure and step texts share one list, although they go to two tables. A text column added
    // to either needs an entry here, or an overlong value reaches the statement unchecked.
    QVector<UpsColumnText> texts{
        {QStringLiteral("SOPInstanceUID"), step.instanceUid, BoundedTextColumns::uid},
        {QStringLiteral("PatientID"), workitem.patientId, boundedTextColumnWidth},
        {QStringLiteral("PatientName"), workitem.patientName, upsTextColumn},
        {QStringLiteral("PatientSex"), workitem.patientSex, upsTextColumn},
        {QStringLiteral("PatientBirthDate"), workitem.patientDob, upsTextColumn},
        {QStringLiteral("PatientWeight"), workitem.weight, upsTextColumn},
        {QStringLiteral("PatientSize"), workitem.height, upsTextColumn},
        {QStringLiteral("AdmissionID"), workitem.admissionId(), boundedTextColumnWidth},
        {QStringLiteral("StudyInstanceUID"), workitem.studyUid, BoundedTextColumns::uid},
        {QStringLiteral("AccessionNumber"), workitem.accessionNumber(), boundedTextColumnWidth},
        {QStringLiteral("RequestedProcedureDescription"), workitem.procDescription, upsTextColumn},
        {QStringLiteral("RequestedProcedureID"), step.requestedProcedureId, upsTextColumn},
        {QStringLiteral("InputReadinessState"), step.readinessState, upsTextColumn},
        {QStringLiteral("ScheduledProcedureStepPriority"), step.priority, upsTextColumn},
        {QStringLiteral("ProcedureStepLabel"), step.stepDescription, upsTextColumn},
        {QStringLiteral("WorklistLabel"), step.worklistLabel, upsTextColumn},
        {QStringLiteral("HumanPerformerName"), step.performerName, upsTextColumn},
        {QStringLiteral("HumanPerformerOrganization"), step.performerOrganization, upsTextColumn},
    };
    // The codes come last, so an overlong Patient ID is named before an overlong code meaning. The
    // first group is kept with the procedure, the second with the step.
    texts << upsCodeTexts(QStringLiteral("RequestedProcedureCodeSequence"), workitem.rpcsCodeValue,
                          workitem.rpcsCodingSchemeVersion, workitem.rpcsCodingSchemeDesignator,
                          workitem.rpcsCodeMeaning)
          << upsCodeTexts(QStringLiteral("ScheduledWorkitemCodeSequence"), step.upcsCodeValue,
                          step.upcsCodingSchemeVersion, step.upcsCodingSchemeDesignator, step.upcsCodeMeaning);
    return upsFirstOverlong(texts);
}

std::optional<UpsTextColumns::Overlong> UpsTextColumns::firstOverlong(const UpsCancelReason& reason)
{
    // Only a code that names a reason is kept (its text goes among the kept attributes).
    if (!reason.hasCode())
        return std::nullopt;
    // All four code texts are TEXT columns, so only the byte limit applies.
    return upsFirstOverlong(upsCodeTexts(QStringLiteral("ProcedureStepDiscontinuationReasonCodeSequence"),
                                         reason.codeValue, reason.codingSchemeVersion, reason.codingSchemeDesignator,
                                         reason.codeMeaning));
}
