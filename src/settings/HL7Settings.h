#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"
#include "settings/Hl7HostSettings.h"

#include <QJsonObject>
#include <QList>

// The configured HL7 hosts: the id list under "hl7/host/hostIdStringList" and one row per field of
// each host under "hl7/host/<id>/...". Host changes need no restart: the HL7 manager reconfigures
// its workers on changed().
class HL7Settings : public BaseSettings, public SettingsSingletonTemplate<HL7Settings> {
    Q_OBJECT
public:
    static inline const QString hostIdListKey = QStringLiteral("hl7/host/hostIdStringList");

    // The key of one host field: "hl7/host/<id>/<suffix>".
    static QString hostKey(int id, const QString& suffix);

    bool changesNeedRestart() const override;

    QList<Hl7HostSettings> hosts() const;
    // Writes the fields that differ from the loaded host (all of a new one) and lists its id, in one
    // transaction, then reloads. Saves and removals run one at a time.
    bool saveHost(const Hl7HostSettings& host);
    // Deletes the host's rows and unlists it, in one transaction, then reloads.
    bool removeHost(int id);
    // Every host key and the id list, for the settings backup.
    QHash<QString, QVariant> exportHosts();
    // Every field of the host as it is stored, by the suffix of its key.
    static QHash<QString, QVariant> storedFields(const Hl7HostSettings& host);
    // Fills a host from its backup members (field name to value). A member must have the JSON type
    // of the field's stored form; an absent text field reads as empty (a backup leaves empty texts
    // out), other absent fields keep their defaults. Gives the name of a field of the wrong type,
    // empty when all were read.
    static QString readHostFromBackup(const QJsonObject& fields, Hl7HostSettings& host);

protected:
    // Reads the id list and every listed host. The group counts as loaded only once every host has
    // been read; a failed load leaves the previous hosts in place.
    bool loadOn(SqlConnection& connection) override;

private:
    friend class SettingsSingletonTemplate<HL7Settings>;
    HL7Settings();

    bool readHost(SqlConnection& connection, int id, Hl7HostSettings& host) const;
    bool saveHostOn(SqlConnection& connection, const Hl7HostSettings& host);
    bool removeHostOn(SqlConnection& connection, int id);
    bool writeHostFields(SqlConnection& connection, const Hl7HostSettings& host);
    bool writeIdList(SqlConnection& connection, const QString& text);

    mutable QReadWriteLock m_hostsLock;
    QList<Hl7HostSettings> m_hosts;
    QString m_hostIdListText;
};
