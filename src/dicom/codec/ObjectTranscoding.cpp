/*
 * Re-encodes a loaded DICOM file into another transfer syntax. A caller asks for a path first,
 * which depends on whether DCMTK can write the file directly and whether the conversion can go a
 * frame at a time. Pixel conversions then get a memory grant from PixelAdmission and run inside
 * it, and their outcome comes back as a Change. A whole conversion alters the dataset in place,
 * and encoding or writing only serialises what the dataset holds, so changeRepresentation must
 * come before them when the target needs other pixel data.
 */
#include "dicom/codec/ObjectTranscoding.h"

#include "core/logging/LogStream.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"
#include "dicom/io/InflationGrant.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/codec/FrameByFrameConversion.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QBuffer>
#include <QSet>
#include <QSharedPointer>

namespace ObjectTranscoding {
namespace {

// MPEG-2, MPEG-4 AVC and HEVC: passed on as stored, never re-encoded.
bool isVideo(E_TransferSyntax syntax)
{
    // The range test relies on DCMTK declaring its video syntaxes side by side in
    // E_TransferSyntax.
    return syntax >= EXS_MPEG2MainProfileAtMainLevel && syntax <= EXS_HEVCMain10ProfileLevel5_1;
}

// Lengths are explicit where the syntax allows nothing else worth having; encapsulated pixel data
// needs undefined lengths.
E_EncodingType encodingFor(E_TransferSyntax syntax)
{
    // DCMTK's enum starts with the plain native syntaxes, up to EXS_BigEndianExplicit. Deflated
    // comes later, so it gets undefined lengths too, though its pixel data is native.
    return syntax <= EXS_BigEndianExplicit ? EET_ExplicitLength : EET_UndefinedLength;
}

E_TransferSyntax syntaxOf(const QString& uid)
{
    // A UID DCMTK doesn't know gives EXS_Unknown, not an error.
    return DcmXfer(uid.toLatin1().constData()).getXfer();
}

// Runs each conversion within the lease, which it keeps while it lives.
FrameByFrameConversion::FrameWork withinLease(const std::shared_ptr<PixelMemory::Lease>& lease,
                                              const QString& objectName)
{
    // Copies of this work share one lease, which lasts until the last copy is gone. The kind of
    // refusal is dropped here: the converter sees only false.
    return [lease, objectName](const std::function<void()>& convert) {
        return static_cast<bool>(PixelAdmission::within(*lease, objectName, convert));
    };
}

// A conversion needing more than one request may hold is answered as a frame too large to decode.
Change refusedChange(PixelAdmission::Refusal refusal)
{
    // Only NoRoom can pass with time, so it alone stays distinct; Unfit and Overspent both become
    // Unfit.
    return refusal == PixelAdmission::Refusal::NoRoom ? Change::NoRoom : Change::Unfit;
}

}  // namespace

bool isConversionTarget(const QString& uid)
{
    // Built on the first call and only read afterwards. The match is on the exact text, so a UID
    // with padding isn't found.
    static const QSet<QString> targets{
        QStringLiteral("1.2.840.10008.1.2"),      QStringLiteral("1.2.840.10008.1.2.1"),
        QStringLiteral("1.2.840.10008.1.2.2"),    QStringLiteral("1.2.840.10008.1.2.1.99"),
        QStringLiteral("1.2.840.10008.1.2.4.50"), QStringLiteral("1.2.840.10008.1.2.4.70"),
        QStringLiteral("1.2.840.10008.1.2.4.80"), QStringLiteral("1.2.840.10008.1.2.4.81"),
        QStringLiteral("1.2.840.10008.1.2.4.90"), QStringLiteral("1.2.840.10008.1.2.4.91"),
        QStringLiteral("1.2.840.10008.1.2.5"),
    };
    return targets.contains(uid);
}

std::shared_ptr<DcmFileFormat> load(const QString& path)
{
    auto file = std::make_shared<DcmFileFormat>();
    if (!ObjectLoading::readDcmFileFormat(path, *file))
        return nullptr;
    return file;
}

std::shared_ptr<DcmFileFormat> loadGranted(const QString& path, const QString& objectName, bool* noRoom)
{
    std::optional<InflationGrant::Hold> inflation = InflationGrant::take(path, objectName);
    // `noRoom` is only ever set to true, so the caller must start it at false to tell this null
    // from a failed read.
    if (!inflation) {
        if (noRoom != nullptr)
            *noRoom = true;
        return nullptr;
    }
    auto held = std::make_shared<InflationGrant::Hold>(std::move(*inflation));
    // The deleter owns a share of the hold, so the grant outlasts the file: the file is deleted
    // first, and the hold goes with the deleter.
    std::shared_ptr<DcmFileFormat> file(new DcmFileFormat, [held](DcmFileFormat* read) { delete read; });
    if (!ObjectLoading::readDcmFileFormat(path, *file))
        return nullptr;
    return file;
}

QString currentSyntax(DcmFileFormat& file)
{
    return QString::fromLatin1(DcmXfer(file.getDataset()->getCurrentXfer()).getXferID());
}

bool isFailure(Change change)
{
    // Kept is a success even for video, whose syntax may still differ from the target;
    // currentSyntax tells what the dataset really holds.
    return change != Change::Converted && change != Change::Kept;
}

Change changeRepresentation(DcmFileFormat& file, const QString& targetUid, const QString& objectName,
                            PixelMemory::Lease* held)
{
    DcmDataset& dataset = *file.getDataset();
    const E_TransferSyntax current = dataset.getCurrentXfer();
    const E_TransferSyntax target = syntaxOf(targetUid);
    // Tested before the comparison below: an unrecognised target is EXS_Unknown too, and the two
    // would match as Kept.
    if (current == EXS_Unknown) {
        logWarn(LogModuleTag::ServerCore)
            << "ObjectTranscoding: the object " << objectName << " has an unknown transfer syntax";
        return Change::Failed;
    }
    if (isVideo(current) || current == target)
        return Change::Kept;
    PixelAdmission::Admitted admitted = PixelAdmission::conversion(file, targetUid, objectName);
    if (!admitted)
        return refusedChange(admitted.refusal);
    OFCondition converted;
    const PixelAdmission::Ran ran = PixelAdmission::within(
        *admitted.lease, objectName, [&] { converted = TransferSyntaxConversion::convert(dataset, target); });
    // Must be read before `converted`: work cut short by a failed allocation leaves that at its
    // default, EC_Normal, which would pass for success.
    if (!ran)
        return refusedChange(*ran.refusal);
    if (converted.bad()) {
        logWarn(LogModuleTag::ServerCore) << "ObjectTranscoding: error converting dicom object " << objectName
                                          << ". Error text: " << converted.text();
        return Change::Failed;
    }
    // The lease is handed over only on success; on every other return `held` is left untouched.
    if (held != nullptr)
        *held = std::move(*admitted.lease);
    return Change::Converted;
}

bool convertsFrameByFrame(DcmFileFormat& file, const QString& targetUid)
{
    return !isVideo(file.getDataset()->getCurrentXfer()) && FrameByFrameConversion::applies(file, targetUid);
}

Path pathOf(DcmFileFormat& file, const QString& targetUid)
{
    const E_TransferSyntax target = syntaxOf(targetUid);
    // Asked first, since a file DCMTK can write as it is needs no pixel conversion.
    if (file.getDataset()->canWriteXfer(target))
        return Path::AsStored;
    // Video that can't be written directly lands here as well, and changeRepresentation then
    // answers Kept.
    if (!convertsFrameByFrame(file, targetUid))
        return Path::Whole;
    return DcmXfer(target).isEncapsulated() ? Path::FrameByFrame : Path::Streamed;
}

Streamed streamFrameByFrame(DcmFileFormat& file, const QString& targetUid, const QString& objectName)
{
    PixelAdmission::Admitted admitted = PixelAdmission::frameByFrame(file, targetUid, objectName);
    if (!admitted)
        return Streamed{refusedChange(admitted.refusal), nullptr};
    // Kept while the file is written, at its reader's pace: each frame is converted within it.
    const FrameByFrameConversion::FrameWork work
        = withinLease(std::make_shared<PixelMemory::Lease>(std::move(*admitted.lease)), objectName);
    Streamed streamed;
    streamed.file = FrameByFrameConversion::streamed(file, targetUid, work);
    // Checked on the request's grant and on as many more as the process has room for now.
    const FrameByFrameConversion::SpareWork spare = [&file, &targetUid, &objectName]() {
        // Taken with no wait, so a full process answers nullopt at once instead of delaying the
        // request.
        std::optional<PixelMemory::Lease> more = PixelAdmission::spareFrameByFrame(file, targetUid);
        return more ? std::optional<FrameByFrameConversion::FrameWork>(
                   withinLease(std::make_shared<PixelMemory::Lease>(std::move(*more)), objectName))
                    : std::nullopt;
    };
    // A null file skips the check, and a failed check drops the file, so below a file means
    // Converted and none means Failed.
    if (streamed.file && !FrameByFrameConversion::laterFramesConvert(file, targetUid, work, spare))
        streamed.file.reset();
    streamed.change = streamed.file ? Change::Converted : Change::Failed;
    if (!streamed.file)
        logWarn(LogModuleTag::ServerCore)
            << "ObjectTranscoding: a frame of " << objectName << " can't be converted into " << targetUid
            << "; nothing of it is sent as it is converted";
    return streamed;
}

Change writeFrameByFrame(DcmFileFormat& file, const QString& targetUid, const QString& objectName, QIODevice& device)
{
    const PixelAdmission::Admitted admitted = PixelAdmission::frameByFrame(file, targetUid, objectName);
    if (!admitted)
        return refusedChange(admitted.refusal);
    bool written = false;
    const PixelAdmission::Ran ran = PixelAdmission::within(
        *admitted.lease, objectName, [&] { written = FrameByFrameConversion::write(file, targetUid, device); });
    // Asked before `written`, which is false after a refusal too: lack of room would otherwise be
    // reported as Failed, which callers answer by converting the object whole.
    if (!ran)
        return refusedChange(*ran.refusal);
    if (written)
        return Change::Converted;
    logWarn(LogModuleTag::ServerCore) << "ObjectTranscoding: " << objectName
                                      << " can't be converted frame by frame into " << targetUid;
    return Change::Failed;
}

std::optional<QByteArray> encode(DcmFileFormat& file, const QString& targetUid)
{
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which is declared first so that it outlives the
    // buffer.
    auto buffer = QSharedPointer<QBuffer>::create(&bytes);
    if (!buffer->open(QIODevice::WriteOnly)) {
        logError(LogModuleTag::Wado) << "ObjectTranscoding: can't open buffer. Error: " << buffer->errorString();
        return std::nullopt;
    }
    const bool written = write(file, targetUid, buffer);
    buffer->close();
    // Bytes already written by a failed attempt are dropped, so a caller never gets a truncated
    // file.
    if (!written)
        return std::nullopt;
    return bytes;
}

bool write(DcmFileFormat& file, const QString& targetUid, const QSharedPointer<QIODevice>& device)
{
    const E_TransferSyntax target = syntaxOf(targetUid);
    // Nothing is converted here: a dataset whose pixel data doesn't suit the target is turned down
    // before the device is touched.
    if (!file.getDataset()->canWriteXfer(target))
        return false;
    OFCondition written;
    {
        DcmQIODeviceOutputStream stream(device);
        // Resets the write state of the elements, without which a file written before could not be
        // written again from its start.
        file.transferInit();
        // Group lengths are recalculated because the target can change element sizes: an OB header
        // takes 8 bytes in implicit VR and 12 in explicit.
        written = file.write(stream, target, encodingFor(target), nullptr, EGL_recalcGL);
        file.transferEnd();
    }
    return written.good();
}

}
