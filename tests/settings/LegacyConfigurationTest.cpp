/*
 * Checks how the text of an older configuration becomes a LegacyConfiguration record: defaults,
 * sections, conversion to types, older key names and encodings. Apart from the lookup test, which
 * works on a small key map, the cases hand bytes to importLegacyConfiguration() and compare fields
 * of the returned record. No file, database or shared object takes part, so the cases do not
 * depend on one another.
 */
#include "settings/LegacyConfiguration.h"
#include "support/QtPrinters.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The text alone, without the signature Qt would write ahead of it.
QByteArray legacyConfigurationTestEncoded(const char* codecName, const QString& text)
{
    // The caller owns what makeEncoder() returns, hence the unique_ptr; the codec itself belongs
    // to Qt. An unknown name would give a null codec, so only names that Qt supports may be passed
    // in.
    const std::unique_ptr<QTextEncoder> encoder(
        QTextCodec::codecForName(codecName)->makeEncoder(QTextCodec::IgnoreHeader));
    return encoder->fromUnicode(text);
}

}  // namespace

TEST(LegacyConfigurationTest, EmptyTextGivesTheDefaults)
{
    // An empty text is no error: every field simply keeps its default.
    const LegacyConfiguration record = importLegacyConfiguration(QByteArray());
    EXPECT_EQ(record.dicomAeTitle, QStringLiteral("IMPORTED_AE_TITLE"));
    EXPECT_EQ(record.wadoStudyWebServicePort, 8080);
    EXPECT_TRUE(record.dicomStoreServiceUnsecureEnabled);
    EXPECT_EQ(record.compressionLevel, -1);
    EXPECT_EQ(record.smtpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(record.smtpPort, 110);
    EXPECT_EQ(record.exchangeUrl, QStringLiteral("/"));
    EXPECT_EQ(record.loggerMaxFileSize, 10485760);
    EXPECT_TRUE(record.webAdminPassword.isEmpty());
    // One word for the four user names and passwords, none of which opens anything.
    EXPECT_EQ(record.exchangeUser, LegacyConfiguration::unsetWord);
    EXPECT_EQ(record.exchangePassword, LegacyConfiguration::unsetWord);
    EXPECT_EQ(record.smtpUser, LegacyConfiguration::unsetWord);
    EXPECT_EQ(record.smtpPassword, LegacyConfiguration::unsetWord);
}

TEST(LegacyConfigurationTest, FieldsAreReadBySectionAndConvertedToTheirTypes)
{
    // Before the first section a key is written with its full path, as in dicom/ae_title. Under
    // [smtp] the section name goes in front, so host becomes smtp/host. The empty section [] ends
    // this, and the last line is again read as a full path.
    const QByteArray text = "dicom/ae_title=TOP_AE\n"
                            "; dicom/accept_unknown=true\n"
                            "# events/check_interval=3\n"
                            "workers/delay\n"
                            "[smtp]\n"
                            "host = mailer\n"
                            "port=25\n"
                            "password=\"  spaced  \"\n"
                            "user=\"\n"
                            "[logger]\n"
                            "max_file_count=ten\n"
                            "max_file_size=-5\n"
                            "[regional_pacs]\n"
                            "use_tls=no\n"
                            "extended_search_enabled=FALSE\n"
                            "storage_commitment_enabled=0\n"
                            "enabled=\n"
                            "[]\n"
                            "autoremove/by_storage_confirmed=TRUE\n";
    const LegacyConfiguration record = importLegacyConfiguration(text);
    EXPECT_EQ(record.dicomAeTitle, QStringLiteral("TOP_AE"));
    // Lines that begin with a semicolon or a hash, and a line without an equals sign, are skipped.
    // These three fields therefore keep their defaults.
    EXPECT_FALSE(record.dicomAcceptUnknown);
    EXPECT_EQ(record.eventsCheckInterval, 10);
    EXPECT_EQ(record.workersDelay, 5000);
    EXPECT_EQ(record.smtpHost, QStringLiteral("mailer"));
    EXPECT_EQ(record.smtpPort, 25);
    // A pair of quotes around a value is taken off and the spaces inside are kept. A single quote
    // mark has no partner and stays in the value.
    EXPECT_EQ(record.smtpPassword, QStringLiteral("  spaced  "));
    EXPECT_EQ(record.smtpUser, QStringLiteral("\""));
    // Text that is no number becomes 0, and a negative number is taken as it is.
    EXPECT_EQ(record.loggerMaxFileCount, 0);
    EXPECT_EQ(record.loggerMaxFileSize, -5);
    // The word "no" does not switch a flag off, whereas FALSE in capitals, 0 and an empty value
    // do.
    EXPECT_TRUE(record.regionalArchiveUseTls);
    EXPECT_FALSE(record.regionalArchiveExtendedSearchEnabled);
    EXPECT_FALSE(record.regionalArchiveStorageCommitmentEnabled);
    EXPECT_FALSE(record.regionalArchiveEnabled);
    EXPECT_TRUE(record.autoremoveByStorageConfirmed);
}

TEST(LegacyConfigurationTest, OlderKeyNamesAreReadWhenTheCurrentOnesAreAbsent)
{
    // A member pointer names the field to check, so one loop can serve different fields. Its type
    // includes the type of the field, which is why texts, numbers and flags have separate tables.
    // In the first case the older key stands earlier in the text and the current one still wins,
    // so the order of the lines does not matter.
    const struct {
        const char* text;
        QString expected;
        QString LegacyConfiguration::*field;
    } texts[] = {
        {"master_cookie=old\n[http_server]\nmaster_cookie=new", "new", &LegacyConfiguration::httpServerMasterCookie},
        {"master_cookie=old", "old", &LegacyConfiguration::httpServerMasterCookie},
        {"acceptable_address=10.1.1.1", "10.1.1.1", &LegacyConfiguration::httpServerAcceptableAddress},
        {"[dicom]\ntemporary_folder=/old/tmp", "/old/tmp", &LegacyConfiguration::storageDcmTemporaryFolder},
        {"[dicom]\ntemporary_folder=/old\n[storage]\ndcm_temporary_folder=/new", "/new",
         &LegacyConfiguration::storageDcmTemporaryFolder},
    };
    for (const auto& c : texts)
        EXPECT_EQ(importLegacyConfiguration(c.text).*c.field, c.expected) << c.text;

    const struct {
        const char* text;
        int expected;
        int LegacyConfiguration::*field;
    } numbers[] = {
        {"[http]\nport=8001", 8001, &LegacyConfiguration::httpServerPort},
        {"[http]\nport=8001\n[http_server]\nport=8002", 8002, &LegacyConfiguration::httpServerPort},
        {"wado_study_service_port=8090", 8090, &LegacyConfiguration::wadoStudyWebServicePort},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(importLegacyConfiguration(c.text).*c.field, c.expected) << c.text;

    // In the third case both spellings are present in the storage section. The key without the
    // typing slip is looked up first, so its false wins over the true.
    const struct {
        const char* text;
        bool expected;
        bool LegacyConfiguration::*field;
    } flags[] = {
        {"enable_wado_study_web_service=1", true, &LegacyConfiguration::wadoStudyWebServiceEnabled},
        {"[storage]\novewrite-image=true", true, &LegacyConfiguration::overwriteImage},
        {"[storage]\novewrite-image=true\noverwrite_image=false", false, &LegacyConfiguration::overwriteImage},
        // An empty value counts as present: the older names behind it are not consulted.
        {"overwrite_image=\n[storage]\novewrite-image=true", false, &LegacyConfiguration::overwriteImage},
    };
    for (const auto& c : flags)
        EXPECT_EQ(importLegacyConfiguration(c.text).*c.field, c.expected) << c.text;

    // The names come back in the order of lookup, which makes this order part of what is tested. A
    // name without older forms comes back alone.
    EXPECT_EQ(LegacyConfiguration::keysOf(QStringLiteral("overwrite_image")),
              (QStringList{"overwrite_image", "storage/overwrite_image", "storage/ovewrite-image"}));
    EXPECT_EQ(LegacyConfiguration::keysOf(QStringLiteral("no/such_key")), QStringList{"no/such_key"});
}

TEST(LegacyConfigurationTest, LookupTakesTheFirstPresentKeyOrTheDefault)
{
    const IniMap map{{"b", "2"}, {"c", ""}};
    // Key a is missing, so b is taken and c is no longer looked at. The value found stays text and
    // is not converted to the integer type of the default.
    EXPECT_EQ(lookupAliasedKey(map, {"a", "b", "c"}, 7), QVariant(QStringLiteral("2")));
    // Key c is present with an empty value, which is enough to stop the search before b.
    EXPECT_EQ(lookupAliasedKey(map, {"c", "b"}, 7), QVariant(QString()));
    EXPECT_EQ(lookupAliasedKey(map, {"a"}, 7), QVariant(7));
    EXPECT_EQ(lookupAliasedKey(map, {}, 7), QVariant(7));
}

TEST(LegacyConfigurationTest, TextsAreReadInTheEncodingTheirSignatureNames)
{
    // The two accented letters tell the encodings apart. In Latin-1 the first is the single byte
    // E4, and as the plain letter i follows it, the text is not valid UTF-8; in UTF-8 the same
    // letter takes two bytes.
    const QString text
        = QStringLiteral("[smtp]\r\nhost=m\u00e4iler\r\n[notifications]\r\ntarget_email=b\u00f6b@example.org\r\n");
    // The explicit lengths matter for UTF-32, whose signatures contain zero bytes that would
    // otherwise end the array early. The UTF-32LE signature FF FE 00 00 also begins with the
    // UTF-16LE one, FF FE, so the longer has to be recognised before the shorter.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 without a signature", text.toUtf8()},
        {"UTF-8 with a signature", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-16LE", QByteArray("\xFF\xFE", 2) + legacyConfigurationTestEncoded("UTF-16LE", text)},
        {"UTF-16BE", QByteArray("\xFE\xFF", 2) + legacyConfigurationTestEncoded("UTF-16BE", text)},
        {"UTF-32LE", QByteArray("\xFF\xFE\x00\x00", 4) + legacyConfigurationTestEncoded("UTF-32LE", text)},
        {"UTF-32BE", QByteArray("\x00\x00\xFE\xFF", 4) + legacyConfigurationTestEncoded("UTF-32BE", text)},
        // Not UTF-8 and no signature: an older installation's single-byte text.
        {"Latin-1", text.toLatin1()},
        {"old Mac line ends", QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\r")).toUtf8()},
    };
    for (const auto& c : cases) {
        const LegacyConfiguration record = importLegacyConfiguration(c.bytes);
        EXPECT_EQ(record.smtpHost, QStringLiteral("m\u00e4iler")) << c.name;
        EXPECT_EQ(record.notificationsTargetEmail, QStringLiteral("b\u00f6b@example.org")) << c.name;
    }
}
