/*
 * Computes the byte counts behind a compression ratio and corrects the attributes that an encoder
 * wrote from one frame's ratio. rewrite() finds the frame's ratio in the description, puts the
 * whole object's in its place, appends the stored description, and then extends or restores the
 * lossy ratio and method. It relies on the encoder having written into a header cleared by
 * remove(), and on text() formatting a ratio just as the encoder did, since the search compares
 * characters.
 */
#include "dicom/codec/CompressionRatioAttributes.h"

#include "dicom/codec/FrameAnnouncement.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/ofstd/ofstd.h>

#include <algorithm>
#include <memory>

namespace {

// The length DICOM allows a Derivation Description; the encoders cut a longer one as they do.
constexpr std::size_t maxDescriptionLength = 1024;

// Several values come back joined by backslashes; an absent element gives an empty text.
OFString stringOf(DcmItem& item, const DcmTagKey& tag)
{
    OFString text;
    item.findAndGetOFStringArray(tag, text);
    return text;
}

// Where the encoder wrote the ratio into its description: a word of its own (after a space, before
// a space or the end), the last such; the other numbers it writes are followed by a comma or
// follow an equals sign.
std::size_t ratioAt(const OFString& description, const OFString& ratio)
{
    // Looking for "2.5" in "a=2.5 2.5, x 2.5" gives 13: the first match follows an equals sign,
    // the second precedes a comma, and the third ends the text. The "2.5" inside "12.5" fails too,
    // as no space precedes it. Without a match the result is OFString_npos.
    std::size_t found = OFString_npos;
    for (std::size_t at = description.find(ratio); at != OFString_npos; at = description.find(ratio, at + 1)) {
        const std::size_t end = at + ratio.size();
        if (at > 0 && description[at - 1] == ' ' && (end == description.size() || description[end] == ' '))
            found = at;
    }
    return found;
}

// The element as the stored object holds it, or none.
void restore(DcmItem& object, DcmItem& stored, const DcmTagKey& tag)
{
    // Deleted first, so that an element the stored object lacks ends up absent here as well.
    object.findAndDeleteElement(tag);
    DcmElement* element = nullptr;
    if (stored.findAndGetElement(tag, element).bad())
        return;
    // The stored object keeps its element, and a copy goes into the other one. insert takes
    // ownership only on success, so the pointer is released just then and otherwise frees the
    // copy.
    std::unique_ptr<DcmElement> clone(dynamic_cast<DcmElement*>(element->clone()));
    if (clone && object.insert(clone.get(), true).good())
        clone.release();
}

bool rewriteDescription(DcmItem& object, DcmItem& stored, const OFString& frame, const OFString& whole)
{
    // The ratio is searched before the stored description is appended; afterwards a ratio in the
    // older text could be the last match and be replaced instead.
    OFString description = stringOf(object, DCM_DerivationDescription);
    const std::size_t at = ratioAt(description, frame);
    if (at == OFString_npos)
        return false;
    description.replace(at, frame.size(), whole);
    description = CompressionRatioAttributes::described(description, stringOf(stored, DCM_DerivationDescription));
    return object.putAndInsertString(DCM_DerivationDescription, description.c_str()).good();
}

}  // namespace

bool CompressionRatioAttributes::writtenBy(E_TransferSyntax target)
{
    return target == EXS_JPEGProcess1 || target == EXS_JPEGProcess14SV1 || target == EXS_JPEGLSLossy
        || target == EXS_JPEG2000;
}

void CompressionRatioAttributes::remove(DcmItem& header)
{
    // Deleting an absent element merely returns an error status, which is ignored here.
    header.findAndDeleteElement(DCM_DerivationDescription);
    header.findAndDeleteElement(DCM_LossyImageCompressionRatio);
    header.findAndDeleteElement(DCM_LossyImageCompressionMethod);
}

double CompressionRatioAttributes::frameBytes(E_TransferSyntax target, DcmItem& header)
{
    const FrameAnnouncement::Shape shape = FrameAnnouncement::shape(header);
    // Starting with a double keeps the product from overflowing an integer type on large images.
    const double pixels = double(shape.rows) * shape.columns * shape.samples;
    // For 512 x 512 pixels of one sample, with 16 bits allocated and 12 stored, JPEG lossless
    // counts 524288 bytes and the other syntaxes 393216. If Bits Stored is missing, the latter
    // count is 0.
    if (target == EXS_JPEGProcess14SV1)
        return pixels * (shape.bitsAllocated / 8);
    Uint16 bitsStored = 0;
    header.findAndGetUint16(DCM_BitsStored, bitsStored);
    return pixels * bitsStored / 8.0;
}

quint64 CompressionRatioAttributes::codestreamBytes(E_TransferSyntax target, const std::vector<QByteArray>& fragments)
{
    // A frame may span several fragments, but padding can only follow the last: a 1001-byte
    // codestream stored as 1002 bytes counts as 1001.
    quint64 bytes = 0;
    for (const QByteArray& fragment : fragments)
        bytes += quint64(fragment.size());
    // Every codestream here ends with its end marker: a zero after it pads an odd one.
    if (target != EXS_JPEGLSLossy && !fragments.empty() && fragments.back().endsWith(QByteArrayLiteral("\xFF\xD9\x00")))
        --bytes;
    return bytes;
}

bool CompressionRatioAttributes::rewrite(DcmItem& object, DcmItem& stored, double frameRatio, double ratio)
{
    // The description goes first: if the frame's ratio is not found in it, the object is left
    // unchanged.
    const OFString whole = text(ratio);
    if (!rewriteDescription(object, stored, text(frameRatio), whole))
        return false;
    // No ratio means the encoding itself was lossless, so the record of earlier lossy steps is
    // carried over from the stored object.
    if (!object.tagExists(DCM_LossyImageCompressionRatio)) {
        restore(object, stored, DCM_LossyImageCompressionRatio);
        restore(object, stored, DCM_LossyImageCompressionMethod);
        return true;
    }
    return putLossyRatio(object, stringOf(stored, DCM_LossyImageCompressionRatio),
                         stringOf(stored, DCM_LossyImageCompressionMethod), whole,
                         stringOf(object, DCM_LossyImageCompressionMethod));
}

OFString CompressionRatioAttributes::text(double ratio)
{
    char text[64];
    // With no format flag ftoa follows printf's G style: 10.123456 becomes "10.123" and 2.5 stays
    // "2.5".
    OFStandard::ftoa(text, sizeof text, ratio, OFStandard::ftoa_uppercase, 0, 5);
    return text;
}

OFString CompressionRatioAttributes::described(const OFString& description, const OFString& previous)
{
    if (previous.empty())
        return description;
    const OFString both = description + " [" + previous + "]";
    // A text of exactly 1024 characters stays whole; a longer one keeps its first 1020 and ends in
    // "...]".
    return both.length() > maxDescriptionLength ? both.substr(0, maxDescriptionLength - 4) + "...]" : both;
}

bool CompressionRatioAttributes::putLossyRatio(DcmItem& item, const OFString& previousRatios,
                                               const OFString& previousMethods, const OFString& ratio,
                                               const OFString& method)
{
    // Ratios and methods correspond by position, so missing methods are filled with empty values.
    // With ratios "3\4", one method A, and new ratio 5 with method B, the results are "3\4\5" and
    // "A\\B".
    const OFString ratios = previousRatios.empty() ? ratio : previousRatios + "\\" + ratio;
    OFString methods = previousMethods.empty() ? OFString() : previousMethods + "\\";
    while (std::count(methods.begin(), methods.end(), '\\') < std::count(ratios.begin(), ratios.end(), '\\'))
        methods += "\\";
    methods += method;
    return item.putAndInsertOFStringArray(DCM_LossyImageCompressionRatio, ratios).good()
        && item.putAndInsertOFStringArray(DCM_LossyImageCompressionMethod, methods).good();
}
