#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"
#include "support/TestPaths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString builtInPassword = QStringLiteral("Kopel864!");

// What the sourced script printed, and the password it exported for the server (empty when none).
struct LoginScriptRun {
    QStringList lines;
    QString exported;
};

LoginScriptRun runLoginScript(const QString& adminPassword, const QString& noteFile)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MARVESSA_WEB_DEFAULT_PASSWORD"));
    environment.insert(QStringLiteral("LOCAL_LOGIN_NOTE"), noteFile);
    if (adminPassword.isEmpty())
        environment.remove(QStringLiteral("MARVESSA_ADMIN_PASSWORD"));
    else
        environment.insert(QStringLiteral("MARVESSA_ADMIN_PASSWORD"), adminPassword);
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // run-local.sh sources it; the exported password is printed last, after a marker line.
    script.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral(". \"$0\" && printf '%s\\n%s' '-- exported' \"${MARVESSA_WEB_DEFAULT_PASSWORD-}\""),
                  QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/scripts/local-login.sh")});
    EXPECT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 0);
    const QString output = QString::fromUtf8(script.readAllStandardOutput());
    const int marker = output.lastIndexOf(QStringLiteral("-- exported\n"));
    EXPECT_GE(marker, 0) << output.toStdString();
    return {output.left(marker).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            output.mid(marker + QStringLiteral("-- exported\n").size())};
}

// The HTTP status of a command line run by bash, as curl writes it with -w.
int statusOf(const QString& commandLine,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), commandLine + QStringLiteral(" -s -o /dev/null -w '%{http_code}' --max-time 30")});
    shell.waitForFinished(40000);
    return shell.readAllStandardOutput().toInt();
}

QString loginCommand(int port, const QString& password)
{
    return QStringLiteral("curl -d login=admin -d 'password=%1' http://127.0.0.1:%2/v2/login").arg(password).arg(port);
}

QProcessEnvironment withAdminPassword(const QString& password)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MARVESSA_ADMIN_PASSWORD"), password);
    return environment;
}

class LocalLoginScriptTest : public testing::Test {
protected:
    LocalLoginScriptTest()
    {
        m_db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('HttpServiceSettings/http-port', ?)"),
                  {QString::number(m_port)});
    }

    // Runs the server on the test database as run-local.sh does after sourcing the script, until the
    // administration port answers; the check runs while it does.
    template <typename Check>
    void whileServerRuns(const QString& exportedPassword, Check check)
    {
        ServerProcess server(m_sandbox.path());
        // Digests of a lower work factor keep the logins quick.
        server.setVariable(QStringLiteral("MARVESSA_PASSWORD_ITERATIONS"), QStringLiteral("1000"));
        if (!exportedPassword.isEmpty())
            server.setVariable(QStringLiteral("MARVESSA_WEB_DEFAULT_PASSWORD"), exportedPassword);
        server.start();
        ASSERT_TRUE(server.waitForOutput(QStringLiteral(" HttServer listenning %1 port").arg(m_port)))
            << server.output().toStdString();
        check();
        server.sendSignal(SIGTERM);
        EXPECT_TRUE(server.waitForExit());
    }

    LoginScriptRun runLoginScript(const QString& adminPassword)
    {
        return ::runLoginScript(adminPassword, m_sandbox.filePath(QStringLiteral("admin-password-source")));
    }

    TestDatabase m_db{SqlDialect::Postgres};
    QTemporaryDir m_sandbox;
    const quint16 m_port = freeTcpPort();
};

}  // namespace

// The local run never uses the built-in password: its first run makes one and prints a login
// command that works; later runs keep it without showing it and say where it came from;
// MARVESSA_ADMIN_PASSWORD sets another, which the printed command sends whatever it holds.
TEST_F(LocalLoginScriptTest, EveryRunPrintsAWorkingLoginAndSaysWhichPasswordIsInForce)
{
    const LoginScriptRun first = runLoginScript(QString());
    ASSERT_EQ(first.lines.size(), 2) << first.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(first.lines[0].contains(QStringLiteral("shown only now")));
    ASSERT_GE(first.exported.size(), 16);
    EXPECT_NE(first.exported, builtInPassword);
    const QString printedCommand = first.lines[1].trimmed();
    EXPECT_EQ(printedCommand,
              QStringLiteral("curl -i --data-urlencode login=admin --data-urlencode 'password=%1' "
                             "http://127.0.0.1:%2/v2/login")
                  .arg(first.exported)
                  .arg(m_port));
    whileServerRuns(first.exported, [&] {
        EXPECT_EQ(statusOf(printedCommand), 200);
        EXPECT_EQ(statusOf(loginCommand(m_port, builtInPassword)), 401);
    });

    const LoginScriptRun again = runLoginScript(QString());
    ASSERT_EQ(again.lines.size(), 2) << again.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(again.lines[0].contains(QStringLiteral("the password made and shown at this database's first run")));
    EXPECT_FALSE(again.lines.join(QLatin1Char('\n')).contains(first.exported));
    EXPECT_TRUE(again.exported.isEmpty());
    whileServerRuns(again.exported,
                    [&] { EXPECT_EQ(statusOf(again.lines[1].trimmed(), withAdminPassword(first.exported)), 200); });

    // Characters a form would take for separators or escapes, quotes and a space.
    const QString chosen = QStringLiteral("my own 'secret' & a+b=100%25 \"ok\"");
    const LoginScriptRun set = runLoginScript(chosen);
    ASSERT_EQ(set.lines.size(), 2);
    EXPECT_TRUE(set.lines[0].contains(QStringLiteral("in force from this start on")));
    EXPECT_FALSE(set.lines.join(QLatin1Char('\n')).contains(chosen));
    EXPECT_EQ(set.exported, chosen);
    whileServerRuns(set.exported, [&] {
        EXPECT_EQ(statusOf(set.lines[1].trimmed(), withAdminPassword(chosen)), 200);
        EXPECT_EQ(statusOf(printedCommand), 401);
    });

    const LoginScriptRun later = runLoginScript(QString());
    ASSERT_EQ(later.lines.size(), 2);
    EXPECT_TRUE(later.lines[0].contains(QStringLiteral("the password last set with MARVESSA_ADMIN_PASSWORD")))
        << later.lines[0].toStdString();
    EXPECT_FALSE(later.lines[0].contains(QStringLiteral("first run")));
    whileServerRuns(later.exported,
                    [&] { EXPECT_EQ(statusOf(later.lines[1].trimmed(), withAdminPassword(chosen)), 200); });
}
