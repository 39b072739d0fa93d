/*
 * Reads worklist commands from XML elements, writes them through MWLDAO and turns the outcome into
 * a result for the broker message. Both commands keep the same order: check the XML and refuse at
 * the first fault, open a connection, run the write under TransactionRetry, then have one shared
 * function judge the outcome. The second value of a result tells success, the third whether
 * another try is worthwhile.
 */
#include "notify/MwlCommands.h"

#include "core/logging/LogStream.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "dicom/records/DicomUid.h"
#include "dicom/records/ScheduledProceduresWorklist.h"

#include <QDomNodeList>

namespace MwlCommands {

namespace {

// A DICOM UID consists of digits and dots, so this text cannot be mistaken for a real study UID.
const QString newStudyUidRequest = QStringLiteral(":SERVER");
const QString studyUidRoot = QStringLiteral("1.2.276.0.7230010.3.1.2");

// A failed write is worth trying again only when the database could not be reached; a statement
// the database refuses would be refused again.
Amqp::MessageHandlerResult mwlCommandsWritten(qint64 deliveryTag, const DbStatus& written, const QString& what)
{
    if (written)
        return Amqp::MessageHandlerResult{deliveryTag, true, false};
    logWarn(LogModuleTag::Exchange) << "Cannot write " << what << ": " << written.error().text();
    // A new connection is the probe, so the answer does not depend on the state of the one that
    // failed. If it opens, the result is false, false and the message is given up; if not, it is
    // false, true and the message may be tried again.
    const bool reachable = SqlConnection().isOpen();
    return Amqp::MessageHandlerResult{deliveryTag, false, !reachable};
}

// The text of the first element of the name below the element; empty when there is none.
QString mwlCommandsText(const QDomElement& parent, const QString& name)
{
    // The search covers all descendants in document order, not just direct children. No check for
    // a missing element is needed: at(0) of an empty list is a null node, whose element has an
    // empty text.
    return parent.elementsByTagName(name).at(0).toElement().text();
}

ScheduledProcedureStep mwlCommandsReadStep(const QDomElement& element)
{
    // A missing element leaves its field empty and does not refuse the message.
    ScheduledProcedureStep step;
    step.modality = mwlCommandsText(element, QStringLiteral("modality"));
    step.stationAeTitle = mwlCommandsText(element, QStringLiteral("station_ae_title"));
    step.startDate = mwlCommandsText(element, QStringLiteral("start_date"));
    step.startTime = mwlCommandsText(element, QStringLiteral("start_time"));
    step.stepDescription = mwlCommandsText(element, QStringLiteral("step_description"));
    step.physicianName = mwlCommandsText(element, QStringLiteral("physician_name"));
    step.spcsCodeValue = mwlCommandsText(element, QStringLiteral("spcs_code_value"));
    step.spcsCodingSchemeVersion = mwlCommandsText(element, QStringLiteral("spcs_coding_scheme_version"));
    step.spcsCodingSchemeDesignator = mwlCommandsText(element, QStringLiteral("spcs_coding_scheme_designator"));
    step.spcsCodeMeaning = mwlCommandsText(element, QStringLiteral("spcs_code_meaning"));
    return step;
}

// Copies the plain texts as they stand, dates, weight and height included. The fields that must be
// numbers are read in insert, where a bad one can still refuse the message.
void mwlCommandsReadTexts(const QDomElement& element, ScheduledProceduresWorklist& procedure)
{
    procedure.patientId = mwlCommandsText(element, QStringLiteral("pid"));
    procedure.patientName = mwlCommandsText(element, QStringLiteral("patient_name"));
    procedure.patientSex = mwlCommandsText(element, QStringLiteral("patient_sex"));
    procedure.patientDob = mwlCommandsText(element, QStringLiteral("patient_dob"));
    procedure.weight = mwlCommandsText(element, QStringLiteral("patient_weight"));
    procedure.height = mwlCommandsText(element, QStringLiteral("patient_height"));
    procedure.militaryRank = mwlCommandsText(element, QStringLiteral("military_rank"));
    procedure.medicalAlerts = mwlCommandsText(element, QStringLiteral("medical_alerts"));
    procedure.referringPhysician = mwlCommandsText(element, QStringLiteral("referring_physician_name"));
    procedure.requestingPhysician = mwlCommandsText(element, QStringLiteral("requesting_physician_name"));
    procedure.setAccessionNumber(mwlCommandsText(element, QStringLiteral("accession_number")));
    procedure.setAdmissionId(mwlCommandsText(element, QStringLiteral("admission_id")));
    procedure.procDescription = mwlCommandsText(element, QStringLiteral("proc_description"));
    procedure.rpcsCodeValue = mwlCommandsText(element, QStringLiteral("rpcs_code_value"));
    procedure.rpcsCodingSchemeVersion = mwlCommandsText(element, QStringLiteral("rpcs_coding_scheme_version"));
    procedure.rpcsCodingSchemeDesignator = mwlCommandsText(element, QStringLiteral("rpcs_coding_scheme_designator"));
    procedure.rpcsCodeMeaning = mwlCommandsText(element, QStringLiteral("rpcs_code_meaning"));
}

}  // namespace

Amqp::MessageHandlerResult refused(qint64 deliveryTag, const QString& warning)
{
    logWarn(LogModuleTag::Exchange) << warning;
    return Amqp::MessageHandlerResult{deliveryTag, false, false};
}

Amqp::MessageHandlerResult insert(const QDomElement& command, qint64 deliveryTag)
{
    const QDomNodeList procedures = command.elementsByTagName(QStringLiteral("procedure"));
    // One message gets one result, so a command with two procedures is refused whole, as is one
    // with none.
    if (procedures.size() != 1)
        return refused(deliveryTag, QStringLiteral("MWLInsertCommand: incorrect xml INSERT MWL command"));
    const QDomElement element = procedures.at(0).toElement();
    ScheduledProceduresWorklist procedure;
    bool number = false;
    // A missing element is refused like a malformed number: neither "" nor "12a" converts. The
    // flag is set anew by each conversion and must be tested before the next one.
    procedure.patientRowId = mwlCommandsText(element, QStringLiteral("patient_id")).toInt(&number, 10);
    if (!number)
        return refused(deliveryTag, QStringLiteral("MWLInsertCommand: cannot get patientID"));
    // The range is that of a short, so "40000" is refused as well.
    procedure.pregnancyStatus = mwlCommandsText(element, QStringLiteral("pregnancy_status")).toShort(&number, 10);
    if (!number)
        return refused(deliveryTag, QStringLiteral("MWLInsertCommand: cannot get pregnancyStatus"));
    mwlCommandsReadTexts(element, procedure);
    procedure.studyUid = mwlCommandsText(element, QStringLiteral("study_uid"));
    // Only the exact marker asks for a new UID; any other text, even an empty one, is kept.
    if (procedure.studyUid == newStudyUidRequest)
        procedure.studyUid = DicomUid::generate(studyUidRoot);
    // Steps are optional, unlike the procedure: without any, the entry is written with an empty
    // list.
    const QDomNodeList steps = element.elementsByTagName(QStringLiteral("step"));
    for (int index = 0; index < steps.size(); ++index)
        procedure.steps.append(mwlCommandsReadStep(steps.at(index).toElement()));
    SqlConnection connection;
    // The procedure is complete by now, generated UID included, so a repeated try writes the same
    // study UID. Capturing it by reference is enough because run returns before the procedure goes
    // out of scope.
    const DbStatus inserted = TransactionRetry::run(
        connection, [&procedure](SqlConnection& held) { return MWLDAO::insert(held, procedure); });
    return mwlCommandsWritten(deliveryTag, inserted,
                              QStringLiteral("the worklist entry of study %1").arg(procedure.studyUid));
}

Amqp::MessageHandlerResult changeStatus(const QDomElement& command, qint64 deliveryTag, const QString& status,
                                        const QString& commandName)
{
    const QDomNodeList numbers = command.elementsByTagName(QStringLiteral("accession_number"));
    // Several accession numbers are refused, so that a command is not carried out for the first
    // one alone.
    if (numbers.size() != 1)
        return refused(deliveryTag, commandName + QStringLiteral(": xml format is wrong"));
    const QString accessionNumber = numbers.at(0).toElement().text();
    // The number is the key that selects the steps to change, so an empty one is turned away
    // before the database is asked.
    if (accessionNumber.isEmpty())
        return refused(deliveryTag, commandName + QStringLiteral(": failed to get AccessionNumber"));
    SqlConnection connection;
    const DbStatus changed = TransactionRetry::run(connection, [&](SqlConnection& held) {
        return MWLDAO::updateStepStatusByAccessionNumber(held, accessionNumber, status);
    });
    return mwlCommandsWritten(deliveryTag, changed,
                              QStringLiteral("the steps of accession number %1").arg(accessionNumber));
}

}
