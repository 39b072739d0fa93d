/*
 * Encodes a DICOM file in pieces: DCMTK writes into a fixed buffer until it is full, next() moves
 * those bytes to the caller's array, and the write resumes. Its progress lies in the file object
 * as well as in the stream and cache, so a file can serve one such write at a time. length() runs
 * the same loop over a copy without pixel data.
 */
#include "dicom/io/FileFormatPieces.h"

#include "core/logging/LogStream.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcwcache.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <utility>
#include <vector>

namespace {

// What DCMTK writes at once before the buffer is emptied.
constexpr std::size_t bufferBytes = 64 * 1024;

// As the whole file is written in the syntax: lengths explicit where the syntax allows nothing else
// worth having, undefined after (encapsulated pixel data needs them).
E_EncodingType encodingOf(E_TransferSyntax syntax)
{
    // Relies on the order of DCMTK's enum, where the compressed syntaxes come after
    // EXS_BigEndianExplicit.
    return syntax <= EXS_BigEndianExplicit ? EET_ExplicitLength : EET_UndefinedLength;
}

E_TransferSyntax syntaxNamed(const QString& uid)
{
    return DcmXfer(uid.toLatin1().constData()).getXfer();
}

}  // namespace

struct FileFormatPieces::Writing {
    Writing(std::shared_ptr<DcmFileFormat> written, E_TransferSyntax in, std::shared_ptr<void> kept)
        : file(std::move(written)),
          keep(std::move(kept)),
          syntax(in),
          buffer(bufferBytes),
          stream(buffer.data(), offile_off_t(buffer.size()))
    {
        file->transferInit();
    }
    ~Writing() { file->transferEnd(); }

    std::shared_ptr<DcmFileFormat> file;
    std::shared_ptr<void> keep;
    E_TransferSyntax syntax;
    // Declared before the stream, which writes into its memory: it must be built first and
    // destroyed last.
    std::vector<char> buffer;
    DcmOutputBufferStream stream;
    DcmWriteCache cache;
};

FileFormatPieces::FileFormatPieces(std::shared_ptr<DcmFileFormat> file, const QString& syntaxUid,
                                   std::shared_ptr<void> keep)
    : m_writing(std::make_unique<Writing>(std::move(file), syntaxNamed(syntaxUid), std::move(keep)))
{
}

FileFormatPieces::~FileFormatPieces() = default;

bool FileFormatPieces::next(QByteArray& piece, qint64 budget)
{
    const qint64 start = piece.size();
    // The budget is checked between rounds, so a piece may pass it: for 100000 bytes, two full
    // rounds give 131072.
    while (!m_done && piece.size() - start < budget) {
        Writing& w = *m_writing;
        if (!m_written) {
            const OFCondition written = w.file->write(w.stream, w.syntax, encodingOf(w.syntax), &w.cache, EGL_recalcGL);
            // EC_StreamNotifyClient only means the buffer is full; the same call, repeated once it
            // is emptied, goes on from there.
            if (written.bad() && written != EC_StreamNotifyClient) {
                logWarn(LogModuleTag::DicomCore) << "FileFormatPieces: the file can't be written: " << written.text();
                m_failed = true;
                // True ends the caller's loop, so failed() must be asked afterwards.
                return true;
            }
            m_written = written.good();
        }
        // A compression filter may give out its last bytes only now, and may need several rounds
        // for them.
        if (m_written)
            w.stream.flush();
        void* bytes = nullptr;
        offile_off_t length = 0;
        w.stream.flushBuffer(bytes, length);
        piece.append(static_cast<const char*>(bytes), int(length));
        m_done = m_written && w.stream.isFlushed();
    }
    return m_done;
}

qint64 FileFormatPieces::length(DcmFileFormat& file, const QString& syntaxUid)
{
    const E_TransferSyntax syntax = syntaxNamed(syntaxUid);
    // A deflated size is known only after compressing everything.
    if (DcmXfer(syntax).getStreamCompression() != ESC_none)
        return -1;
    DcmDataset& dataset = *file.getDataset();
    // Taken out so that the copy below doesn't duplicate the pixels, then put back; nobody else
    // may use the file meanwhile.
    DcmElement* pixels = dataset.remove(DCM_PixelData);
    // Counts the element's own header along with its value.
    const Uint32 pixelBytes = pixels != nullptr ? pixels->calcElementLength(syntax, encodingOf(syntax)) : 0;
    auto header = std::make_shared<DcmFileFormat>(file);
    if (pixels != nullptr)
        dataset.insert(pixels, true);
    // Only the header is written: a few kilobytes.
    FileFormatPieces written(header, syntaxUid);
    QByteArray bytes;
    while (!written.next(bytes, qint64(bufferBytes))) { }
    return written.failed() ? -1 : bytes.size() + qint64(pixelBytes);
}
