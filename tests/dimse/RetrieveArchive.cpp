/*
 * Fills a server with DICOM objects of known identifiers and finds what it stored. The senders
 * write their objects to files in a folder, then run storescu against the loopback port; a fatal
 * assertion ends them when the tool does not finish with exit code 0. The NUL cases name patients
 * and UIDs of the fixed object table, so their expected results hold only once that table has been
 * stored. The path found for a stored object can be handed on to read its bytes without the meta
 * header.
 */
#include "RetrieveArchive.h"

#include "DcmtkTool.h"

#include "support/ConversionLayouts.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

namespace RetrieveArchive {

const std::vector<Placed>& objects()
{
    static const std::vector<Placed> archive{
        {"P1", "2.1", "2.1.1", UID_CTImageStorage, "CT", "2.1.1.1"},
        {"P1", "2.1", "2.1.1", UID_CTImageStorage, "CT", "2.1.1.2"},
        {"P1", "2.1", "2.1.2", UID_MRImageStorage, "MR", "2.1.2.1"},
        {"P1", "2.2", "2.2.1", UID_CTImageStorage, "CT", "2.2.1.1"},
        {"P2", "2.3", "2.3.1", UID_CTImageStorage, "CT", "2.3.1.1"},
    };
    return archive;
}

const std::vector<KeyWithNul>& keysWithNul()
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL, which a conversion from a plain literal would
    // drop: "P1\0.9"s holds five characters, the last two being the dot and 9. An octal digit
    // right after \0 would become part of the escape. A UID changed in objects() must be changed
    // here too.
    static const std::vector<KeyWithNul> cases{
        {"PATIENT", DCM_PatientID, "P1\0.9"s, {}, "Invalid PatientID: holds a NUL character"},
        {"STUDY", DCM_StudyInstanceUID, "2.1\0.9"s, {}, "Invalid StudyInstanceUID: holds a NUL character"},
        {"SERIES", DCM_SeriesInstanceUID, "2.1.1\0.9"s, {}, "Invalid SeriesInstanceUID: holds a NUL character"},
        {"IMAGE", DCM_SOPInstanceUID, "2.1.1.1\0.9"s, {}, "Invalid SOPInstanceUID: holds a NUL character"},
        {"PATIENT", DCM_PatientID, "P2\0\0"s, {QStringLiteral("2.3.1.1")}, ""},
        {"STUDY", DCM_StudyInstanceUID, "2.2 \0"s, {QStringLiteral("2.2.1.1")}, ""},
        {"SERIES", DCM_SeriesInstanceUID, "2.1.2\0"s, {QStringLiteral("2.1.2.1")}, ""},
        {"IMAGE", DCM_SOPInstanceUID, "2.1.1.2\0\0\0"s, {QStringLiteral("2.1.1.2")}, ""},
    };
    return cases;
}

std::unique_ptr<DcmDataset> identifier(const KeyWithNul& keyWithNul)
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_QueryRetrieveLevel, keyWithNul.level);
    // The explicit length carries the NULs into the element. Without it the value would end at the
    // first one, and the refusal case "P1\0.9" would become an ordinary key P1.
    dataset->putAndInsertString(keyWithNul.key, keyWithNul.value.data(), Uint32(keyWithNul.value.size()));
    return dataset;
}

std::string describe(const KeyWithNul& keyWithNul)
{
    QString value = QString::fromLatin1(keyWithNul.value.data(), int(keyWithNul.value.size()));
    // Replaced while the length is still known, since a raw NUL can cut the text where it is
    // printed: the case "P2\0\0" reads PATIENT PatientID=P2\0\0.
    value.replace(QChar(0), QStringLiteral("\\0"));
    return QStringLiteral("%1 %2=%3")
        .arg(QLatin1String(keyWithNul.level), QLatin1String(DcmTag(keyWithNul.key).getTagName()), value)
        .toStdString();
}

void store(const std::vector<Placed>& objects, const QString& folder, const QString& callingTitle,
           const QString& calledTitle, quint16 port)
{
    QDir().mkpath(folder);
    QStringList arguments{QStringLiteral("-aet"),      callingTitle,         QStringLiteral("-aec"), calledTitle,
                          QStringLiteral("127.0.0.1"), QString::number(port)};
    for (const Placed& object : objects) {
        const auto dataset = TestDatasets::image({object.sopClassUid, object.modality}, object.sopInstanceUid);
        dataset->putAndInsertString(DCM_PatientID, object.patientId);
        dataset->putAndInsertString(DCM_StudyInstanceUID, object.studyUid);
        dataset->putAndInsertString(DCM_SeriesInstanceUID, object.seriesUid);
        // The UID as file name keeps the files of one call apart; a repeated UID would overwrite
        // the earlier file and send the later one twice.
        const QString path = QDir(folder).filePath(QString::fromLatin1(object.sopInstanceUid));
        ASSERT_TRUE(TestDatasets::save(*dataset, path));
        arguments << path;
    }
    const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
}

void storeLayouts(const char* studyUid, const QString& folder, const QString& callingTitle, const QString& calledTitle,
                  quint16 port)
{
    QDir().mkpath(folder);
    for (int i = 0; i < ConversionLayouts::layoutCount; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("layout-%1.dcm").arg(i));
        ASSERT_TRUE(ConversionLayouts::saveInStudy(i, studyUid, path)) << ConversionLayouts::layouts[i].name;
        // One run for each layout, because the options that choose the proposed transfer syntax
        // apply to a whole storescu run.
        const ToolResult sent
            = runTool(QStringLiteral("storescu"),
                      ConversionLayouts::storescuOptions(ConversionLayouts::layouts[i].stored)
                          + QStringList{QStringLiteral("-aet"), callingTitle, QStringLiteral("-aec"), calledTitle,
                                        QStringLiteral("127.0.0.1"), QString::number(port), path});
        ASSERT_TRUE(sent.finished && sent.exitCode == 0) << sent.output.toStdString();
    }
}

void storeBrokenFrames(const QString& studyUid, const QString& folder, const QString& callingTitle,
                       const QString& calledTitle, quint16 port, std::vector<BrokenFrames::Object>& sent)
{
    const std::vector<BrokenFrames::Object> objects = BrokenFrames::write(folder, studyUid, "PB");
    ASSERT_FALSE(objects.empty());
    QStringList arguments{
        QStringLiteral("-xt"), QStringLiteral("-aet"),      callingTitle,         QStringLiteral("-aec"),
        calledTitle,           QStringLiteral("127.0.0.1"), QString::number(port)};
    for (const BrokenFrames::Object& object : objects)
        arguments << object.path;
    const ToolResult stored = runTool(QStringLiteral("storescu"), arguments);
    ASSERT_TRUE(stored.finished && stored.exitCode == 0) << stored.output.toStdString();
    // Assigned last: an assertion that fails above returns early and leaves the caller's vector as
    // it was.
    sent = objects;
}

QString storedPath(const QString& storageRoot, const QString& sopInstanceUid)
{
    QStringList found;
    QDirIterator files(storageRoot, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QLatin1Char('.') + sopInstanceUid))
            found << path;
    }
    return found.size() == 1 ? found.first() : QString();
}

QByteArray datasetBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Preamble, "DICM", then (0002,0000) UL with the length of the rest of the meta header.
    constexpr int groupLengthValue = 128 + 4 + 8;
    // The length value sits at offset 140 and takes 4 bytes, so a file under 144 bytes gives an
    // empty array, as one that cannot be opened does. Callers comparing two results should check
    // that they are not empty.
    if (bytes.size() < groupLengthValue + 4)
        return {};
    quint32 metaLength = 0;
    // Copied byte for byte, so the host must be little-endian like the meta header.
    std::memcpy(&metaLength, bytes.constData() + groupLengthValue, sizeof(metaLength));
    // The length counts from the end of its own value: with 200, the data set starts at 140 + 4 +
    // 200 = 344.
    return bytes.mid(groupLengthValue + 4 + int(metaLength));
}

}
