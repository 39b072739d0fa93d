/*
 * Runs a node script as an external DICOM peer and builds the JSON requests it takes. The static
 * builders each make one request object; run() writes an array of them to the script's standard
 * input and parses the array it prints. expectRun() adds the check that results and requests are
 * equal in number. text() and item() then read the answered data sets, giving empty values for
 * what is absent.
 */
#include "UpsNodePeer.h"

#include "support/TestPaths.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The fields that the builders below share; each adds its own to the object returned.
QJsonObject nodeRequest(const char* op, const char* sopClass, const QString& uid)
{
    return {{QStringLiteral("op"), QLatin1String(op)},
            {QStringLiteral("sopClass"), QLatin1String(sopClass)},
            {QStringLiteral("uid"), uid}};
}

QJsonObject withDataset(QJsonObject request, const QJsonObject& dataset)
{
    request.insert(QStringLiteral("dataset"), dataset);
    return request;
}

// A value, or the first of an array of them.
QJsonValue firstValue(const QJsonValue& value)
{
    // An empty array gives an undefined value here, which the callers turn into an empty text or
    // object.
    return value.isArray() ? value.toArray().at(0) : value;
}

}  // namespace

UpsNodePeer::UpsNodePeer(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle)
    : m_port(port), m_calling(callingAeTitle), m_called(calledAeTitle)
{
}

QJsonArray UpsNodePeer::run(const QJsonArray& requests, QString* failure) const
{
    // A process still running when this goes out of scope is killed by its destructor, as after
    // the timeout below.
    QProcess node;
    node.start(QStringLiteral("node"),
               {QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/tests/dimse/ups_peer.js"),
                QStringLiteral("127.0.0.1"), QString::number(m_port), m_calling, m_called});
    if (!node.waitForStarted(10000)) {
        if (failure)
            *failure = node.errorString();
        return {};
    }
    node.write(QJsonDocument(requests).toJson(QJsonDocument::Compact));
    // Closing the channel gives the script the end of its input after the one JSON document.
    node.closeWriteChannel();
    const bool finished = node.waitForFinished(60000);
    // Read before the outcome is known, since a failed run reports this output together with the
    // standard error.
    const QByteArray output = node.readAllStandardOutput();
    // A run counts only when it ended in time, without a crash and with exit code 0; otherwise
    // partial results are dropped.
    if (!finished || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        if (failure)
            *failure = QString::fromUtf8(output + node.readAllStandardError());
        return {};
    }
    // Output that is not a JSON array also becomes an empty array, but then `failure` stays
    // untouched.
    return QJsonDocument::fromJson(output).array();
}

QJsonArray UpsNodePeer::expectRun(const QJsonArray& requests) const
{
    QString failure;
    const QJsonArray results = run(requests, &failure);
    // The check is not fatal: results of the wrong number are still returned, so a caller that
    // indexes them has to assert the size first.
    EXPECT_EQ(results.size(), requests.size()) << failure.toStdString();
    return results;
}

QJsonObject UpsNodePeer::create(const char* sopClass, const QString& uid, const QJsonObject& dataset)
{
    return withDataset(nodeRequest("create", sopClass, uid), dataset);
}

QJsonObject UpsNodePeer::set(const char* sopClass, const QString& uid, const QJsonObject& dataset)
{
    return withDataset(nodeRequest("set", sopClass, uid), dataset);
}

QJsonObject UpsNodePeer::get(const char* sopClass, const QString& uid, const QStringList& attributes)
{
    QJsonObject request = nodeRequest("get", sopClass, uid);
    // The key is written even for an empty list, the default of `attributes`.
    request.insert(QStringLiteral("attributes"), QJsonArray::fromStringList(attributes));
    return request;
}

QJsonObject UpsNodePeer::action(const char* sopClass, const QString& uid, int actionType, const QJsonObject& dataset)
{
    QJsonObject request = withDataset(nodeRequest("action", sopClass, uid), dataset);
    request.insert(QStringLiteral("actionType"), actionType);
    return request;
}

QJsonObject UpsNodePeer::changeState(const char* sopClass, const QString& uid, const QString& transactionUid,
                                     const QString& state)
{
    // Action type 1 is Change UPS State; its information holds just the Transaction UID and the
    // new state.
    return action(sopClass, uid, 1,
                  {{QStringLiteral("TransactionUID"), transactionUid}, {QStringLiteral("ProcedureStepState"), state}});
}

QJsonObject UpsNodePeer::find(const char* sopClass, const QJsonObject& identifier)
{
    // A search names no instance, so `uid` goes out empty; the identifier travels under the same
    // key as the other requests' data sets.
    return withDataset(nodeRequest("find", sopClass, QString()), identifier);
}

QJsonObject UpsNodePeer::standardWorkitem()
{
    const QJsonObject request{{QStringLiteral("StudyInstanceUID"), QStringLiteral("1.2.826.0.1.77.9")},
                              {QStringLiteral("AccessionNumber"), QStringLiteral("ACC77")},
                              {QStringLiteral("RequestedProcedureID"), QStringLiteral("RP77")},
                              {QStringLiteral("RequestedProcedureDescription"), QStringLiteral("Plan check")}};
    const QJsonObject code{{QStringLiteral("CodeValue"), QStringLiteral("121726")},
                           {QStringLiteral("CodingSchemeDesignator"), QStringLiteral("DCM")},
                           {QStringLiteral("CodeMeaning"), QStringLiteral("RT Treatment")}};
    return {{QStringLiteral("SpecificCharacterSet"), QStringLiteral("ISO_IR 192")},
            {QStringLiteral("PatientName"), QStringLiteral("MUSTER^ERIKA")},
            {QStringLiteral("PatientID"), QStringLiteral("P77")},
            {QStringLiteral("PatientBirthDate"), QStringLiteral("19650412")},
            {QStringLiteral("PatientSex"), QStringLiteral("F")},
            {QStringLiteral("AdmissionID"), QString()},
            {QStringLiteral("ProcedureStepState"), QStringLiteral("SCHEDULED")},
            {QStringLiteral("ScheduledProcedureStepPriority"), QStringLiteral("HIGH")},
            {QStringLiteral("InputReadinessState"), QStringLiteral("READY")},
            {QStringLiteral("ProcedureStepLabel"), QStringLiteral("Plan check")},
            {QStringLiteral("WorklistLabel"), QStringLiteral("Physics")},
            {QStringLiteral("ScheduledProcedureStepStartDateTime"), QStringLiteral("20250102103000")},
            {QStringLiteral("TransactionUID"), QString()},
            {QStringLiteral("ReferencedRequestSequence"), QJsonArray{request}},
            {QStringLiteral("ScheduledWorkitemCodeSequence"), QJsonArray{code}}};
}

QJsonObject UpsNodePeer::performedProcedure(const QString& transactionUid)
{
    // The output sequence is present with no items; a test that reports outputs replaces it.
    const QJsonObject performed{
        {QStringLiteral("PerformedProcedureStepStartDateTime"), QStringLiteral("20250102104500")},
        {QStringLiteral("PerformedProcedureStepEndDateTime"), QStringLiteral("20250102111500")},
        {QStringLiteral("OutputInformationSequence"), QJsonArray()}};
    return {{QStringLiteral("SpecificCharacterSet"), QStringLiteral("ISO_IR 192")},
            {QStringLiteral("TransactionUID"), transactionUid},
            {QStringLiteral("UnifiedProcedureStepPerformedProcedureSequence"), QJsonArray{performed}}};
}

QString UpsNodePeer::text(const QJsonObject& dataset, const char* keyword)
{
    // Takes the first of several values: [{"Alphabetic": "MUSTER^ERIKA"}] gives MUSTER^ERIKA, and
    // a number 50 gives "50". An absent attribute gives an empty text.
    const QJsonValue value = firstValue(dataset.value(QLatin1String(keyword)));
    if (value.isObject())
        return value.toObject().value(QStringLiteral("Alphabetic")).toString();
    return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
}

QJsonObject UpsNodePeer::item(const QJsonObject& dataset, const char* keyword)
{
    // An absent sequence gives an empty object, so lookups can be chained through several levels
    // and end in an empty text instead of a crash.
    return firstValue(dataset.value(QLatin1String(keyword))).toObject();
}
