#pragma once

#include "settings/Hl7HostSettings.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

// The HL7 hosts of a settings backup ("hl7/host/hostIdStringList" and "hl7/host/<id>/<field>"),
// read and checked before anything is written, then put in place of the server's hosts.
class Hl7HostsBackup {
public:
    explicit Hl7HostsBackup(const QJsonObject& backup);

    // Empty when the members are well formed; else the key of the first wrong member.
    const QString& error() const { return m_error; }
    // Without any host member the server's hosts stay as they are.
    bool namesHosts() const { return !m_ids.isEmpty() || !m_hosts.isEmpty(); }
    // Removes the server's hosts the backup does not name and saves the backup's hosts, in the
    // settings write transaction open on this thread.
    bool apply() const;

private:
    void readIdList(const QJsonValue& value);
    void readHosts(const QMap<int, QJsonObject>& fields);
    // The first of the backup's fields whose stored form the database in use can't keep; empty
    // when all fit.
    static QString overlongField(const QJsonObject& fields, const Hl7HostSettings& host);

    QSet<int> m_ids;
    QMap<int, Hl7HostSettings> m_hosts;
    QString m_error;
};
