/*
 * Writes a data set as JSON by walking its elements and choosing, element by element, between the
 * writers here and the toolkit's own. The item form of write loops over the elements and passes
 * them to writeJsonObject, which picks the writer; a sequence calls write again for its items, so
 * the two recurse down to the innermost item. They share the format object, whose indentation the
 * opener raises and the closer lowers, so the two must stay paired around a value. A bad status
 * ends the loops and reaches the caller, with the text written so far left in the stream.
 */
#include "dicom/web/DicomJsonWriter.h"

#include "dicom/web/DicomJsonNumbers.h"
#include "dicom/web/FloatingElementValues.h"
#include "dicom/web/PersonNameJson.h"
#include "dicom/web/StringElementValues.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcjson.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <iomanip>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

OFCondition writeJsonObject(std::ostream& out, DcmObject& object, DcmJsonFormat& format);

// The toolkit's element opener: the tag as "GGGGEEEE" and the VR, two levels deeper.
void writeJsonOpener(std::ostream& out, DcmObject& object, DcmJsonFormat& format)
{
    const DcmTag& tag = object.getTag();
    // The stream goes back to decimal, lower case and space fill after the tag: those settings
    // stick, and later numbers on the same stream would come out in hex.
    out << ++format.indent() << '"' << std::hex << std::uppercase << std::setfill('0') << std::setw(4) << tag.getGTag()
        << std::setw(4) << tag.getETag() << std::dec << std::nouppercase << std::setfill(' ') << "\":" << format.space()
        << '{';
    // getValidVRName replaces the VRs the toolkit uses only internally with standard ones, so that
    // no internal name gets into the output.
    out << format.newline() << ++format.indent() << "\"vr\":" << format.space() << '"'
        << DcmVR(tag.getVR()).getValidVRName() << '"';
}

void writeJsonCloser(std::ostream& out, DcmJsonFormat& format)
{
    // Undoes the opener's two steps: from level 1 the opener writes the tag at 2 and the VR at 3,
    // the brace here goes back to 2, and the last step leaves 1 for the next element.
    out << format.newline() << --format.indent() << '}';
    --format.indent();
}

// UC, DS and IS offer their value as bulk data first; the other texts never do.
bool jsonOffersBulkData(DcmEVR vr)
{
    return vr == EVR_UC || vr == EVR_DS || vr == EVR_IS;
}

// DS and IS values are JSON numbers when they are valid numbers, strings otherwise. The toolkit
// would write "5." and "1.e0" as they are, which no JSON reader takes.
void printJsonValue(std::ostream& out, DcmEVR vr, const OFString& value)
{
    const std::optional<std::string> number = vr == EVR_DS || vr == EVR_IS
        ? DicomJsonNumbers::jsonNumber(std::string_view(value.c_str(), value.length()), vr)
        : std::nullopt;
    if (number)
        out << *number;
    else
        DcmJsonFormat::printValueString(out, value);
}

// The URI the format names the element's value by, when it names one.
bool writeJsonBulkDataUri(std::ostream& out, DcmObject& element, DcmJsonFormat& format)
{
    OFString uri;
    // Nothing is written before the format agrees, so after false the caller can still write the
    // values themselves.
    if (!format.asBulkDataURI(element.getTag(), uri))
        return false;
    format.printBulkDataURIPrefix(out);
    DcmJsonFormat::printString(out, uri);
    return true;
}

// Writes the array around the values and the separators between them, so `print` writes one bare
// value: three values get two separators. The prefix and suffix are written even for no values,
// which is why callers test for an empty element first.
template <typename Values, typename Print>
void writeJsonValues(std::ostream& out, Values& values, DcmJsonFormat& format, Print print)
{
    format.printValuePrefix(out);
    for (size_t index = 0; index < values.size(); ++index) {
        if (index > 0)
            format.printNextArrayElementPrefix(out);
        print(values[index]);
    }
    format.printValueSuffix(out);
}

void writeJsonTexts(std::ostream& out, DcmByteString& element, DcmJsonFormat& format)
{
    writeJsonOpener(out, element, format);
    const DcmEVR vr = element.ident();
    // The order of the tests matters, as writeJsonBulkDataUri writes when it succeeds. An empty
    // element gets neither a URI nor a value, only its VR, and a VR that offers no bulk data never
    // reaches the format's question.
    if (!element.isEmpty() && !(jsonOffersBulkData(vr) && writeJsonBulkDataUri(out, element, format))) {
        std::vector<OFString> values = StringElementValues::of(element);
        writeJsonValues(out, values, format, [&](const OFString& value) { printJsonValue(out, vr, value); });
    }
    writeJsonCloser(out, format);
}

// A finite value as a JSON number: -0 with a fraction, as JSON readers read "-0" as the integer 0
// and lose its sign.
void printJsonFloatingNumber(std::ostream& out, const std::string& text)
{
    out << text;
    if (text == "-0")
        out << ".0";
}

// Finite values as numbers, NaN and the infinities as strings: a JSON number can't hold them.
OFCondition writeJsonFloatingValues(std::ostream& out, DcmElement& element, DcmJsonFormat& format)
{
    writeJsonOpener(out, element, format);
    if (!element.isEmpty() && !writeJsonBulkDataUri(out, element, format)) {
        const FloatingElementValues::Read read = FloatingElementValues::values(element);
        if (read.status.bad())
            return read.status;
        // The text of a finite value goes out unquoted as it was read, with no second conversion
        // through a double that could change its digits.
        writeJsonValues(out, read.values, format, [&](const FloatingElementValues::Value& value) {
            if (value.finite)
                printJsonFloatingNumber(out, value.text);
            else
                DcmJsonFormat::printString(out, value.text.c_str());
        });
    }
    writeJsonCloser(out, format);
    return EC_Normal;
}

// As the toolkit does, over the element's text in its DICOM form (with an odd length's padding).
OFCondition writeJsonPersonNames(std::ostream& out, DcmByteString& element, DcmJsonFormat& format)
{
    char* text = nullptr;
    // The text is fetched before the opener, so a failed read leaves nothing of this element in
    // the output.
    const OFCondition status = element.getString(text);
    if (status.bad())
        return status;
    const Uint32 length = element.getLength();
    writeJsonOpener(out, element, format);
    // The names are passed as a range from the text to its end by the element's length, not by a
    // terminator.
    PersonNameJson::writeValues(out, text, text + length, format);
    writeJsonCloser(out, format);
    return EC_Normal;
}

OFCondition writeJsonSequence(std::ostream& out, DcmSequenceOfItems& sequence, DcmJsonFormat& format)
{
    writeJsonOpener(out, sequence, format);
    OFCondition status = EC_Normal;
    DcmObject* item = sequence.nextInContainer(nullptr);
    // A sequence without items gets no value array, just its VR.
    if (item) {
        format.printValuePrefix(out);
        // Items are written in braces but without a newline, since the format's prefixes and
        // suffix do the spacing between them.
        status = DicomJsonWriter::write(out, static_cast<DcmItem&>(*item), format, true, false);
        while (status.good() && (item = sequence.nextInContainer(item))) {
            format.printNextArrayElementPrefix(out);
            status = DicomJsonWriter::write(out, static_cast<DcmItem&>(*item), format, true, false);
        }
        // The array and the element are closed after a failed item too, which keeps the format's
        // indentation balanced; the status still tells the caller.
        format.printValueSuffix(out);
    }
    writeJsonCloser(out, format);
    return status;
}

// Picks the writer by the first test that fits: sequences, then floating values, then multi-valued
// texts, and the toolkit for whatever is left. The cast of a sequence rests on its ident being
// EVR_SQ, so that test must stay with the cast.
OFCondition writeJsonObject(std::ostream& out, DcmObject& object, DcmJsonFormat& format)
{
    if (object.ident() == EVR_SQ)
        return writeJsonSequence(out, static_cast<DcmSequenceOfItems&>(object), format);
    if (DcmElement* floating = FloatingElementValues::of(object))
        return writeJsonFloatingValues(out, *floating, format);
    DcmByteString* texts = StringElementValues::multiValued(object);
    if (!texts)
        return object.writeJson(out, format);
    // Person names are split off from the other texts because DICOM JSON writes them as objects of
    // component groups, not as plain strings.
    if (texts->ident() == EVR_PN)
        return writeJsonPersonNames(out, *texts, format);
    writeJsonTexts(out, *texts, format);
    return EC_Normal;
}

}  // namespace

OFCondition DicomJsonWriter::write(std::ostream& out, DcmItem& item, DcmJsonFormat& format, bool braces, bool newline)
{
    // Counts the elements written, not those visited, so a skipped one leaves no stray comma:
    // (0008,0000), (0008,0005) and (0010,0010) give a single comma, between the last two.
    size_t printed = 0;
    OFCondition status = EC_Normal;
    for (DcmObject* object = item.nextInContainer(nullptr); object && status.good();
         object = item.nextInContainer(object)) {
        if (object->getTag().getElement() == 0)
            continue;
        // The brace waits for the first element written, so an item that is empty or holds only
        // group lengths comes out as "{}" below.
        if (printed == 0 && braces)
            out << '{' << format.newline();
        if (printed > 0)
            out << ',' << format.newline();
        status = writeJsonObject(out, *object, format);
        ++printed;
    }
    // Without braces the surrounding object belongs to the caller, and `newline` is not looked at.
    if (!braces)
        return status;
    if (printed > 0)
        out << format.newline() << format.indent() << '}';
    else
        out << "{}";
    if (newline)
        out << format.newline();
    return status;
}

OFCondition DicomJsonWriter::write(std::ostream& out, DcmFileFormat& file, DcmJsonFormat& format)
{
    DcmDataset* dataset = file.getDataset();
    if (!format.printMetaheaderInformation) {
        if (dataset)
            return write(out, *dataset, format, true, true);
        // A file without a data set still gives a complete JSON text, an empty object.
        out << format.indent() << "{}" << format.newline();
        return EC_Normal;
    }
    DcmMetaInfo* meta = file.getMetaInfo();
    out << format.indent() << '{' << format.newline();
    OFCondition status = EC_Normal;
    // Neither part writes braces of its own, so the meta information and the data set become
    // members of the one object opened above.
    if (meta)
        status = write(out, *meta, format, false, false);
    if (dataset && status.good()) {
        if (meta && meta->card() > 0 && dataset->card() > 0)
            out << ',' << format.newline();
        status = write(out, *dataset, format, false, false);
    }
    out << format.newline() << format.indent() << '}' << format.newline();
    return status;
}
