/*
 * Drives the DICOM N-service peer as a child process. One run packs the port, both AE titles and
 * the steps into a JSON object, hands it to a node script as its single argument, and blocks until
 * the script ends. The script's standard output is then read back as JSON and split into responses
 * and reports. Each run starts a fresh process, so nothing carries over from one to the next.
 */
#include "NServicePeer.h"

#include "support/TestPaths.h"

#include <QJsonDocument>
#include <QProcess>

NServicePeer::NServicePeer(quint16 port, const QString& callingAe, const QString& calledAe)
    : m_port(port), m_callingAe(callingAe), m_calledAe(calledAe)
{
}

NServicePeer::Outcome NServicePeer::run(const QJsonArray& steps) const
{
    QJsonObject input{{QStringLiteral("port"), m_port},
                      {QStringLiteral("callingAe"), m_callingAe},
                      {QStringLiteral("calledAe"), m_calledAe},
                      {QStringLiteral("steps"), steps}};
    // Zero stands for "no listening asked for", and the script then gets no reportPort key at all.
    if (m_reportPort != 0)
        input.insert(QStringLiteral("reportPort"), m_reportPort);
    const QString source = QString::fromUtf8(TestPaths::sourceDir);
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script lies in tests/dimse but its packages in tests/peers, where node would not look by
    // itself.
    environment.insert(QStringLiteral("NODE_PATH"), source + QStringLiteral("/tests/peers/node_modules"));
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral("node"),
               {source + QStringLiteral("/tests/dimse/n_service_peer.js"),
                QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact))});
    Outcome outcome;
    // The wait also returns false when node could not be started, so a missing node ends here as
    // well as a run over 60 seconds.
    if (!node.waitForFinished(60000) || node.exitCode() != 0) {
        node.kill();
        outcome.failure = QStringLiteral("node: ") + QString::fromUtf8(node.readAllStandardError());
        return outcome;
    }
    const QJsonObject output = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    outcome.responses = output.value(QStringLiteral("responses")).toArray();
    outcome.reports = output.value(QStringLiteral("reports")).toArray();
    return outcome;
}
