#include "db/DicomObjectsDAO.h"
#include "db/DicomObjectsIterator.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudiesIterator.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace {

class RowIteratorsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override { db = std::make_unique<TestDatabase>(GetParam()); }

    int seriesIdOf(const QString& uid) const
    {
        return db->scalar(QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = ?"), {uid}).toInt();
    }

    // Adds a series with one object to a stored study.
    void addSeries(int studyId, const QString& uid, const QString& modality, int deviceId) const
    {
        const auto series = IndexRecords::series(studyId, uid, modality);
        ASSERT_TRUE(IndexRecords::insertSeries(*series));
        const auto object = IndexRecords::object(series->id, deviceId, uid + QStringLiteral(".1"));
        ASSERT_TRUE(IndexRecords::insertObject(*object));
    }

    template <typename T>
    static std::vector<std::unique_ptr<T>> walk(IDBIterator<T>& iterator)
    {
        std::vector<std::unique_ptr<T>> records;
        if (!iterator.first())
            return records;
        while (std::unique_ptr<T> record = iterator.next())
            records.push_back(std::move(record));
        return records;
    }

    std::unique_ptr<TestDatabase> db;
};

}  // namespace

TEST_P(RowIteratorsTest, ObjectsOfASeriesComeOneByOneWithTheirRecords)
{
    const int deviceId = IndexRecords::insertDevice(QStringLiteral("/data/storage"));
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("DOE^JOHN"), deviceId, 3);

    DicomObjectsIterator iterator(seriesIdOf(QStringLiteral("1.2.1.1")));
    EXPECT_EQ(iterator.next(), nullptr);  // not searched
    ASSERT_TRUE(iterator.search());
    EXPECT_EQ(iterator.next(), nullptr);  // not started
    const auto objects = walk(iterator);
    ASSERT_EQ(objects.size(), 3u);
    QSet<QString> uids;
    for (const auto& object : objects) {
        uids << object->sopInstanceUid;
        EXPECT_EQ(object->series->seriesInstanceUid, QStringLiteral("1.2.1.1"));
        EXPECT_EQ(object->series->modality, QStringLiteral("CT"));
        EXPECT_EQ(object->series->study->studyInstanceUid, QStringLiteral("1.2.1"));
        EXPECT_EQ(object->series->study->patientId, QStringLiteral("P1"));
        EXPECT_EQ(object->storageDevice->id, deviceId);
        EXPECT_EQ(object->rows, 512);
        EXPECT_TRUE(object->filePath().startsWith(QStringLiteral("/data/storage/2024/01/05/")));
    }
    EXPECT_EQ(uids,
              (QSet<QString>{QStringLiteral("1.2.1.1.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.3")}));
    EXPECT_FALSE(iterator.hasRow());
    EXPECT_EQ(iterator.next(), nullptr);

    const int studyId = db->scalar(QStringLiteral("SELECT ID FROM DICOM_STUDIES")).toInt();
    const auto empty = IndexRecords::series(studyId, QStringLiteral("1.2.1.2"));
    ASSERT_TRUE(IndexRecords::insertSeries(*empty));
    DicomObjectsIterator none(empty->id);
    ASSERT_TRUE(none.search());
    EXPECT_FALSE(none.first());
    EXPECT_EQ(none.next(), nullptr);
}

TEST_P(RowIteratorsTest, StudiesMatchTheirKeysWithCountsAndModalities)
{
    const int deviceId = IndexRecords::insertDevice();
    const int studyId = IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"),
                                                 QStringLiteral("DOE^JOHN"), deviceId, 2, QStringLiteral("MR"));
    addSeries(studyId, QStringLiteral("1.2.1.2"), QStringLiteral("CT"), deviceId);
    addSeries(studyId, QStringLiteral("1.2.1.3"), QStringLiteral("MR"), deviceId);
    IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("ROE^JANE"), deviceId);

    StudiesIterator byName(AttributeMap{{AttributeKey::PatientName, QStringLiteral("doe*")}});
    ASSERT_TRUE(byName.search());
    const auto studies = walk(byName);
    ASSERT_EQ(studies.size(), 1u);
    const Study& study = *studies.front();
    EXPECT_EQ(study.id, studyId);
    EXPECT_EQ(study.studyInstanceUid, QStringLiteral("1.2.1"));
    EXPECT_EQ(study.patientName, QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(study.patientBirthDate, QStringLiteral("19700101"));
    EXPECT_EQ(study.accessionNumber(), QStringLiteral("ACC-.2.1"));
    EXPECT_EQ(study.studyId(), QStringLiteral("S1"));
    EXPECT_EQ(study.referringPhysicianName, QStringLiteral("HOUSE^G"));
    EXPECT_EQ(study.institutionName, QStringLiteral("GENERAL"));
    EXPECT_EQ(study.seriesCount, 3);
    EXPECT_EQ(study.imagesCount, 4);
    EXPECT_EQ(study.modalitiesInStudy, QStringLiteral("CT\\MR"));

    // A modality key selects studies; their counts and modalities still cover every series.
    StudiesIterator byModality(AttributeMap{{AttributeKey::ModalitiesInStudy, QStringLiteral("CT")}});
    ASSERT_TRUE(byModality.search());
    const auto withCt = walk(byModality);
    ASSERT_EQ(withCt.size(), 2u);
    for (const auto& found : withCt) {
        const bool first = found->id == studyId;
        EXPECT_EQ(found->modalitiesInStudy, first ? QStringLiteral("CT\\MR") : QStringLiteral("CT"));
        EXPECT_EQ(found->seriesCount, first ? 3 : 1);
        EXPECT_EQ(found->imagesCount, first ? 4 : 1);
    }
}

TEST_P(RowIteratorsTest, AFailedSearchSaysSoAndGivesNoRows)
{
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("DOE^JOHN"),
                             IndexRecords::insertDevice());
    // A column the statement reads is gone, so the statement fails.
    db->exec(QStringLiteral("ALTER TABLE DICOM_STUDIES RENAME COLUMN STUDY_UID TO STUDY_UID_GONE"));
    StudiesIterator iterator(AttributeMap{{AttributeKey::StudyDate, QStringLiteral("20240101")}});
    const DbStatus searched = iterator.search();
    ASSERT_TRUE(searched.isFailure());
    EXPECT_TRUE(searched.error().sqlError().isValid());
    EXPECT_TRUE(iterator.status().isFailure());
    EXPECT_FALSE(iterator.first());
    EXPECT_FALSE(iterator.hasRow());
    EXPECT_EQ(iterator.next(), nullptr);
}

TEST_P(RowIteratorsTest, ThousandsOfStudiesStreamThroughTheIteratorsOneConnection)
{
    db.reset();
    db = std::make_unique<TestDatabase>(GetParam(), 1);
    db->insertStudies(5000, QStringLiteral("1.2.9"));
    {
        StudiesIterator iterator(AttributeMap{{AttributeKey::PatientId, QStringLiteral("1.2.9")}});
        ASSERT_TRUE(iterator.search());
        ASSERT_TRUE(iterator.first());
        // The pool's only connection stays with the iterator while it walks.
        EXPECT_FALSE(SqlConnection().isOpen());
        QSet<QString> uids;
        while (const std::unique_ptr<Study> study{iterator.next()})
            uids << study->studyInstanceUid;
        EXPECT_EQ(uids.size(), 5000);
        EXPECT_TRUE(iterator.status());
        EXPECT_TRUE(uids.contains(QStringLiteral("1.2.9.4321")));
    }
    EXPECT_TRUE(SqlConnection().isOpen());
}

INSTANTIATE_FOR_BOTH_DIALECTS(RowIteratorsTest);
