// Adds N objects to the index the way the store pipeline does (10 objects a series, 100 series a
// study; per object a lookup of its study and series and one transaction for the new rows), then
// times the study search by Patient ID and by Study Instance UID at that size.
//
// With --find the studies have 10 series each, 100 objects a study (one patient per study, study
// dates spread over two years) and the benchmark times C-FIND instead: the store service runs in
// this process and one association of its own sends study-level queries by Patient ID, by Patient
// Name prefix and by Study Date range (both chosen to match about 100 studies), and a series-level
// query by Study Instance UID; it prints the median of each beside the time it is held against at a
// million objects. It also times the database side of two QIDO-RS study searches (the search
// that builds a QIDO answer: by Patient ID, and by one month of Study Date). --bulk fills the index with
// multi-row inserts of the same rows instead of one transaction per object, for a million objects.
//
//   index_bench [--objects N] [--servers pg,mysql] [--find [--bulk]]
//
// With DB_DRIVER_NAME and the other DB_ variables set it uses that database (loading the schema
// when it has none); otherwise it starts PostgreSQL and MariaDB of its own on free loopback ports
// through tests/support/services.sh, and stops them at the end.

#include "BenchPaths.h"
#include "FindClient.h"
#include "core/logging/Logger.h"
#include "db/AETitleDAO.h"
#include "db/DatabaseConnectionPool.h"
#include "db/DatabaseSettings.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"
#include "db/StudyDAO.h"
#include "dicom/records/DicomDateTime.h"
#include "dimse/AETitlesCache.h"
#include "dimse/StorageCommitmentReportSender.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "dimse/StoreService.h"
#include "notify/EventSource.h"
#include "core/KnownFolders.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr int objectsPerSeries = 10;
constexpr int searchRuns = 20;
constexpr int findRuns = 21;
// Study dates spread over this many days from firstStudyDate.
constexpr int studyDays = 730;
const QDate firstStudyDate(2023, 1, 1);
// The C-FIND prefix and date range queries match about this many studies.
constexpr int findMatches = 100;
constexpr int bulkRowsPerStatement = 1000;

QString source(const char* relative)
{
    return QString::fromUtf8(BenchPaths::sourceDir) + QLatin1Char('/') + QLatin1String(relative);
}

bool runScript(const QString& script, const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("bash"), QStringList{script} + arguments);
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(script));
        return false;
    }
    return true;
}

QMap<QString, QString> readEnvFile(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

// Points the process at a database and forgets the connections and settings of the previous one.
void useDatabase(const QMap<QString, QString>& connection)
{
    for (auto it = connection.cbegin(); it != connection.cend(); ++it)
        qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
    destroyAllSettings();
    DatabaseConnectionPool::instance()->closeAll();
    DatabaseSettings::destroyInstance();
}

bool createDatabase(const QMap<QString, QString>& connection)
{
    const bool mySql = connection.value(QStringLiteral("DB_DRIVER_NAME")) == QLatin1String("QMYSQL");
    bool created = false;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(connection.value(QStringLiteral("DB_DRIVER_NAME")),
                                                       QStringLiteral("bench-admin"));
        admin.setHostName(connection.value(QStringLiteral("DB_ADDRESS")));
        admin.setPort(connection.value(QStringLiteral("DB_PORT")).toInt());
        admin.setUserName(connection.value(QStringLiteral("DB_USER")));
        admin.setPassword(connection.value(QStringLiteral("DB_PASSWORD")));
        admin.setDatabaseName(mySql ? QString() : QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery query(admin);
            created = query.exec(QStringLiteral("CREATE DATABASE %1").arg(connection.value(QStringLiteral("DB_NAME"))));
            if (!created)
                std::fprintf(stderr, "CREATE DATABASE failed: %s\n", qPrintable(query.lastError().text()));
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    return created;
}

bool loadSchema(const QMap<QString, QString>& connection)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = connection.cbegin(); it != connection.cend(); ++it)
        environment.insert(it.key(), it.value());
    return runScript(source("scripts/load-schema.sh"), {}, environment);
}

// The records of one object, as the store pipeline builds them from a received dataset.
struct ObjectUids {
    QString studyDate;
    QString patientId;
    QString study;
    QString series;
    QString object;
};

std::unique_ptr<Study> makeStudy(const ObjectUids& uids)
{
    auto study = std::make_unique<Study>();
    study->patientRowId = 1;
    study->patientId = uids.patientId;
    study->patientName = QStringLiteral("BENCH^") + uids.patientId;
    study->patientSex = QStringLiteral("F");
    study->patientBirthDate = QStringLiteral("19800101");
    study->studyInstanceUid = uids.study;
    study->setAccessionNumber(QStringLiteral("A") + uids.patientId);
    study->studyDate = uids.studyDate;
    study->studyTime = QStringLiteral("101500");
    study->studyDescription = QStringLiteral("CT CHEST");
    study->setStudyId(QStringLiteral("1"));
    return study;
}

std::unique_ptr<Series> makeSeries(int studyId, const QString& uid)
{
    auto* study = new Study;
    study->id = studyId;
    auto series = std::make_unique<Series>(study);
    series->seriesInstanceUid = uid;
    series->seriesDescription = QStringLiteral("AXIAL");
    series->seriesNumber = QStringLiteral("2");
    series->modality = QStringLiteral("CT");
    return series;
}

std::unique_ptr<DicomObject> makeObject(int seriesId, int deviceId, const QString& uid, int number)
{
    auto object = std::make_unique<DicomObject>(new Series(seriesId));
    object->storageDevice = std::make_unique<StorageDevice>(deviceId, QStringLiteral("/bench"));
    object->sopInstanceUid = uid;
    object->sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    object->transferSyntaxUid = QStringLiteral("1.2.840.10008.1.2.1");
    object->instanceNumber = QString::number(number);
    object->rows = 512;
    object->columns = 512;
    object->bitsAllocated = 16;
    object->numberOfFrames = 1;
    return object;
}

// One object: look its study and series up, then add what is missing and the object in one
// transaction.
bool storeObject(const ObjectUids& uids, int deviceId, int number)
{
    SqlConnection connection;
    const DbResult<int> foundStudy = StudyDAO::findIdByUid(connection, uids.study);
    const DbResult<int> foundSeries = SeriesDAO::findIdByUid(connection, uids.series);
    if (foundStudy.isFailure() || foundSeries.isFailure())
        return false;
    int studyId = foundStudy.valueOr(-1);
    int seriesId = foundSeries.valueOr(-1);
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return false;
    if (studyId < 0) {
        const auto study = makeStudy(uids);
        if (!StudyDAO::insert(connection, *study))
            return false;
        studyId = study->id;
    }
    if (seriesId < 0) {
        const auto series = makeSeries(studyId, uids.series);
        if (!SeriesDAO::insert(connection, *series))
            return false;
        seriesId = series->id;
    } else if (!SeriesDAO::resetFlags(connection, seriesId)) {
        return false;
    }
    const auto object = makeObject(seriesId, deviceId, uids.object, number);
    return DicomObjectsDAO::insert(connection, *object) && transaction.commit();
}

int insertDevice()
{
    SqlConnection connection;
    QSqlQuery& query = connection.query();
    if (!query.exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) "
                                   "VALUES ('/bench', 1, 0)")))
        return -1;
    return query.lastInsertId().toInt();
}

// Mean milliseconds of one study search.
double timeSearch(const AttributeMap& conditions, int expectedStudies)
{
    QElapsedTimer timer;
    timer.start();
    for (int run = 0; run < searchRuns; ++run) {
        SqlConnection connection;
        const DbResult<StudyDAO::SearchResult> found
            = StudyDAO::search(connection, conditions, {100, 0, QStringLiteral("date"), false, true});
        const int studies = found ? int(found->studies.size()) : -1;
        const int total = found ? found->total : -1;
        if (studies != expectedStudies || total != expectedStudies)
            std::fprintf(stderr, "unexpected search result: %d studies, total %d\n", studies, total);
    }
    return double(timer.nsecsElapsed()) / 1e6 / searchRuns;
}

// Zero-padded, so that a prefix of the Patient ID selects a block of studies.
QString patientId(int study)
{
    return QStringLiteral("BP%1").arg(study, 5, 10, QLatin1Char('0'));
}

QString studyDate(int study)
{
    return firstStudyDate.addDays(study % studyDays).toString(QStringLiteral("yyyyMMdd"));
}

// Statements without values run unprepared: PostgreSQL prepares no ANALYZE.
bool execute(QSqlQuery& query, const QString& sql, const QVariantList& values = {})
{
    bool executed = false;
    if (values.isEmpty()) {
        executed = query.exec(sql);
    } else {
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        executed = query.exec();
    }
    if (executed)
        return true;
    std::fprintf(stderr, "bulk statement failed: %s\n", qPrintable(query.lastError().text()));
    return false;
}

// The study rows of the store road (makeStudy), many to a statement.
bool insertStudiesInBulk(QSqlQuery& query, const QString& root, int studies)
{
    for (int first = 0; first < studies; first += bulkRowsPerStatement) {
        QStringList rows;
        QVariantList values;
        for (int study = first; study < qMin(studies, first + bulkRowsPerStatement); ++study) {
            const auto record = makeStudy({studyDate(study), patientId(study),
                                           QStringLiteral("%1.%2").arg(root).arg(study), QString(), QString()});
            rows << QStringLiteral("(1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            values << record->patientId << record->patientName << record->patientSex << record->patientBirthDate
                   << record->studyInstanceUid << record->accessionNumber() << record->studyDate << record->studyTime
                   << record->studyDescription << record->studyId() << DicomDateTime::canonicalDate(record->studyDate)
                   << DicomDateTime::canonicalTime(record->studyTime);
        }
        if (!execute(
                query,
                QStringLiteral("INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, PATIENT_SEX, PATIENT_DOB, "
                               "STUDY_UID, STUDY_ACCESSION_NUMBER, STUDY_DATE, STUDY_TIME, STUDY_DESCRIPTION, "
                               "STUDY_ID, STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) VALUES ")
                    + rows.join(QLatin1Char(',')),
                values))
            return false;
    }
    return true;
}

// The same rows as fillIndex for whole studies, with multi-row inserts: studies, then each series
// number of every study, its status rows, then each object number of every series.
bool fillIndexInBulk(const QString& root, int objectCount, int seriesPerStudy, int deviceId)
{
    SqlConnection connection;
    QSqlQuery& query = connection.query();
    const int studies = objectCount / (objectsPerSeries * seriesPerStudy);
    if (!insertStudiesInBulk(query, root, studies))
        return false;
    const QString ofRun = root + QStringLiteral(".%");
    for (int series = 0; series < seriesPerStudy; ++series) {
        if (!execute(
                query,
                QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_DESCRIPTION, SERIES_NUMBER, "
                               "SERIES_MODALITY) SELECT ID, CONCAT(STUDY_UID, '.%1'), 'AXIAL', %2, 'CT' FROM "
                               "DICOM_STUDIES WHERE STUDY_UID LIKE ?")
                    .arg(series)
                    .arg(series + 1),
                {ofRun}))
            return false;
    }
    if (!execute(query,
                 QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) SELECT ID, 2.11 FROM DICOM_SERIES "
                                "WHERE SERIES_UID LIKE ?"),
                 {ofRun}))
        return false;
    for (int number = 1; number <= objectsPerSeries; ++number) {
        if (!execute(query,
                     QStringLiteral("INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, "
                                    "TRANSFER_SYNTAX_UID, OBJECT_NUMBER, STORAGE_DEVICE_ID, DCM_ROWS, DCM_COLUMNS, "
                                    "BITS_ALLOCATED, NUMBER_OF_FRAMES) SELECT ID, CONCAT(SERIES_UID, '.%1'), "
                                    "'1.2.840.10008.5.1.4.1.1.2', '1.2.840.10008.1.2.1', '%1', ?, 512, 512, 16, 1 FROM "
                                    "DICOM_SERIES WHERE SERIES_UID LIKE ?")
                         .arg(number),
                     {deviceId, ofRun}))
            return false;
    }
    const bool postgres = DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
    return execute(query,
                   QStringLiteral("ANALYZE %1DICOM_STUDIES, DICOM_SERIES, DICOM_OBJECTS")
                       .arg(postgres ? QString() : QStringLiteral("TABLE ")));
}

// Adds the objects; false when one could not be stored.
bool fillIndex(const QString& serverName, const QString& root, int objectCount, int seriesPerStudy, int deviceId)
{
    const int perStudy = objectsPerSeries * seriesPerStudy;
    for (int i = 0; i < objectCount; ++i) {
        const int study = i / perStudy;
        const int series = i / objectsPerSeries;
        const ObjectUids uids{studyDate(study), patientId(study), QStringLiteral("%1.%2").arg(root).arg(study),
                              QStringLiteral("%1.%2.%3").arg(root).arg(study).arg(series),
                              QStringLiteral("%1.%2.%3.%4").arg(root).arg(study).arg(series).arg(i)};
        if (!storeObject(uids, deviceId, i % objectsPerSeries + 1)) {
            std::fprintf(stderr, "%s: storing object %d failed\n", qPrintable(serverName), i);
            return false;
        }
    }
    return true;
}

const QString benchAeTitle = QStringLiteral("BENCH_PACS");
const QString benchScuTitle = QStringLiteral("BENCH_SCU");

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The store service of this process over the peers and transactions given, answering the
// benchmark's own peer; its store pipeline, raising its events on `events`, making folders through
// `folders` and recording objects relayed from the regional archive in `retrieved`, is built into
// `pipeline` once the settings loaded.
std::unique_ptr<StoreService> startStoreService(quint16& port, AETitlesCache& peers,
                                                const StoreService::Commitment& commitment, EventSource& events,
                                                KnownFolders& folders, RegionalArchiveRetrievedObjects& retrieved,
                                                std::unique_ptr<StoreDicomFileOperationManager>& pipeline)
{
    if (!ServicesSettings::instance()->loadSettings() || !RegionalArchiveSettings::instance()->loadSettings()
        || !ServicesSettings::instance()->setAeTitle(benchAeTitle))
        return nullptr;
    SqlConnection connection;
    if (!AETitleDAO::insert(connection,
                            AETitle(-1, benchScuTitle, QStringLiteral("127.0.0.1"), 104, false, AERights::Find,
                                    static_cast<int>(AETitleType::Dicom), QString(), QString(), QString())))
        return nullptr;
    peers.reload();
    port = freeLoopbackPort();
    pipeline = std::make_unique<StoreDicomFileOperationManager>(events, folders, retrieved);
    auto service = std::make_unique<StoreService>(peers, commitment, *pipeline, false);
    if (port == 0 || !service->startListener(port))
        return nullptr;
    return service;
}

struct FindQuery {
    const char* name;
    const char* level;
    std::vector<std::pair<DcmTagKey, QString>> keys;
    double targetMs;  // what the query may take at a million objects
};

// One figure beside its target.
void printFigure(const QString& serverName, int objectCount, int studies, const char* name, int matches, double median,
                 double targetMs)
{
    std::printf("%-10s objects %7d  studies %5d  %-44s %5d matches  median %8.2f ms  target <= %4.0f ms  %s\n",
                qPrintable(serverName), objectCount, studies, name, matches, median, targetMs,
                median <= targetMs ? "met" : "MISSED");
}

// Median milliseconds of the study search a QIDO-RS request runs (every match, no limit).
double medianQidoSearch(const AttributeMap& conditions, int& matches)
{
    std::vector<double> times;
    for (int run = 0; run < findRuns; ++run) {
        SqlConnection connection;
        QElapsedTimer timer;
        timer.start();
        const DbResult<RecordList<Study>> studies
            = StudyDAO::searchPage(connection, conditions, false, std::numeric_limits<uint>::max(), 0);
        matches = studies ? int(studies->size()) : -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median milliseconds of the query over findRuns runs on one association.
double medianFind(FindClient& client, const FindQuery& query, int& matches)
{
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, query.level);
    for (const DcmTagKey& returned : {DCM_StudyInstanceUID, DCM_PatientID, DCM_PatientName, DCM_StudyDate,
                                      DCM_ModalitiesInStudy, DCM_NumberOfStudyRelatedInstances})
        identifier.putAndInsertString(returned, "");
    if (QLatin1String(query.level) == QLatin1String("SERIES")) {
        for (const DcmTagKey& returned : {DCM_SeriesInstanceUID, DCM_Modality, DCM_NumberOfSeriesRelatedInstances})
            identifier.putAndInsertString(returned, "");
    }
    for (const auto& [tag, value] : query.keys)
        identifier.putAndInsertString(tag, value.toLatin1().constData());
    std::vector<double> times;
    for (int run = 0; run < findRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        matches = client.find(identifier);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool runFindQueries(const QString& serverName, const QString& root, int objectCount, int studies)
{
    quint16 port = 0;
    AETitlesCache peers;
    StorageCommitmentTransactions commitments;
    StorageCommitmentReportSender commitmentReports;
    EventSource events;
    KnownFolders folders;
    RegionalArchiveRetrievedObjects retrieved;
    std::unique_ptr<StoreDicomFileOperationManager> pipeline;
    const std::unique_ptr<StoreService> service = startStoreService(
        port, peers, StoreService::Commitment{commitments, commitmentReports}, events, folders, retrieved, pipeline);
    if (!service) {
        std::fprintf(stderr, "%s: the store service did not start\n", qPrintable(serverName));
        return false;
    }
    FindClient client;
    QDeadlineTimer deadline(10000);
    while (!client.connect(port, benchScuTitle, benchAeTitle)) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "%s: no association with the store service\n", qPrintable(serverName));
            return false;
        }
        QThread::msleep(50);
    }
    const int middle = studies / 2;
    // About findMatches studies: a block of Patient IDs, and a span of days that many studies share.
    const int prefixDigits = 5 - int(std::log10(findMatches));
    const int rangeDays = qBound(1, (findMatches * studyDays + studies - 1) / qMax(1, studies), studyDays);
    const QString rangeEnd = firstStudyDate.addDays(rangeDays - 1).toString(QStringLiteral("yyyyMMdd"));
    const FindQuery queries[] = {
        {"C-FIND study by Patient ID", "STUDY", {{DCM_PatientID, patientId(middle)}}, 2},
        {"C-FIND study by Patient Name prefix",
         "STUDY",
         {{DCM_PatientName, QStringLiteral("BENCH^") + patientId(0).left(2 + prefixDigits) + QLatin1Char('*')}},
         20},
        {"C-FIND study by Study Date range",
         "STUDY",
         {{DCM_StudyDate, studyDate(0) + QLatin1Char('-') + rangeEnd}},
         20},
        {"C-FIND series by Study UID",
         "SERIES",
         {{DCM_StudyInstanceUID, QStringLiteral("%1.%2").arg(root).arg(middle)}},
         3},
    };
    bool ok = true;
    for (const FindQuery& query : queries) {
        int matches = 0;
        const double median = medianFind(client, query, matches);
        ok = ok && matches >= 0;
        printFigure(serverName, objectCount, studies, query.name, matches, median, query.targetMs);
    }
    const QString monthEnd = firstStudyDate.addMonths(1).addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    const struct {
        const char* name;
        AttributeMap conditions;
        double targetMs;
    } qidoSearches[] = {
        {"QIDO studies by Patient ID (database)", {{AttributeKey::PatientId, patientId(middle)}}, 3},
        {"QIDO studies by one month of Study Date (db)",
         {{AttributeKey::StudyDate, studyDate(0) + QLatin1Char('-') + monthEnd}},
         50},
    };
    for (const auto& search : qidoSearches) {
        int matches = 0;
        const double median = medianQidoSearch(search.conditions, matches);
        ok = ok && matches >= 0;
        printFigure(serverName, objectCount, studies, search.name, matches, median, search.targetMs);
    }
    std::fflush(stdout);
    service->stop();
    return ok;
}

bool runBenchmark(const QString& serverName, int objectCount, bool find, bool bulk)
{
    const int deviceId = insertDevice();
    if (deviceId < 1) {
        std::fprintf(stderr, "%s: cannot insert the storage device\n", qPrintable(serverName));
        return false;
    }
    // UIDs of this run's own, so that a given database can be used more than once.
    const QString root = QStringLiteral("1.2.826.0.1.3680043.9.7433.%1").arg(QDateTime::currentMSecsSinceEpoch());
    const int seriesPerStudy = find ? 10 : 100;
    const int perStudy = objectsPerSeries * seriesPerStudy;
    QElapsedTimer timer;
    timer.start();
    const bool filled = bulk ? fillIndexInBulk(root, objectCount, seriesPerStudy, deviceId)
                             : fillIndex(serverName, root, objectCount, seriesPerStudy, deviceId);
    if (!filled)
        return false;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const int studies = (objectCount + perStudy - 1) / perStudy;
    if (find) {
        std::printf("%-10s objects %7d  studies %5d  loaded in %.1f s%s\n", qPrintable(serverName), objectCount,
                    studies, seconds, bulk ? " (bulk)" : "");
        return runFindQueries(serverName, root, objectCount, studies);
    }
    const int lastStudy = studies - 1;
    const double byPatientId = timeSearch({{AttributeKey::PatientId, patientId(lastStudy)}}, 1);
    const double byStudyUid
        = timeSearch({{AttributeKey::StudyInstanceUid, QStringLiteral("%1.%2").arg(root).arg(lastStudy)}}, 1);
    std::printf("%-10s objects %7d  studies %4d  series %6d  insert %8.1f s  %8.0f objects/s  "
                "search by Patient ID %8.2f ms  by Study UID %8.2f ms\n",
                qPrintable(serverName), objectCount, studies, (objectCount + objectsPerSeries - 1) / objectsPerSeries,
                seconds, objectCount / seconds, byPatientId, byStudyUid);
    std::fflush(stdout);
    return true;
}

// Databases on servers of the benchmark's own.
class OwnServers {
public:
    bool start(const QStringList& servers)
    {
        m_started = runScript(source("tests/support/services.sh"),
                              QStringList{QStringLiteral("start"), m_dir.path()} + servers);
        m_env = readEnvFile(m_dir.path() + QStringLiteral("/env"));
        return m_started;
    }
    ~OwnServers()
    {
        if (m_started)
            runScript(source("tests/support/services.sh"), {QStringLiteral("stop"), m_dir.path()});
    }

    QMap<QString, QString> connection(const QString& server) const
    {
        const QString prefix = server == QLatin1String("pg") ? QStringLiteral("PG_") : QStringLiteral("MY_");
        return {
            {QStringLiteral("DB_DRIVER_NAME"),
             server == QLatin1String("pg") ? QStringLiteral("QPSQL") : QStringLiteral("QMYSQL")},
            {QStringLiteral("DB_ADDRESS"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("DB_PORT"), m_env.value(prefix + QStringLiteral("PORT"))},
            {QStringLiteral("DB_USER"), m_env.value(prefix + QStringLiteral("USER"))},
            {QStringLiteral("DB_PASSWORD"), m_env.value(prefix + QStringLiteral("PASSWORD"))},
            {QStringLiteral("DB_NAME"), QStringLiteral("index_bench")},
            {QStringLiteral("DB_MAX_CONNECTION"), QStringLiteral("10")},
        };
    }

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_env;
    bool m_started = false;
};

}  // namespace

int main(int argc, char** argv)
{
    // Nagle's algorithm off on our side of every association, so that timings show the server's work.
    qputenv("TCP_NODELAY", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("objects"), QStringLiteral("Objects to insert."), QStringLiteral("N"),
                      QStringLiteral("10000")});
    parser.addOption({QStringLiteral("servers"), QStringLiteral("Own servers to start: pg, mysql or both."),
                      QStringLiteral("list"), QStringLiteral("pg,mysql")});
    parser.addOption({QStringLiteral("find"), QStringLiteral("Time C-FIND queries instead of the study search.")});
    parser.addOption({QStringLiteral("bulk"), QStringLiteral("With --find: fill the index with multi-row inserts.")});
    parser.process(app);
    const bool find = parser.isSet(QStringLiteral("find"));
    const bool bulk = find && parser.isSet(QStringLiteral("bulk"));
    const int objectCount = parser.value(QStringLiteral("objects")).toInt();
    if (objectCount < 1)
        parser.showHelp(2);

    QTemporaryDir logDir;
    Logger::configureLogging(QStringLiteral("WARN"), logDir.path(), 100 * 1024 * 1024, 20);

    if (qEnvironmentVariableIsSet("DB_DRIVER_NAME")) {
        QMap<QString, QString> connection;
        for (const char* key : {"DB_DRIVER_NAME", "DB_ADDRESS", "DB_PORT", "DB_NAME", "DB_USER", "DB_PASSWORD"})
            connection.insert(QString::fromLatin1(key), qEnvironmentVariable(key));
        if (!loadSchema(connection))
            return 1;
        useDatabase({});
        return runBenchmark(connection.value(QStringLiteral("DB_DRIVER_NAME")), objectCount, find, bulk) ? 0 : 1;
    }

    const QStringList servers = parser.value(QStringLiteral("servers")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    OwnServers own;
    if (!own.start(servers))
        return 1;
    bool ok = true;
    for (const QString& server : servers) {
        const QMap<QString, QString> connection = own.connection(server);
        if (!createDatabase(connection) || !loadSchema(connection)) {
            ok = false;
            continue;
        }
        useDatabase(connection);
        ok = runBenchmark(server == QLatin1String("pg") ? QStringLiteral("PostgreSQL") : QStringLiteral("MariaDB"),
                          objectCount, find, bulk)
            && ok;
        useDatabase({});
    }
    return ok ? 0 : 1;
}
