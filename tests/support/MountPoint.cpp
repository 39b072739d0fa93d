#include "support/MountPoint.h"

#include <QProcess>

namespace {

constexpr int mountWaitMs = 30000;

// The tool's output when it failed, empty when it ran.
QString mountPointRun(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(mountWaitMs))
        return program + QStringLiteral(" did not finish: ") + tool.errorString();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString::fromLocal8Bit(tool.readAll()).trimmed()
            + QStringLiteral(" (exit code %1)").arg(tool.exitCode());
    return QString();
}

}  // namespace

MountPoint::MountPoint(const QString& folder, const QStringList& arguments) : m_folder(folder)
{
    m_refusal = mountPointRun(QStringLiteral("mount"), arguments + QStringList{folder});
    m_mounted = m_refusal.isEmpty();
}

MountPoint::~MountPoint()
{
    // Lazily when busy: the folder goes with its test either way.
    if (m_mounted && !mountPointRun(QStringLiteral("umount"), {m_folder}).isEmpty())
        mountPointRun(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
}
