// Adds N objects to the index the way the store pipeline does (10 objects a series, 100 series a
// study; per object a lookup of its study and series and one transaction for the new rows), then
// times the study search by Patient ID and by Study Instance UID at that size.
//
// With --find the studies have 4 series each (one patient per study, study dates spread over two
// years) and the benchmark times C-FIND instead: the store service runs in this process and one
// association of its own sends study-level queries by Patient ID, by Patient Name wildcard and by
// Study Date range, and a series-level query by Study Instance UID; it prints the median of each.
//
//   index_bench [--objects N] [--servers pg,mysql] [--find]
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
#include "db/StudyDAO.h"
#include "dimse/AETitlesCache.h"
#include "dimse/StoreService.h"
#include "settings/RegionalPacsSettings.h"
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
#include <cstdio>
#include <vector>

namespace {

constexpr int objectsPerSeries = 10;
constexpr int searchRuns = 20;
constexpr int findRuns = 21;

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
    int studyId = -1;
    int seriesId = -1;
    if (!StudyDAO::findIdByUid(uids.study, studyId) || !SeriesDAO::findIdByUid(uids.series, seriesId))
        return false;
    auto connection = QSharedPointer<SqlConnection>::create();
    if (!connection->transaction())
        return false;
    if (studyId < 0) {
        const auto study = makeStudy(uids);
        if (!StudyDAO::insert(*study, connection))
            return false;
        studyId = study->id;
    }
    if (seriesId < 0) {
        const auto series = makeSeries(studyId, uids.series);
        if (!SeriesDAO::insert(*series, connection))
            return false;
        seriesId = series->id;
    } else if (!SeriesDAO::resetFlags(seriesId, connection)) {
        return false;
    }
    const auto object = makeObject(seriesId, deviceId, uids.object, number);
    return DicomObjectsDAO::insert(object.get(), connection) && connection->commit();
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
        RecordList<Study> studies;
        int total = -1;
        StudyDAO::search(conditions, studies, &total, 100, 0, QStringLiteral("date"), false);
        if (int(studies.size()) != expectedStudies || total != expectedStudies)
            std::fprintf(stderr, "unexpected search result: %d studies, total %d\n", int(studies.size()), total);
    }
    return double(timer.nsecsElapsed()) / 1e6 / searchRuns;
}

// Adds the objects; false when one could not be stored.
bool fillIndex(const QString& serverName, const QString& root, int objectCount, int seriesPerStudy, int deviceId)
{
    const int perStudy = objectsPerSeries * seriesPerStudy;
    const QDate firstDate(2023, 1, 1);
    for (int i = 0; i < objectCount; ++i) {
        const int study = i / perStudy;
        const int series = i / objectsPerSeries;
        const ObjectUids uids{firstDate.addDays(study % 730).toString(QStringLiteral("yyyyMMdd")),
                              QStringLiteral("BP%1").arg(study), QStringLiteral("%1.%2").arg(root).arg(study),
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

// The store service of this process, answering the benchmark's own peer.
std::unique_ptr<StoreService> startStoreService(quint16& port)
{
    if (!ServicesSettings::instance()->loadSettings(nullptr) || !RegionalPacsSettings::instance()->loadSettings(nullptr)
        || !ServicesSettings::instance()->setAeTitle(benchAeTitle, nullptr))
        return nullptr;
    int id = 0;
    if (!AETitleDAO::insert(AETitle(-1, benchScuTitle, QStringLiteral("127.0.0.1"), 104, false, AERights::Find,
                                    static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()),
                            id))
        return nullptr;
    AETitlesCache::instance()->reload();
    port = freeLoopbackPort();
    auto service = std::make_unique<StoreService>(false);
    if (port == 0 || !service->startListener(port))
        return nullptr;
    return service;
}

struct FindQuery {
    const char* name;
    const char* level;
    std::vector<std::pair<DcmTagKey, QString>> keys;
};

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
    const std::unique_ptr<StoreService> service = startStoreService(port);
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
    const FindQuery queries[] = {
        {"study by Patient ID", "STUDY", {{DCM_PatientID, QStringLiteral("BP%1").arg(middle)}}},
        {"study by Patient Name wildcard", "STUDY", {{DCM_PatientName, QStringLiteral("BENCH^BP1*")}}},
        {"study by Study Date range", "STUDY", {{DCM_StudyDate, QStringLiteral("20230101-20230131")}}},
        {"series by Study UID", "SERIES", {{DCM_StudyInstanceUID, QStringLiteral("%1.%2").arg(root).arg(middle)}}},
    };
    bool ok = true;
    for (const FindQuery& query : queries) {
        int matches = 0;
        const double median = medianFind(client, query, matches);
        ok = ok && matches >= 0;
        std::printf("%-10s objects %7d  studies %5d  C-FIND %-32s %5d matches  median %8.2f ms\n",
                    qPrintable(serverName), objectCount, studies, query.name, matches, median);
    }
    std::fflush(stdout);
    service->stop();
    return ok;
}

bool runBenchmark(const QString& serverName, int objectCount, bool find)
{
    const int deviceId = insertDevice();
    if (deviceId < 1) {
        std::fprintf(stderr, "%s: cannot insert the storage device\n", qPrintable(serverName));
        return false;
    }
    // UIDs of this run's own, so that a given database can be used more than once.
    const QString root = QStringLiteral("1.2.826.0.1.3680043.9.7433.%1").arg(QDateTime::currentMSecsSinceEpoch());
    const int seriesPerStudy = find ? 4 : 100;
    const int perStudy = objectsPerSeries * seriesPerStudy;
    QElapsedTimer timer;
    timer.start();
    if (!fillIndex(serverName, root, objectCount, seriesPerStudy, deviceId))
        return false;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const int studies = (objectCount + perStudy - 1) / perStudy;
    if (find)
        return runFindQueries(serverName, root, objectCount, studies);
    const int lastStudy = studies - 1;
    const double byPatientId = timeSearch({{AttributeKey::PatientId, QStringLiteral("BP%1").arg(lastStudy)}}, 1);
    const double byStudyUid =
        timeSearch({{AttributeKey::StudyInstanceUid, QStringLiteral("%1.%2").arg(root).arg(lastStudy)}}, 1);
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
        m_started = runScript(source("tests/support/services.sh"), QStringList{QStringLiteral("start"), m_dir.path()} + servers);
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
            {QStringLiteral("DB_DRIVER_NAME"), server == QLatin1String("pg") ? QStringLiteral("QPSQL") : QStringLiteral("QMYSQL")},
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
    parser.process(app);
    const bool find = parser.isSet(QStringLiteral("find"));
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
        return runBenchmark(connection.value(QStringLiteral("DB_DRIVER_NAME")), objectCount, find) ? 0 : 1;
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
                          objectCount, find)
            && ok;
        useDatabase({});
    }
    return ok ? 0 : 1;
}
