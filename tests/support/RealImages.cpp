/*
 * Turns native pixel data into compressed pixel data with encoders run as child processes.
 * openJpeg() writes the frame as a Netpbm file, lets opj_compress make a codestream from it and
 * returns that, and encapsulate() then puts a codestream into a dataset. roughen() changes native
 * samples, so it belongs before the encoding. dcmtkEncoded() works from file to file and needs
 * neither step.
 */
#include "support/RealImages.h"

#include "support/Encapsulated.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <vector>

namespace {

// Netpbm's grey (P5) or colour (P6) picture of the frame: samples big endian past 8 bits, its
// largest value telling opj_compress the bits stored.
QByteArray netpbm(DcmDataset& dataset)
{
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 allocated = 8;
    Uint16 stored = 8;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset.findAndGetUint16(DCM_BitsAllocated, allocated);
    dataset.findAndGetUint16(DCM_BitsStored, stored);
    // The cast comes first so that the product is made in unsigned long: three Uint16 would be
    // multiplied as int.
    const unsigned long count = (unsigned long)(rows)*columns * samples;
    // A grey frame of 512 x 512 with 12 bits stored starts with "P5\n512 512\n4095\n"; the samples
    // follow directly after that last line end.
    QByteArray picture = QByteArray(samples == 3 ? "P6\n" : "P5\n") + QByteArray::number(columns) + ' '
        + QByteArray::number(rows) + '\n' + QByteArray::number((1 << stored) - 1) + '\n';
    if (allocated == 8) {
        const Uint8* values = nullptr;
        if (dataset.findAndGetUint8Array(DCM_PixelData, values).bad() || values == nullptr)
            return QByteArray();
        return picture.append(reinterpret_cast<const char*>(values), int(count));
    }
    const Uint16* values = nullptr;
    if (dataset.findAndGetUint16Array(DCM_PixelData, values).bad() || values == nullptr)
        return QByteArray();
    picture.reserve(picture.size() + int(count * 2));
    for (unsigned long i = 0; i < count; ++i) {
        // DCMTK hands out the values in the machine's byte order, so the high byte is put first by
        // hand: 0x0ABC becomes 0A BC.
        picture.append(char(values[i] >> 8));
        picture.append(char(values[i] & 0xFF));
    }
    return picture;
}

bool ran(const QString& program, const QStringList& arguments)
{
    // The tool's output is collected but not shown. A tool that can't start, crashes, exits with
    // another code than 0 or runs past the timeout gives false; in the last case the destructor of
    // QProcess kills it.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Large pictures take OpenJPEG some seconds on a busy machine.
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

void RealImages::roughen(DcmDataset& dataset, int bits)
{
    Uint16 stored = 16;
    dataset.findAndGetUint16(DCM_BitsStored, stored);
    const Uint16* values = nullptr;
    unsigned long count = 0;
    if (dataset.findAndGetUint16Array(DCM_PixelData, values, &count).bad() || values == nullptr)
        return;
    // The array found belongs to the dataset and is read-only, so the noise goes into a copy.
    std::vector<Uint16> rough(values, values + count);
    const Uint32 mask = (1u << stored) - 1;
    const Uint32 noiseMask = (1u << bits) - 1;
    for (unsigned long i = 0; i < count; ++i) {
        // The noise depends on the sample's index alone, so every run gives the same picture. For
        // 10 bits, index 1 gives (2654435761 >> 7) & 1023 = 755, or 0x2F3.
        const Uint32 noise = Uint32((i * 2654435761u) >> 7) & noiseMask;
        // The bits above the noise stay: 0xABC at index 1 becomes 0x800 | 0x2F3 = 0xAF3. The mask
        // of the stored bits also holds when more noise bits are asked for than are stored.
        rough[i] = Uint16(((rough[i] & ~noiseMask) | noise) & mask);
    }
    dataset.putAndInsertUint16Array(DCM_PixelData, rough.data(), count);
}

QByteArray RealImages::openJpeg(DcmDataset& dataset, int tile, int ratio, const QString& folder)
{
    Uint16 samples = 1;
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samples);
    // opj_compress tells formats by the file extension, and .j2k gives a bare codestream without
    // the JP2 container. The names are fixed, so calls running at the same time need folders of
    // their own.
    const QString in = QDir(folder).filePath(samples == 3 ? QStringLiteral("frame.ppm") : QStringLiteral("frame.pgm"));
    const QString out = QDir(folder).filePath(QStringLiteral("frame.j2k"));
    QFile picture(in);
    const QByteArray bytes = netpbm(dataset);
    if (bytes.isEmpty() || !picture.open(QIODevice::WriteOnly) || picture.write(bytes) != bytes.size())
        return QByteArray();
    // Closing writes out what QFile still buffers; the encoder has to find the whole picture.
    picture.close();
    QStringList arguments{QStringLiteral("-i"), in, QStringLiteral("-o"), out};
    // A tile of 512 becomes "-t 512,512". Without the option the encoder makes one tile, and
    // without "-r" it stays lossless.
    if (tile > 0)
        arguments << QStringLiteral("-t") << QStringLiteral("%1,%1").arg(tile);
    if (ratio > 0)
        arguments << QStringLiteral("-r") << QString::number(ratio);
    QFile codestream(out);
    const bool made = ran(QStringLiteral("opj_compress"), arguments) && codestream.open(QIODevice::ReadOnly);
    const QByteArray result = made ? codestream.readAll() : QByteArray();
    // The work files go whether or not the encoder succeeded, so a later call can't read an old
    // codestream.
    QFile::remove(in);
    QFile::remove(out);
    return result;
}

void RealImages::encapsulate(DcmDataset& dataset, const QByteArray& codestream, E_TransferSyntax syntax, int fragments)
{
    // Nothing here checks that the codestream fits the syntax; the caller has to pass the matching
    // one.
    const Encapsulated::Bytes bytes(codestream.cbegin(), codestream.cend());
    Encapsulated::replace(dataset, Encapsulated::split(bytes, size_t(fragments)), syntax);
}

bool RealImages::dcmtkEncoded(const QString& tool, const QStringList& options, const QString& in, const QString& out)
{
    // The tool gets its options first, then the input file, then the output file.
    return ran(tool, QStringList(options) << in << out);
}
