/*
 * Checks, once per SQL dialect, how HL7 hosts are loaded, saved, removed and exported as rows of
 * the SETTINGS table. One row holds the comma-separated list of host ids, and the fields of host N
 * lie in rows whose keys begin with hl7/host/N/. The tests write and read these rows directly
 * through the fixture's helpers and compare them with what the shared settings object reports.
 * Every case except the export one loads that object itself.
 */
#include "settings/HL7Settings.h"
#include "support/QtPrinters.h"
#include "support/SignalCounter.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

class HL7SettingsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        m_db = std::make_unique<TestDatabase>(GetParam());
        m_hl7 = HL7Settings::instance();
    }
    void store(const QString& key, const QString& value) const
    {
        m_db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value});
    }
    QString stored(const QString& key) const
    {
        return m_db->scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }
    // Only %1 is replaced by the id; the last percent sign is the LIKE wildcard. The slash before
    // it keeps host 1 from also counting the rows of hosts 10 and 12.
    int rowsOf(int id) const
    {
        return m_db
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS WHERE PARAM LIKE ?"),
                     {QStringLiteral("hl7/host/%1/%").arg(id)})
            .toInt();
    }
    // Sorted as text, so that a comparison does not depend on the order of saving. An empty list
    // row gives no ids, since empty parts are skipped.
    QStringList listedIds() const
    {
        QStringList ids = stored(HL7Settings::hostIdListKey).split(QLatin1Char(','), Qt::SkipEmptyParts);
        ids.sort();
        return ids;
    }
    // Fields not set here keep the defaults of the struct. The port follows from the id, so host 5
    // gets 2305 and each host can be told apart.
    Hl7HostSettings host(int id) const
    {
        Hl7HostSettings h;
        h.id = id;
        h.enabled = true;
        h.description = QStringLiteral("RIS %1").arg(id);
        h.port = quint16(2300 + id);
        return h;
    }

    std::unique_ptr<TestDatabase> m_db;
    HL7Settings* m_hl7 = nullptr;
};

TEST_P(HL7SettingsTest, WithoutAnIdListThereAreNoHosts)
{
    // Connected before the load, so that the signal of the load itself is counted. It is expected
    // once even though no host was found.
    SignalCounter changed(m_hl7, &BaseSettings::changed);
    ASSERT_TRUE(m_hl7->loadSettings());
    EXPECT_TRUE(m_hl7->isLoaded());
    EXPECT_TRUE(m_hl7->hosts().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    // Loading must not write defaults back: the table stays empty.
    EXPECT_EQ(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS")).toInt(), 0);
    EXPECT_FALSE(m_hl7->changesNeedRestart());
}

TEST_P(HL7SettingsTest, HostsLoadWithDefaultsForWhatIsMissing)
{
    // The list alone decides which hosts exist. Host 7 has no rows of its own and still has to
    // appear, made up of defaults.
    store(HL7Settings::hostIdListKey, QStringLiteral("3,7"));
    // End bytes are stored as hexadecimal text, two digits for each byte, while the start byte
    // below is a signed decimal number.
    store(QStringLiteral("hl7/host/3/endByte"), QStringLiteral("1c0d0a"));
    store(QStringLiteral("hl7/host/3/externalClientsIdentificators"), QStringLiteral("HIS\nLIS"));
    store(QStringLiteral("hl7/host/3/startByte"), QStringLiteral("-2"));
    store(QStringLiteral("hl7/host/3/in/orm"), QStringLiteral("true"));
    // A field name the settings do not know must not make the load fail.
    store(QStringLiteral("hl7/host/3/unknownField"), QStringLiteral("x"));
    ASSERT_TRUE(m_hl7->loadSettings());
    const QList<Hl7HostSettings> hosts = m_hl7->hosts();
    ASSERT_EQ(hosts.size(), 2);
    EXPECT_EQ(hosts[0].id, 3);
    EXPECT_EQ(hosts[0].endByte, QByteArray("\x1C\x0D\x0A"));
    EXPECT_EQ(hosts[0].externalClientsIdentificators, QStringList({QStringLiteral("HIS"), QStringLiteral("LIS")}));
    EXPECT_EQ(hosts[0].startByte, -2);
    EXPECT_TRUE(hosts[0].inOrm);

    Hl7HostSettings defaults;
    defaults.id = 7;
    EXPECT_EQ(hosts[1], defaults);
    // The comparison above would hold for whatever defaults the struct has; these lines pin the
    // values themselves.
    EXPECT_FALSE(hosts[1].enabled);
    EXPECT_EQ(hosts[1].port, 2300);
    EXPECT_EQ(hosts[1].startByte, 0x0B);
    EXPECT_EQ(hosts[1].endByte, QByteArray("\x1C\x0D"));
    EXPECT_EQ(hosts[1].segmentSeparator, 0x0D);
    EXPECT_EQ(hosts[1].hl7Version, QStringLiteral("2.3.1"));

    // An empty identificator text is one empty entry; a text without hexadecimal digits keeps the end bytes.
    store(QStringLiteral("hl7/host/7/externalClientsIdentificators"), QString(QLatin1String("")));
    store(QStringLiteral("hl7/host/7/endByte"), QStringLiteral("zz"));
    ASSERT_TRUE(m_hl7->loadSettings());
    EXPECT_EQ(m_hl7->hosts()[1].externalClientsIdentificators, QStringList({QString()}));
    EXPECT_EQ(m_hl7->hosts()[1].endByte, QByteArray("\x1C\x0D"));

    // The rows of hosts 3 and 7 remain in the table, but without their ids in the list neither is
    // loaded.
    m_db->exec(QStringLiteral("UPDATE SETTINGS SET VALUE = '' WHERE PARAM = ?"), {HL7Settings::hostIdListKey});
    ASSERT_TRUE(m_hl7->loadSettings());
    EXPECT_TRUE(m_hl7->hosts().isEmpty());
}

TEST_P(HL7SettingsTest, SaveWritesTheKeyLayoutAndOnlyWhatChanged)
{
    ASSERT_TRUE(m_hl7->loadSettings());
    ASSERT_TRUE(m_hl7->saveHost(host(1)));
    ASSERT_TRUE(m_hl7->saveHost(host(2)));
    Hl7HostSettings fifth = host(5);
    fifth.endByte = QByteArray("\x1C\x0D\x0A");
    fifth.externalClientsIdentificators = QStringList({QStringLiteral("A"), QStringLiteral("B")});
    fifth.segmentSeparator = -3;
    ASSERT_TRUE(m_hl7->saveHost(fifth));

    EXPECT_EQ(listedIds(), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5")}));
    // Fields left at their defaults are written too, such as out/oru below, which the test never
    // set.
    EXPECT_EQ(rowsOf(5), 23);
    EXPECT_EQ(stored(QStringLiteral("hl7/host/5/enabled")), QStringLiteral("true"));
    EXPECT_EQ(stored(QStringLiteral("hl7/host/5/port")), QStringLiteral("2305"));
    EXPECT_EQ(stored(QStringLiteral("hl7/host/5/endByte")), QStringLiteral("1c0d0a"));
    EXPECT_EQ(stored(QStringLiteral("hl7/host/5/externalClientsIdentificators")), QStringLiteral("A\nB"));
    EXPECT_EQ(stored(QStringLiteral("hl7/host/5/segmentSeparator")), QStringLiteral("-3"));
    EXPECT_EQ(stored(QStringLiteral("hl7/host/5/out/oru")), QStringLiteral("false"));
    // Compares the whole record, so a field that is lost or altered on its way through the table
    // shows up here.
    EXPECT_EQ(m_hl7->hosts().last(), fifth);

    // Saving the loaded host again writes nothing: a change made behind the group's back stays.
    m_db->exec(QStringLiteral("UPDATE SETTINGS SET VALUE = 'edited' WHERE PARAM = 'hl7/host/1/description'"));
    // The host is handed back with no field altered. Were its rows rewritten from an older copy,
    // the description would return to RIS 1.
    const Hl7HostSettings first = m_hl7->hosts().first();
    ASSERT_TRUE(m_hl7->saveHost(first));
    EXPECT_EQ(stored(QStringLiteral("hl7/host/1/description")), QStringLiteral("edited"));
    // The edit shows up here without a call of loadSettings() in between.
    EXPECT_EQ(m_hl7->hosts().first().description, QStringLiteral("edited"));
}

TEST_P(HL7SettingsTest, RemoveDeletesOnlyThatHost)
{
    ASSERT_TRUE(m_hl7->loadSettings());
    // The ids share their first digit on purpose: deleting by the prefix hl7/host/1 without the
    // closing slash would take all three hosts.
    for (int id : {1, 10, 12})
        ASSERT_TRUE(m_hl7->saveHost(host(id)));
    ASSERT_TRUE(m_hl7->removeHost(1));
    EXPECT_EQ(rowsOf(1), 0);
    EXPECT_EQ(rowsOf(10), 23);
    EXPECT_EQ(rowsOf(12), 23);
    EXPECT_EQ(stored(HL7Settings::hostIdListKey), QStringLiteral("10,12"));
    ASSERT_EQ(m_hl7->hosts().size(), 2);
    EXPECT_EQ(m_hl7->hosts()[0].id, 10);
    ASSERT_TRUE(m_hl7->removeHost(10));
    ASSERT_TRUE(m_hl7->removeHost(12));
    // QString compares null and empty as equal, so this says only that no id is left in the list.
    EXPECT_EQ(stored(HL7Settings::hostIdListKey), QString());
    EXPECT_TRUE(m_hl7->hosts().isEmpty());
}

TEST_P(HL7SettingsTest, HostsSavedFromSeveralThreadsAtOnceAreAllListed)
{
    ASSERT_TRUE(m_hl7->loadSettings());
    // Every save has to add its id to the same list row. If two threads both read "1,2" and then
    // wrote "1,2,3" and "1,2,4", one host would drop out of the list.
    constexpr int hostCount = 6;
    std::atomic<int> saved{0};
    std::vector<std::thread> savers;
    for (int id = 1; id <= hostCount; ++id) {
        // The id is captured by value because the loop goes on changing it. The counter is shared
        // by reference, hence atomic, and the results are checked on the main thread.
        savers.emplace_back([this, id, &saved] {
            if (m_hl7->saveHost(host(id)))
                ++saved;
        });
    }
    // Every thread must be joined before the checks and before the vector goes away; destroying a
    // joinable std::thread ends the program.
    for (std::thread& saver : savers)
        saver.join();
    EXPECT_EQ(saved.load(), hostCount);
    EXPECT_EQ(listedIds(), (QStringList{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(m_hl7->hosts().size(), hostCount);
}

TEST_P(HL7SettingsTest, AFailedFieldWriteUndoesTheWholeSave)
{
    ASSERT_TRUE(m_hl7->loadSettings());
    ASSERT_TRUE(m_hl7->saveHost(host(1)));
    // The constraint lets the database itself refuse a single field value, so that the failure
    // comes from a write within the save.
    m_db->exec(QStringLiteral("ALTER TABLE SETTINGS ADD CONSTRAINT NO_POISON CHECK (VALUE <> 'poison')"));
    Hl7HostSettings broken = host(9);
    broken.hostIp = QStringLiteral("poison");
    EXPECT_FALSE(m_hl7->saveHost(broken));
    // Neither field rows nor the new id may remain. An id listed without its rows would load as a
    // host made of defaults.
    EXPECT_EQ(rowsOf(9), 0);
    EXPECT_EQ(stored(HL7Settings::hostIdListKey), QStringLiteral("1"));
    ASSERT_EQ(m_hl7->hosts().size(), 1);
}

TEST_P(HL7SettingsTest, ExportCarriesEveryHostKeyWithItsType)
{
    store(HL7Settings::hostIdListKey, QStringLiteral("4"));
    store(QStringLiteral("hl7/host/4/startByte"), QStringLiteral("-1"));
    // Only two rows are stored, yet 24 entries are expected: the id list and 23 fields. The other
    // 22 come from the defaults, such as port 2300.
    const QHash<QString, QVariant> exported = m_hl7->exportHosts();
    EXPECT_EQ(exported.size(), 24);
    EXPECT_EQ(exported.value(HL7Settings::hostIdListKey), QVariant(QStringLiteral("4")));
    EXPECT_EQ(exported.value(QStringLiteral("hl7/host/4/enabled")), QVariant(false));
    EXPECT_EQ(exported.value(QStringLiteral("hl7/host/4/startByte")), QVariant(-1));
    EXPECT_EQ(exported.value(QStringLiteral("hl7/host/4/port")), QVariant(2300));
    // Bytes and lists are exported as the same text the table holds: hexadecimal digits, and
    // entries joined by line breaks.
    EXPECT_EQ(exported.value(QStringLiteral("hl7/host/4/endByte")), QVariant(QStringLiteral("1c0d")));
    EXPECT_EQ(exported.value(QStringLiteral("hl7/host/4/externalClientsIdentificators")),
              QVariant(QStringLiteral("MIS1\nMIS2")));
    EXPECT_EQ(exported.value(QStringLiteral("hl7/host/4/hl7Version")), QVariant(QStringLiteral("2.3.1")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(HL7SettingsTest);
