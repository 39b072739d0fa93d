// Compresses one series of N 512x512 12-bit CT objects in place at a compression level, the way the
// maintenance compression task does it (load, convert, temporary file, swap, row update), and prints
// objects per second and the space saved. Each level gets a series of its own.
//
//   compression-benchmark [--objects 500] [--levels 8,6]
//
// The DB_ variables name a database holding the server's schema (run-compression-benchmark.sh
// starts one).

#include "db/DicomObjectsDAO.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "dicom/codec/DicomCodecs.h"
#include "maintenance/CompressionTask.h"
#include "maintenance/CompressionTaskOperationHandler.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Builds synthetic CT series in a database and on disk, then times a compression task over each of
// them. For each level, main has storeSeries insert the device, study, series and object rows,
// read the object rows back for their file paths, and write files there with pixels drawn by
// slice. The folder is measured before and after the task, and the difference gives the space
// saved. Codecs, settings and the temporary folder must be ready before the first series is
// stored. All levels share one database and temporary folder; the run number keeps their storage
// folders and UIDs apart.
constexpr int imageSize = 512;
constexpr int bitsStored = 12;

// A round phantom of soft tissue with denser inserts and a little noise, as CT slices look to a codec.
std::vector<Uint16> slice(int index)
{
    std::vector<Uint16> pixels(size_t(imageSize) * imageSize);
    // Seeding with the index makes a slice repeatable: slice 7 has the same grain at every level,
    // so levels are compared on equal pixels, while neighbouring slices differ.
    std::mt19937 noise(static_cast<unsigned>(index));
    std::normal_distribution<double> grain(0.0, 12.0);
    const double centre = imageSize / 2.0;
    for (int y = 0; y < imageSize; ++y) {
        for (int x = 0; x < imageSize; ++x) {
            const double r = std::hypot(x - centre, y - centre);
            double value = r < 220 ? 1040.0 : 24.0;
            // The dense insert is centred at x = 176 and moves up one row per slice, starting over
            // every 40: index 45 gives 45 % 40 = 5, so its centre is at y = 251.
            if (std::hypot(x - centre + 80, y - centre + index % 40) < 30)
                value = 1800.0;
            // This insert stays in place but brightens with the index: 900 at slice 0, 1898 at
            // slice 499. From about slice 1598 the value passes 4095 and the clamp below flattens
            // it.
            if (std::hypot(x - centre - 90, y - centre) < 45)
                value = 900.0 + 2.0 * index;
            value += grain(noise);
            // The clamp keeps values within 12 unsigned bits, as the header written by writeObject
            // declares. Without it, grain could take the background of 24 below zero, which has no
            // valid conversion to Uint16. Pixels are stored row by row.
            pixels[size_t(y) * imageSize + x] = static_cast<Uint16>(std::clamp(value, 0.0, 4095.0));
        }
    }
    return pixels;
}

bool writeObject(const QString& path, const QString& studyUid, const QString& sopInstanceUid, int index)
{
    DcmFileFormat file;
    DcmDataset& dataset = *file.getDataset();
    dataset.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset.putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid.toLatin1().constData());
    dataset.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    dataset.putAndInsertString(DCM_Modality, "CT");
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_Rows, imageSize);
    dataset.putAndInsertUint16(DCM_Columns, imageSize);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, bitsStored);
    dataset.putAndInsertUint16(DCM_HighBit, bitsStored - 1);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    const std::vector<Uint16> pixels = slice(index);
    // The count is in 16-bit values, not bytes: 262,144 values make 524,288 bytes of pixel data.
    dataset.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    // The folder is created first because saving does not create it; an existing folder also
    // counts as success, so later objects can share it.
    return QDir().mkpath(QFileInfo(path).path())
        && file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

qint64 bytesUnder(const QString& folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += QFileInfo(files.next()).size();
    return total;
}

// A study with one series of `count` stored objects under `root`; the series row id, -1 on failure.
int storeSeries(const QString& root, const QString& studyUid, int count)
{
    // The device has no row yet, hence the id -1; the id that insert returns is the one the
    // objects refer to below.
    StorageDevice device(-1, root);
    device.enabled = true;
    SqlConnection connection;
    const DbResult<int> deviceId = DicomStorageDevicesDAO::insert(connection, device);
    if (!deviceId)
        return -1;
    Study study;
    study.patientId = QStringLiteral("BENCH");
    study.patientName = QStringLiteral("BENCH^COMPRESSION");
    study.studyInstanceUid = studyUid;
    study.studyDate = QStringLiteral("20260101");
    if (!StudyDAO::insert(connection, study))
        return -1;
    auto* parent = new Study;
    parent->id = study.id;
    Series series(parent);
    series.seriesInstanceUid = studyUid + QStringLiteral(".1");
    series.modality = QStringLiteral("CT");
    if (!SeriesDAO::insert(connection, series))
        return -1;
    for (int i = 1; i <= count; ++i) {
        DicomObject object(new Series(series.id));
        object.storageDevice = std::make_unique<StorageDevice>(*deviceId, root);
        object.sopInstanceUid = studyUid + QStringLiteral(".1.%1").arg(i);
        object.sopClassUid = QStringLiteral(UID_CTImageStorage);
        object.transferSyntaxUid = QStringLiteral(UID_LittleEndianExplicitTransferSyntax);
        object.rows = imageSize;
        object.columns = imageSize;
        object.bitsAllocated = 16;
        object.numberOfFrames = 1;
        if (!DicomObjectsDAO::insert(connection, object))
            return -1;
    }
    // The rows are read back because each file must lie at the path its stored record gives.
    const DbResult<RecordList<DicomObject>> records = DicomObjectsDAO::selectById(connection, 2, series.id);
    if (!records)
        return -1;
    int index = 0;
    // The index follows the order in which the rows come back and starts at 0, whereas the UIDs
    // are numbered from 1.
    for (const auto& record : *records) {
        if (!writeObject(record->filePath(), studyUid, record->sopInstanceUid, index++))
            return -1;
    }
    return series.id;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Compression task throughput and space saved"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("objects"), QStringLiteral("Objects in each series."), QStringLiteral("n"),
                      QStringLiteral("500")});
    parser.addOption({QStringLiteral("levels"), QStringLiteral("Compression levels, comma separated."),
                      QStringLiteral("list"), QStringLiteral("8,6")});
    parser.process(application);
    const int count = parser.value(QStringLiteral("objects")).toInt();
    QTextStream out(stdout);

    DicomCodecs::registerCodecs();
    // Everything written to disk goes under this folder, which is removed with its contents when
    // main returns. The temporary folder lies beside the store folders, so bytesUnder(root) does
    // not count it.
    QTemporaryDir dir;
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    // The checks stop at the first failure, so the temporary folder is set only after both
    // settings have loaded.
    if (!dir.isValid() || !QDir().mkpath(temporary) || !ServicesSettings::instance()->loadSettings()
        || !ArchivingAndStorageSettings::instance()->loadSettings()
        || !ServicesSettings::instance()->setTemporaryFolder(temporary)) {
        out << "Cannot prepare the settings (are the DB_ variables set?)\n";
        return 1;
    }
    out << "| level | objects | seconds | objects/s | before (MB) | after (MB) | space saved |\n";
    out << "|---|---|---|---|---|---|---|\n";
    int run = 0;
    const CompressionTaskOperationHandler pipeline;
    for (const QString& levelText : parser.value(QStringLiteral("levels")).split(QLatin1Char(','))) {
        const int level = levelText.toInt();
        const QString root = dir.filePath(QStringLiteral("store%1").arg(++run));
        const int seriesId = storeSeries(root, QStringLiteral("1.2.826.0.1.3680043.9.77.%1").arg(run), count);
        if (seriesId < 0 || !ArchivingAndStorageSettings::instance()->setCompressionLevel(level)) {
            out << "Cannot store the series for level " << level << "\n";
            return 1;
        }
        // This must be taken before the task runs, since the task replaces the files in place.
        const qint64 before = bytesUnder(root);
        CompressionTask task(seriesId, run, pipeline);
        // The task lives on the stack, so nothing may delete it. It is run by a direct call, which
        // keeps it on this thread and inside the timer.
        task.setAutoDelete(false);
        QElapsedTimer timer;
        timer.start();
        task.run();
        const double seconds = timer.elapsed() / 1000.0;
        const qint64 after = bytesUnder(root);
        // Worked example: 500 objects in 12.5 s give 40.0 objects/s, and 262.1 MB shrinking to
        // 104.9 MB gives 60.0 % saved. MB means 1,000,000 bytes, and files that grew would show a
        // negative percentage.
        out << "| " << level << " | " << count << " | " << QString::number(seconds, 'f', 1) << " | "
            << QString::number(count / seconds, 'f', 1) << " | " << QString::number(before / 1e6, 'f', 1) << " | "
            << QString::number(after / 1e6, 'f', 1) << " | "
            << QString::number(100.0 * (before - after) / before, 'f', 1) << " % |\n";
        // Flushing shows each row as soon as its level is done, and keeps it if a later level
        // fails.
        out.flush();
    }
    DicomCodecs::unregisterCodecs();
    return 0;
}
