/*
 * Runs scripts/local-services.sh against PostgreSQL test databases and compares the printed lines
 * with what the stored settings call for. Each case gets a fresh database, its settings and, if
 * wanted, a storage and a peer; then printedLines runs the script and hands back its output with
 * the spacing evened out. The rows must be in place before the script starts, since it takes what
 * it prints from them.
 */
#include "support/TestDatabase.h"
#include "support/TestPaths.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<QString, QString>>;

// One database content and the output expected for it. An entry of printed has to equal a whole
// line, whereas an entry of absent may not occur even as part of one.
struct ScriptCase {
    const char* name;
    // Pairs of PARAM and VALUE, inserted as they stand into SETTINGS; a parameter left out has no
    // row, which is how the first case tests the defaults.
    Settings settings;
    // Besides the settings: a storage and a known DICOM peer on this machine.
    bool withStorageAndPeer;
    // Lines, their runs of spaces made one, that are printed; texts that no line holds.
    QStringList printed;
    QStringList absent;
};

// The lines the script prints for the test database that the DB_ variables name.
QStringList printedLines()
{
    QProcess script;
    // Errors of the script go to the test's own error output, so they can be seen in a failed run
    // but never mix with the lines compared.
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No environment is set, so the script inherits the one of the test process, and with it the
    // DB_ variables.
    script.start(QStringLiteral("bash"),
                 {QString::fromLatin1(TestPaths::sourceDir) + QStringLiteral("/scripts/local-services.sh")});
    EXPECT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 0);
    QStringList lines;
    // Columns padded for the eye become single spaces, so a change of column width does not break
    // the expectations. Blank lines stay in the list as empty strings.
    for (const QString& line : QString::fromUtf8(script.readAllStandardOutput()).split(QLatin1Char('\n')))
        lines << line.simplified();
    return lines;
}

}

// What run-local.sh prints about the server's ports comes from the settings of its database: the
// printing part runs alone against a test PostgreSQL database, read through the same DB_ variables.
TEST(LocalServicesScriptTest, EveryPortTheSettingsOpenIsPrintedWithACommand)
{
    // The second case counts "true", "TRUE" and "1" as switched on. Port 4101 must be missing
    // because its service is set to "0", 2401 because host 2 has ConnectionType 1, and 2402
    // because host 3 is not enabled. Of the two client names RIS and LIS the HL7 command uses the
    // first. The doubled backslash in that line is what the shell's printf needs to send a single
    // one.
    const ScriptCase cases[] = {
        {"nothing stored",
         {},
         false,
         {QStringLiteral("run-local: AE title PACS_Marvessa; storages: none"),
          QStringLiteral("administration 8000 login admin, see below")},
         {QStringLiteral("DICOM"), QStringLiteral("HL7")}},
        {"every service on, on ports of its own",
         {{QStringLiteral("dicom/ae_title"), QStringLiteral("MY_PACS")},
          {QStringLiteral("dicom/store_service/unsecure/enabled"), QStringLiteral("true")},
          {QStringLiteral("dicom/store_service/unsecure/port"), QStringLiteral("4000")},
          {QStringLiteral("dicom/store_service/secure/enabled"), QStringLiteral("TRUE")},
          {QStringLiteral("dicom/store_service/secure/port"), QStringLiteral("4100")},
          {QStringLiteral("CERT/tls/certs-path"), QStringLiteral("/etc/marvessa/certs")},
          {QStringLiteral("dicom/mwl_service/unsecure/enabled"), QStringLiteral("1")},
          {QStringLiteral("dicom/mwl_service/unsecure/port"), QStringLiteral("4001")},
          {QStringLiteral("dicom/mwl_service/secure/enabled"), QStringLiteral("0")},
          {QStringLiteral("dicom/mwl_service/secure/port"), QStringLiteral("4101")},
          {QStringLiteral("dicom/ups_service/unsecure/enabled"), QStringLiteral("true")},
          {QStringLiteral("dicom/ups_service/unsecure/port"), QStringLiteral("4002")},
          {QStringLiteral("wado/study_web_service/enabled"), QStringLiteral("true")},
          {QStringLiteral("wado/study_web_service/port"), QStringLiteral("9010")},
          {QStringLiteral("HttpServiceSettings/http-port"), QStringLiteral("9000")},
          {QStringLiteral("HttpServiceSettings/web-login"), QStringLiteral("keeper")},
          {QStringLiteral("hl7/host/hostIdStringList"), QStringLiteral("1,2,3")},
          {QStringLiteral("hl7/host/1/enabled"), QStringLiteral("true")},
          {QStringLiteral("hl7/host/1/ConnectionType"), QStringLiteral("2")},
          {QStringLiteral("hl7/host/1/port"), QStringLiteral("2400")},
          {QStringLiteral("hl7/host/1/externalClientsIdentificators"), QStringLiteral("RIS\nLIS")},
          {QStringLiteral("hl7/host/1/serviceIdentificator"), QStringLiteral("PACS_HL7")},
          {QStringLiteral("hl7/host/1/hl7Version"), QStringLiteral("2.5.1")},
          {QStringLiteral("hl7/host/1/hostIp"), QStringLiteral("10.1.2.3")},
          {QStringLiteral("hl7/host/2/enabled"), QStringLiteral("true")},
          {QStringLiteral("hl7/host/2/ConnectionType"), QStringLiteral("1")},
          {QStringLiteral("hl7/host/2/port"), QStringLiteral("2401")},
          {QStringLiteral("hl7/host/3/enabled"), QStringLiteral("false")},
          {QStringLiteral("hl7/host/3/ConnectionType"), QStringLiteral("2")},
          {QStringLiteral("hl7/host/3/port"), QStringLiteral("2402")}},
         true,
         {QStringLiteral("run-local: AE title MY_PACS; storages: /srv/storage"),
          QStringLiteral("DICOM store 4000 echoscu -aet TOOLS -aec MY_PACS 127.0.0.1 4000"),
          QStringLiteral("storescu -aet TOOLS -aec MY_PACS 127.0.0.1 4000 image.dcm"),
          QStringLiteral(
              "findscu -S -aet TOOLS -aec MY_PACS -k QueryRetrieveLevel=STUDY -k PatientName 127.0.0.1 4000"),
          QStringLiteral("DICOM store, TLS 4100 echoscu +tls CLIENT.key CLIENT.crt +cf "
                         "/etc/marvessa/certs/server_public.crt -aet TOOLS -aec MY_PACS 127.0.0.1 4100"),
          QStringLiteral("DICOM worklist 4001 findscu -W -aet TOOLS -aec MY_PACS -k "
                         "ScheduledProcedureStepSequence[0].Modality -k PatientName 127.0.0.1 4001"),
          QStringLiteral("DICOM UPS 4002 echoscu -aet TOOLS -aec MY_PACS 127.0.0.1 4002"),
          QStringLiteral("DICOMweb 9010 curl -s http://127.0.0.1:9010/studies"),
          QStringLiteral("administration 9000 login keeper, see below"),
          QStringLiteral("HL7 host 1 2400 printf 'MSH|^~\\\\&|RIS||PACS_HL7||%s||ORM^O01|1|P|2.5.1\\n' "
                         "\"$(date +%Y%m%d%H%M%S)\" | mllp_send --loose -f /dev/stdin -p 2400 127.0.0.1"),
          QStringLiteral("(connections from 10.1.2.3 only)")},
         {QStringLiteral("4101"), QStringLiteral("2401"), QStringLiteral("2402")}},
    };
    for (const ScriptCase& scriptCase : cases) {
        // Made anew in each round and dropped at its end, so the settings of one case cannot show
        // up in the next.
        const TestDatabase db(SqlDialect::Postgres);
        for (const auto& [key, value] : scriptCase.settings)
            db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value});
        // The commands give the peer's title TOOLS as the calling one. Its own port, 104, is in
        // none of the expected lines: the ports printed are those the server listens on.
        if (scriptCase.withStorageAndPeer) {
            db.exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED) VALUES (?, 1)"),
                    {QStringLiteral("/srv/storage")});
            db.exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                                   "VALUES ('TOOLS', 'tools here', '127.0.0.1', 104, 15, 1)"));
        }
        // Runs while db is still alive and after the last insert; the script would otherwise
        // describe another state.
        const QStringList lines = printedLines();
        for (const QString& expected : scriptCase.printed)
            EXPECT_TRUE(lines.contains(expected)) << scriptCase.name << ": " << expected.toStdString() << " not in\n"
                                                  << lines.join(QLatin1Char('\n')).toStdString();
        // The filter looks for the text inside every line, so "DICOM" in the first case rules out
        // all the DICOM services at once.
        for (const QString& text : scriptCase.absent)
            EXPECT_TRUE(lines.filter(text).isEmpty()) << scriptCase.name << ": " << text.toStdString();
    }
}
