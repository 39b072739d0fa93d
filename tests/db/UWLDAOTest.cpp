#include "db/UWLDAO.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <QDate>

#include <climits>

namespace {

UnifiedProceduresWorklist workitem(const QString& instanceUid, const QString& patientName = QStringLiteral("DOE^JANE"))
{
    UnifiedProceduresWorklist record;
    record.patientId = QStringLiteral("P1");
    record.patientName = patientName;
    record.studyUid = QStringLiteral("1.2.9");
    record.setAccessionNumber(QStringLiteral("ACC1"));
    UnifiedProcedureStep step;
    step.instanceUid = instanceUid;
    step.priority = QStringLiteral("MEDIUM");
    step.startDate = QStringLiteral("20240315");
    step.startTime = QStringLiteral("083000");
    record.setStep(step);
    return record;
}

AttributeMap uwldaoTestFilterOf(std::initializer_list<std::pair<int, QVariant>> entries)
{
    AttributeMap filter;
    for (const auto& entry : entries)
        filter.insert(entry.first, entry.second);
    return filter;
}

class UWLDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    UnifiedProceduresWorklist stored(UnifiedProceduresWorklist record)
    {
        EXPECT_TRUE(UWLDAO::insert(record));
        return record;
    }

    QVector<UnifiedProceduresWorklist> search(const AttributeMap& filter, int* total = nullptr)
    {
        QVector<UnifiedProceduresWorklist> found;
        EXPECT_TRUE(UWLDAO::search(filter, found, total, true, INT_MAX, 0));
        return found;
    }

    int rows(const char* table) const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    }

    TestDatabase db{GetParam()};
};

}  // namespace

TEST_P(UWLDAOTest, AWorkitemIsStoredScheduledAndUnownedWhateverItsRecordSays)
{
    UnifiedProceduresWorklist record = workitem(QStringLiteral("1.2.3.1"));
    record.step().status = UpsState::InProgress;
    record.step().transactionUid = QStringLiteral("1.9.9");
    ASSERT_TRUE(UWLDAO::insert(record));
    EXPECT_GT(record.id, 0);
    EXPECT_GT(record.step().id, 0);
    EXPECT_EQ(record.step().status, UpsState::InProgress);

    const QVector<UnifiedProceduresWorklist> found = search({});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, record.id);
    EXPECT_EQ(found[0].patientName, QStringLiteral("DOE^JANE"));
    EXPECT_EQ(found[0].accessionNumber(), QStringLiteral("ACC1"));
    EXPECT_EQ(found[0].step().id, record.step().id);
    EXPECT_EQ(found[0].step().status, UpsState::Scheduled);
    EXPECT_TRUE(found[0].step().transactionUid.isEmpty());
    EXPECT_EQ(found[0].step().startTime, QStringLiteral("083000"));
}

TEST_P(UWLDAOTest, AFailedInsertLeavesNoProcedureRowBehind)
{
    stored(workitem(QStringLiteral("1.2.3.1")));
    UnifiedProceduresWorklist twice = workitem(QStringLiteral("1.2.3.1"));
    EXPECT_FALSE(UWLDAO::insert(twice));
    UnifiedProceduresWorklist stepless;
    EXPECT_FALSE(UWLDAO::insert(stepless));
    EXPECT_EQ(rows("DICOM_REQUESTED_PROC"), 1);
    EXPECT_EQ(rows("UNIFIED_PROCEDURE_STEP"), 1);
}

TEST_P(UWLDAOTest, StatesMoveOnlyFromTheirAllowedPreviousState)
{
    const QString uid = stored(workitem(QStringLiteral("1.2.3.1"))).step().instanceUid;
    const struct {
        const char* target;
        bool result;
        bool updated;
        const char* stored;
    } steps[] = {
        {"SCHEDULED", false, false, "SCHEDULED"},    {"COMPLETED", true, false, "SCHEDULED"},
        {"IN PROGRESS", false, false, "SCHEDULED"},  {"IN_PROGRESS", true, true, "IN_PROGRESS"},
        {"IN_PROGRESS", true, false, "IN_PROGRESS"}, {"CANCELED", true, true, "CANCELED"},
        {"COMPLETED", true, false, "CANCELED"},
    };
    for (const auto& step : steps) {
        bool updated = true;
        EXPECT_EQ(UWLDAO::updateStepStatus(uid, QLatin1String(step.target), updated), step.result) << step.target;
        EXPECT_EQ(updated, step.updated) << step.target;
        QString status;
        EXPECT_TRUE(UWLDAO::selectStepStatus(uid, status));
        EXPECT_EQ(status, QLatin1String(step.stored)) << step.target;
    }
}

TEST_P(UWLDAOTest, TheFirstClaimBindsTheOwner)
{
    const QString uid = stored(workitem(QStringLiteral("1.2.3.1"))).step().instanceUid;
    bool owned = false;
    EXPECT_TRUE(UWLDAO::checkOwnership(uid, QStringLiteral("1.7.1"), owned));
    EXPECT_TRUE(owned);
    bool updated = false;
    EXPECT_TRUE(UWLDAO::setTransactionUid(uid, QStringLiteral("1.7.1"), updated));
    EXPECT_TRUE(updated);
    EXPECT_TRUE(UWLDAO::setTransactionUid(uid, QStringLiteral("1.7.2"), updated));
    EXPECT_FALSE(updated);
    EXPECT_TRUE(UWLDAO::checkOwnership(uid, QStringLiteral("1.7.1"), owned));
    EXPECT_TRUE(owned);
    EXPECT_TRUE(UWLDAO::checkOwnership(uid, QStringLiteral("1.7.2"), owned));
    EXPECT_FALSE(owned);

    bool found = true;
    EXPECT_TRUE(UWLDAO::findStepId(QStringLiteral("1.2.3.404"), found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(UWLDAO::checkOwnership(QStringLiteral("1.2.3.404"), QStringLiteral("1.7.1"), owned));
    EXPECT_FALSE(owned);
}

TEST_P(UWLDAOTest, UpdatesNeedTheOwnerOnceOneIsBound)
{
    UnifiedProceduresWorklist record = stored(workitem(QStringLiteral("1.2.3.1")));
    const QString uid = record.step().instanceUid;
    record.step().priority = QStringLiteral("HIGH");
    record.rpcsCodeValue = QStringLiteral("CODE1");
    ASSERT_TRUE(UWLDAO::update(uid, record));

    bool updated = false;
    ASSERT_TRUE(UWLDAO::setTransactionUid(uid, QStringLiteral("1.7.1"), updated));
    record.step().priority = QStringLiteral("LOW");
    record.patientName = QStringLiteral("ROE^RICHARD");
    EXPECT_FALSE(UWLDAO::update(uid, record));
    record.step().transactionUid = QStringLiteral("1.7.2");
    EXPECT_FALSE(UWLDAO::update(uid, record));

    QVector<UnifiedProceduresWorklist> found = search({});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].step().priority, QStringLiteral("HIGH"));
    EXPECT_EQ(found[0].rpcsCodeValue, QStringLiteral("CODE1"));
    EXPECT_EQ(found[0].patientName, QStringLiteral("DOE^JANE"));

    record.step().transactionUid = QStringLiteral("1.7.1");
    EXPECT_TRUE(UWLDAO::update(uid, record));
    found = search({});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].step().priority, QStringLiteral("LOW"));
    EXPECT_EQ(found[0].patientName, QStringLiteral("ROE^RICHARD"));
    EXPECT_EQ(found[0].step().status, UpsState::Scheduled);
}

TEST_P(UWLDAOTest, SearchesFilterByStepAndPatientKeysAndCountTheMatches)
{
    stored(workitem(QStringLiteral("1.2.3.1")));
    stored(workitem(QStringLiteral("1.2.3.2"), QStringLiteral("ROE^RICHARD")));
    bool updated = false;
    ASSERT_TRUE(UWLDAO::updateStepStatus(QStringLiteral("1.2.3.2"), UpsState::InProgress, updated));

    const struct {
        const char* name;
        AttributeMap filter;
        int count;
    } cases[] = {
        {"nothing", AttributeMap(), 2},
        {"state", uwldaoTestFilterOf({{AttributeKey::ProcedureStepState, UpsState::InProgress}}), 1},
        {"patient", uwldaoTestFilterOf({{AttributeKey::WorklistPatientName, QStringLiteral("DOE^JANE")}}), 1},
        {"uid", uwldaoTestFilterOf({{AttributeKey::UpsInstanceUid, QStringLiteral("1.2.3.1")}}), 1},
        {"date", uwldaoTestFilterOf({{AttributeKey::UpsStartDate, QDate(2024, 3, 15)}}), 2},
        {"other date", uwldaoTestFilterOf({{AttributeKey::UpsStartDate, QDate(2024, 3, 16)}}), 0},
    };
    for (const auto& testCase : cases) {
        int total = -1;
        EXPECT_EQ(search(testCase.filter, &total).size(), testCase.count) << testCase.name;
        EXPECT_EQ(total, testCase.count) << testCase.name;
    }
}

TEST_P(UWLDAOTest, TheCodeSequenceOverwritesTheStepsCode)
{
    const QString uid = stored(workitem(QStringLiteral("1.2.3.1"))).step().instanceUid;
    ASSERT_TRUE(UWLDAO::updateCodeSequence(
        uid, {QStringLiteral("110514"), QStringLiteral("DCM"), QStringLiteral("1"), QStringLiteral("Wrong entry")}));
    UnifiedProcedureStep step;
    step.transactionUid = QStringLiteral("kept");
    ASSERT_TRUE(UWLDAO::selectStep(uid, step));
    EXPECT_EQ(step.upcsCodeValue, QStringLiteral("110514"));
    EXPECT_EQ(step.upcsCodingSchemeDesignator, QStringLiteral("DCM"));
    EXPECT_EQ(step.upcsCodingSchemeVersion, QStringLiteral("1"));
    EXPECT_EQ(step.upcsCodeMeaning, QStringLiteral("Wrong entry"));
    EXPECT_EQ(step.transactionUid, QStringLiteral("kept"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(UWLDAOTest);
