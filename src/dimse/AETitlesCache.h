#pragma once

#include "dicom/records/AETitle.h"

#include <QHash>
#include <QHostInfo>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QVector>

#include <functional>

// The known peers of AE_TITLES in memory: the DICOM peers (type 1) that may associate and that
// retrievals and storage commitment send to, and the DICOMweb clients (type 2). DICOM peers are
// recognised by the address they connect from, so each configured host name is resolved to an
// IPv4 address in the background; until its answer arrives a peer matches by its address text.
//
// Records are shared and never changed in place: one handed out stays valid after a reload.
// Host look-up answers arrive on the application's main thread.
class AETitlesCache : public QObject {
    Q_OBJECT
public:
    using Predicate = std::function<bool(const QSharedPointer<AETitle>&)>;

    // Empty until the first reload. Look-up answers are delivered through the event loop of the
    // application's main thread.
    AETitlesCache();

    // Reads both lists anew from the database and starts the host look-ups again.
    void reload();

    // The first DICOM peer with this title (exact); null when none.
    QSharedPointer<AETitle> findByTitle(const QString& aeTitle) const;
    // The first DICOM peer with this title whose (resolved) address is peerAddress; null when none.
    QSharedPointer<AETitle> findByTitleAndAddress(const QString& aeTitle, const QString& peerAddress) const;
    // The first DICOMweb client for which the predicate holds; null when none.
    QSharedPointer<AETitle> findWebClient(const Predicate& predicate) const;
    // The record with this id, DICOM peers first; null when none.
    QSharedPointer<AETitle> aeTitleById(int id) const;
    // Every record, DICOM peers first.
    QVector<QSharedPointer<AETitle>> allTitles() const;
    // Puts the record in the place of the cached one with its id; records handed out before stay
    // as they were. Nothing happens when no record has that id.
    void replace(const QSharedPointer<AETitle>& record);

public slots:
    void hashResolvedAddress(const QHostInfo& info);

private:
    static void load(int titleType, QVector<QSharedPointer<AETitle>>& titles);
    void resolveAddresses(const QStringList& addresses);
    QString effectiveAddress(const AETitle& title) const;

    QVector<QSharedPointer<AETitle>> m_dicomTitles;
    QVector<QSharedPointer<AETitle>> m_wadoTitles;
    QHash<QString, QString> m_resolvedAddresses;
    mutable QReadWriteLock m_lock;
};
