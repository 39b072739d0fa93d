#include "dicom/records/DicomObject.h"
#include "core/FileUtils.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString root = QStringLiteral("/store");

struct ObjectValues {
    const char* studyDate;
    const char* patientId;
    const char* studyUid;
    const char* modality;
    const char* sopUid;
};

std::unique_ptr<DicomObject> makeObject(const ObjectValues& values, const QString& storagePath = root)
{
    auto study = new Study;
    study->studyDate = QString::fromUtf8(values.studyDate);
    study->patientId = QString::fromUtf8(values.patientId);
    study->studyInstanceUid = QString::fromUtf8(values.studyUid);
    auto series = new Series(study);
    series->modality = QString::fromUtf8(values.modality);
    auto object = std::make_unique<DicomObject>(series);
    object->sopInstanceUid = QString::fromUtf8(values.sopUid);
    object->storageDevice = std::make_unique<StorageDevice>(1, storagePath);
    return object;
}

}  // namespace

TEST(StorageLayout, DatedPaths)
{
    const std::pair<ObjectValues, const char*> cases[] = {
        {{"20240315", "ab12", "1.2.3", "CT", "1.2.3.4"}, "/store/2024/03/15/A/ab12/1.2.3/CT.1.2.3.4"},
        {{"", "", "1.2.3", "CT", "1.2.3.4"}, "/store///1.2.3/CT.1.2.3.4"},
        {{"2024", "ab12", "1.2.3", "MR", "1.2.3.4"}, "/store/2024///A/ab12/1.2.3/MR.1.2.3.4"},
        {{"20240315", "12:34 A", "1.2.3", "CT", "1.2.3.4"}, "/store/2024/03/15/1/12-34_A/1.2.3/CT.1.2.3.4"},
        {{"20240315", "ab12", "1.2.3", "", "1.2.3.4"}, "/store/2024/03/15/A/ab12/1.2.3/.1.2.3.4"},
        {{"20240315", "\xc3\xa9mile", "1.2.3", "OT", "9"}, "/store/2024/03/15/\xc3\x89/\xc3\xa9mile/1.2.3/OT.9"},
        {{"20240315", "\xf0\x9d\x84\x9ex", "1.2.3", "OT", "9"},
         "/store/2024/03/15/\xf0\x9d\x84\x9e/\xf0\x9d\x84\x9ex/1.2.3/OT.9"},
        {{"20240315", "%1%2", "1.2.3", "CT", "1.2.3.4"}, "/store/2024/03/15/%/%1%2/1.2.3/CT.1.2.3.4"},
        // Separators inside a value stay inside its one folder.
        {{"20240315", "12/34", "1.2.3", "CT", "5"}, "/store/2024/03/15/1/12[sl]34/1.2.3/CT.5"},
        {{"20240315", "a\\b", "1.2.3", "CT", "5"}, "/store/2024/03/15/A/a[bs]b/1.2.3/CT.5"},
        {{"20240315", "/abs", "1.2.3", "CT", "5"}, "/store/2024/03/15/[sl]/[sl]abs/1.2.3/CT.5"},
        {{"20240315", "C:\\x", "1.2.3", "../CT", "5"}, "/store/2024/03/15/C/C-[bs]x/1.2.3/..[sl]CT.5"},
        // A Patient ID beginning with a dot: the first-character folder would be ".", the patient
        // folder "." or "..".
        {{"20240315", ".abc", "1.2.3", "CT", "5"}, "/store/2024/03/15/[dt]/.abc/1.2.3/CT.5"},
        {{"20240315", ".", "1.2.3", "CT", "5"}, "/store/2024/03/15/[dt]/[dt]/1.2.3/CT.5"},
        {{"20240315", "..", "1.2.3", "CT", "5"}, "/store/2024/03/15/[dt]/[dt][dt]/1.2.3/CT.5"},
        {{"20240315", "../../etc", "1.2.3", "CT", "5"}, "/store/2024/03/15/[dt]/..[sl]..[sl]etc/1.2.3/CT.5"},
        {{"20240315", "...", "1.2.3", "CT", "5"}, "/store/2024/03/15/[dt]/.../1.2.3/CT.5"},
    };
    for (const auto& [values, expected] : cases)
        EXPECT_EQ(makeObject(values)->filePath(), QString::fromUtf8(expected)) << expected;
}

TEST(StorageLayout, HostileValuesNeverLeaveTheRoot)
{
    const QString seventyDigits(70, QLatin1Char('1'));
    const ObjectValues refused[] = {
        {"..", "ab", "1.2.3", "CT", "5"},
        {"20240315", "ab", "1.2..3", "CT", "5"},
        {"20240315", "ab", ".1.2", "CT", "5"},
        {"20240315", "ab", "1.2.3", "CT", "1.2..3"},
        {"20240315", "ab", "1.2.3", "CT", "5."},
        {"20240315", "ab", "..", "CT", "5"},
        {"20240315", "ab", "1.2.3", "CT", "../../x"},
        {"20240315", "ab", "1.2.3/../../..", "CT", "5"},
        {"20240315", "ab", "1.2.3", "CT", "/etc/passwd"},
        {"20240315", "ab", "1.2.3", "CT", "1.2.3\\..\\4"},
        {"20240315", "ab", "1.2.3", "CT", ""},
        {"20240315", "ab", "", "CT", "5"},
        {"20240315", "ab", "1.2.3", "CT", "1.2.3a"},
    };
    for (const ObjectValues& values : refused)
        EXPECT_EQ(makeObject(values)->filePath(), QString()) << values.patientId << " " << values.sopUid;

    const std::unique_ptr<DicomObject> longUid = makeObject({"20240315", "ab", "1.2.3", "CT", "5"});
    longUid->sopInstanceUid = seventyDigits;
    EXPECT_EQ(longUid->filePath(), QString());
    longUid->sopInstanceUid = seventyDigits.left(64);
    EXPECT_TRUE(longUid->filePath().endsWith(QStringLiteral("/CT.") + seventyDigits.left(64)));
}

TEST(StorageLayout, ObjectWithoutStoragePathHasNoFile)
{
    LogCapture log;
    const std::unique_ptr<DicomObject> object = makeObject({"20240315", "ab", "1.2.3", "CT", "5"}, QString());
    EXPECT_EQ(object->filePath(), QString());
    object->storageDevice.reset();
    EXPECT_EQ(object->filePath(), QString());
    EXPECT_EQ(log.count(QStringLiteral("[ERROR] Main: DicomObject: cannot get storage device path")), 2);
}

TEST(StorageLayout, SanitizeReplacesEveryTableCharacterOnce)
{
    EXPECT_EQ(sanitizeFileName(QStringLiteral("a<b>c")), QStringLiteral("a[lt]b[gt]c"));
    const QString all = QStringLiteral("x: <>?*|\"/\\y");
    const QString once = sanitizeFileName(all);
    EXPECT_EQ(once, QStringLiteral("x-_[lt][gt][qs][as][vb][qt]/\\y"));
    EXPECT_EQ(sanitizeFileName(once), once);
}

TEST(FileUtils, RemoveFileLogged)
{
    LogCapture log;
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(removeFileLogged(missing));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[DEBUG] Main: Remove file: File ") + missing + QStringLiteral(" doesn't exist")));

    const QString file = dir.filePath(QStringLiteral("present"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(removeFileLogged(file));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(log.contains(QStringLiteral("[TRACE] Main: Remove file ") + file + QStringLiteral(" is done!")));

    // A folder is never removed as a file, whoever runs the test.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    EXPECT_FALSE(removeFileLogged(folder));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Main: Remove file ") + folder
                             + QStringLiteral(" error! Permission denied or file locked by another process.")));
}

TEST(FileUtils, FreeDiskSpaceOfTheVolume)
{
    QTemporaryDir dir;
    const qint64 expectedMiB = QStorageInfo(dir.path()).bytesAvailable() >> 20;
    const qint64 measured = freeDiskSpace(dir.path());
    EXPECT_GT(measured, 0);
    EXPECT_NEAR(double(measured), double(expectedMiB), 64.0);
    EXPECT_EQ(freeDiskSpace(dir.filePath(QStringLiteral("no/such/folder"))), 0u);
}
