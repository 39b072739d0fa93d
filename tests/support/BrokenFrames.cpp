/*
 * Writes a small study of JPEG-LS files, some of which have one frame spoiled on purpose. write()
 * goes through the table of layouts and has written() build, compress, damage and save one file
 * for each. The damage comes after the compression, as it is done to the encoded fragments. uids()
 * then sorts the written objects into whole and broken ones by the flag taken from the layout.
 */
#include "support/BrokenFrames.h"

#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/Encapsulated.h"
#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace BrokenFrames {
namespace {

enum class Damage { None, Cut, Overwritten };

struct Layout {
    int frames;
    int damagedFrame;  // from 1; 0 for none
    Damage damage;
};

const Layout layouts[] = {
    {3, 0, Damage::None},
    {3, 2, Damage::Cut},
    {3, 3, Damage::Overwritten},
    {1, 0, Damage::None},
};

// The fragment made undecodable: its first half kept, or its scan (after the headers, before the
// end marker) overwritten with markers the decoder can't take.
void damage(Encapsulated::Bytes& fragment, Damage how)
{
    if (how == Damage::Cut) {
        // Rounded down to an even length, as DICOM wants of fragments: 103 bytes become 51, then
        // 50.
        fragment.resize((fragment.size() / 2) & ~size_t(1));
        return;
    }
    // Adding to i instead of subtracting from the size keeps a short fragment from wrapping round;
    // one of 32 bytes or fewer stays unchanged. The last two bytes are left alone.
    for (size_t i = 30; i + 2 < fragment.size(); ++i)
        fragment[i] = i % 3 == 0 ? 0xFF : 0x00;
}

bool written(const Layout& layout, const QString& uid, const QString& studyUid, const char* patientId,
             const QString& path)
{
    PixelImages::Shape shape = PixelImages::sized(16, 16, 16, 1);
    shape.frames = layout.frames;
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    dataset->putAndInsertString(DCM_SeriesInstanceUID, (studyUid + QStringLiteral(".1")).toLatin1().constData());
    dataset->putAndInsertString(DCM_PatientID, patientId);
    if (TransferSyntaxConversion::convert(*dataset, EXS_JPEGLSLossless).bad())
        return false;
    if (layout.damage != Damage::None) {
        std::vector<Encapsulated::Bytes> fragments = Encapsulated::fragments(*dataset, EXS_JPEGLSLossless);
        // Frame numbers index the fragments directly, which holds only with one fragment to a
        // frame.
        if (int(fragments.size()) != layout.frames)
            return false;
        damage(fragments[size_t(layout.damagedFrame - 1)], layout.damage);
        Encapsulated::replace(*dataset, fragments, EXS_JPEGLSLossless);
    }
    // DcmFileFormat copies the dataset, so the unique_ptr remains its owner.
    DcmFileFormat file(dataset.get());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_JPEGLSLossless).good();
}

}  // namespace

std::vector<Object> write(const QString& folder, const QString& studyUid, const char* patientId)
{
    std::vector<Object> objects;
    if (!QDir().mkpath(folder))
        return objects;
    int number = 0;
    for (const Layout& layout : layouts) {
        Object object;
        object.sopInstanceUid = QStringLiteral("%1.1.%2").arg(studyUid).arg(++number);
        object.broken = layout.damage != Damage::None;
        object.path = QDir(folder).filePath(object.sopInstanceUid + QStringLiteral(".dcm"));
        if (!written(layout, object.sopInstanceUid, studyUid, patientId, object.path))
            return {};
        objects.push_back(object);
    }
    return objects;
}

QStringList uids(const std::vector<Object>& objects, bool broken)
{
    QStringList found;
    for (const Object& object : objects) {
        if (object.broken == broken)
            found << object.sopInstanceUid;
    }
    return found;
}

}
