/*
 * Exercises a settings group against a real SETTINGS table: rows are loaded into a cache, getters
 * answer from that cache, and writes go to the table and the cache together. The tests compare
 * both sides, since a value changed directly in the table stays unseen until the next load, and a
 * refused write must leave both as they were. Restart marking is checked separately from change
 * signals, because a write can cause one without the other. Most tests create the database first,
 * then the group, then load it; setters are refused before that load.
 */
#include "settings/BaseSettings.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"
#include "support/AttachedServerState.h"
#include "support/LogCapture.h"
#include "support/SignalCounter.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

const QString portKey = QStringLiteral("test/port");
const QString nameKey = QStringLiteral("test/name");
const QString flagKey = QStringLiteral("test/flag");

// A minimal group that owns three keys; other keys in the table, such as 'other/key', are foreign
// to it.
class TestGroup : public BaseSettings {
public:
    TestGroup() : BaseSettings({portKey, nameKey, flagKey}) { }
};

}  // namespace

class BaseSettingsTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Reads the table directly, past the group's cache, so a test can tell a written row from a
    // value that is merely cached.
    QString stored(const TestDatabase& db, const QString& key) const
    {
        return db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }
    int rows(const TestDatabase& db) const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS")).toInt();
    }

    // As a fixture member it is constructed before the test body's locals and destroyed after
    // them, so it is in place for every write a test makes. Each test gets a new fixture, so a
    // restart mark is looked up on a new object.
    AttachedServerState published;
};

// Loading adds a row with an empty VALUE for each missing key. An empty text counts as unset, so
// the getter's default wins: port gives 3000 or 3001 depending on the caller. Filling in the rows
// is no change of settings, so no restart is marked.
TEST_P(BaseSettingsTest, FirstLoadOfAnEmptyTableInsertsEveryKeyAndGettersGiveTheirDefaults)
{
    TestDatabase db(GetParam());
    TestGroup group;
    SignalCounter changed(&group, &BaseSettings::changed);
    // Before the load nothing is cached, and the getter already answers with its default.
    EXPECT_EQ(group.getInt(portKey, 3000), 3000);
    ASSERT_TRUE(group.loadSettings());
    EXPECT_TRUE(group.isLoaded());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rows(db), 3);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE VALUE = ''")).toInt(), 3);
    EXPECT_EQ(group.getInt(portKey, 3000), 3000);
    EXPECT_EQ(group.getUInt(portKey, 3001u), 3001u);
    EXPECT_EQ(group.getString(nameKey, QStringLiteral("PACS")), QStringLiteral("PACS"));
    EXPECT_FALSE(group.getBool(flagKey));
    EXPECT_FALSE(published.state.needRestart());
}

TEST_P(BaseSettingsTest, StoredTextsAreReadInEveryForm)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('test/port', 'abc'), ('test/name', ''), "
                           "('test/flag', ''), ('other/key', '5')"));
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    // The default stands in for an empty text, not for an unreadable one: 'abc' is a stored value
    // that converts to 0, so 3000 is not used.
    EXPECT_EQ(group.getInt(portKey, 3000), 0);
    EXPECT_EQ(group.getString(nameKey, QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_FALSE(group.cachedValue(QStringLiteral("other/key")).isValid());

    const std::pair<QString, bool> flags[] = {{QStringLiteral("true"), true},   {QStringLiteral("TRUE"), true},
                                              {QStringLiteral("1"), true},      {QStringLiteral("yes"), true},
                                              {QStringLiteral("false"), false}, {QStringLiteral("False"), false},
                                              {QStringLiteral("0"), false},     {QString(), false}};
    for (const auto& [text, expected] : flags) {
        db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = 'test/flag'"), {text});
        // The UPDATE bypasses the group, so without this reload the getter would still answer from
        // the previous round.
        ASSERT_TRUE(group.loadSettings());
        EXPECT_EQ(group.getBool(flagKey), expected) << text.toStdString();
    }
}

TEST_P(BaseSettingsTest, SetWritesOneRowMarksTheRestartAndEmits)
{
    TestDatabase db(GetParam());
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    SignalCounter changed(&group, &BaseSettings::changed);
    SignalCounter reload(&published.state, &ServerState::updateServerState);

    // The last argument decides whether the write marks a restart. With false the value is still
    // written and announced, which is why the count of changed ends at 2 while reload stays at 1.
    ASSERT_TRUE(group.set(nameKey, QStringLiteral("quiet"), false));
    EXPECT_FALSE(settingsChanged());
    EXPECT_EQ(reload.count(), 0);

    ASSERT_TRUE(group.set(portKey, 3000, true));
    EXPECT_EQ(stored(db, portKey), QStringLiteral("3000"));
    EXPECT_EQ(group.getInt(portKey, 1), 3000);
    EXPECT_EQ(rows(db), 3);
    EXPECT_TRUE(settingsChanged());
    EXPECT_TRUE(published.state.needRestart());
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(changed.count(), 2);
}

TEST_P(BaseSettingsTest, AnUnchangedValueRunsNoStatement)
{
    TestDatabase db(GetParam());
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    ASSERT_TRUE(group.set(portKey, 104, true));
    // With the table gone, a write that reached the database would fail, so the two true results
    // below prove that the comparison with the cache came first. The text "104" equals the cached
    // number 104.
    db.exec(QStringLiteral("DROP TABLE SETTINGS"));
    SignalCounter changed(&group, &BaseSettings::changed);
    EXPECT_TRUE(group.set(portKey, 104, true));
    EXPECT_TRUE(group.set(portKey, QStringLiteral("104"), true));
    EXPECT_EQ(changed.count(), 0);
    // A real change needs the table, which is gone: refused, cache kept.
    EXPECT_FALSE(group.set(portKey, 105, true));
    EXPECT_EQ(group.getInt(portKey, 1), 104);
}

TEST_P(BaseSettingsTest, KeysOfOtherGroupsAndWritesBeforeTheLoadAreRefused)
{
    TestDatabase db(GetParam());
    TestGroup group;
    // An unloaded group refuses even its own key, and the table stays empty.
    EXPECT_FALSE(group.set(portKey, 1, true));
    EXPECT_EQ(rows(db), 0);
    ASSERT_TRUE(group.loadSettings());
    EXPECT_FALSE(group.set(QStringLiteral("other/key"), 1, true));
    EXPECT_FALSE(group.set(QString(), 1, true));
    EXPECT_EQ(rows(db), 3);
    EXPECT_FALSE(settingsChanged());
}

TEST_P(BaseSettingsTest, AFailedWriteChangesNeitherTheTableNorTheCache)
{
    TestDatabase db(GetParam());
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    ASSERT_TRUE(group.updateListOfSettings({{portKey, 1}, {nameKey, QStringLiteral("before")}}, true));
    db.exec(QStringLiteral("ALTER TABLE SETTINGS ADD CONSTRAINT NO_POISON CHECK (VALUE <> 'poison')"));

    LogCapture log;
    // The list is all or nothing: the port's 2 is acceptable by itself, but the constraint rejects
    // the name, so the port must still be 1 in table and cache.
    EXPECT_FALSE(group.updateListOfSettings({{portKey, 2}, {nameKey, QStringLiteral("poison")}}, true));
    EXPECT_TRUE(log.contains(QStringLiteral("Can't update list settings. Error: ")));
    EXPECT_FALSE(group.set(nameKey, QStringLiteral("poison"), true));

    // The same inside a transaction of the caller: the caller decides, the cache keeps its values.
    {
        SettingsWriteTransaction transaction;
        ASSERT_TRUE(transaction.begun());
        EXPECT_FALSE(group.set(nameKey, QStringLiteral("poison"), true));
        // A failed write must not end a transaction it did not open; the caller still holds it and
        // chooses how it finishes.
        EXPECT_TRUE(transaction.connection().inTransaction());
    }

    EXPECT_EQ(stored(db, portKey), QStringLiteral("1"));
    EXPECT_EQ(stored(db, nameKey), QStringLiteral("before"));
    EXPECT_EQ(group.getInt(portKey, 0), 1);
    EXPECT_EQ(group.getString(nameKey, QString()), QStringLiteral("before"));
}

TEST_P(BaseSettingsTest, ListWriteTakesOwnKeysOnlyAndReloads)
{
    TestDatabase db(GetParam());
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    SignalCounter changed(&group, &BaseSettings::changed);
    // Foreign keys are skipped without failing the call. A list with nothing else writes no row
    // and marks no restart, yet still emits changed once.
    EXPECT_TRUE(group.updateListOfSettings({{QStringLiteral("other/key"), 1}}, true));
    EXPECT_EQ(rows(db), 3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(settingsChanged());

    EXPECT_TRUE(group.updateListOfSettings({{portKey, 11}, {flagKey, true}, {QStringLiteral("other/key"), 1}}, true));
    EXPECT_EQ(rows(db), 3);
    EXPECT_EQ(group.getInt(portKey, 0), 11);
    EXPECT_TRUE(group.getBool(flagKey));
    EXPECT_TRUE(settingsChanged());
}

TEST_P(BaseSettingsTest, OneRowWritesInsertMissingRowsAndAcceptAnUnchangedStoredValue)
{
    TestDatabase db(GetParam());
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    const QString foreign = QStringLiteral("hl7/host/1/port");
    ASSERT_TRUE(group.updateOneSettings(foreign, 2300));
    EXPECT_EQ(stored(db, foreign), QStringLiteral("2300"));
    // Repeating the same value must succeed and leave one row, even if the server reports no
    // affected row for an UPDATE that changes nothing.
    EXPECT_TRUE(group.updateOneSettings(foreign, 2300));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE PARAM = ?"), {foreign}).toInt(), 1);
    EXPECT_FALSE(group.cachedValue(foreign).isValid());

    // An own key whose row vanished is inserted again by the next write, whatever its type.
    db.exec(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM = 'test/flag'"));
    ASSERT_TRUE(group.set(flagKey, true, true));
    // The load would itself add a missing row, but with an empty value that reads as false.
    // Reading true therefore shows that set inserted the row.
    ASSERT_TRUE(group.loadSettings());
    EXPECT_TRUE(group.getBool(flagKey));
}

TEST_P(BaseSettingsTest, RemoveTreeDeletesExactlyTheRowsUnderThePrefix)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('hl7/host/1/port', '1'), "
                           "('hl7/host/10/port', '2'), ('hl7/host/12/enabled', 'true'), ('test/port', '9')"));
    TestGroup group;
    ASSERT_TRUE(group.loadSettings());
    // The slash before the wildcard keeps hosts 10 and 12 out of the match, so two of the three
    // hl7 rows remain.
    ASSERT_TRUE(group.removeTree(QStringLiteral("hl7/host/1/%")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE PARAM LIKE 'hl7/%'")).toInt(), 2);
    ASSERT_TRUE(group.removeTree(QStringLiteral("test/%")));
    // Removing rows leaves the cache alone: the port still reads 9 although its row is gone.
    EXPECT_EQ(group.getInt(portKey, 0), 9);
}

// No test line calls loadSettings here; the group keeps trying by itself from construction. Two
// mismatch messages prove a retry, and until the version fits, the group stays unloaded and
// inserts no rows.
TEST_P(BaseSettingsTest, LoadTimerRetriesUntilTheSchemaMatches)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = '2.10.0'"));
    LogCapture log;
    TestGroup group;
    const QString mismatch = QStringLiteral("The version of database and executable do not match");
    ASSERT_TRUE(waitUntil([&] { return log.count(mismatch) >= 2; }));
    EXPECT_FALSE(group.isLoaded());
    EXPECT_EQ(rows(db), 0);
    db.exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = '2.11.2'"));
    ASSERT_TRUE(waitUntil([&] { return group.isLoaded(); }));
    EXPECT_EQ(rows(db), 3);
}

INSTANTIATE_FOR_BOTH_DIALECTS(BaseSettingsTest);
