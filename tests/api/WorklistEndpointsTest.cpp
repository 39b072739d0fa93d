/*
 * Drives the worklist resource under /v2/mwl with real HTTP requests and checks the answers
 * against the database and against a DICOM worklist query. The fixture starts an MWLService on a
 * port of its own on top of the session its base class sets up, so a procedure added over HTTP can
 * be looked for with findscu. The tests store procedures either by POST or straight through
 * MWLDAO, then list, reset, delete or clean them up by request. Tests that write through MWLDAO
 * have to do so before the requests that depend on those rows.
 */
#include "AdminDataSession.h"
#include "dimse/FindscuRun.h"

#include "db/MPPSDAO.h"
#include "db/SqlConnection.h"
#include "db/MWLDAO.h"
#include "dicom/records/AETitle.h"
#include "dimse/MWLService.h"
#include "notify/EventSource.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"
#include "support/WorklistEntries.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Higher than nine, so that the generated numbers need two digits, and not a multiple of ten, so
// that the last page of ten comes out short.
constexpr int procedureCount = 25;

class WorklistEndpointsTest : public AdminDataSession {
protected:
    WorklistEndpointsTest() : AdminDataSession(AERights::Find | AERights::Mwl) { }

    void SetUp() override
    {
        // An ASSERT in the base only leaves the base's SetUp. This wrapper also stops here, so no
        // service is started on a session that failed.
        ASSERT_NO_FATAL_FAILURE(AdminDataSession::SetUp());
        mwlPort = freeTcpPort();
        mwlService = std::make_unique<MWLService>(peers, mwlEvents, false);
        // A started listener is not enough: the wait holds the test back until the port is taken,
        // so that the first findscu does not come too early.
        ASSERT_TRUE(mwlService->startListener(mwlPort) && waitUntilPortTaken(mwlPort));
    }

    // Ends the service while the objects handed to its constructor still exist.
    void TearDown() override { mwlService.reset(); }

    // PAT01..PAT25 with the names ROE^01..ROE^25 and the study UIDs 1.2.5.n, a CT step each; odd
    // patients also an MR step.
    void storeProcedures() const
    {
        SqlConnection connection;
        for (int n = 1; n <= procedureCount; ++n) {
            // Padded to two digits, so that text order equals number order and "202401" plus the
            // number is a real day: n = 7 gives PAT07 and 20240107. The study UID takes the bare n
            // instead, as a UID component may not begin with a zero.
            const QString number = QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
            const QStringList modalities = n % 2 == 1 ? QStringList{"CT", "MR"} : QStringList{"CT"};
            ScheduledProceduresWorklist procedure = worklistEntry(
                QStringLiteral("PAT") + number, QStringLiteral("ROE^") + number, QStringLiteral("1.2.5.%1").arg(n),
                QStringLiteral("ACC") + number, modalities, QStringLiteral("202401") + number);
            // A failed ASSERT only returns from this function, so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(MWLDAO::insert(connection, procedure));
        }
    }

    // The answered procedures' patient ids, in answer order.
    QStringList patientIds(const QString& pathAndQuery, const QStringList& more = {}) const
    {
        // The order is kept as answered, which lets the callers check sorting and filtering with
        // one comparison.
        QStringList ids;
        for (const QJsonValue& procedure : jsonArrayOf(ask(QStringLiteral("GET"), pathAndQuery, more).body))
            ids << procedure["patientId"].toString();
        return ids;
    }

    QJsonArray steps(const QString& studyUid) const
    {
        return jsonArrayOf(
            ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl/") + studyUid + QStringLiteral("/steps")).body);
    }

    quint16 mwlPort = 0;
    // Declared before mwlService and therefore destroyed after it, as members go in reverse order
    // of declaration.
    EventSource mwlEvents;
    std::unique_ptr<MWLService> mwlService;
};

QString stepPath(const QString& studyUid, int stepId)
{
    // The id is written as it is, also when it is not a possible one: -3 gives
    // /v2/mwl/1.2.1/steps/-3, which the refusal checks need.
    return QStringLiteral("/v2/mwl/%1/steps/%2").arg(studyUid).arg(stepId);
}

}  // namespace

TEST_P(WorklistEndpointsTest, AddedProcedureIsAnsweredWithItsStepsAndFoundByTheWorklistQuery)
{
    // The first step brings a status and an id of its own. Neither may be taken over: the checks
    // below expect SCHEDULED and an id other than 7. The request names its array "step", while the
    // answer names it "steps".
    const QJsonObject body{{"studyUid", ":SERVER"},
                           {"patientId", "P77"},
                           {"patientName", "DOE^ANN"},
                           {"accessionNumber", "ACC77"},
                           {"pregnancyStatus", 2},
                           {"step",
                            QJsonArray{QJsonObject{{"modality", "CT"},
                                                   {"stationAeTitle", "CT_ROOM"},
                                                   {"startDate", "20240301"},
                                                   {"status", "COMPLETED"},
                                                   {"id", 7}},
                                       QJsonObject{{"modality", "MR"}, {"startDate", "20240302"}}}}};
    // Capital letters and a charset parameter in the content type must not keep the body from
    // being taken as JSON.
    const HttpAnswer created = send(QStringLiteral("POST"), QStringLiteral("/v2/mwl"), QJsonDocument(body).toJson(),
                                    QStringLiteral("Application/JSON; charset=utf-8"));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QJsonObject procedure = jsonObjectOf(created.body);
    const QString studyUid = procedure["studyUid"].toString();
    // Only the beginning of a UID made by the server is predictable, so the whole one is read from
    // the answer and used in the checks that follow.
    EXPECT_TRUE(studyUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.2."))) << studyUid.toStdString();
    EXPECT_EQ(created.header(QStringLiteral("location")), QStringLiteral("/v2/mwl/") + studyUid);
    // The answer to an added procedure carries the steps in full and leaves stepStatus empty; rows
    // of the list do the reverse, as the paging test shows.
    EXPECT_EQ(procedure["stepStatus"].toArray(), QJsonArray());
    EXPECT_EQ(procedure["pregnancyStatus"].toInt(), 2);
    const QJsonArray answeredSteps = procedure["steps"].toArray();
    ASSERT_EQ(answeredSteps.size(), 2);
    EXPECT_GT(answeredSteps.at(0)["id"].toInt(), 0);
    EXPECT_NE(answeredSteps.at(0)["id"].toInt(), 7);
    EXPECT_EQ(answeredSteps.at(0)["status"].toString(), QStringLiteral("SCHEDULED"));
    // The steps resource and the procedure resource both answer the same array as the creation
    // did, in the same order.
    EXPECT_EQ(steps(studyUid), answeredSteps);
    EXPECT_EQ(jsonArrayOf(ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl/") + studyUid).body), answeredSteps);

    // Only PatientID has a value and so selects; the keys without one merely ask for the attribute
    // to be returned.
    const FindAnswer found = runFindscu(senderTitle, ownTitle, mwlPort, {QStringLiteral("-W")},
                                        {QStringLiteral("PatientID=P77"), QStringLiteral("StudyInstanceUID"),
                                         QStringLiteral("ScheduledProcedureStepSequence[0].ScheduledProcedureStepID"),
                                         QStringLiteral("ScheduledProcedureStepSequence[0].Modality")});
    EXPECT_TRUE(found.finalStatusIs("Success")) << found.tool.output.toStdString();
    EXPECT_EQ(found.values(DCM_StudyInstanceUID), QSet<QString>{studyUid});
    // Modality and step id are asked for inside the step sequence, hence the second argument. The
    // values come as a set, so the order in which the steps are answered does not matter.
    EXPECT_EQ(found.values(DCM_Modality, true), (QSet<QString>{"CT", "MR"}));
    // The ids are numbers in JSON but text in DICOM, so they are converted before the comparison.
    EXPECT_EQ(found.values(DCM_ScheduledProcedureStepID, true),
              (QSet<QString>{QString::number(answeredSteps.at(0)["id"].toInt()),
                             QString::number(answeredSteps.at(1)["id"].toInt())}));
}

TEST_P(WorklistEndpointsTest, NamesWithTrailingEmptyComponentsAreFoundWithOrWithoutThem)
{
    const QJsonObject body{{"studyUid", ":SERVER"},
                           {"patientId", "P78"},
                           {"patientName", "API^TRAIL^^"},
                           {"step", QJsonArray{QJsonObject{{"modality", "CT"}, {"startDate", "20240301"}}}}};
    const HttpAnswer created = send(QStringLiteral("POST"), QStringLiteral("/v2/mwl"), QJsonDocument(body).toJson(),
                                    QStringLiteral("application/json"));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString studyUid = jsonObjectOf(created.body)["studyUid"].toString();
    // The stored name ends in two empty components. It must be found with both carets, with none,
    // and with one in lower case.
    for (const char* name : {"API^TRAIL^^", "API^TRAIL", "api^trail^"}) {
        const FindAnswer found
            = runFindscu(senderTitle, ownTitle, mwlPort, {QStringLiteral("-W")},
                         {QStringLiteral("PatientName=") + QLatin1String(name), QStringLiteral("StudyInstanceUID")});
        EXPECT_TRUE(found.finalStatusIs("Success")) << name << found.tool.output.toStdString();
        EXPECT_EQ(found.values(DCM_StudyInstanceUID), QSet<QString>{studyUid}) << name;
    }
    // %5E is the escaped caret, so the HTTP filter gets the same spellings as the first two DICOM
    // queries.
    for (const char* query : {"patient-name=API%5ETRAIL%5E%5E", "patient-name=API%5ETRAIL"})
        EXPECT_EQ(patientIds(QStringLiteral("/v2/mwl?") + QLatin1String(query)), QStringList{"P78"}) << query;

    // An escape takes exactly two digits, so P%0078 is P, a NUL and then 78. The request is
    // refused with the parameter's name instead of being answered with a list.
    const HttpAnswer nul = ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl?patient-id=P%0078"));
    EXPECT_EQ(nul.status, 400);
    EXPECT_EQ(nul.body, "The value of patient-id holds a NUL character");
}

TEST_P(WorklistEndpointsTest, UnusableProceduresAreRefused)
{
    // The first body is valid JSON but names its array "steps" instead of "step", so it counts as
    // having none. An empty object gets the same answer as broken JSON. The last body has a step,
    // and it is the text/plain type that earns it a 415.
    const struct {
        const char* what;
        QByteArray body;
        QString contentType;
        int status;
        QByteArray answer;
    } cases[] = {
        {"no steps", R"({"studyUid":"1.2.3","steps":[{"modality":"CT"}]})", "application/json", 400,
         "Requested procedures cannot be added without steps"},
        {"not JSON", "{", "application/json", 400, "Parsing json failed"},
        {"empty object", "{}", "application/json", 400, "Parsing json failed"},
        {"not JSON type", R"({"step":[{}]})", "text/plain", 415,
         "The request body's content type is not one this resource takes"},
    };
    for (const auto& row : cases) {
        const HttpAnswer answer = send(QStringLiteral("POST"), QStringLiteral("/v2/mwl"), row.body, row.contentType);
        EXPECT_EQ(answer.status, row.status) << row.what;
        EXPECT_EQ(answer.body, row.answer) << row.what;
    }
    // Checked once after all the rows: none of the refused requests may leave a procedure behind.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
}

TEST_P(WorklistEndpointsTest, ListIsFilteredSortedAndPaged)
{
    ASSERT_NO_FATAL_FAILURE(storeProcedures());
    // Both date bounds include their own day: after 20240119 with MR leaves the odd patients 19 to
    // 25, and before 20240103 leaves 1 to 3. The third query names two sort keys, and the first
    // one, startDate, decides. In the fourth the range from 20240124 replaces the single date
    // 20240110, so PAT24 and PAT25 are answered and PAT10 is not.
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"sort-by-asc=patientName&patient-name=ROE%5E0*",
         {"PAT01", "PAT02", "PAT03", "PAT04", "PAT05", "PAT06", "PAT07", "PAT08", "PAT09"}},
        {"sort-by-desc=patientId&modality=MR&start-date-after=20240119", {"PAT25", "PAT23", "PAT21", "PAT19"}},
        {"sort-by-asc=startDate&sort-by-desc=patientId&start-date-before=20240103", {"PAT01", "PAT02", "PAT03"}},
        {"sort-by-asc=patientId&start-date=20240110&start-date-after=20240124", {"PAT24", "PAT25"}},
        {"patient-id=PAT07", {"PAT07"}},
        {"patient-name=NOBODY", {}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(patientIds(QStringLiteral("/v2/mwl?") + QLatin1String(row.query)), row.expected) << row.query;

    const HttpAnswer first
        = ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl?sort-by-asc=patientId"), {"-H", "Range: items=0-9"});
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.header(QStringLiteral("content-range")), QStringLiteral("items 0-9/25"));
    // Positions count from zero and the end is cut to what exists: of 20-29 the rows 20-24 remain,
    // and row 20 is PAT21.
    const HttpAnswer last
        = ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl?sort-by-asc=patientId"), {"-H", "Range: items=20-29"});
    EXPECT_EQ(last.status, 206);
    EXPECT_EQ(last.header(QStringLiteral("content-range")), QStringLiteral("items 20-24/25"));
    EXPECT_EQ(jsonArrayOf(last.body).at(0)["patientId"].toString(), QStringLiteral("PAT21"));
    // PAT21 has a CT and an MR step, yet one SCHEDULED is answered: equal statuses are listed
    // once.
    EXPECT_EQ(jsonArrayOf(last.body).at(0)["stepStatus"].toArray(), QJsonArray{"SCHEDULED"});
    EXPECT_FALSE(jsonArrayOf(last.body).at(0).toObject().contains("steps"));
    // A range that begins behind the last row is not an error here: it gets 200, an empty array
    // and the total.
    const HttpAnswer pastTheEnd
        = ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl?sort-by-asc=patientId"), {"-H", "Range: items=30-39"});
    EXPECT_EQ(pastTheEnd.status, 200);
    EXPECT_EQ(pastTheEnd.header(QStringLiteral("content-range")), QStringLiteral("items 0/25"));
    EXPECT_TRUE(jsonArrayOf(pastTheEnd.body).isEmpty());
    const HttpAnswer all = ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl"));
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.header(QStringLiteral("content-range")), QStringLiteral("items */25"));
    // Only the unit "items" is served; a range in bytes is refused with 416.
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl"), {"-H", "Range: bytes=0-9"}).status, 416);
}

TEST_P(WorklistEndpointsTest, ResetOfARunningStepDropsItsPerformedStepsInOneGo)
{
    ScheduledProceduresWorklist procedure = worklistEntry("P1", "DOE^JANE", "1.2.1", "ACC1", {"CT", "MR"});
    SqlConnection connection;
    ASSERT_TRUE(MWLDAO::insert(connection, procedure));
    // The ids are read after the insert, as the requests and the rows below must name the stored
    // steps.
    const int running = procedure.steps[0].id;
    const int completed = procedure.steps[1].id;
    // Each step gets one performed step, tied to it by procedure, step id and study UID, so that
    // the counts below start at one for both.
    for (int step : {running, completed}) {
        const auto performed = makeSharedMpps();
        performed->sopInstanceUid = QStringLiteral("1.2.1.9.%1").arg(step);
        performed->requestedProcedureId = procedure.id;
        performed->scheduledProcedureStepId = step;
        performed->studyUid = procedure.studyUid;
        ASSERT_TRUE(MPPSDAO::insert(connection, *performed));
    }
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, running, QStringLiteral("IN_PROGRESS")));
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, completed, QStringLiteral("COMPLETED")));
    const QString countOf = QStringLiteral("SELECT COUNT(*) FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID = ?");

    for (int step : {running, completed}) {
        const HttpAnswer reset = ask(QStringLiteral("POST"), stepPath("1.2.1", step) + QStringLiteral("/reset"));
        ASSERT_EQ(reset.status, 200);
        EXPECT_EQ(jsonObjectOf(reset.body)["status"].toString(), QStringLiteral("SCHEDULED"));
        EXPECT_EQ(jsonObjectOf(reset.body)["id"].toInt(), step);
    }
    // Both resets answer SCHEDULED, but only the step that was IN_PROGRESS loses its performed
    // step. The one that was COMPLETED keeps its row.
    EXPECT_EQ(db->scalar(countOf, {running}).toInt(), 0);
    EXPECT_EQ(db->scalar(countOf, {completed}).toInt(), 1);
    EXPECT_EQ(
        db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS = 'SCHEDULED'"))
            .toInt(),
        2);

    // Ids that are zero, negative or not a number are malformed and get 400. The last row names an
    // existing step under an unknown study and gets 404, so the id alone does not lead to the
    // step. Reset and delete must refuse alike.
    const struct {
        QString path;
        int status;
    } refusals[] = {
        {stepPath("1.2.1", 0), 400},
        {stepPath("1.2.1", -3), 400},
        {QStringLiteral("/v2/mwl/1.2.1/steps/abc"), 400},
        {stepPath("9.9.9", running), 404},
    };
    for (const auto& row : refusals) {
        EXPECT_EQ(ask(QStringLiteral("POST"), row.path + QStringLiteral("/reset")).status, row.status)
            << row.path.toStdString();
        EXPECT_EQ(ask(QStringLiteral("DELETE"), row.path).status, row.status) << row.path.toStdString();
    }
}

TEST_P(WorklistEndpointsTest, LastStepTakesItsProcedureAndCleanupRemovesFinishedOnes)
{
    TwoPatientsWorklist worklist;
    ASSERT_NO_FATAL_FAILURE(storeTwoPatientsWorklist(worklist));
    const ScheduledProceduresWorklist& jane = worklist.jane;  // two steps
    // The first delete leaves the procedure with its other step; the second takes the last step
    // and the procedure with it, which is why the GET then answers 404.
    EXPECT_EQ(ask(QStringLiteral("DELETE"), stepPath(jane.studyUid, jane.steps[0].id)).status, 204);
    EXPECT_EQ(steps(jane.studyUid).size(), 1);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), stepPath(jane.studyUid, jane.steps[1].id)).status, 204);
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl/") + jane.studyUid).status, 404);

    const ScheduledProceduresWorklist& john = worklist.john;
    SqlConnection connection;
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, john.steps[0].id, QStringLiteral("COMPLETED")));
    // The second call finds nothing left to remove and still answers 204. Jane's procedure went
    // with her last step, so the count of zero below shows that John's was cleaned up.
    EXPECT_EQ(ask(QStringLiteral("POST"), QStringLiteral("/v2/mwl/cleanup")).status, 204);
    EXPECT_EQ(ask(QStringLiteral("POST"), QStringLiteral("/v2/mwl/cleanup")).status, 204);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);

    ScheduledProceduresWorklist again = worklistEntry("P3", "DOE^JIM", "1.2.3", "ACC3", {"CT"});
    ASSERT_TRUE(MWLDAO::insert(connection, again));
    // Deleting a whole procedure is not repeatable in the way cleanup is: the second request gets
    // 404.
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/mwl/1.2.3")).status, 204);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), QStringLiteral("/v2/mwl/1.2.3")).status, 404);
    EXPECT_EQ(jsonArrayOf(ask(QStringLiteral("GET"), QStringLiteral("/v2/mwl/statuses")).body),
              (QJsonArray{"SCHEDULED", "IN_PROGRESS", "COMPLETED", "DISCONTINUED", "MISSED", "CANCELED"}));
}

// The TEST_P bodies above run only through this instantiation, which supplies their parameter.
INSTANTIATE_FOR_BOTH_DIALECTS(WorklistEndpointsTest);
