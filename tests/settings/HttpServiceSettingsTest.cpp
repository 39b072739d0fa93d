#include "settings/HttpServiceSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(WebPasswordDigestTest, SaltIsAppendedToShortPasswordsAndInsertedIntoLongerOnes)
{
    const std::pair<QString, const char*> digests[] = {
        {QString(), "1f836b4cc11ded6056eca7598a50e1b59b839d58f3ba1fee325c4a486473818f6fbb5b23125cf5e20b80d163d3abc21e96a76c13cc56bf5a41c1fbd5be1841c3"},
        {QStringLiteral("12345"), "b25a4138491fd0933264b217c89f3adfd4e046f10fe66c1231d77b660a00ed91175dac213e9267b8796da63bc1bc82ca2c78d69a7f64aa7a2f700e5d95b380d4"},
        {QStringLiteral("123456"), "95afbfb8177e72e6b0589f7da2cb0c053c30c2569fbf61e22a3ad55d67e17a5653d52305f06c2c4578e5fc84208a9e841ab4adafbf0d412ba31367149fb74c90"},
        {QStringLiteral("Kopel864!"), "978d896ce25bad6e5f33cc08a8408a696ea4704c9410018b1aa4e08c8e15818a2ca315558e78a3b2565b78767293c91b4b25f603d05ff5900015af1aa4ef3260"},
        {QStringLiteral("Ärzte-Ü"), "9d39455178467503dd2723694036c5d12ec86034ad2fa826d37f08362ee1ae1d19c424846a34aee9ff84f1c5750540b9b5d30ae68c9188c8a9bc16a212bbedf2"},
    };
    for (const auto& [password, digest] : digests)
        EXPECT_EQ(webPasswordDigest(password), QLatin1String(digest)) << password.toStdString();
    EXPECT_NE(webPasswordDigest(QStringLiteral("abcdef")), webPasswordDigest(QStringLiteral("ABCDEF")));
    EXPECT_NE(webPasswordDigest(QStringLiteral("abcdef")), webPasswordDigest(QStringLiteral(" abcdef")));
}

class HttpServiceSettingsTest : public testing::TestWithParam<SqlDialect> {
protected:
    QString stored(const TestDatabase& db, const QString& key) const
    {
        return db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }
};

TEST_P(HttpServiceSettingsTest, FreshDatabaseGetsTheDefaultCredentialsAsADigest)
{
    TestDatabase db(GetParam());
    LogCapture log;
    HttpServiceSettings* http = HttpServiceSettings::instance();
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_FALSE(http->setWebMasterCookie(QStringLiteral("c"), nullptr));
    ASSERT_TRUE(http->loadSettings(nullptr));

    const QString digest = stored(db, HttpServiceSettings::webPasswordKey);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{128}$")).match(digest).hasMatch()) << digest.toStdString();
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("kopel864!")));
    EXPECT_EQ(http->webLogin(), QStringLiteral("admin"));
    EXPECT_EQ(stored(db, HttpServiceSettings::webLoginKey), QStringLiteral("admin"));
    EXPECT_EQ(http->httpPort(), 8000u);
    EXPECT_EQ(http->webLifetime(), 1800);
    EXPECT_EQ(http->maxHttpPayloadSize(), 512);
    EXPECT_EQ(http->importSessionTimeout(), 180);
    EXPECT_TRUE(http->webMasterCookie().isEmpty());
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(log.contains(digest));

    // An upper-case digest of the same bytes is another text.
    db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"), {digest.toUpper(), HttpServiceSettings::webPasswordKey});
    ASSERT_TRUE(http->loadSettings(nullptr));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    // Emptied credentials come back as the defaults with the next load.
    db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = '' WHERE PARAM IN (?, ?)"),
            {HttpServiceSettings::webPasswordKey, HttpServiceSettings::webLoginKey});
    ASSERT_TRUE(http->loadSettings(nullptr));
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_EQ(stored(db, HttpServiceSettings::webLoginKey), QStringLiteral("admin"));
}

TEST_P(HttpServiceSettingsTest, DefaultCredentialsCanComeFromTheConfiguration)
{
    TestDatabase db(GetParam());
    qputenv("MARVESSA_WEB_DEFAULT_LOGIN", "root-admin");
    qputenv("MARVESSA_WEB_DEFAULT_PASSWORD", "An0ther-Secret");
    HttpServiceSettings* http = HttpServiceSettings::instance();
    const bool loaded = http->loadSettings(nullptr);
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
    ASSERT_TRUE(http->loadSettings(nullptr));
    LogCapture log;
    ASSERT_TRUE(http->setWebCredentials(QStringLiteral("chief"), QStringLiteral("N3w-passw0rd"), nullptr));
    EXPECT_EQ(http->webLogin(), QStringLiteral("chief"));
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("N3w-passw0rd")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Kopel864!")));
    EXPECT_FALSE(settingsChanged());
    ASSERT_TRUE(http->setWebMasterCookie(QStringLiteral("C00kie-Value"), nullptr));
    EXPECT_EQ(http->webMasterCookie(), QStringLiteral("C00kie-Value"));
    for (const QString& secret : {QStringLiteral("N3w-passw0rd"), webPasswordDigest(QStringLiteral("N3w-passw0rd")),
                                  QStringLiteral("C00kie-Value")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

TEST_P(HttpServiceSettingsTest, NewCredentialsRevokeTheMasterCookie)
{
    TestDatabase db(GetParam());
    HttpServiceSettings* http = HttpServiceSettings::instance();
    ASSERT_TRUE(http->loadSettings(nullptr));
    ASSERT_TRUE(http->setWebMasterCookie(QStringLiteral("C00kie-Value"), nullptr));
    ASSERT_TRUE(http->setWebCredentials(QStringLiteral("chief"), QStringLiteral("N3w-passw0rd"), nullptr));
    EXPECT_TRUE(http->webMasterCookie().isEmpty());
    EXPECT_TRUE(stored(db, HttpServiceSettings::webMasterCookieKey).isEmpty());
}

TEST_P(HttpServiceSettingsTest, StoredNumbersAreReadWithTheirFallbacks)
{
    TestDatabase db(GetParam());
    HttpServiceSettings* http = HttpServiceSettings::instance();
    ASSERT_TRUE(http->loadSettings(nullptr));
    const auto storeAndReload = [&](const QString& key, const QString& value) {
        db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"), {value, key});
        ASSERT_TRUE(http->loadSettings(nullptr));
    };
    storeAndReload(HttpServiceSettings::httpPortKey, QStringLiteral("eighty"));
    EXPECT_EQ(http->httpPort(), 8000u);
    storeAndReload(HttpServiceSettings::httpPortKey, QStringLiteral("8042"));
    EXPECT_EQ(http->httpPort(), 8042u);
    const std::pair<QString, int> lifetimes[] = {
        {QStringLiteral("abc"), 1800}, {QStringLiteral("0"), 1800}, {QStringLiteral("-60"), -60}, {QStringLiteral("90"), 90}};
    for (const auto& [text, expected] : lifetimes) {
        storeAndReload(HttpServiceSettings::webLifetimeKey, text);
        EXPECT_EQ(http->webLifetime(), expected) << text.toStdString();
    }
    const std::pair<int, int> payloads[] = {{0, 512}, {-5, 512}, {1, 1}};
    for (const auto& [given, expected] : payloads) {
        ASSERT_TRUE(http->setMaxHttpPayloadSize(given, nullptr));
        EXPECT_EQ(stored(db, HttpServiceSettings::maxHttpPayloadSizeKey), QString::number(expected)) << given;
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(HttpServiceSettingsTest);
