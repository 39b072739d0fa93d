#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The independent DICOM peer of the N-services (dcmjs-dimse, run by node): each step one
// association to the server on the loopback port, from the calling to the called AE title.
class NServicePeer {
public:
    NServicePeer(quint16 port, const QString& callingAe, const QString& calledAe);

    // The peer also listens on the port for storage commitment reports, and waits for one per
    // N-ACTION answered with success.
    void listenForReports(quint16 port) { m_reportPort = port; }

    // A step: {"command": "N-CREATE" | "N-SET" | "N-ACTION", "sopClass", "sopInstance" (a UID,
    // "$<index>" for the UID answered in an earlier step, or empty), "actionTypeId", "dataset"
    // (attributes by keyword)}.
    struct Outcome {
        // Per step {"status", "sopInstance", "errorComment", "errorId" (null when none)}.
        QJsonArray responses;
        // Per report received {"callingAe", "eventTypeId", "dataset"}.
        QJsonArray reports;
        QString failure;  // why the peer gave no answer; empty when it ran
    };
    Outcome run(const QJsonArray& steps) const;

private:
    quint16 m_port;
    QString m_callingAe;
    QString m_calledAe;
    quint16 m_reportPort = 0;
};
