#include "AdminServer.h"

#include "api/HttpService.h"
#include "settings/HttpServiceSettings.h"

#include <QProcess>

#include <atomic>

AdminServer::AdminServer(const QString& frontEndFolder) : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
    m_port = static_cast<quint16>(HttpServiceSettings::instance()->httpPort());
    onServerThread([&] {
        m_service = std::make_unique<HttpService>(frontEndFolder);
        m_listening = m_service->startListener(0);
    });
}

AdminServer::~AdminServer()
{
    onServerThread([this] {
        m_service->stop();
        m_service.reset();
    });
    QMetaObject::invokeMethod(m_context, &QObject::deleteLater);
    m_thread.quit();
    m_thread.wait();
}

CurlAnswer AdminServer::request(const QString& method, const QString& path, const QStringList& arguments) const
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList{"-s", "-i", "--path-as-is", "--max-time", "30", "-X", method} + arguments
                   + QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)});
    curl.waitForFinished(40000);
    const QByteArray output = curl.readAllStandardOutput();
    const int headEnd = output.indexOf("\r\n\r\n");
    CurlAnswer answer;
    if (headEnd < 0)
        return answer;
    const QList<QByteArray> lines = output.left(headEnd).split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        answer.headers.insert(QString::fromLatin1(line.left(colon)).toLower(),
                              QString::fromLatin1(line.mid(colon + 1).trimmed()));
    }
    answer.body = output.mid(headEnd + 4);
    return answer;
}

template <typename Work>
void AdminServer::onServerThread(Work work)
{
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

QString freshClientAddress()
{
    static std::atomic<int> next{1};
    const int n = next++;
    return QStringLiteral("10.77.%1.%2").arg(n / 250).arg(n % 250 + 1);
}

QStringList fromAddress(const QString& address)
{
    return {QStringLiteral("-H"), QStringLiteral("X-Forwarded-For: ") + address};
}

QStringList withCookie(const QString& cookie)
{
    return {QStringLiteral("-H"), QStringLiteral("Cookie: ") + cookie};
}
