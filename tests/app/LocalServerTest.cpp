#include "app/LocalServer.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Takes every descriptor the process may still open, under a soft limit lowered to the ones open
// now; gives them and the limit back when it goes.
class DescriptorShortage {
public:
    DescriptorShortage()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(::dup(0));
        ::close(static_cast<int>(lowered.rlim_cur));
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int taken = ::open("/dev/null", O_RDONLY); taken >= 0; taken = ::open("/dev/null", O_RDONLY))
            m_taken.push_back(taken);
    }
    ~DescriptorShortage()
    {
        for (const int taken : m_taken)
            ::close(taken);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};

}  // namespace

// Later instances keep probing the single-instance socket while the primary has no descriptor to
// accept them with: the socket stays, and answers again once descriptors are back.
TEST(LocalServer, KeepsListeningThroughAShortageOfDescriptors)
{
    QTemporaryDir folder;
    const QString key = folder.filePath(QStringLiteral("guard"));
    LocalServer server(key, nullptr);
    ASSERT_TRUE(server.startListening());
    QProcess probes;
    probes.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import socket, sys, time\n"
                                 "for _ in range(40):\n"
                                 "    probe = socket.socket(socket.AF_UNIX)\n"
                                 "    probe.connect(sys.argv[1])\n"
                                 "    probe.close()\n"
                                 "    time.sleep(0.02)\n"),
                  key});
    ASSERT_TRUE(probes.waitForStarted());
    {
        const DescriptorShortage shortage;
        QThread::msleep(400);
    }
    probes.waitForFinished(10000);
    EXPECT_TRUE(QFileInfo::exists(key));
    QLocalSocket probe;
    probe.connectToServer(key);
    EXPECT_TRUE(probe.waitForConnected(5000)) << probe.errorString().toStdString();
}
