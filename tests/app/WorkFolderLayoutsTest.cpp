/*
 * Runs a real server process on temporary, storage and log folders laid out in different ways, and
 * checks that its starts, stops and a kill remove only its own work files. Each layout rearranges
 * a scene before the folders are made and the settings go into the database. The fixture then
 * records digests of what already lies there, plants leftovers in the work folder and adds the
 * objects it stores over DICOM to the record. Each phase of the single parameterized test ends by
 * comparing the disk with both lists, so files must be recorded or planted before the server acts
 * on them.
 */
#include "dimse/DcmtkTool.h"
#include "support/FreePort.h"
#include "support/MountPoint.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Folder the server works in below the configured temporary folder; its mark file has the same
// name with a leading dot.
const QString workFolderName = QStringLiteral("marvessa-work");
// The port fills %1. The logs outlive a run, so the number of these lines tells how many starts
// got this far.
const QString started = QStringLiteral("Successfully started service class StoreService on port %1");
const QString schemaUnreadable = QStringLiteral("The database schema cannot be checked");
constexpr int storedObjects = 3;

// When the test stops the database server: before the SIGTERM, or before the second start. Any
// value but Never gives the test database servers of its own.
enum class DatabaseAway { Never, AtTheStop, AtTheStart };

// The folders of one layout inside the test's data folder, and the mounts it made there.
struct Scene {
    QString root;
    QString temporary;
    QString storage;
    QString logs;
    // Held by pointer so that the mounts live as long as the scene, which is destroyed before the
    // sandbox folder it lies in.
    std::vector<std::unique_ptr<MountPoint>> mounts;
    // Empty as long as each mount succeeded; otherwise SetUp skips the test with this text.
    QString mountRefusal;

    QString path(const char* relative) const { return root + QLatin1Char('/') + QString::fromLatin1(relative); }

    // The content names the path, so no two files share a digest and one replaced by another shows
    // up as changed.
    void write(const char* relative) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray("belongs to someone else: ") + relative);
    }

    // Makes the mount point's folder first, since a mount needs an existing one. A refusal is only
    // noted here, because a layout's prepare function cannot skip the test itself.
    void mount(const char* relative, const QStringList& arguments)
    {
        QDir().mkpath(path(relative));
        mounts.push_back(std::make_unique<MountPoint>(path(relative), arguments));
        if (!mounts.back()->mounted())
            mountRefusal = mounts.back()->refusal();
    }
};

// One row of the table. The prepare function runs after the default paths are set and before the
// folders are made, so it may point them elsewhere.
struct Layout {
    const char* name;
    std::function<void(Scene&)> prepare;
    // Whether the server empties its work folder here at all.
    bool emptied;
    DatabaseAway away = DatabaseAway::Never;
};

// A user's tree, as a home folder holds one.
void writeUsersFiles(Scene& scene, const char* prefix)
{
    // The prefix is joined as it stands: "tmp" gives tmp/Documents/letter.txt. The names cover a
    // hidden folder, nested folders and a file lying directly in the temporary folder.
    for (const char* name : {"/.config/app/settings.ini", "/Documents/letter.txt", "/projects/plan/notes.md",
                             "/pgdata/base/16384/2619", "/earlier-version.dcm"})
        scene.write((QByteArray(prefix) + name).constData());
}

// Built once on the first call and kept, so test parameters can be plain indexes into it and
// references to its rows stay valid.
const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> table{
        {"FolderApart", [](Scene&) {}, true},
        {"FolderIsTheStorage", [](Scene& scene) { scene.temporary = scene.storage; }, false},
        {"StorageLogAndUsersFilesInside",
         [](Scene& scene) {
             // Storage and logs move below the temporary folder. The server must then empty
             // nothing, so even its own leftovers are expected to stay.
             scene.storage = scene.path("tmp/storage");
             scene.logs = scene.path("tmp/logs");
             scene.write("tmp/logs/earlier.log");
             writeUsersFiles(scene, "tmp");
         },
         false},
        {"UsersFilesInside", [](Scene& scene) { writeUsersFiles(scene, "tmp"); }, true},
        {"BindMountAndTmpfsInside",
         [](Scene& scene) {
             scene.write("elsewhere/kept.dcm");
             scene.write("elsewhere/sub/kept.dcm");
             // The mounts need the work folder before any start. It is marked here because
             // leaveWorkFiles writes the mark only when it makes the folder itself, and a folder
             // with content but no mark is not taken as the server's.
             scene.write("tmp/marvessa-work/.marvessa-work");
             const QStringList bind{QStringLiteral("--bind"), scene.path("elsewhere")};
             const QStringList tmpfs{QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs")};
             // The same files now show under three paths: elsewhere, tmp/bound and the work
             // folder's bound. Each path is recorded, so a deletion through the mount is noticed
             // at all of them.
             scene.mount("tmp/bound", bind);
             scene.mount("tmp/marvessa-work/bound", bind);
             scene.mount("tmp/memory", tmpfs);
             scene.mount("tmp/marvessa-work/memory", tmpfs);
             // Written only after mounting, so that the files land in the tmpfs and are not hidden
             // beneath it.
             for (const char* file : {"tmp/memory/held.dcm", "tmp/marvessa-work/memory/held.dcm"})
                 scene.write(file);
         },
         true},
        {"DatabaseAwayAtTheStop", [](Scene&) {}, true, DatabaseAway::AtTheStop},
        {"DatabaseAwayAtTheStart", [](Scene&) {}, true, DatabaseAway::AtTheStart},
        {"ReachedThroughALink",
         [](Scene& scene) {
             // The user's files are written under the real folder, while the server is given only
             // the link to it.
             QDir().mkpath(scene.path("real-tmp"));
             QFile::link(scene.path("real-tmp"), scene.path("tmp-link"));
             scene.temporary = scene.path("tmp-link");
             writeUsersFiles(scene, "real-tmp");
         },
         true},
        {"WorkFolderIsALinkToTheStorage",
         [](Scene& scene) {
             // The link dangles until SetUp makes the storage folder. Emptying the work folder
             // through it would delete stored objects.
             QDir().mkpath(scene.temporary);
             QFile::link(scene.storage, scene.temporary + QLatin1Char('/') + workFolderName);
         },
         false},
    };
    return table;
}

// Content digests of every file and link below a folder (mounts included), links by their target.
QMap<QString, QByteArray> digestsUnder(const QString& folder)
{
    // Linked folders are not entered, as the iterator is not told to follow links; a link counts
    // as one entry. Empty folders leave no trace in the result.
    QMap<QString, QByteArray> digests;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        // Asked before isDir, which follows links: a link to a folder would otherwise be passed
        // over as a folder.
        if (entry.isSymLink())
            digests.insert(entry.filePath(), "link:" + entry.symLinkTarget().toUtf8());
        else if (!entry.isDir()) {
            QFile file(entry.filePath());
            file.open(QIODevice::ReadOnly);
            digests.insert(entry.filePath(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5));
        }
    }
    return digests;
}

// Must build digests the same way as digestsUnder, since the two are compared. A missing file
// gives an empty array, which matches no recorded digest: those are 16 bytes of MD5 or begin with
// "link:".
QByteArray digestOf(const QString& path)
{
    const QFileInfo entry(path);
    if (entry.isSymLink())
        return "link:" + entry.symLinkTarget().toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
}

// A server on a database of either kind with its temporary folder, storage and log folder laid out
// as the layout has them: after every start and stop, each stored object and each file not the
// server's is where it was with what it held, and what the server left in its work folder is gone
// wherever it may empty it.
class WorkFolderLayoutsTest : public testing::TestWithParam<std::tuple<SqlDialect, int>> {
protected:
    WorkFolderLayoutsTest()
    {
        m_scene.root = m_sandbox.filePath(QStringLiteral("data"));
        m_scene.temporary = m_scene.path("tmp");
        m_scene.storage = m_scene.path("storage");
        m_scene.logs = m_scene.path("logs");
    }

    SqlDialect dialect() const { return std::get<0>(GetParam()); }
    const Layout& layout() const { return layouts()[size_t(std::get<1>(GetParam()))]; }

    void SetUp() override
    {
        // Stopping a shared database server would take it from the other tests too.
        if (layout().away != DatabaseAway::Never)
            m_ownServers = std::make_unique<ScopedServices>(
                QStringList{dialect() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")});
        m_db = std::make_unique<TestDatabase>(dialect(), 10, m_ownServers ? *m_ownServers : TestServices::shared());
        layout().prepare(m_scene);
        if (!m_scene.mountRefusal.isEmpty())
            GTEST_SKIP() << "mount is not permitted here: " << m_scene.mountRefusal.toStdString();
        for (const QString& folder : {m_scene.temporary, m_scene.storage, m_scene.logs})
            QDir().mkpath(folder);
        // Taken before the server first runs, so all that is here counts as not its to remove.
        // With the mounts inside, this includes the mark file written by the layout.
        m_kept = digestsUnder(m_scene.root);
        m_storePort = freeTcpPort();
        const QList<QPair<QString, QString>> settings{
            {QStringLiteral("dicom/temporary_folder"), m_scene.temporary},
            {QStringLiteral("dicom/accept_unknown"), QStringLiteral("true")},
            {QStringLiteral("dicom/store_service/unsecure/enabled"), QStringLiteral("true")},
            {QStringLiteral("dicom/store_service/unsecure/port"), QString::number(m_storePort)},
            {QStringLiteral("HttpServiceSettings/http-port"), QString::number(freeTcpPort())},
            {QStringLiteral("LoggingsSettings/dir-path"), m_scene.logs},
        };
        for (const auto& [key, value] : settings)
            m_db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value});
        m_db->exec(
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {m_scene.storage, 1000000});
        m_process = std::make_unique<ServerProcess>(m_sandbox.filePath(QStringLiteral("process")));
        m_process->discardConsole();
    }

    // The server's work folder as it lies on disk.
    QString workFolder() const
    {
        // Resolves links in the temporary folder but not in the work folder's own name, so
        // leaveWorkFiles can still tell when that is a link. The temporary folder must exist, or
        // the canonical path is empty.
        return QFileInfo(m_scene.temporary).canonicalFilePath() + QLatin1Char('/') + workFolderName;
    }

    // What a run leaves in the work folder when it ends before cleaning up.
    void leaveWorkFiles(const QString& kind)
    {
        // The kind keeps the files of separate calls apart: "2" gives Receiver/2/cut.dcm,
        // wado-converted-2.dcm and Archiver/2/study.zip.
        const QString folder = workFolder();
        // Writing through the link would put the leftovers into the storage, so this layout has
        // none.
        if (QFileInfo(folder).isSymLink())
            return;
        // True before the first start in most layouts. Without the mark, the files added below
        // would make the folder look like someone else's.
        if (!QFileInfo::exists(folder)) {
            QDir().mkpath(folder);
            QFile(folder + QStringLiteral("/.marvessa-work")).open(QIODevice::WriteOnly);
        }
        for (const QString& name : {QStringLiteral("Receiver/%1/cut.dcm"), QStringLiteral("wado-converted-%1.dcm"),
                                    QStringLiteral("Archiver/%1/study.zip")}) {
            const QString path = folder + QLatin1Char('/') + name.arg(kind);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly) && file.write("the server's own") > 0)
                m_leftovers << path;
        }
    }

    // Waits until the logs hold the text more often than `before` times; false at the deadline.
    bool waitForLog(const QString& text, int before) const
    {
        const QDeadlineTimer deadline(60000);
        while (readLogs().count(text) <= before && !deadline.hasExpired())
            QThread::msleep(50);
        // Read once more, so that a text logged just as the deadline passed still counts.
        return readLogs().count(text) > before;
    }

    // Waits for the store service of the server being started.
    void waitForStart(int startsBefore) const
    {
        ASSERT_TRUE(waitForLog(started.arg(m_storePort), startsBefore)) << readLogs().toStdString();
    }

    int starts() const { return readLogs().count(started.arg(m_storePort)); }

    void start()
    {
        // Counted before the launch: with one start already logged, only a second line ends the
        // wait.
        const int before = starts();
        m_process->start();
        waitForStart(before);
    }

    void stop(int signalNumber = SIGTERM)
    {
        m_process->sendSignal(signalNumber);
        ASSERT_TRUE(m_process->waitForExit(60000));
    }

    QString readLogs() const
    {
        // Both folders are searched, so a line counts whether the server wrote it to the
        // configured log folder or to its default one.
        return ServerProcess::readLogs(m_scene.logs) + ServerProcess::readLogs(m_process->defaultLogFolder());
    }

    void storeObjects()
    {
        QStringList arguments{QStringLiteral("-aet"),      QStringLiteral("LAYOUT_SCU"),
                              QStringLiteral("-aec"),      QStringLiteral("PACS_Marvessa"),
                              QStringLiteral("127.0.0.1"), QString::number(m_storePort)};
        // Lies outside the sandbox, so the files to send are never mistaken for stored ones.
        const QTemporaryDir files;
        for (int i = 1; i <= storedObjects; ++i) {
            const QByteArray uid = "1.2.826.0.1.3680043.2.1125.42.1." + QByteArray::number(i);
            const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, uid.constData());
            dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.42");
            dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.42.1");
            const QString path = files.filePath(QString::fromLatin1(uid));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arguments << path;
        }
        const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
        ASSERT_EQ(m_db->rowCount(QStringLiteral("DICOM_OBJECTS")), storedObjects);
        const QString work = workFolder() + QLatin1Char('/');
        // Canonical like the work folder's path, so that the prefix test below compares like with
        // like.
        const QMap<QString, QByteArray> stored = digestsUnder(QFileInfo(m_scene.storage).canonicalFilePath());
        for (auto file = stored.cbegin(); file != stored.cend(); ++file) {
            // Where the storage is the temporary folder, the work folder lies inside it and its
            // leftovers must not count as stored objects. Files recorded earlier are not counted
            // again.
            if (!file.key().startsWith(work) && !m_kept.contains(file.key())) {
                m_kept.insert(file.key(), file.value());
                ++m_storedFiles;
            }
        }
        ASSERT_EQ(m_storedFiles, storedObjects);
    }

    // Every kept file where it was with what it held; the server's leftovers gone where it may
    // empty its work folder. One line of figures per check.
    void expectKept(const char* phase, bool leftoversGone)
    {
        SCOPED_TRACE(phase);
        int kept = 0;
        for (auto file = m_kept.cbegin(); file != m_kept.cend(); ++file) {
            const bool same = digestOf(file.key()) == file.value();
            kept += same ? 1 : 0;
            EXPECT_TRUE(same) << file.key().toStdString() << " is gone or changed";
        }
        int left = 0;
        for (const QString& path : qAsConst(m_leftovers))
            left += QFileInfo::exists(path) ? 1 : 0;
        std::cout << "layout " << layout().name << " " << dialectTestName(dialect()) << " after " << phase
                  << ": kept files " << m_kept.size() << " -> " << kept << " (stored objects " << m_storedFiles
                  << "), server's leftovers " << m_leftovers.size() << " -> " << left << std::endl;
        // Either all leftovers are gone or all are still there; a partial clean-up fails in both
        // cases.
        const int expected = layout().emptied && leftoversGone ? 0 : int(m_leftovers.size());
        EXPECT_EQ(left, expected) << "the server's own files go where it empties its work folder, and only there";
        // Leftovers that outlast a phase in a layout that does empty stay listed, so the next
        // check can see them gone. After a stop without the database, the three files of that
        // round are expected to vanish at the next start.
        if (leftoversGone || !layout().emptied)
            m_leftovers.clear();
    }

    // Members are destroyed in reverse order: the process goes before the database, the database
    // before its own servers, and the sandbox folder last.
    QTemporaryDir m_sandbox;
    Scene m_scene;
    std::unique_ptr<ScopedServices> m_ownServers;
    std::unique_ptr<TestDatabase> m_db;
    // Made once the database is: the process takes the DB_ variables as they stand then.
    std::unique_ptr<ServerProcess> m_process;
    // Path to digest; filled in SetUp and by storeObjects, and nothing is taken out, so each later
    // check covers all earlier files.
    QMap<QString, QByteArray> m_kept;
    QStringList m_leftovers;
    int m_storedFiles = 0;
    quint16 m_storePort = 0;
};

TEST_P(WorkFolderLayoutsTest, StartsAndStopsRemoveOnlyTheServersOwnFiles)
{
    const DatabaseAway away = layout().away;
    // An earlier run's work files.
    leaveWorkFiles(QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(start());
    expectKept("the first start", true);
    ASSERT_NO_FATAL_FAILURE(storeObjects());

    // Planted while the server runs, so it is the stop that has to remove them.
    leaveWorkFiles(QStringLiteral("2"));
    if (away == DatabaseAway::AtTheStop) {
        ASSERT_TRUE(m_ownServers->stopServer(dialect()));
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    expectKept("a stop", away != DatabaseAway::AtTheStop);
    if (away == DatabaseAway::AtTheStop) {
        EXPECT_TRUE(readLogs().contains(QStringLiteral("is not emptied")));
        ASSERT_TRUE(m_ownServers->restart(dialect()));
    }

    if (away == DatabaseAway::AtTheStart) {
        ASSERT_TRUE(m_ownServers->stopServer(dialect()));
        // Not through start(), which would wait for a service line that cannot come while the
        // database is away.
        m_process->start();
        // The start waits at its gate, retrying, and removes nothing meanwhile.
        const int before = starts();
        // The added one asks for two further messages: with none logged so far, the wait ends at
        // the second, when at least one retry has happened.
        ASSERT_TRUE(waitForLog(schemaUnreadable, readLogs().count(schemaUnreadable) + 1)) << readLogs().toStdString();
        expectKept("a start waiting for the database", false);
        ASSERT_TRUE(m_ownServers->restart(dialect()));
        ASSERT_NO_FATAL_FAILURE(waitForStart(before));
    } else {
        ASSERT_NO_FATAL_FAILURE(start());
    }
    expectKept("the next start", true);

    // A receiver session a kill cut.
    leaveWorkFiles(QStringLiteral("3"));
    // SIGKILL leaves no chance to clean up, so the leftovers are checked only after the next
    // start.
    ASSERT_NO_FATAL_FAILURE(stop(SIGKILL));
    ASSERT_NO_FATAL_FAILURE(start());
    expectKept("a start after a kill", true);
    ASSERT_NO_FATAL_FAILURE(stop());
    expectKept("the last stop", true);
    // Holds in both directions: a layout that is emptied each time must log neither text, and the
    // others must log at least one.
    EXPECT_EQ(readLogs().contains(QStringLiteral("is not emptied"))
                  || readLogs().contains(QStringLiteral("never emptied")),
              !layout().emptied || away == DatabaseAway::AtTheStop)
        << "a WARN says why nothing was removed";
}

// The folders' layouts don't depend on the kind of database: each runs on PostgreSQL, and the
// layouts with the database away on both kinds.
std::vector<std::tuple<SqlDialect, int>> layoutCases()
{
    std::vector<std::tuple<SqlDialect, int>> cases;
    for (int index = 0; index < int(layouts().size()); ++index) {
        // Nine layouts on PostgreSQL and the two with the database away again on MySQL make eleven
        // cases.
        cases.emplace_back(SqlDialect::Postgres, index);
        if (layouts()[size_t(index)].away != DatabaseAway::Never)
            cases.emplace_back(SqlDialect::MySql, index);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, WorkFolderLayoutsTest, testing::ValuesIn(layoutCases()),
                         [](const testing::TestParamInfo<std::tuple<SqlDialect, int>>& info) {
                             // The dialect keeps the names unique where a layout runs on both
                             // kinds of database, as GoogleTest requires.
                             return std::string(layouts()[size_t(std::get<1>(info.param))].name) + "_"
                                 + dialectTestName(std::get<0>(info.param));
                         });

}  // namespace
