/*
 * Checks the conversions behind a settings backup without using a database: stored values to JSON,
 * text to checked values, old INI text to a key map, and the HL7 host members of a backup. Most
 * cases are tables of inputs and expected results run through one function, with a trace that
 * names the failing row. Input that cannot be converted gives an empty optional, false or the name
 * of the refused member, depending on the function.
 */
#include "settings/Hl7HostsBackup.h"
#include "settings/LegacyIniText.h"
#include "settings/SettingValueChecks.h"
#include "settings/SettingsBackup.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// googletest finds PrintTo by argument-dependent lookup, so it must be in the namespace of
// QJsonValue, which these macros open when Qt is built inside one. The value is wrapped in an
// object because a QJsonDocument holds only an object or an array: 8080 prints as {"v":8080}.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QJsonValue& value, std::ostream* out)
{
    *out << QJsonDocument(QJsonObject{{QStringLiteral("v"), value}}).toJson(QJsonDocument::Compact).toStdString();
}
QT_END_NAMESPACE

TEST(SettingsBackupFormatTest, ValuesTakeTheJsonTypeOfTheirKeysKind)
{
    // The key decides the JSON type: " 8080 " becomes the number 8080 under a port key, and 5
    // becomes the text "5" under a CERT key. For dicom/association_idle_timeout the type of the
    // value decides instead, so the text "60" stays text and 60u becomes a number. An empty
    // optional means no JSON value, as for "80x" or an empty text.
    const struct {
        const char* key;
        QVariant value;
        std::optional<QJsonValue> json;
    } cases[] = {
        {"dicom/ae_title", QStringLiteral("PACS"), QJsonValue(QStringLiteral("PACS"))},
        {"dicom/ae_title", QStringLiteral(""), std::nullopt},
        {"dicom/ae_title", QVariant(), std::nullopt},
        {"CERT/tls/anything", 5, QJsonValue(QStringLiteral("5"))},
        {"regional_pacs/port", QStringLiteral(" 8080 "), QJsonValue(8080)},
        {"regional_pacs/port", QStringLiteral("80x"), std::nullopt},
        {"smtp/smtpPort", QStringLiteral("0"), QJsonValue(int(0))},
        {"hl7/host/2/port", 2300, QJsonValue(2300)},
        {"workers/delay", qlonglong(500), QJsonValue(500)},
        {"storage/ovewrite-image", QStringLiteral("1"), QJsonValue(true)},
        {"storage/ovewrite-image", QStringLiteral(" FALSE "), QJsonValue(false)},
        {"storage/ovewrite-image", QStringLiteral("yes"), std::nullopt},
        {"regional_pacs/use_tls", true, QJsonValue(true)},
        {"hl7/host/2/enabled", false, QJsonValue(false)},
        {"dicom/association_idle_timeout", QStringLiteral("60"), QJsonValue(QStringLiteral("60"))},
        {"dicom/association_idle_timeout", 60u, QJsonValue(60)},
        {"dicom/association_idle_timeout", QStringLiteral(""), std::nullopt},
        {"dicom/association_idle_timeout", 1.5, std::nullopt},
    };
    for (const auto& c : cases) {
        // Several rows share a key, so the trace carries the value as well.
        SCOPED_TRACE(std::string(c.key) + " " + c.value.toString().toStdString());
        EXPECT_EQ(settingValueToJson(QLatin1String(c.key), c.value), c.json);
    }
}

TEST(SettingsBackupFormatTest, TextChecks)
{
    // Sixteen letters, A to P, with outer spaces that do not count towards the limit; the next
    // line adds a seventeenth and is refused.
    EXPECT_TRUE(isValidAeTitleText(QStringLiteral(" ABCDEFGHIJKLMNOP ")));
    EXPECT_FALSE(isValidAeTitleText(QStringLiteral("ABCDEFGHIJKLMNOPQ")));
    EXPECT_FALSE(isValidAeTitleText(QStringLiteral("A\\B")));
    EXPECT_FALSE(isValidAeTitleText(QStringLiteral("A\tB")));
    EXPECT_FALSE(isValidAeTitleText(QStringLiteral("  ")));
    EXPECT_TRUE(isValidEmailAddress(QStringLiteral("first.last+tag@mail.example.org")));
    for (const char* address : {"", "nobody", "a@b", "a@b.c", "a b@example.org"})
        EXPECT_FALSE(isValidEmailAddress(QLatin1String(address))) << address;
    EXPECT_TRUE(isValidHostText(QStringLiteral(" mail.local ")));
    EXPECT_FALSE(isValidHostText(QStringLiteral("mail host")));
    EXPECT_TRUE(isValidLogLevelText(QStringLiteral("FATAL")));
    // Log levels are case-sensitive, whereas parseBoolText below takes " True " in mixed case and
    // with spaces.
    EXPECT_FALSE(isValidLogLevelText(QStringLiteral("info")));
    EXPECT_EQ(parseBoolText(QStringLiteral(" True ")), true);
    EXPECT_EQ(parseBoolText(QStringLiteral("0")), false);
    // An empty optional keeps unreadable text apart from a real false.
    EXPECT_EQ(parseBoolText(QStringLiteral("yes")), std::nullopt);
    EXPECT_EQ(parseIntText(QStringLiteral(" 8080 ")), 8080);
    EXPECT_EQ(parseIntText(QStringLiteral("0x10")), std::nullopt);
    // 4294967296 is 2^32, which would wrap to 0 in a 32-bit int; it is refused instead. "0x10" is
    // refused because only decimal digits count.
    EXPECT_EQ(parseIntText(QStringLiteral("4294967296")), std::nullopt);
}

TEST(SettingsBackupFormatTest, LegacyTextIsReadBySectionAndKey)
{
    // Mixes CRLF and LF line ends, comments and a line without an equals sign, which must not end
    // up in the map.
    const QByteArray text = "top=1\r\n"
                            "; comment=no\n"
                            "# comment=no\n"
                            "no equals sign\n"
                            "[http_server]\n"
                            "  port = 8000  \n"
                            "port=8001\n"
                            "[smtp]\n"
                            "password=\"  spaced  \"\n"
                            "quote=\"\n"
                            "empty=\n"
                            "url=a=b\n";
    // A key before the first section gets no prefix. The later port, 8001, wins over 8000. A pair
    // of quotes is removed and the spaces inside it are kept, while a lone quote stays. Each line
    // is split at its first equals sign, so url gives "a=b".
    const QMap<QString, QString> expected{
        {"top", "1"},         {"http_server/port", "8001"}, {"smtp/password", "  spaced  "},
        {"smtp/quote", "\""}, {"smtp/empty", ""},           {"smtp/url", "a=b"}};
    EXPECT_EQ(parseLegacyConfiguration(text), expected);
    // Whether a value counts as unset depends on the key: blank text does for smtp/empty and "0"
    // does for smtp/port, but "0" is a real value for exchange/channel.
    EXPECT_TRUE(isUnsetIniValue(QStringLiteral("smtp/empty"), QStringLiteral("  ")));
    EXPECT_TRUE(isUnsetIniValue(QStringLiteral("smtp/port"), QStringLiteral("0")));
    EXPECT_FALSE(isUnsetIniValue(QStringLiteral("exchange/channel"), QStringLiteral("0")));
}

TEST(SettingsBackupFormatTest, HostMembersAreCheckedBeforeAnythingIsWritten)
{
    const struct {
        const char* name;
        QJsonObject members;
        // The full key of the refused member; empty means that the members are accepted. An id
        // list may have spaces and a trailing comma ("2, 5,"), and keys without an id or a field,
        // such as "hl7/host/2", are passed over without an error.
        QString error;
        bool namesHosts;
    } cases[] = {
        {"no host member", {{"dicom/ae_title", "PACS"}}, "", false},
        {"id list only", {{"hl7/host/hostIdStringList", "2, 5,"}}, "", true},
        {"id list not text", {{"hl7/host/hostIdStringList", 2}}, "hl7/host/hostIdStringList", false},
        {"id list with a word", {{"hl7/host/hostIdStringList", "2,x"}}, "hl7/host/hostIdStringList", true},
        {"id not a number", {{"hl7/host/x/port", 1}}, "hl7/host/x/port", false},
        {"no field after the id", {{"hl7/host/2", 1}, {"hl7/host//port", 1}}, "", false},
        {"port 0", {{"hl7/host/2/port", 0}}, "hl7/host/2/port", true},
        {"port as text", {{"hl7/host/2/port", "2300"}}, "hl7/host/2/port", true},
        {"flag as number", {{"hl7/host/2/in/adt", 1}}, "hl7/host/2/in/adt", true},
        {"text as flag", {{"hl7/host/2/hostIp", true}}, "hl7/host/2/hostIp", true},
        {"well formed", {{"hl7/host/2/port", 2400}, {"hl7/host/2/enabled", true}}, "", true},
        {"encoding of no codec", {{"hl7/host/2/encoding", "NO-SUCH-CODEC"}}, "hl7/host/2/encoding", true},
        {"encoding of a codec", {{"hl7/host/2/encoding", "ISO-8859-1"}}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor does the checking, so the error is known before any host could be
        // written.
        const Hl7HostsBackup hosts(c.members);
        EXPECT_EQ(hosts.error(), c.error);
        // namesHosts() is compared only for accepted members; the flag in a row with an error is
        // not checked.
        if (c.error.isEmpty()) {
            EXPECT_EQ(hosts.namesHosts(), c.namesHosts);
        }
    }
}
