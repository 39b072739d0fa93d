/*
 * Keeps the certificate bytes and a ready peer record of the regional archive, so that a new
 * association needs neither a file read nor a round of settings lookups. The record is built from
 * the single settings on demand and dropped whenever the group changes; the bytes are dropped when
 * setCert() stores a path. Each cache has its own mutex. Building a record takes the record mutex
 * first and the certificate mutex inside it, so no code may take them in the opposite order.
 */
#include "settings/RegionalArchiveSettings.h"

#include "core/logging/LogStream.h"
#include "settings/CertSettings.h"

#include <QFile>

namespace {

// The regional archive's certificate is read, written and deleted only inside the certificates
// folder.
bool isInCertsFolder(const QString& path, const char* refusedAction)
{
    if (CertSettings::instance()->isInsideCertsFolder(path))
        return true;
    logWarn() << "Refusing to " << refusedAction << " regional cert file outside the certificates folder:" << path;
    return false;
}

}  // namespace

RegionalArchiveSettings::RegionalArchiveSettings()
    : BaseSettings({enabledKey, extendedSearchEnabledKey, preferredTsKey, storageCommitmentEnabledKey,
                    storageCommitmentIntervalKey, dcmConnectionTimeoutKey, tcpConnectionTimeoutKey, uploadTimeoutKey,
                    associationTimeoutKey, certKey, aeTitleKey, addressKey, portKey, useTlsKey})
{
    setObjectName(QStringLiteral("RegionalArchiveSettings"));
    // Direct: the record must be gone before the writer's set() returns, on whatever thread it runs.
    connect(
        this, &BaseSettings::changed, this, [this] { forgetPeerRecord(); }, Qt::DirectConnection);
}

void RegionalArchiveSettings::forgetPeerRecord()
{
    QMutexLocker lock(&m_peerRecordMutex);
    m_peerRecord.reset();
}

void RegionalArchiveSettings::forgetCertificate()
{
    {
        // The block ends before forgetPeerRecord() is called: holding both mutexes here would
        // reverse the order used by peerRecord() and could deadlock.
        QMutexLocker lock(&m_certificateMutex);
        m_certificateCache.clear();
    }
    // Comes after the bytes are cleared, because a record rebuilt any earlier could still have
    // picked up the old certificate.
    forgetPeerRecord();
}

QString RegionalArchiveSettings::preferredTs() const
{
    const QString value = getString(preferredTsKey, QString());
    return value == asItIsTransferSyntax ? QString() : value;
}

bool RegionalArchiveSettings::setPreferredTs(const QString& value)
{
    // Stores an empty text that is not null, unlike the plain QString() returned by preferredTs().
    return set(preferredTsKey, value == asItIsTransferSyntax ? QString(QLatin1String("")) : value, true);
}

AETitle RegionalArchiveSettings::peerRecord()
{
    // Held while building, so a change that lands meanwhile waits and then forgets what was built.
    QMutexLocker lock(&m_peerRecordMutex);
    if (!m_peerRecord)
        m_peerRecord = buildPeerRecord();
    // The copy is made while the lock is still held, so the caller's record is unaffected by a
    // later reset.
    return *m_peerRecord;
}

AETitle RegionalArchiveSettings::buildPeerRecord()
{
    AETitle peer(aeTitle());
    peer.address = address();
    peer.port = port();
    peer.useTlsPort = useTls();
    peer.rights = AERights::Find | AERights::Get | AERights::Store;
    peer.type = static_cast<int>(AETitleType::Dicom);
    peer.preferredTransferSyntax = preferredTs();
    peer.certificate = certificate();
    return peer;
}

QByteArray RegionalArchiveSettings::certificate()
{
    QMutexLocker lock(&m_certificateMutex);
    // An empty cache means "not read yet", so a missing, unreadable or empty file is tried again
    // on the next call.
    if (!m_certificateCache.isEmpty())
        return m_certificateCache;
    const QString path = cert();
    if (path.isEmpty() || !isInCertsFolder(path, "read"))
        return QByteArray();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    m_certificateCache = file.readAll();
    return m_certificateCache;
}

bool RegionalArchiveSettings::removeCertificate()
{
    const QString path = cert();
    if (path.isEmpty())
        return false;
    if (!isInCertsFolder(path, "remove"))
        return false;
    // The file goes first and the key is cleared only after that succeeds, so a failed deletion
    // leaves the path stored for another try.
    if (!QFile::remove(path)) {
        logWarn() << "Cannot remove regional cert file:" << path;
        return false;
    }
    return setCert(QString(QLatin1String("")));
}

bool RegionalArchiveSettings::setCert(const QString& path)
{
    if (!path.isEmpty() && !isInCertsFolder(path, "store"))
        return false;
    if (!set(certKey, path, true))
        return false;
    // The file may have been replaced under the same path.
    forgetCertificate();
    return true;
}
