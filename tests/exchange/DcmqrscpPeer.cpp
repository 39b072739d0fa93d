/*
 * Runs dcmqrscp as a child process for the lifetime of the object. The constructor writes the
 * configuration, starts the process and waits for its port, and the destructor stops it. A failure
 * along the way leaves listening() false.
 */
#include "DcmqrscpPeer.h"

#include "dimse/DcmtkTool.h"
#include "support/FreePort.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

DcmqrscpPeer::DcmqrscpPeer(const QString& aeTitle, const Destination& destination)
{
    m_port = freeTcpPort();
    const QString database = m_folder.filePath(QStringLiteral("db"));
    const QString configuration = m_folder.filePath(QStringLiteral("dcmqrscp.cfg"));
    QFile file(configuration);
    if (!QDir().mkpath(database) || !file.open(QIODevice::WriteOnly))
        return;
    QTextStream(&file) << "NetworkTCPPort  = " << m_port << "\n"
                       << "MaxPDUSize      = 16384\n"
                       << "MaxAssociations = 16\n"
                       << "HostTable BEGIN\n"
                       << "destination = (" << destination.aeTitle << ", 127.0.0.1, " << destination.port << ")\n"
                       << "HostTable END\n"
                       << "VendorTable BEGIN\n"
                       << "VendorTable END\n"
                       << "AETable BEGIN\n"
                       << aeTitle << " " << database << " RW (200, 1024mb) ANY\n"
                       << "AETable END\n";
    // Closed before the start, so the process finds the whole configuration on disk.
    file.close();
    m_process.setProcessEnvironment(toolEnvironment());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its default fork mode: the single-process mode of this DCMTK version crashes after a C-STORE.
    m_process.start(QStringLiteral("dcmqrscp"), {QStringLiteral("-c"), configuration});
    // A started process need not be listening yet, so the port is awaited as well.
    m_listening = m_process.waitForStarted() && waitUntilPortTaken(m_port);
}

DcmqrscpPeer::~DcmqrscpPeer()
{
    m_process.terminate();
    // Asks politely first and kills after five seconds. The last wait lets a killed process end
    // before the temporary folder, declared before the process and so destroyed after it, is
    // removed.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished();
}

QString DcmqrscpPeer::log()
{
    // Fetches pending output without waiting, since no event loop needs to run here; readAll then
    // empties the buffer.
    m_process.waitForReadyRead(0);
    return QString::fromLocal8Bit(m_process.readAll());
}
