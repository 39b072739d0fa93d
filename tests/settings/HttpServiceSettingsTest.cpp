/*
 * Checks how digests of the web password are made and matched, and how the HTTP service settings
 * default, store and reload their values. The digest tests need no database; they steer the work
 * factor through an environment variable and put it back afterwards. The settings tests run once
 * per SQL dialect, each with a database of its own made before the shared settings object is
 * loaded. Many of them edit the SETTINGS table directly and load again to see how the stored value
 * is taken.
 */
#include "core/PasswordDigest.h"
#include "settings/HttpServiceSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

// The tests run with a small configured work factor (see TestMain); these cases set their own.
class WebPasswordDigestTest : public testing::Test {
protected:
    // If the variable was not set, qgetenv gives an empty array and TearDown puts back an empty
    // value. The first case of the next test expects that to mean the default work factor.
    void SetUp() override { m_configured = qgetenv(iterationsVariable); }
    void TearDown() override { qputenv(iterationsVariable, m_configured); }

    static constexpr const char* iterationsVariable = "MARVESSA_PASSWORD_ITERATIONS";

private:
    QByteArray m_configured;
};

TEST_F(WebPasswordDigestTest, ConfiguredWorkFactorStaysWithinBounds)
{
    // A number outside the bounds moves to the nearer bound: 1 rises to the minimum and 2000000000
    // drops to the maximum. Text that is no number, or no text at all, gives the default instead.
    const struct {
        const char* configured;
        int iterations;
    } cases[] = {{"", PasswordDigest::defaultIterations},
                 {"5000", 5000},
                 {"1", PasswordDigest::minIterations},
                 {"2000000000", PasswordDigest::maxIterations},
                 {"many", PasswordDigest::defaultIterations}};
    for (const auto& c : cases) {
        qputenv(iterationsVariable, c.configured);
        EXPECT_EQ(webPasswordIterations(), c.iterations) << c.configured;
    }
    // The variable is read at the time of the call, so a change within the process counts at once.
    // The digest carries the factor as its second part.
    qputenv(iterationsVariable, "5000");
    EXPECT_TRUE(webPasswordDigest(QStringLiteral("Kopel864!")).startsWith(QStringLiteral("pbkdf2-sha256$5000$")));
}

TEST_F(WebPasswordDigestTest, DigestsAreSlowSaltedAndNamedWithTheirWorkFactor)
{
    // With the variable gone the default factor applies, which the pattern below pins to 600000.
    qunsetenv(iterationsVariable);
    const QString first = webPasswordDigest(QStringLiteral("Kopel864!"));
    const QString second = webPasswordDigest(QStringLiteral("Kopel864!"));
    // The lengths follow from base64, which turns every 3 bytes into 4 characters and pads the
    // rest: 16 bytes give 24 characters, and the 32 bytes of a SHA-256 result give 44. The dollar
    // signs between the parts are escaped because they are meant literally.
    const QRegularExpression form(QStringLiteral("^pbkdf2-sha256\\$600000\\$[A-Za-z0-9+/=]{24}\\$[A-Za-z0-9+/=]{44}$"));
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, second) << "each digest has a salt of its own";
    // Since the salts differ, two digests of one password cannot be compared as text; matches()
    // has to work with the salt inside the stored value. Upper and lower case count, and so does a
    // leading space.
    for (const QString& digest : {first, second}) {
        EXPECT_TRUE(PasswordDigest::matches(digest, QStringLiteral("Kopel864!")));
        EXPECT_FALSE(PasswordDigest::matches(digest, QStringLiteral("kopel864!")));
        EXPECT_FALSE(PasswordDigest::matches(digest, QStringLiteral(" Kopel864!")));
    }
    // The work factor comes from the stored value: a digest made with another one still checks.
    EXPECT_TRUE(
        PasswordDigest::matches(PasswordDigest::make(QStringLiteral("Ärzte-Ü"), 1000), QStringLiteral("Ärzte-Ü")));
    // Malformed or out-of-range values must yield false. The third has neither salt nor key and is
    // tried with an empty password, a case where comparing two empty results would come out equal.
    const QStringList forged{QStringLiteral("pbkdf2-sha256$2000000000$c2FsdA==$a2V5"),
                             QStringLiteral("pbkdf2-sha256$0$c2FsdA==$a2V5"), QStringLiteral("pbkdf2-sha256$1000$$"),
                             QStringLiteral("md5$1$x$y"), QString()};
    for (const QString& value : forged)
        EXPECT_FALSE(PasswordDigest::matches(value, QString())) << value.toStdString();
}

class HttpServiceSettingsTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Reads the row straight from the table, so that a check on storage does not depend on what
    // the settings object holds in memory. The fixture keeps no database, hence the parameter.
    QString stored(const TestDatabase& db, const QString& key) const
    {
        return db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }
};

TEST_P(HttpServiceSettingsTest, FreshDatabaseGetsTheDefaultCredentialsAsADigest)
{
    TestDatabase db(GetParam());
    // Started before the load, so that whatever is logged while the defaults are written is
    // captured as well.
    LogCapture log;
    HttpServiceSettings* http = HttpServiceSettings::instance();
    // Until the settings are loaded, even the default password is turned down and the cookie
    // cannot be set.
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_FALSE(http->setWebMasterCookie(QStringLiteral("c")));
    ASSERT_TRUE(http->loadSettings());

    // The load has written the defaults into the table, and the password row must hold a digest
    // instead of the password.
    const QString digest = stored(db, HttpServiceSettings::webPasswordKey);
    EXPECT_TRUE(PasswordDigest::isDigest(digest)) << digest.toStdString();
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("kopel864!")));
    EXPECT_EQ(http->webLogin(), QStringLiteral("admin"));
    EXPECT_EQ(stored(db, HttpServiceSettings::webLoginKey), QStringLiteral("admin"));
    EXPECT_EQ(http->httpPort(), 8000u);
    EXPECT_EQ(http->webLifetime(), 1800);
    EXPECT_EQ(http->maxHttpPayloadSize(), 512);
    EXPECT_EQ(http->importSessionTimeout(), 180);
    EXPECT_TRUE(http->webMasterCookie().isEmpty());
    // Filling a new database with defaults does not count as a change of settings.
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(log.contains(digest));

    // Another password's digest lets this one in no more; nor does the older form upper-cased.
    db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"),
            {webPasswordDigest(QStringLiteral("Other-Pass-1")), HttpServiceSettings::webPasswordKey});
    // The reload makes the settings object take up the row that was edited behind it.
    ASSERT_TRUE(http->loadSettings());
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"),
            {QStringLiteral("978D896CE25BAD6E5F33CC08A8408A696EA4704C9410018B1AA4E08C8E15818A2CA315558E78A3B2565B787672"
                            "93C91B4B25F603D05FF5900015AF1AA4EF3260"),
             HttpServiceSettings::webPasswordKey});
    ASSERT_TRUE(http->loadSettings());
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    // Emptied credentials come back as the defaults with the next load.
    db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = '' WHERE PARAM IN (?, ?)"),
            {HttpServiceSettings::webPasswordKey, HttpServiceSettings::webLoginKey});
    ASSERT_TRUE(http->loadSettings());
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_EQ(stored(db, HttpServiceSettings::webLoginKey), QStringLiteral("admin"));
}

// Digests of earlier versions (one salted SHA-512 round) still let their password in, once: the
// first successful login rewrites them in the current form.
TEST_P(HttpServiceSettingsTest, OlderDigestLogsInOnceAndIsRewrittenInTheCurrentForm)
{
    // Each password is paired with its digest in the older form. The last has letters outside
    // ASCII, so it matches only if the text is turned into the same bytes before hashing.
    const std::pair<QString, const char*> olderDigests[] = {
        {QStringLiteral("12345"),
         "b25a4138491fd0933264b217c89f3adfd4e046f10fe66c1231d77b660a00ed91175dac213e9267b8796da63bc1bc82ca2c78d69a7f64a"
         "a7a2f700e5d95b380d4"},
        {QStringLiteral("Kopel864!"),
         "978d896ce25bad6e5f33cc08a8408a696ea4704c9410018b1aa4e08c8e15818a2ca315558e78a3b2565b78767293c91b4b25f603d05ff"
         "5900015af1aa4ef3260"},
        {QStringLiteral("Ärzte-Ü"),
         "9d39455178467503dd2723694036c5d12ec86034ad2fa826d37f08362ee1ae1d19c424846a34aee9ff84f1c5750540b9b5d30ae68c918"
         "8c8a9bc16a212bbedf2"},
    };
    TestDatabase db(GetParam());
    HttpServiceSettings* http = HttpServiceSettings::instance();
    for (const auto& [password, digest] : olderDigests) {
        // Deleted and inserted instead of updated: in the first round nothing has been loaded into
        // this database, so an UPDATE would find no row to change.
        db.exec(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM = ?"), {HttpServiceSettings::webPasswordKey});
        db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"),
                {HttpServiceSettings::webPasswordKey, QLatin1String(digest)});
        ASSERT_TRUE(http->loadSettings());
        // The wrong password has to come first. A correct one replaces the row, and the older
        // digest would no longer be there to test.
        EXPECT_FALSE(http->checkWebPassword(password + QLatin1Char('x')));
        EXPECT_EQ(stored(db, HttpServiceSettings::webPasswordKey), QLatin1String(digest))
            << "a wrong password changes nothing";

        // This check has a side effect: on success it also writes the new digest, which the next
        // lines read from the table.
        EXPECT_TRUE(http->checkWebPassword(password)) << password.toStdString();
        const QString rewritten = stored(db, HttpServiceSettings::webPasswordKey);
        EXPECT_TRUE(PasswordDigest::isDigest(rewritten)) << rewritten.toStdString();
        EXPECT_TRUE(PasswordDigest::matches(rewritten, password));
        // Loading again shows that the rewritten row works by itself, and not through something
        // still held in memory.
        ASSERT_TRUE(http->loadSettings());
        EXPECT_TRUE(http->checkWebPassword(password));
        EXPECT_FALSE(http->checkWebPassword(QStringLiteral("other")));
    }
}

TEST_P(HttpServiceSettingsTest, DefaultCredentialsCanComeFromTheConfiguration)
{
    TestDatabase db(GetParam());
    // Both variables must be set before the load, because that is when a new database receives its
    // default credentials.
    qputenv("MARVESSA_WEB_DEFAULT_LOGIN", "root-admin");
    qputenv("MARVESSA_WEB_DEFAULT_PASSWORD", "An0ther-Secret");
    HttpServiceSettings* http = HttpServiceSettings::instance();
    // The result is kept and asserted only after the variables are removed. An ASSERT at this
    // point would leave the function on failure, and the variables would stay set for the tests
    // that follow.
    const bool loaded = http->loadSettings();
    qunsetenv("MARVESSA_WEB_DEFAULT_LOGIN");
    qunsetenv("MARVESSA_WEB_DEFAULT_PASSWORD");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(http->webLogin(), QStringLiteral("root-admin"));
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("An0ther-Secret")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
}

TEST_P(HttpServiceSettingsTest, CredentialsAndCookieChangeWithoutRestartOrTraceInTheLog)
{
    TestDatabase db(GetParam());
    HttpServiceSettings* http = HttpServiceSettings::instance();
    ASSERT_TRUE(http->loadSettings());
    // Started after the load, so that it covers just the two changes below.
    LogCapture log;
    ASSERT_TRUE(http->setWebCredentials(QStringLiteral("chief"), QStringLiteral("N3w-passw0rd")));
    EXPECT_EQ(http->webLogin(), QStringLiteral("chief"));
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("N3w-passw0rd")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    // New credentials take effect at once, as the checks above show, and do not mark the settings
    // as changed.
    EXPECT_FALSE(settingsChanged());
    ASSERT_TRUE(http->setWebMasterCookie(QStringLiteral("C00kie-Value")));
    EXPECT_EQ(http->webMasterCookie(), QStringLiteral("C00kie-Value"));
    for (const QString& secret : {QStringLiteral("N3w-passw0rd"), webPasswordDigest(QStringLiteral("N3w-passw0rd")),
                                  QStringLiteral("C00kie-Value")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

TEST_P(HttpServiceSettingsTest, NewCredentialsRevokeTheMasterCookie)
{
    TestDatabase db(GetParam());
    HttpServiceSettings* http = HttpServiceSettings::instance();
    ASSERT_TRUE(http->loadSettings());
    // The cookie has to be set before the credentials change, or there would be nothing to revoke.
    ASSERT_TRUE(http->setWebMasterCookie(QStringLiteral("C00kie-Value")));
    ASSERT_TRUE(http->setWebCredentials(QStringLiteral("chief"), QStringLiteral("N3w-passw0rd")));
    EXPECT_TRUE(http->webMasterCookie().isEmpty());
    // The stored row must be emptied as well; otherwise the next load could bring the old cookie
    // back.
    EXPECT_TRUE(stored(db, HttpServiceSettings::webMasterCookieKey).isEmpty());
}

TEST_P(HttpServiceSettingsTest, StoredNumbersAreReadWithTheirFallbacks)
{
    TestDatabase db(GetParam());
    HttpServiceSettings* http = HttpServiceSettings::instance();
    // The first load creates the rows. The helper below only updates them, and without this step
    // its UPDATE would change nothing.
    ASSERT_TRUE(http->loadSettings());
    // ASSERT_TRUE needs a function that returns void, which this lambda does; a failure leaves the
    // lambda, not the test.
    const auto storeAndReload = [&](const QString& key, const QString& value) {
        db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"), {value, key});
        ASSERT_TRUE(http->loadSettings());
    };
    storeAndReload(HttpServiceSettings::httpPortKey, QStringLiteral("eighty"));
    EXPECT_EQ(http->httpPort(), 8000u);
    storeAndReload(HttpServiceSettings::httpPortKey, QStringLiteral("8042"));
    EXPECT_EQ(http->httpPort(), 8042u);
    // Text that is no number and zero both give the default of 1800, while a negative number is
    // kept as it stands.
    const std::pair<QString, int> lifetimes[] = {{QStringLiteral("abc"), 1800},
                                                 {QStringLiteral("0"), 1800},
                                                 {QStringLiteral("-60"), -60},
                                                 {QStringLiteral("90"), 90}};
    for (const auto& [text, expected] : lifetimes) {
        storeAndReload(HttpServiceSettings::webLifetimeKey, text);
        EXPECT_EQ(http->webLifetime(), expected) << text.toStdString();
    }
    // Here the value is corrected when it is set, not when it is read: for 0 and -5 the row itself
    // already holds 512.
    const std::pair<int, int> payloads[] = {{0, 512}, {-5, 512}, {1, 1}};
    for (const auto& [given, expected] : payloads) {
        ASSERT_TRUE(http->setMaxHttpPayloadSize(given));
        EXPECT_EQ(stored(db, HttpServiceSettings::maxHttpPayloadSizeKey), QString::number(expected)) << given;
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(HttpServiceSettingsTest);
