#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The configuration of one HL7 host, as the HL7 interface uses it. Each field but id and spareList
// is stored under "hl7/host/<id>/<suffix>"; a missing key leaves the default below.
struct Hl7HostSettings {
    // Values of ConnectionType.
    enum ConnectionTypes { TcpClient = 1, TcpServer = 2 };

    int id = 0;
    bool enabled = false;
    QString description;
    QString serviceIdentificator = QStringLiteral("PACS-HL7-Service1");
    QStringList externalClientsIdentificators = {QStringLiteral("MIS1"), QStringLiteral("MIS2")};
    QString encoding = QStringLiteral("UTF-8");
    QString unicode_enterpretator = QStringLiteral("UTF-8");
    qint8 startByte = 0x0B;
    QByteArray endByte = QByteArray("\x1C\x0D", 2);
    qint8 segmentSeparator = 0x0D;
    QString hl7Version = QStringLiteral("2.3.1");
    int ConnectionType = 0;
    QString hostIp = QStringLiteral("127.0.0.1");
    quint16 port = 2300;
    int SendCompleteTimeout = 600;
    // Never stored or loaded.
    QStringList spareList;
    bool inAdt = false;
    bool inOmg = false;
    bool inOmi = false;
    bool inOrm = false;
    bool inOru = false;
    bool inSiu = false;
    bool outOmg = false;
    bool outOmi = false;
    bool outOru = false;

    // Whether the encoding names a text codec the program has; messages of a host without one
    // can't be read or written.
    bool hasKnownEncoding() const;

    bool operator==(const Hl7HostSettings& other) const;
    bool operator!=(const Hl7HostSettings& other) const { return !(*this == other); }
};
