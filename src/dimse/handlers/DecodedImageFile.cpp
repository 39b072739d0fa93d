#include "dimse/handlers/DecodedImageFile.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcfilefo.h"

#include <QDir>
#include <QTemporaryFile>

namespace {

// Elements longer than this are read from the temporary file only while they are sent.
constexpr Uint32 decodedMaxReadLength = 4096;

}

DecodedImageFile::DecodedImageFile() = default;

DecodedImageFile::~DecodedImageFile() = default;

DecodedImageFile::Outcome DecodedImageFile::decode(DcmFileFormat& file, E_TransferSyntax target,
                                                   const QString& objectName)
{
    const QString targetUid = QLatin1String(DcmXfer(target).getXferID());
    if (!ObjectTranscoding::decodesFrameByFrame(file, targetUid))
        return Outcome::NotApplicable;
    const Outcome outcome = written(file, targetUid, objectName);
    if (outcome != Outcome::Decoded)
        return outcome;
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
    const QString folder = ServicesSettings::instance()->temporaryFolder();
    m_file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("retrieve-decoded-XXXXXX.dcm")));
    if (!QDir().mkpath(folder) || !m_file->open()) {
        logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: can't create a file in " << folder << ": "
                                         << m_file->errorString();
        return Outcome::Failed;
    }
    const ObjectTranscoding::Change change
        = ObjectTranscoding::writeDecodedFrameByFrame(file, targetUid, objectName, *m_file);
    if (change == ObjectTranscoding::Change::Unfit || change == ObjectTranscoding::Change::NoRoom)
        return Outcome::Refused;
    if (change != ObjectTranscoding::Change::Converted || !m_file->flush()) {
        logWarn(LogModuleTag::DicomCore) << "DecodedImageFile: " << objectName << " can't be written in " << targetUid
                                         << " to " << m_file->fileName();
        return Outcome::Failed;
    }
    m_file->close();
    return Outcome::Decoded;
}
