/*
 * Hands out associations to the regional archive and takes them back, with the idle ones in a list
 * guarded by a mutex. A request first weeds out stale entries, then looks for an idle one of the
 * wanted transfer syntax, and connects anew only if there is none. A returned association gets an
 * expiry and joins the end of the list, and a timer on the pool's own thread closes those whose
 * time has come. Associations are moved out of the list under the lock but closed after it, except
 * in the destructor.
 */
#include "dimse/DicomAssociationPool.h"

#include "core/logging/LogStream.h"
#include "settings/RegionalArchiveSettings.h"

#include <QTimer>

#include <algorithm>

namespace {

QString syntaxText(E_TransferSyntax transferSyntax)
{
    return QString::fromLatin1(DcmXfer(transferSyntax).getXferID());
}

// Whether an association opened with the record still reaches the regional archive the settings
// name now: after an administrator moves the archive, objects must not go to the old one.
bool reachesCurrentArchive(const AssociationUser& association, const AETitle& current)
{
    const AETitle& opened = association.peer();
    return opened.title == current.title && opened.address == current.address && opened.port == current.port
        && opened.useTlsPort == current.useTlsPort && opened.certificate == current.certificate;
}

}

DicomAssociationPool::DicomAssociationPool(Timing timing) : m_timing(timing)
{
}

DicomAssociationPool::~DicomAssociationPool()
{
    // The sweep thread uses the list and the mutex, so it must have ended before the members are
    // destroyed.
    stop();
    QMutexLocker lock(&m_mutex);
    m_idle.clear();
}

void DicomAssociationPool::stop()
{
    // Set before the wait, so that callers on other threads are turned away while the sweep thread
    // winds down.
    m_stopping = true;
    requestInterruption();
    quit();
    wait();
}

DicomAssociationPool::Acquired DicomAssociationPool::getAssociation(E_TransferSyntax transferSyntax)
{
    Acquired acquired;
    if (m_stopping) {
        logTrace(LogModuleTag::DicomCore)
            << "DicomAssociationPool: getAssociation during shutdown. Transfer syntax:" << syntaxText(transferSyntax);
        return acquired;
    }
    const AETitle peer = RegionalArchiveSettings::instance()->peerRecord();
    std::vector<std::unique_ptr<AssociationUser>> retired;
    {
        QMutexLocker lock(&m_mutex);
        // Comes before the search, which compares the transfer syntax alone and would otherwise
        // hand out a closed association or one to a former archive.
        retired = retireStale(peer);
        acquired.association = takeIdle(transferSyntax);
    }
    // Released outside the lock: a release waits for the peer.
    retired.clear();
    if (acquired.association)
        return acquired;

    logDebug(LogModuleTag::DicomCore) << "DicomAssociationPool: create new association. Transfer syntax:"
                                      << syntaxText(transferSyntax) << " remote AE:" << peer.title
                                      << " remote host:" << peer.address << " remote port:" << peer.port;
    auto association = std::make_unique<AssociationUser>();
    // No lock is held here, so several callers may connect at the same time, and the pool sets no
    // upper limit on how many associations are open.
    acquired.failure = association->connect(peer, DcmXfer(transferSyntax).getXferID());
    if (acquired.failure.bad()) {
        logDebug(LogModuleTag::DicomCore)
            << "DicomAssociationPool: create association failed. Transfer syntax:" << syntaxText(transferSyntax)
            << " remote AE:" << peer.title << " condition:" << acquired.failure.text();
        return acquired;
    }
    acquired.association = std::move(association);
    return acquired;
}

std::vector<std::unique_ptr<AssociationUser>> DicomAssociationPool::retireStale(const AETitle& current)
{
    // Associations the peer has ended go, and so do those to an archive the settings no longer name.
    const auto firstStale = std::stable_partition(m_idle.begin(), m_idle.end(), [&current](const auto& idle) {
        // The partition is stable so that the entries kept remain oldest first, the order
        // takeIdle() relies on.
        return idle->isConnected() && reachesCurrentArchive(*idle, current);
    });
    std::vector<std::unique_ptr<AssociationUser>> stale;
    std::move(firstStale, m_idle.end(), std::back_inserter(stale));
    // The entries erased are null by now, as their associations were moved out above; no release
    // happens here under the lock.
    m_idle.erase(firstStale, m_idle.end());
    if (!stale.empty())
        logDebug(LogModuleTag::DicomCore) << "DicomAssociationPool: retired associations:" << stale.size();
    return stale;
}

std::unique_ptr<AssociationUser> DicomAssociationPool::takeIdle(E_TransferSyntax transferSyntax)
{
    // Of the idle associations, the one given back last wins.
    const std::string uid = DcmXfer(transferSyntax).getXferID();
    // Searching from the back finds the most recently returned match. The expiry is not looked at,
    // so an association past it can still be reused until a sweep removes it.
    const auto found = std::find_if(m_idle.rbegin(), m_idle.rend(),
                                    [&uid](const auto& idle) { return idle->transferSyntax() == uid; });
    if (found == m_idle.rend())
        return nullptr;
    std::unique_ptr<AssociationUser> association = std::move(*found);
    // A reverse iterator's base() points one past its element, so the step to the next one is
    // needed to erase the right entry. If B is found in A, B, C, found.base() points at C and
    // std::next(found).base() at B.
    m_idle.erase(std::next(found).base());
    logTrace(LogModuleTag::DicomCore) << "DicomAssociationPool: reuse association. Transfer syntax:"
                                      << syntaxText(transferSyntax) << " free associations:" << m_idle.size();
    return association;
}

void DicomAssociationPool::releaseAssociation(std::unique_ptr<AssociationUser> association)
{
    // Returning early destroys the association on the caller's thread, since this function owns
    // it.
    if (!association || !association->isConnected() || m_stopping)
        return;
    // The settings changed while it was out: it is closed rather than filed.
    if (!reachesCurrentArchive(*association, RegionalArchiveSettings::instance()->peerRecord()))
        return;
    // The expiry is a lower bound on the idle time, as closing waits for the next sweep. With the
    // default timing and sweeps at 60, 120 and 180 seconds, an association returned at second 10
    // expires at 130 and is closed at 180.
    association->setExpiry(QDateTime::currentDateTime().addMSecs(m_timing.idleExpiryMs));
    QMutexLocker lock(&m_mutex);
    m_idle.push_back(std::move(association));
}

int DicomAssociationPool::idleCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_idle.size());
}

void DicomAssociationPool::closeExpiredAssociations()
{
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<std::unique_ptr<AssociationUser>> expired;
    {
        QMutexLocker lock(&m_mutex);
        // An expiry equal to the present moment counts as expired.
        const auto firstExpired = std::stable_partition(m_idle.begin(), m_idle.end(),
                                                        [&now](const auto& idle) { return idle->expiry() > now; });
        std::move(firstExpired, m_idle.end(), std::back_inserter(expired));
        m_idle.erase(firstExpired, m_idle.end());
    }
    if (!expired.empty())
        logTrace(LogModuleTag::DicomCore)
            << "DicomAssociationPool: closeExpiredAssociation. Expired associations:" << expired.size();
    // Released outside the lock: a release waits for the peer.
}

void DicomAssociationPool::run()
{
    // Created inside run() so that the timer belongs to this thread, whose event loop drives it.
    // Unless the thread is started, idle associations are not swept.
    QTimer sweep;
    // Direct: the sweep runs on this thread, whatever thread made the pool.
    connect(
        &sweep, &QTimer::timeout, &sweep, [this] { closeExpiredAssociations(); }, Qt::DirectConnection);
    sweep.start(m_timing.sweepPeriodMs);
    // Blocks until stop() calls quit(); the timer is then destroyed on the thread that made it.
    exec();
}
