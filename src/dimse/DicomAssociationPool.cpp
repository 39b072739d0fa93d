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

}

DicomAssociationPool::DicomAssociationPool(Timing timing) : m_timing(timing)
{
}

DicomAssociationPool::~DicomAssociationPool()
{
    stop();
    QMutexLocker lock(&m_mutex);
    m_idle.clear();
}

void DicomAssociationPool::stop()
{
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
    {
        QMutexLocker lock(&m_mutex);
        acquired.association = takeIdle(transferSyntax);
    }
    if (acquired.association)
        return acquired;

    const AETitle peer = RegionalArchiveSettings::instance()->peerRecord();
    logDebug(LogModuleTag::DicomCore) << "DicomAssociationPool: create new association. Transfer syntax:"
                                      << syntaxText(transferSyntax) << " remote AE:" << peer.title
                                      << " remote host:" << peer.address << " remote port:" << peer.port;
    auto association = std::make_unique<AssociationUser>();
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

std::unique_ptr<AssociationUser> DicomAssociationPool::takeIdle(E_TransferSyntax transferSyntax)
{
    // Associations the peer has ended go; of the rest, the one given back last wins.
    m_idle.erase(std::remove_if(m_idle.begin(), m_idle.end(),
                                [](const std::unique_ptr<AssociationUser>& idle) { return !idle->isConnected(); }),
                 m_idle.end());
    const std::string uid = DcmXfer(transferSyntax).getXferID();
    const auto found = std::find_if(m_idle.rbegin(), m_idle.rend(),
                                    [&uid](const auto& idle) { return idle->transferSyntax() == uid; });
    if (found == m_idle.rend())
        return nullptr;
    std::unique_ptr<AssociationUser> association = std::move(*found);
    m_idle.erase(std::next(found).base());
    logTrace(LogModuleTag::DicomCore) << "DicomAssociationPool: reuse association. Transfer syntax:"
                                      << syntaxText(transferSyntax) << " free associations:" << m_idle.size();
    return association;
}

void DicomAssociationPool::releaseAssociation(std::unique_ptr<AssociationUser> association)
{
    if (!association || !association->isConnected() || m_stopping)
        return;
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
    QTimer sweep;
    // Direct: the sweep runs on this thread, whatever thread made the pool.
    connect(
        &sweep, &QTimer::timeout, &sweep, [this] { closeExpiredAssociations(); }, Qt::DirectConnection);
    sweep.start(m_timing.sweepPeriodMs);
    exec();
}
