/*
 * Replaces an image in memory by a converted copy in a temporary file, reloading the caller's
 * DcmFileFormat so that its long values stay on disk until they are sent. One way converts frame
 * by frame while writing, the other saves a data set already converted; both first fit the holding
 * in charged and end in readBack. Refused and Failed are returned before the reload, so the caller
 * can still use what it has, whereas Unreadable comes after it and means the object is lost. The
 * temporary file must outlive the use of the reloaded data set.
 */
#include "dimse/handlers/DecodedImageFile.h"

#include "core/PeerBytes.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/PixelAdmission.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcfilefo.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <utility>

namespace {

// Elements longer than this are read from the temporary file only while they are sent.
constexpr Uint32 decodedMaxReadLength = 4096;

}

DecodedImageFile::DecodedImageFile() = default;

// Destroying the QTemporaryFile deletes it from disk, so this object has to be kept until the data
// set has been sent.
DecodedImageFile::~DecodedImageFile() = default;

DecodedImageFile::Outcome DecodedImageFile::decode(DcmFileFormat& file, E_TransferSyntax target,
                                                   const QString& objectName, RoomHolding&& charge)
{
    // A deflated data set is read back whole, its long values loaded: the file holds it inflated,
    // which the association deflates as it sends it.
    const E_TransferSyntax syntax = target == EXS_DeflatedLittleEndianExplicit ? EXS_LittleEndianExplicit : target;
    const QString targetUid = QLatin1String(DcmXfer(syntax).getXferID());
    // Tested before the holding is touched: on NotApplicable the caller's charge has not been
    // moved from and can be used for another route.
    if (!ObjectTranscoding::convertsFrameByFrame(file, targetUid))
        return Outcome::NotApplicable;
    if (!charged(std::move(charge), PixelAdmission::decodedObjectBytes(file), objectName))
        return Outcome::Refused;
    const Outcome outcome = written(file, targetUid, objectName);
    if (outcome != Outcome::Decoded)
        return outcome;
    return readBack(file, objectName);
}

DecodedImageFile::Outcome DecodedImageFile::store(DcmFileFormat& file, const QString& objectName, RoomHolding&& charge)
{
    // The current syntax, not the original one: the data set was converted in memory and is saved
    // as it now stands.
    const E_TransferSyntax syntax = file.getDataset()->getCurrentXfer();
    if (!charged(std::move(charge), quint64(file.calcElementLength(syntax, EET_ExplicitLength)), objectName))
        return Outcome::Refused;
    if (!opened())
        return Outcome::Failed;
    const OFCondition saved = file.saveFile(m_file->fileName().toLocal8Bit().constData(), syntax);
    if (saved.bad()) {
        logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: " << objectName << " can't be written to "
                                         << m_file->fileName() << ": " << saved.text();
        return Outcome::Failed;
    }
    m_file->close();
    return readBack(file, objectName);
}

bool DecodedImageFile::charged(RoomHolding&& charge, quint64 bytes, const QString& objectName)
{
    // Converted whole after its conversion frame by frame failed, the object keeps the holding that
    // one took, fitted to its new file.
    if (charge)
        m_charge = std::move(charge);
    if (!m_charge)
        return true;
    // A file larger than the whole room takes all of it: the disk, as before the room, decides
    // whether it fits.
    if (m_charge.fit(std::min<quint64>(bytes, PeerBytes::process().total()), PixelMemory::roomWait))
        return true;
    logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: " << objectName << " is not converted: its " << bytes
                                     << " bytes found no room within " << PixelMemory::roomWait.count()
                                     << " s in what the temporary folder keeps for peers";
    return false;
}

bool DecodedImageFile::opened()
{
    const QString folder = ServicesSettings::instance()->workFolder();
    // Replacing m_file also deletes the file of an earlier attempt, as when store follows a decode
    // that failed. Qt fills in the XXXXXX with a unique name.
    m_file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("retrieve-decoded-XXXXXX.dcm")));
    if (QDir().mkpath(folder) && m_file->open())
        return true;
    logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: can't create a file in " << folder << ": "
                                     << m_file->errorString();
    return false;
}

DecodedImageFile::Outcome DecodedImageFile::readBack(DcmFileFormat& file, const QString& objectName)
{
    // The syntax is detected from the file. Values up to 4096 bytes are loaded now; a 512 x 512
    // frame of 16-bit pixels, 524,288 bytes, stays on disk.
    const OFCondition loaded
        = file.loadFile(m_file->fileName().toLocal8Bit().constData(), EXS_Unknown, EGL_noChange, decodedMaxReadLength);
    if (loaded.good())
        return Outcome::Decoded;
    logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: cannot read " << objectName << " back from "
                                     << m_file->fileName() << ": " << loaded.text();
    return Outcome::Unreadable;
}

DecodedImageFile::Outcome DecodedImageFile::written(DcmFileFormat& file, const QString& targetUid,
                                                    const QString& objectName)
{
    if (!opened())
        return Outcome::Failed;
    const ObjectTranscoding::Change change = ObjectTranscoding::writeFrameByFrame(file, targetUid, objectName, *m_file);
    // Kept apart from Failed because callers act differently on it: CMoveSender sends a refused
    // object as stored, but tries to convert a failed one whole.
    if (change == ObjectTranscoding::Change::Unfit || change == ObjectTranscoding::Change::NoRoom)
        return Outcome::Refused;
    // The flush belongs to the check: buffered bytes may meet a full disk only here, and readBack
    // would then load a truncated file.
    if (change != ObjectTranscoding::Change::Converted || !m_file->flush()) {
        logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: " << objectName << " can't be written in " << targetUid
                                         << " to " << m_file->fileName();
        return Outcome::Failed;
    }
    // Closing keeps the file and its name, by which readBack opens it again.
    m_file->close();
    return Outcome::Decoded;
}
