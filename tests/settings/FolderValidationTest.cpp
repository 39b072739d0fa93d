/*
 * Checks two path functions with tables of cases: one decides whether a folder may be written to
 * and gives the reason for a refusal, the other tells whether a path lies within a root folder.
 * Both work on real temporary directories, files and links.
 */
#include "settings/FolderValidation.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FolderValidationTest, RefusesWhatMustNotBeWrittenAndAcceptsWhatCanBeCreated)
{
    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    const QString empty = QStringLiteral("Path cannot be empty.");
    const QString system = QStringLiteral("Access to system folders is denied.");
    const QString notDirectory = QStringLiteral("The specified path is not a directory.");
    // Device names count in either case and with a suffix, so nul and COM3.log are refused. The
    // whole name must fit: console passes although it begins with con.
    const struct {
        QString path;
        QString message;  // empty: accepted
    } cases[] = {
        {QStringLiteral("   "), empty},
        {QStringLiteral("/"), system},
        {QStringLiteral("/etc"), system},
        {QStringLiteral("/usr/"), system},
        {dir.filePath(QStringLiteral("nul")), system},
        {dir.filePath(QStringLiteral("COM3.log")), system},
        {dir.filePath(QStringLiteral("file")), notDirectory},
        {dir.filePath(QStringLiteral("console")), QString()},
        {dir.filePath(QStringLiteral("a/b/c")), QString()},
        {dir.path(), QString()},
    };
    for (const auto& c : cases) {
        // One capture per case, so that a message logged for an earlier case cannot satisfy a
        // later one.
        LogCapture log;
        QString message;
        EXPECT_EQ(validateFolderPath(c.path, message), c.message.isEmpty()) << c.path.toStdString();
        EXPECT_EQ(message, c.message) << c.path.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Main: ") + c.message)) << c.path.toStdString();
        }
    }
    // Accepting a/b/c means that it could be created; the validation itself creates nothing.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("a"))).exists());
}

TEST(FolderValidationTest, PathsAreComparedWithTheirLinksResolved)
{
    QTemporaryDir outside;
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("sub"));
    QFile::link(outside.path(), root.filePath(QStringLiteral("escape")));
    // The target would lie inside the root but does not exist, and such a link is still expected
    // to count as outside.
    QFile::link(root.filePath(QStringLiteral("gone")), root.filePath(QStringLiteral("dangling")));
    // The path sub/../../x.crt climbs from sub to the root and then to its parent. The sibling
    // folder shares the root's whole text as a prefix, so comparing plain text would wrongly let
    // it in.
    const struct {
        QString path;
        bool inside;
    } cases[] = {
        {root.filePath(QStringLiteral("sub/new.key")), true},
        {root.filePath(QStringLiteral("new/deeper/x.crt")), true},
        {root.path(), true},
        {root.filePath(QStringLiteral("sub/../../x.crt")), false},
        {root.filePath(QStringLiteral("escape/x.crt")), false},
        {root.filePath(QStringLiteral("dangling")), false},
        {root.path() + QStringLiteral("-sibling/x.crt"), false},
        {QStringLiteral("/etc/passwd"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPathInsideFolder(c.path, root.path()), c.inside) << c.path.toStdString();
}
