/*
 * Splits the text of a DCMTK string element into its values. One table drives both methods:
 * multiValued admits an element when its VR has a row, and of strips each value as that row says,
 * so a new row takes effect in both.
 */
#include "dicom/web/StringElementValues.h"

#include <dcmtk/dcmdata/dcbytstr.h>

#include <algorithm>
#include <iterator>

namespace {

// How getOFString strips one value of a VR: leading and trailing padding, or trailing only.
struct Stripping {
    DcmEVR vr;
    OFBool leading;
    OFBool trailing;
    char padding;
};

// Each row must agree with what getOFString does for its VR, or the values differ from the
// toolkit's. UI is padded with NUL, the others with spaces; AS is not stripped at all.
const Stripping strippings[] = {
    {EVR_AE, DELETE_LEADING, DELETE_TRAILING, ' '},   {EVR_AS, !DELETE_LEADING, !DELETE_TRAILING, ' '},
    {EVR_CS, DELETE_LEADING, DELETE_TRAILING, ' '},   {EVR_DA, !DELETE_LEADING, DELETE_TRAILING, ' '},
    {EVR_DS, DELETE_LEADING, DELETE_TRAILING, ' '},   {EVR_DT, !DELETE_LEADING, DELETE_TRAILING, ' '},
    {EVR_IS, DELETE_LEADING, DELETE_TRAILING, ' '},   {EVR_LO, DELETE_LEADING, DELETE_TRAILING, ' '},
    {EVR_PN, !DELETE_LEADING, DELETE_TRAILING, ' '},  {EVR_SH, DELETE_LEADING, DELETE_TRAILING, ' '},
    {EVR_TM, !DELETE_LEADING, DELETE_TRAILING, ' '},  {EVR_UC, !DELETE_LEADING, DELETE_TRAILING, ' '},
    {EVR_UI, !DELETE_LEADING, DELETE_TRAILING, '\0'},
};

const Stripping* strippingOf(DcmEVR vr)
{
    const auto found = std::find_if(std::begin(strippings), std::end(strippings),
                                    [vr](const Stripping& stripping) { return stripping.vr == vr; });
    return found == std::end(strippings) ? nullptr : found;
}

}  // namespace

DcmByteString* StringElementValues::multiValued(DcmObject& object)
{
    return strippingOf(object.ident()) ? dynamic_cast<DcmByteString*>(&object) : nullptr;
}

std::vector<OFString> StringElementValues::of(DcmByteString& element)
{
    std::vector<OFString> values;
    const Stripping* stripping = strippingOf(element.ident());
    char* text = nullptr;
    Uint32 length = 0;
    if (!stripping || element.getString(text, length).bad() || !text || length == 0)
        return values;
    const char* const end = text + length;
    // A backslash at the end yields a last empty value: for "A\" the first round gives "A", the
    // increment steps over the backslash to the end, and the second round gives "" and returns.
    for (const char* start = text;; ++start) {
        const char* const stop = std::find(start, end, '\\');
        values.emplace_back(start, size_t(stop - start));
        // The value is already cut out, so normalizeString is told not to look for further parts.
        normalizeString(values.back(), !MULTIPART, stripping->leading, stripping->trailing, stripping->padding);
        if (stop == end)
            return values;
        start = stop;
    }
}
