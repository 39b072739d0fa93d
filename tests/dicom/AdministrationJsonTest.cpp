/*
 * Converts AE title and worklist records from JSON and back and compares the results, without a
 * database. aeTitleFromJson gives no record when the type or the address is unusable, but replaces
 * other unusable members with defaults. worklistFromJson returns a plain record and leaves what it
 * cannot use at its default. Reader and writer are not mirror images: for worklists the reader
 * takes steps from "step", while the writer puts them under "steps".
 */
#include "dicom/records/AETitleJson.h"
#include "dicom/codec/TransferSyntaxNames.h"
#include "dicom/records/WorklistJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Starts from a usable body and lays the given members over it. Inserting an existing key replaces
// its value, so {"type", "wado"} changes the type and keeps the address.
QJsonObject peer(const QJsonObject& members)
{
    QJsonObject object{{"address", "10.0.0.1"}, {"type", "dicom"}};
    for (auto it = members.begin(); it != members.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

}  // namespace

TEST(AETitleJsonTest, PreferredTransferSyntaxIsStoredAsASupportedUidAndShownByName)
{
    const struct {
        // Either a name or a UID is accepted, and both end as the UID: "RLE Lossless" is stored as
        // 1.2.840.10008.1.2.5 and shown by name again. Anything that is not offered is stored as
        // no preference and shown as "As it is".
        QJsonValue given;
        QString stored;
        QString shown;
    } cases[] = {
        {"JPEG Baseline", "1.2.840.10008.1.2.4.50", "JPEG Baseline"},
        {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.50", "JPEG Baseline"},
        {"RLE Lossless", "1.2.840.10008.1.2.5", "RLE Lossless"},
        {"As it is", "", "As it is"},
        {"No such syntax", "", "As it is"},
        {"1.2.840.10008.1.2.4.51", "", "As it is"},  // JPEG Extended: known to DCMTK, not offered
        {QJsonValue(), "", "As it is"},
    };
    for (const auto& row : cases) {
        QJsonObject body = peer({});
        // A null entry stands for a body without the member, not for a member that is null.
        if (!row.given.isNull())
            body.insert("preferredTransferSyntax", row.given);
        const std::optional<AETitle> record = aeTitleFromJson(body, 0);
        ASSERT_TRUE(record) << row.given.toString().toStdString();
        EXPECT_EQ(record->preferredTransferSyntax, row.stored) << row.given.toString().toStdString();
        EXPECT_EQ(aeTitleToJson(*record)["preferredTransferSyntax"].toString(), row.shown);
    }
    // Pins the size of the offered list, so adding or removing a syntax means changing this number
    // too.
    EXPECT_EQ(TransferSyntaxNames::supportedTransferSyntaxes().size(), 11);
}

TEST(AETitleJsonTest, TypeAndAddressDecideWhetherABodyIsUsable)
{
    const struct {
        QJsonObject body;
        // Without a value the body has to be refused. The text is matched regardless of case, and
        // the number 1 is refused although it is what "DICOM" is stored as.
        std::optional<int> type;
    } cases[] = {
        {peer({{"type", "DICOM"}}), 1},
        {peer({{"type", "wado"}}), 2},
        {peer({{"type", 1}}), std::nullopt},
        {peer({{"type", "web"}}), std::nullopt},
        {QJsonObject{{"address", "h"}}, std::nullopt},
        {peer({{"address", ""}}), std::nullopt},
        {QJsonObject{{"type", "dicom"}}, std::nullopt},
    };
    for (const auto& row : cases) {
        const std::optional<AETitle> record = aeTitleFromJson(row.body, 0);
        const QByteArray text = QJsonDocument(row.body).toJson(QJsonDocument::Compact);
        // Has to stop the test on a mismatch, because the expected type is dereferenced below once
        // a record exists.
        ASSERT_EQ(record.has_value(), row.type.has_value()) << text.constData();
        if (record) {
            EXPECT_EQ(record->type, *row.type) << text.constData();
        }
    }
}

TEST(AETitleJsonTest, IdsRightsAndTypeTexts)
{
    const struct {
        QJsonValue id;
        int defaultId;
        // Only a positive whole number that fits an int is taken: 7 stays 7, while 0, 7.5, the
        // text "7" and 3e10 (above 2147483647) give way to the default 5.
        int expected;
    } ids[] = {{QJsonValue(), 5, 5}, {0, 5, 5}, {7, 5, 7}, {7.5, 5, 5}, {"7", 5, 5}, {3e10, 5, 5}};
    for (const auto& row : ids) {
        QJsonObject body = peer({});
        if (!row.id.isNull())
            body.insert("id", row.id);
        EXPECT_EQ(aeTitleFromJson(body, row.defaultId)->id, row.expected);
    }
    const std::optional<AETitle> record
        = aeTitleFromJson(peer({{"allowFind", true}, {"allowStore", true}, {"allowMwl", "yes"}}), 0);
    // "yes" is not a JSON boolean and grants nothing.
    EXPECT_EQ(record->rights, AERights::Find | AERights::Store);
    const QJsonObject json = aeTitleToJson(*record);
    EXPECT_TRUE(json["allowFind"].toBool());
    // The fallback true would show through if the member were absent, so this proves that a denied
    // right is written as false.
    EXPECT_FALSE(json["allowGet"].toBool(true));
    EXPECT_TRUE(json["allowStore"].toBool());
    EXPECT_FALSE(json["allowMwl"].toBool(true));
    AETitle odd(1, "X", "h", 1, false, 0, 3, QString(), QString(), QString());
    // The fallback "missing" tells an absent member from an empty one: a type without a text is
    // written as an empty text.
    EXPECT_EQ(aeTitleToJson(odd)["type"].toString(QStringLiteral("missing")), QString());
}

TEST(WorklistJsonTest, ReaderTakesStepsUnderStepAsNewScheduledOnes)
{
    const QJsonObject body{
        {"studyUid", ":SERVER"},
        {"weight", 70},
        {"height", "1.80"},
        {"pregnancyStatus", 65538},
        {"stepStatus", QJsonArray{"COMPLETED"}},
        {"step", QJsonArray{QJsonObject{{"modality", "CT"}, {"status", "COMPLETED"}, {"id", 7}}, 5}}};
    const ScheduledProceduresWorklist procedure = worklistFromJson(body);
    // ":SERVER" asks for a generated UID, so only its prefix can be compared. The lower-case form
    // further down is kept as ordinary text.
    EXPECT_TRUE(procedure.studyUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.2.")));
    // The weight was sent as a number and only text is taken, unlike the height.
    EXPECT_TRUE(procedure.weight.isEmpty());
    EXPECT_EQ(procedure.height, QStringLiteral("1.80"));
    // 65538 is 65536 + 2, so only the low 16 bits remain.
    EXPECT_EQ(procedure.pregnancyStatus, 2);
    EXPECT_TRUE(procedure.stepStatus.isEmpty());
    // The 5 in the array is not an object, yet it still yields a step with default values.
    ASSERT_EQ(procedure.steps.size(), 2);
    EXPECT_EQ(procedure.steps[0].modality, QStringLiteral("CT"));
    // Status and id sent by the client are ignored: the step starts as scheduled, with -1 as the
    // id of a step not yet stored.
    EXPECT_EQ(procedure.steps[0].status, QStringLiteral("SCHEDULED"));
    EXPECT_EQ(procedure.steps[0].id, -1);

    EXPECT_EQ(worklistFromJson({{"studyUid", ":server"}}).studyUid, QStringLiteral(":server"));
    EXPECT_TRUE(worklistFromJson({{"steps", QJsonArray{QJsonObject{{"modality", "CT"}}}}}).steps.isEmpty());
    EXPECT_EQ(worklistFromJson({{"pregnancyStatus", "2"}}).pregnancyStatus, 0);
}

TEST(WorklistJsonTest, WriterAddsStepsOnlyWhenAskedAndThereAreAny)
{
    ScheduledProceduresWorklist procedure;
    procedure.studyUid = QStringLiteral("1.2.3");
    procedure.setAccessionNumber(QStringLiteral("ACC"));
    procedure.stepStatus = QStringList{"SCHEDULED"};
    QJsonObject json = worklistToJson(procedure, true);
    // Steps were asked for but there are none, so the member is left out and not written as an
    // empty array.
    EXPECT_FALSE(json.contains("steps"));
    EXPECT_FALSE(json.contains("id"));
    EXPECT_EQ(json["stepStatus"].toArray(), QJsonArray{"SCHEDULED"});
    EXPECT_EQ(json["accessionNumber"].toString(), QStringLiteral("ACC"));

    ScheduledProcedureStep step;
    step.id = 4;
    step.modality = QStringLiteral("MR");
    step.performedStartDateTime = QStringLiteral("20240101120000");
    procedure.steps.append(step);
    EXPECT_FALSE(worklistToJson(procedure, false).contains("steps"));
    json = worklistToJson(procedure, true);
    const QJsonObject written = json["steps"].toArray().at(0).toObject();
    EXPECT_EQ(written["id"].toInt(), 4);
    EXPECT_EQ(written["status"].toString(), QStringLiteral("SCHEDULED"));
    // Set above, yet not part of the written step. The count of 12 below makes any added or
    // dropped member show up.
    EXPECT_FALSE(written.contains("performedStartDateTime"));
    EXPECT_EQ(written.size(), 12);
}
