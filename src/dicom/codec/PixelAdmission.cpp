#include "dicom/codec/PixelAdmission.h"

#include "core/ThrottledCount.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/FrameAnnouncement.h"
#include "dicom/codec/PixelFrames.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace {

using Admitted = PixelAdmission::Admitted;

Admitted refused(PixelAdmission::Refusal refusal)
{
    return Admitted{std::nullopt, refusal};
}

Admitted unfit(const QString& objectName, const QString& reason)
{
    static ThrottledCount lines;
    lines.log([objectName, reason](long count) {
        logWarn(LogModuleTag::ServerCore)
            << "Pixels of " << objectName << " are not decoded: " << reason << ThrottledCount::heldBack(count);
    });
    return refused(PixelAdmission::Refusal::Unfit);
}

Admitted taken(quint64 bytes, const QString& objectName)
{
    PixelMemory& memory = PixelMemory::process();
    std::optional<PixelMemory::Lease> lease = memory.take(bytes);
    if (lease)
        return Admitted{std::move(lease), PixelAdmission::Refusal::NoRoom};
    static ThrottledCount lines;
    const quint64 total = memory.totalBytes();
    const QString why = bytes > total
        ? QStringLiteral("are more than the %1 bytes of decoded pixels the process holds").arg(total)
        : QStringLiteral("found no room within %1 s in the %2 bytes of decoded pixels the process holds")
              .arg(PixelMemory::roomWait.count())
              .arg(total);
    lines.log([objectName, bytes, why](long count) {
        logWarn(LogModuleTag::ServerCore) << "Pixels of " << objectName << " are not decoded: their " << bytes
                                          << " bytes " << why << ThrottledCount::heldBack(count);
    });
    return refused(PixelAdmission::Refusal::NoRoom);
}

bool isEncapsulated(E_TransferSyntax syntax)
{
    return DcmXfer(syntax).isEncapsulated();
}

}  // namespace

quint64 PixelAdmission::decodedFrameBytes(DcmFileFormat& file)
{
    return FrameAnnouncement::decodedBytes(*file.getDataset());
}

quint64 PixelAdmission::decodedObjectBytes(DcmFileFormat& file)
{
    return decodedFrameBytes(file) * quint64(PixelFrames::count(file));
}

Admitted PixelAdmission::frames(DcmFileFormat& file, const QVector<int>& numbers, quint64 bytes,
                                const QString& objectName)
{
    const quint64 bound = PixelMemory::process().frameBytes();
    if (numbers.isEmpty()) {
        if (const std::optional<QString> refusal = FrameAnnouncement::refusalOfAll(file, bound))
            return unfit(objectName, *refusal);
    }
    for (int number : numbers) {
        if (const std::optional<QString> refusal = FrameAnnouncement::refusal(file, number, bound))
            return unfit(objectName, *refusal);
    }
    return taken(bytes, objectName);
}

Admitted PixelAdmission::conversion(DcmFileFormat& file, const QString& targetUid, const QString& objectName)
{
    const E_TransferSyntax current = file.getDataset()->getCurrentXfer();
    const E_TransferSyntax target = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    // Native to native only reorders the stored bytes; nothing is decoded.
    const int decodedCopies = int(isEncapsulated(current)) + int(isEncapsulated(target));
    if (current == target || decodedCopies == 0 || !PixelFrames::present(file))
        return Admitted{PixelMemory::Lease(), Refusal::NoRoom};
    return frames(file, {}, decodedObjectBytes(file) * quint64(decodedCopies), objectName);
}

Admitted PixelAdmission::picture(quint64 bytes, const QString& objectName)
{
    return taken(bytes, objectName);
}

QString PixelAdmission::explanation(Refusal refusal)
{
    if (refusal == Refusal::NoRoom)
        return QStringLiteral("The server decodes as many pixels as it can hold now; try again later.\n");
    return QStringLiteral("The object's pixel data does not hold the frames its attributes announce, or a frame is "
                          "larger than this server decodes; the object can be read as stored (application/dicom).\n");
}
