#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The independent UPS SCU of ups_peer.js (dcmjs-dimse from the npm test peers), run with node:
// each run sends its requests in order over one association to the loopback port. Datasets go
// and come as dcmjs "naturalized" objects (attributes by keyword).
class UpsNodePeer {
public:
    UpsNodePeer(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle);

    // One result per request ({"status", "uid", "dataset"} or {"status", "matches"}, with
    // "errorComment" when the response carries one); empty, with
    // the peer's output in `failure`, when the run did not end well.
    QJsonArray run(const QJsonArray& requests, QString* failure = nullptr) const;
    // The results of the requests, which must all have been answered.
    QJsonArray expectRun(const QJsonArray& requests) const;

    static QJsonObject create(const char* sopClass, const QString& uid, const QJsonObject& dataset);
    static QJsonObject set(const char* sopClass, const QString& uid, const QJsonObject& dataset);
    static QJsonObject get(const char* sopClass, const QString& uid, const QStringList& attributes = {});
    static QJsonObject action(const char* sopClass, const QString& uid, int actionType, const QJsonObject& dataset);
    static QJsonObject changeState(const char* sopClass, const QString& uid, const QString& transactionUid,
                                   const QString& state);
    static QJsonObject find(const char* sopClass, const QJsonObject& identifier);

    // What a creator following the standard sends: the request's attributes inside the
    // Referenced Request item, a worklist label, an empty Transaction UID and no scheduled
    // performer (Accession Number "ACC77", Requested Procedure ID "RP77", start 20250102103000).
    static QJsonObject standardWorkitem();
    // An N-SET or update reporting the performed procedure (started 20250102104500, ended
    // 20250102111500) on behalf of the owner.
    static QJsonObject performedProcedure(const QString& transactionUid);

    // The text of a naturalized attribute: its first value, a person name's alphabetic group.
    static QString text(const QJsonObject& dataset, const char* keyword);
    // The first item of a naturalized sequence; empty when there is none.
    static QJsonObject item(const QJsonObject& dataset, const char* keyword);

private:
    quint16 m_port;
    QString m_calling;
    QString m_called;
};
