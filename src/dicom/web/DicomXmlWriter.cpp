/*
 * Writes a data set as Native DICOM Model XML in one pass over its elements. DicomXmlWriter::write
 * opens the root element and starts writeXmlContent, which hands the elements one by one to
 * writeXmlObject; that picks a writer here or the toolkit's, and a sequence goes back through
 * writeXmlContent for its items. The flags and the URL callback travel down unchanged in
 * XmlOptions. A bad status stops the walk and is returned at once, leaving the XML elements around
 * it unclosed.
 */
#include "dicom/web/DicomXmlWriter.h"

#include "dicom/web/FloatingElementValues.h"
#include "dicom/web/StringElementValues.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/ofstd/ofstd.h>

#include <iomanip>
#include <ostream>
#include <vector>

namespace {

constexpr size_t xmlPersonNameComponents = 5;
// In the order in which getNameComponentsFromString fills its outputs, so one index serves both
// the component and its element name.
const char* const xmlComponentNames[xmlPersonNameComponents]
    = {"FamilyName", "GivenName", "MiddleName", "NamePrefix", "NameSuffix"};
// Indexed by the component group number, 0 to 2, that getComponentGroup takes.
const char* const xmlComponentGroupNames[] = {"Alphabetic", "Ideographic", "Phonetic"};

// Holds the callback by reference, so it must not outlive the call to DicomXmlWriter::write that
// made it.
struct XmlOptions {
    size_t flags;
    const DicomXmlWriter::BulkDataUri& bulkDataUri;
};

OFCondition writeXmlContent(std::ostream& out, DcmItem& item, const XmlOptions& options);

void writeXmlMarkup(std::ostream& out, const OFString& text, size_t flags)
{
    const OFBool convertNonAscii = (flags & DCMTypes::XF_convertNonASCII) != 0;
    // Only a text with characters that need escaping goes through the conversion; the others are
    // written straight to the stream.
    if (OFStandard::checkForMarkupConversion(text, convertNonAscii))
        OFStandard::convertToMarkupStream(out, text, convertNonAscii);
    else
        out << text;
}

bool xmlKeywordWritten(const OFString& name)
{
    // The lengths 8 and 9 are those of the two prefixes. A shorter name is compared whole, as
    // substr stops at its end. The error name is what the toolkit answers for a tag its dictionary
    // doesn't know.
    return name != DcmTag_ERROR_TagName && name.substr(0, 8) != "RETIRED_" && name.substr(0, 9) != "ACR_NEMA_";
}

// The toolkit's start tag: "GGGGEEEE" ("GGGG00EE" for a private element), the VR, then the
// private creator of a private element or the keyword of a public one.
void writeXmlStartTag(std::ostream& out, DcmObject& object)
{
    // A copy, because getTagName looks the name up and keeps it in the tag, which the const
    // reference from getTag doesn't allow.
    DcmTag tag = object.getTag();
    const bool isPrivate = tag.isPrivate();
    // The high byte of a private element is the block its creator reserved in this data set, so it
    // is blanked and the creator named instead: (0029,1010) is written as "00290010".
    const Uint16 element = isPrivate ? Uint16(tag.getETag() & 0x00FF) : tag.getETag();
    out << "<DicomAttribute tag=\"" << std::hex << std::uppercase << std::setfill('0') << std::setw(4) << tag.getGTag()
        << std::setw(4) << element << std::dec << std::nouppercase << std::setfill(' ') << "\" vr=\""
        << DcmVR(tag.getVR()).getValidVRName() << '"';
    if (isPrivate) {
        // A reservation element holds the creator's name as its value and so gets no creator
        // attribute; a private element whose creator isn't known goes without one too.
        const char* creator = tag.isPrivateReservation() ? nullptr : tag.getPrivateCreator();
        if (creator)
            out << " privateCreator=\"" << creator << '"';
    } else if (const OFString name = tag.getTagName(); xmlKeywordWritten(name)) {
        OFString markup;
        out << " keyword=\"" << OFStandard::convertToMarkupString(name, markup) << '"';
    }
    out << ">\n";
}

void writeXmlEndTag(std::ostream& out)
{
    out << "</DicomAttribute>\n";
}

void writeXmlTexts(std::ostream& out, DcmByteString& element, size_t flags)
{
    // Returns before the start tag, so that a group length leaves no empty element behind.
    if (element.getTag().isGroupLength())
        return;
    writeXmlStartTag(out, element);
    if (!element.isEmpty()) {
        unsigned long number = 0;
        // Numbers start at 1, and an empty value takes one as well, so the numbers keep the
        // positions the values have in the element.
        for (const OFString& value : StringElementValues::of(element)) {
            out << "<Value number=\"" << ++number << "\">";
            writeXmlMarkup(out, value, flags);
            out << "</Value>\n";
        }
    }
    writeXmlEndTag(out);
}

void writeXmlComponentGroup(std::ostream& out, const char* name, const OFString (&components)[xmlPersonNameComponents],
                            size_t flags)
{
    out << '<' << name << ">\n";
    for (size_t index = 0; index < xmlPersonNameComponents; ++index) {
        // A component left empty has no element: the group "Doe^^M" gives FamilyName and
        // MiddleName only.
        if (components[index].empty())
            continue;
        out << '<' << xmlComponentNames[index] << '>';
        writeXmlMarkup(out, components[index], flags);
        out << "</" << xmlComponentNames[index] << ">\n";
    }
    out << "</" << name << ">\n";
}

void writeXmlPersonNames(std::ostream& out, DcmByteString& element, size_t flags)
{
    writeXmlStartTag(out, element);
    if (!element.isEmpty()) {
        // The toolkit keeps the components of the last group read: an empty group between two
        // others repeats the components before it.
        OFString components[xmlPersonNameComponents];
        unsigned long number = 0;
        for (const OFString& name : StringElementValues::of(element)) {
            out << "<PersonName number=\"" << ++number << "\">\n";
            for (unsigned int group = 0; group < 3; ++group) {
                OFString groupText;
                // A group that can't be read or split is left out alone; its status goes no
                // further, and the name's other groups are still written.
                OFCondition result = DcmPersonName::getComponentGroup(name, group, groupText);
                // The text is already a single group, hence the group number 0 in the last
                // argument. An empty one is not split, which leaves `components` as they were.
                if (result.good() && !groupText.empty())
                    result = DcmPersonName::getNameComponentsFromString(groupText, components[0], components[1],
                                                                        components[2], components[3], components[4], 0);
                if (result.good())
                    writeXmlComponentGroup(out, xmlComponentGroupNames[group], components, flags);
            }
            out << "</PersonName>\n";
        }
    }
    writeXmlEndTag(out);
}

OFCondition writeXmlFloatingValues(std::ostream& out, DcmElement& element)
{
    // The values are read before the start tag is written, so a failed read leaves nothing of this
    // element in the output.
    const FloatingElementValues::Read read = FloatingElementValues::values(element);
    if (read.status.bad())
        return read.status;
    writeXmlStartTag(out, element);
    unsigned long number = 0;
    // The text is written whether the value is finite or not, as XML content needs no quoting to
    // tell NaN from a number.
    for (const FloatingElementValues::Value& value : read.values)
        out << "<Value number=\"" << ++number << "\">" << value.text << "</Value>\n";
    writeXmlEndTag(out);
    return EC_Normal;
}

// The VRs of binary values, which may be named by URL.
bool xmlBinary(DcmEVR vr)
{
    return vr == EVR_OB || vr == EVR_OW || vr == EVR_OD || vr == EVR_OF || vr == EVR_OL || vr == EVR_OV || vr == EVR_UN;
}

// Binary values of words wider than a byte, whose order the toolkit turns big-endian.
bool xmlBinaryWords(DcmEVR vr)
{
    // OB and UN are missing on purpose: they are plain bytes with no word order to settle.
    return vr == EVR_OW || vr == EVR_OD || vr == EVR_OF || vr == EVR_OL || vr == EVR_OV;
}

bool writeXmlBulkDataUri(std::ostream& out, DcmElement& element, const DicomXmlWriter::BulkDataUri& bulkDataUri)
{
    OFString uri;
    // The callback is asked last, only for a binary element that has a value. The first test
    // guards against an empty std::function, which would throw when called.
    if (!bulkDataUri || element.isEmpty() || !xmlBinary(element.getTag().getEVR())
        || !bulkDataUri(element.getTag(), uri))
        return false;
    OFString markup;
    writeXmlStartTag(out, element);
    // Escaped because an ampersand in the URL's query would break the attribute.
    out << "<BulkData uri=\"" << OFStandard::convertToMarkupString(uri, markup) << "\"/>\n";
    writeXmlEndTag(out);
    return true;
}

OFCondition writeXmlInlineBinaryWords(std::ostream& out, DcmElement& element)
{
    const Uint32 length = element.getLength();
    std::vector<Uint8> bytes(length);
    if (length > 0) {
        // Asking for little-endian order gives the same bytes on any machine: the 16-bit word
        // 0x1234 is encoded as 34 12. The value is held in memory whole, so that a failed read is
        // known before the start tag is written.
        const OFCondition status = element.getPartialValue(bytes.data(), 0, length, nullptr, EBO_LittleEndian);
        if (status.bad())
            return status;
    }
    writeXmlStartTag(out, element);
    // An empty value gets no InlineBinary element at all, just the start and end tags.
    if (length > 0) {
        out << "<InlineBinary>";
        OFStandard::encodeBase64(out, bytes.data(), length);
        out << "</InlineBinary>\n";
    }
    writeXmlEndTag(out);
    return EC_Normal;
}

// The first writer that fits wins. The URL comes before the base64 form, so a value named by URL
// is not read here; words are encoded here only when the flags ask for base64, and otherwise the
// toolkit writes them.
OFCondition writeXmlElement(std::ostream& out, DcmElement& element, const XmlOptions& options)
{
    if (DcmElement* floating = FloatingElementValues::of(element))
        return writeXmlFloatingValues(out, *floating);
    if (writeXmlBulkDataUri(out, element, options.bulkDataUri))
        return EC_Normal;
    if ((options.flags & DCMTypes::XF_encodeBase64) && xmlBinaryWords(element.getTag().getEVR()))
        return writeXmlInlineBinaryWords(out, element);
    return element.writeXML(out, options.flags);
}

OFCondition writeXmlSequence(std::ostream& out, DcmSequenceOfItems& sequence, const XmlOptions& options)
{
    writeXmlStartTag(out, sequence);
    unsigned long number = 0;
    for (DcmObject* item = sequence.nextInContainer(nullptr); item; item = sequence.nextInContainer(item)) {
        out << "<Item number=\"" << ++number << "\">\n";
        // Items nest without a limit of their own here, so the call depth follows the depth of the
        // data set's sequences.
        const OFCondition status = writeXmlContent(out, static_cast<DcmItem&>(*item), options);
        if (status.bad())
            return status;
        out << "</Item>\n";
    }
    writeXmlEndTag(out);
    return EC_Normal;
}

OFCondition writeXmlObject(std::ostream& out, DcmObject& object, const XmlOptions& options)
{
    if (object.ident() == EVR_SQ)
        return writeXmlSequence(out, static_cast<DcmSequenceOfItems&>(object), options);
    DcmByteString* texts = StringElementValues::multiValued(object);
    if (!texts) {
        // writeXmlElement needs the value access of DcmElement; an object that isn't one writes
        // itself.
        DcmElement* element = dynamic_cast<DcmElement*>(&object);
        return element ? writeXmlElement(out, *element, options) : object.writeXML(out, options.flags);
    }
    if (texts->ident() == EVR_PN)
        writeXmlPersonNames(out, *texts, options.flags);
    else
        writeXmlTexts(out, *texts, options.flags);
    return EC_Normal;
}

OFCondition writeXmlContent(std::ostream& out, DcmItem& item, const XmlOptions& options)
{
    OFCondition status = EC_Normal;
    for (DcmObject* object = item.nextInContainer(nullptr); object && status.good();
         object = item.nextInContainer(object))
        status = writeXmlObject(out, *object, options);
    return status;
}

}  // namespace

OFCondition DicomXmlWriter::write(std::ostream& out, DcmDataset& dataset, size_t flags, const BulkDataUri& bulkDataUri)
{
    // The toolkit writes some of the elements, and without this flag those would come out in its
    // other XML format amid the native ones.
    flags |= DCMTypes::XF_useNativeModel;
    // Tells XML readers to keep spaces in the values, which can be part of a DICOM text.
    out << "<NativeDicomModel xml:space=\"preserve\"";
    if (flags & DCMTypes::XF_useXMLNamespace)
        out << " xmlns=\"" << NATIVE_DICOM_MODEL_XML_NAMESPACE_URI << '"';
    out << ">\n";
    // The namespace stands on the root and covers what is inside it, so its flag is taken off for
    // the content. The temporary options live until the whole walk has returned.
    const OFCondition status
        = writeXmlContent(out, dataset, XmlOptions{flags & ~DCMTypes::XF_useXMLNamespace, bulkDataUri});
    // The root is closed only after success, so a text cut short by an error is not well-formed
    // XML.
    if (status.good())
        out << "</NativeDicomModel>\n";
    return status;
}
