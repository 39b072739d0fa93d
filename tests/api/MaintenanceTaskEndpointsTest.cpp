/*
 * Drives the maintenance task endpoints over HTTP: removal of old series, removal by storage,
 * compression and upload to the regional archive. A test sends a request through the fixture's
 * session, then compares the answer with the stored settings, the whole table or the status codes
 * of the series. Settings can also be set through their singletons, and the schedule through the
 * session's ServerState, as the summaries depend on both. SignalCounter shows whether a call told
 * the server to reload.
 */
#include "SettingsEndpointsFixture.h"

#include "db/SeriesDAO.h"
#include "db/StudyDAO.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/IndexRecords.h"
#include "support/SignalCounter.h"

#include <QDate>
#include <QJsonDocument>

namespace {

const QString oldestPath = QStringLiteral("/v2/tasks/removing-oldest");
const QString byStoragePath = QStringLiteral("/v2/tasks/removing-by-storage");
const QString archivingPath = QStringLiteral("/v2/tasks/archiving");
const QString maintenanceTaskEndpointsTestRegionalPath = QStringLiteral("/v2/tasks/regional-pacs");

// The scheduled task types as the schedule table numbers them.
constexpr int uploadTaskType = 0;
constexpr int compressionTaskType = 1;
constexpr int removalTaskType = 2;

using Settings = ArchivingAndStorageSettings;

class MaintenanceTaskEndpointsTest : public SettingsEndpointsFixture {
protected:
    // Sends the body as raw bytes, so that broken JSON, arrays and a wrong content type can reach
    // the endpoint too.
    HttpAnswer put(const QString& path, const char* body, const char* type = "application/json") const
    {
        return m_session->sendBytes("PUT", path, type, body);
    }

    // One series per pair of upload and compression codes, imported long ago.
    void storeSeries(const std::vector<std::pair<int, int>>& codes) const
    {
        // ASSERT_TRUE only leaves this helper and not the test that called it, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE. Without that a test would go on with half its series.
        const auto study = IndexRecords::study(QStringLiteral("1.2.9"));
        ASSERT_TRUE(IndexRecords::insertStudy(*study));
        int number = 0;
        for (const auto& [uploaded, compressed] : codes) {
            const auto series = IndexRecords::series(study->id, QStringLiteral("1.2.9.%1").arg(++number));
            ASSERT_TRUE(IndexRecords::insertSeries(*series));
            // This is an UPDATE, so the status row must exist by now; it comes after insertSeries
            // for that reason. The import date of 2000 puts the series far beyond the one store
            // day that the removal test sets.
            m_db.exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = ?, COMPRESSED = ?, IMPORT_DATE = ? "
                                     "WHERE SERIES_ID = ?"),
                      {uploaded, compressed, QDate(2000, 1, 1), series->id});
        }
    }

    // The codes of the column for every series, in row order.
    std::vector<int> codes(const char* column) const
    {
        std::vector<int> result;
        // A column name can't be bound as a parameter, so it goes into the SQL text: pass a
        // literal name only. The order by id lets the tests compare the result with the list given
        // to storeSeries, position by position.
        QSqlQuery query = m_db.exec(QStringLiteral("SELECT %1 FROM SERIES_STATUSES ORDER BY SERIES_ID").arg(column));
        while (query.next())
            result.push_back(query.value(0).toInt());
        return result;
    }

    QByteArray summary(const QString& taskPath) const
    {
        return compactJson(m_session->ask("GET", taskPath + "/summary"));
    }
};

}  // namespace

TEST_P(MaintenanceTaskEndpointsTest, RemovalSettingsAreEchoedAndStored)
{
    EXPECT_EQ(compactJson(m_session->ask("GET", oldestPath)), QByteArray(R"({"storeDays":0})"));
    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    // The unknown member x comes back in the answer, as this endpoint echoes the request. The
    // archiving endpoint drops it.
    const HttpAnswer changed = put(oldestPath, R"({"storeDays": 10, "x": 1})");
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(compactJson(changed), QByteArray(R"({"storeDays":10,"x":1})"));
    EXPECT_EQ(stored(Settings::autoremoveStoreDaysKey), QStringLiteral("10"));
    EXPECT_GE(reload.count(), 1);
    // A fraction is not refused here: 2.5 is answered with 200 and stored as 0.
    ASSERT_EQ(put(oldestPath, R"({"storeDays": 2.5})").status, 200);
    EXPECT_EQ(stored(Settings::autoremoveStoreDaysKey), QStringLiteral("0"));

    // While removal by storage has no threshold of its own, GET shows the free disk space limit in
    // its place, here 5000.
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(5000));
    EXPECT_EQ(compactJson(m_session->ask("GET", byStoragePath)),
              QByteArray(R"({"enabled":false,"removeNotUploaded":false,"threshold":5000})"));
    const HttpAnswer byStorage
        = put(byStoragePath, R"({"enabled": true, "threshold": 700, "removeNotUploaded": true})");
    ASSERT_EQ(byStorage.status, 200);
    EXPECT_EQ(compactJson(byStorage), QByteArray(R"({"enabled":true,"removeNotUploaded":true,"threshold":700})"));
    EXPECT_EQ(compactJson(m_session->ask("GET", byStoragePath)), compactJson(byStorage));
    EXPECT_EQ(stored(Settings::autoremoveThresholdKey), QStringLiteral("700"));
    // A threshold of 0 is accepted but counts as none, so GET goes back from 700 to the limit of
    // 5000.
    ASSERT_EQ(put(byStoragePath, R"({"enabled": true, "threshold": 0, "removeNotUploaded": false})").status, 200);
    EXPECT_EQ(jsonOf(m_session->ask("GET", byStoragePath)).value("threshold").toInt(), 5000);
}

TEST_P(MaintenanceTaskEndpointsTest, RefusedTaskSettingsWriteNothing)
{
    struct Case {
        // A reference is enough, as the paths are constants of the namespace and outlive the
        // table.
        const QString& path;
        const char* body;
        int status;
        const char* text;
    };
    // A negative number and a wrong kind get the same "invalid" text, and an absent member gets
    // "no". An array is valid JSON without members, so it is reported by the first member missed;
    // only text that can't be parsed gets the parser's message. Levels 10 and -1 lie just outside
    // the accepted range of 0 to 9.
    const Case cases[] = {
        {oldestPath, R"({"storeDays": -1})", 400, "request json has an invalid storeDays"},
        {oldestPath, R"({"storeDays": "5"})", 400, "request json has an invalid storeDays"},
        {oldestPath, R"({"days": 5})", 400, "request json has no storeDays"},
        {oldestPath, "[]", 400, "request json has no storeDays"},
        {oldestPath, "{", 400, "request json is not valid JSON: unterminated object at byte 1"},
        {byStoragePath, R"({"enabled": 1, "threshold": 1, "removeNotUploaded": true})", 400,
         "request json has an invalid enabled"},
        {byStoragePath, R"({"enabled": true, "threshold": -1, "removeNotUploaded": true})", 400,
         "request json has an invalid threshold"},
        {byStoragePath, R"({"enabled": true, "threshold": "1", "removeNotUploaded": true})", 400,
         "request json has an invalid threshold"},
        {byStoragePath, R"({"enabled": true, "threshold": 1, "removeNotUploaded": 0})", 400,
         "request json has an invalid removeNotUploaded"},
        {byStoragePath, R"({"enabled": true, "threshold": 1})", 400, "request json has no removeNotUploaded"},
        {archivingPath, R"({"compressionLevel": 10, "uncompressedStoreDays": 1})", 400,
         "request json has an invalid compressionLevel"},
        {archivingPath, R"({"compressionLevel": -1, "uncompressedStoreDays": 1})", 400,
         "request json has an invalid compressionLevel"},
        {archivingPath, R"({"compressionLevel": "3", "uncompressedStoreDays": 1})", 400,
         "request json has an invalid compressionLevel"},
        {archivingPath, R"({"compressionLevel": 3, "uncompressedStoreDays": -1})", 400,
         "request json has an invalid uncompressedStoreDays"},
        {archivingPath, R"({"compressionLevel": 3})", 400, "request json has no uncompressedStoreDays"},
        {archivingPath, "[1]", 400, "request json has no compressionLevel"},
        {archivingPath, "not json", 400, "request json is not valid JSON: illegal value at byte 1"},
    };
    // One snapshot serves all the rows below, so a write by any of them shows in the comparison at
    // the end.
    const Rows before = rows();
    for (const Case& c : cases) {
        const HttpAnswer answer = put(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString() << ' ' << c.body;
        EXPECT_EQ(answer.body, QByteArray(c.text)) << c.path.toStdString() << ' ' << c.body;
    }
    // The body {} lacks every member, so 415 and not 400 shows that the content type is checked
    // before the content.
    for (const QString& path : {oldestPath, byStoragePath, archivingPath})
        EXPECT_EQ(put(path, "{}", "text/plain").status, 415) << path.toStdString();
    EXPECT_EQ(rows(), before);
    EXPECT_FALSE(settingsChanged());
}

TEST_P(MaintenanceTaskEndpointsTest, CompressionSettingsRoundTripAndAFailedWriteKeepsTheTable)
{
    EXPECT_EQ(compactJson(m_session->ask("GET", archivingPath)),
              QByteArray(R"({"compressionLevel":0,"uncompressedStoreDays":365})"));
    // 9 is the highest level accepted. The answer holds only the two known members, without x.
    const HttpAnswer changed = put(archivingPath, R"({"compressionLevel": 9, "uncompressedStoreDays": 30, "x": 1})");
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(compactJson(changed), QByteArray(R"({"compressionLevel":9,"uncompressedStoreDays":30})"));
    EXPECT_EQ(stored(Settings::compressionLevelKey), QStringLiteral("9"));
    EXPECT_EQ(stored(Settings::compressAfterKey), QStringLiteral("30"));
    EXPECT_TRUE(settingsChanged());
    // As with the store days, a fraction passes and is stored as 0; the failed write below starts
    // from this level 0 and 30 days.
    ASSERT_EQ(put(archivingPath, R"({"compressionLevel": 3.5, "uncompressedStoreDays": 30})").status, 200);
    EXPECT_EQ(stored(Settings::compressionLevelKey), QStringLiteral("0"));

    // The level is written before the days; the refused days take the level back too.
    refuseUpdatesOf(Settings::compressAfterKey);
    const Rows before = rows();
    EXPECT_EQ(put(archivingPath, R"({"compressionLevel": 5, "uncompressedStoreDays": 7})").status, 500);
    EXPECT_EQ(rows(), before);
    // GET must agree with the table after the failure: level 0 and not the 5 that was written
    // first.
    EXPECT_EQ(compactJson(m_session->ask("GET", archivingPath)),
              QByteArray(R"({"compressionLevel":0,"uncompressedStoreDays":30})"));
}

TEST_P(MaintenanceTaskEndpointsTest, StatusSummariesRestartsAndResets)
{
    // The pairs are upload and compression codes. For upload, 2 and 5 are the failed ones; for
    // compression it is 2, held by two series. So both summaries report two failures.
    ASSERT_NO_FATAL_FAILURE(storeSeries({{0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 1}}));
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    ASSERT_TRUE(Settings::instance()->setCompressionLevel(4));
    m_session->state().currentExistedTaskTypes({uploadTaskType, compressionTaskType});
    EXPECT_EQ(summary(maintenanceTaskEndpointsTestRegionalPath),
              QByteArray(R"({"failedErrorsCount":2,"scheduledSeriesCount":2})"));
    EXPECT_EQ(summary(archivingPath), QByteArray(R"({"failedErrorsCount":2,"scheduledSeriesCount":1})"));

    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    const HttpAnswer uploadReset
        = m_session->ask("POST", maintenanceTaskEndpointsTestRegionalPath + "/reset-failed-status");
    EXPECT_EQ(uploadReset.status, 200);
    EXPECT_TRUE(uploadReset.body.isEmpty());
    // Only the failed codes 2 and 5 went back to 0; 1 and 3 stay as they were.
    EXPECT_EQ(codes("UPLOADED"), (std::vector<int>{0, 1, 0, 3, 0}));
    const HttpAnswer compressionReset = m_session->ask("POST", archivingPath + "/reset-failed-status");
    EXPECT_EQ(compressionReset.status, 200);
    EXPECT_TRUE(compressionReset.body.isEmpty());
    EXPECT_EQ(codes("COMPRESSED"), (std::vector<int>{0, 1, 0, 0, 1}));
    // The two resets together signal one reload. The two restarts below add one each, which makes
    // 3.
    EXPECT_EQ(reload.count(), 1);

    EXPECT_EQ(m_session->ask("POST", maintenanceTaskEndpointsTestRegionalPath + "/restart").status, 204);
    // A restart sets every series back to 0, finished ones too. The round brackets matter: they
    // make five zeros, while std::vector<int>{5, 0} would hold a 5 and a 0.
    EXPECT_EQ(codes("UPLOADED"), (std::vector<int>(5, 0)));
    EXPECT_EQ(m_session->ask("POST", archivingPath + "/restart").status, 204);
    EXPECT_EQ(codes("COMPRESSED"), (std::vector<int>(5, 0)));
    EXPECT_EQ(reload.count(), 3);
    EXPECT_EQ(summary(maintenanceTaskEndpointsTestRegionalPath),
              QByteArray(R"({"failedErrorsCount":0,"scheduledSeriesCount":5})"));
    EXPECT_EQ(summary(archivingPath), QByteArray(R"({"failedErrorsCount":0,"scheduledSeriesCount":5})"));
}

TEST_P(MaintenanceTaskEndpointsTest, RemovalSummaryCountsTheNextBatchOnlyWhileScheduled)
{
    // Four series with upload code 1 and compression code 0, one more than the batch size of 3 set
    // below, so the summary has to show the limit and not the number of series.
    ASSERT_NO_FATAL_FAILURE(storeSeries(std::vector<std::pair<int, int>>(4, {1, 0})));
    const QString summaryPath = oldestPath + "/summary";
    // No store days are set and no removal task is scheduled yet, so the count is 0 although the
    // series are old.
    EXPECT_EQ(compactJson(m_session->ask("GET", summaryPath)), QByteArray(R"({"scheduledSeriesCount":0})"));
    ASSERT_TRUE(Settings::instance()->setAutoremoveStoreDays(1));
    ASSERT_TRUE(Settings::instance()->setAutoremoveTaskCount(3));
    m_session->state().currentExistedTaskTypes({removalTaskType});
    EXPECT_EQ(compactJson(m_session->ask("GET", summaryPath)), QByteArray(R"({"scheduledSeriesCount":3})"));
}

// TEST_P bodies run only for a suite that is instantiated, here once for each SQL dialect. A new
// suite needs its own such line.
INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceTaskEndpointsTest);
