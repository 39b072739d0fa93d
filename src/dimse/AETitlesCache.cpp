/*
 * Keeps two lists of shared peer records and a map from host name to IPv4 text, all behind one
 * read-write lock. A reload refills the lists under the write lock, then starts look-ups whose
 * answers come back later, one host at a time, and take that lock again to fill the map. Searches
 * hold the read lock and hand out shared pointers, so a result outlives the list it came from.
 */
#include "dimse/AETitlesCache.h"

#include "core/logging/LogStream.h"
#include "db/AETitleDAO.h"
#include "db/SqlConnection.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>

AETitlesCache::AETitlesCache()
{
    // Look-up answers are delivered in the thread this object belongs to, so a cache built on a
    // worker thread without an event loop would never receive them.
    if (QCoreApplication::instance() != nullptr)
        moveToThread(QCoreApplication::instance()->thread());
}

void AETitlesCache::reload()
{
    QStringList addresses;
    {
        // Held across both database reads, so a search waits for the new lists instead of seeing
        // them empty or half filled.
        QWriteLocker locker(&m_lock);
        m_dicomTitles.clear();
        m_wadoTitles.clear();
        m_resolvedAddresses.clear();
        load(static_cast<int>(AETitleType::Dicom), m_dicomTitles);
        load(static_cast<int>(AETitleType::Wado), m_wadoTitles);
        for (const auto& title : m_dicomTitles + m_wadoTitles)
            addresses << title->address;
    }
    // Started once the lock is free: an answer may come back before lookupHost returns.
    resolveAddresses(addresses);
}

void AETitlesCache::load(int titleType, QVector<QSharedPointer<AETitle>>& titles)
{
    SqlConnection connection;
    const DbResult<AETitleDAO::Titles> stored = AETitleDAO::select(connection, titleType);
    // On failure the list stays as reload left it, empty, and its peers are unknown until a later
    // reload succeeds.
    if (stored)
        titles = *stored;
    else
        logError(LogModuleTag::DicomCore)
            << "AETitlesCache: Can't get AE Titles from database. " << stored.error().text();
}

// A dotted IPv4 address answers with itself, so it matches at once without a look-up.
void AETitlesCache::resolveAddresses(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        QHostAddress literal;
        if (address.isEmpty() || literal.setAddress(address))
            continue;
        QHostInfo::lookupHost(address, this, &AETitlesCache::hashResolvedAddress);
    }
}

void AETitlesCache::hashResolvedAddress(const QHostInfo& info)
{
    const QList<QHostAddress> addresses = info.addresses();
    const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    // A failed look-up also ends here, with no addresses; the peer then goes on matching by its
    // configured text.
    if (ipv4 == addresses.cend())
        return;
    QWriteLocker locker(&m_lock);
    m_resolvedAddresses.insert(info.hostName(), ipv4->toString());
}

QString AETitlesCache::effectiveAddress(const AETitle& title) const
{
    const QString resolved = m_resolvedAddresses.value(title.address);
    return resolved.isEmpty() ? title.address : resolved;
}

QSharedPointer<AETitle> AETitlesCache::findByTitle(const QString& aeTitle) const
{
    QReadLocker locker(&m_lock);
    for (const auto& title : m_dicomTitles) {
        if (title->title == aeTitle)
            return title;
    }
    return {};
}

QSharedPointer<AETitle> AETitlesCache::findByTitleAndAddress(const QString& aeTitle, const QString& peerAddress) const
{
    QReadLocker locker(&m_lock);
    for (const auto& title : m_dicomTitles) {
        if (title->title == aeTitle && effectiveAddress(*title) == peerAddress)
            return title;
    }
    return {};
}

QSharedPointer<AETitle> AETitlesCache::findWebClient(const Predicate& predicate) const
{
    QReadLocker locker(&m_lock);
    // The predicate runs under the read lock, so it must not call reload or replace, which would
    // wait for that lock forever.
    const auto found = std::find_if(m_wadoTitles.cbegin(), m_wadoTitles.cend(), predicate);
    return found == m_wadoTitles.cend() ? QSharedPointer<AETitle>() : *found;
}

QSharedPointer<AETitle> AETitlesCache::aeTitleById(int id) const
{
    QReadLocker locker(&m_lock);
    for (const auto& title : m_dicomTitles + m_wadoTitles) {
        if (title->id == id)
            return title;
    }
    return {};
}

QVector<QSharedPointer<AETitle>> AETitlesCache::allTitles() const
{
    QReadLocker locker(&m_lock);
    return m_dicomTitles + m_wadoTitles;
}

void AETitlesCache::replace(const QSharedPointer<AETitle>& record)
{
    QWriteLocker locker(&m_lock);
    for (QVector<QSharedPointer<AETitle>>* titles : {&m_dicomTitles, &m_wadoTitles}) {
        // By reference, so the assignment swaps the list's pointer and leaves the old record
        // untouched.
        for (QSharedPointer<AETitle>& title : *titles) {
            if (title->id == record->id)
                title = record;
        }
    }
}
