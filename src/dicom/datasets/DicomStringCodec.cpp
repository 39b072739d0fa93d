#include "dicom/datasets/DicomStringCodec.h"

#include "dicom/datasets/Iso2022JapaneseDecoder.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcspchrs.h"

#include <QStringList>

#include <cstring>

namespace {

constexpr const char* dicomStringCodecUtf8CharacterSet = "ISO_IR 192";
constexpr char dicomStringCodecEscape = '\x1b';

// One ISO 2022 designation that DICOM allows: the bytes after ESC, the width of a character of the
// designated set (0: one byte while the high bit is clear, else two) and whether delimiters end a
// piece while the set is active.
struct EscapeSequence {
    const char* bytes;
    int length;
    int width;
    bool delimitersCount;
};

const EscapeSequence iso2022EscapeSequences[] = {
    {"(B", 2, 1, true},  {"-A", 2, 1, true},  {"-B", 2, 1, true}, {"-C", 2, 1, true},  {"-D", 2, 1, true},
    {"-F", 2, 1, true},  {"-G", 2, 1, true},  {"-H", 2, 1, true}, {"-M", 2, 1, true},  {"-L", 2, 1, true},
    {"-T", 2, 1, true},  {"(J", 2, 1, true},  {")I", 2, 1, true}, {"$B", 2, 2, false}, {"$(D", 3, 2, false},
    {"$)A", 3, 2, true}, {"$)C", 3, 0, true},
};

const EscapeSequence* escapeSequenceAt(const char* bytes, int remaining)
{
    for (const EscapeSequence& sequence : iso2022EscapeSequences) {
        if (remaining >= sequence.length && std::memcmp(bytes, sequence.bytes, size_t(sequence.length)) == 0)
            return &sequence;
    }
    return nullptr;
}

int characterWidth(const EscapeSequence& active, char byte)
{
    if (active.width != 0)
        return active.width;
    return (static_cast<unsigned char>(byte) & 0x80) ? 2 : 1;
}

bool convert(DcmSpecificCharacterSet& converter, const char* bytes, int length, const OFString& delimiters,
             QString& text)
{
    OFString converted;
    if (converter.convertString(bytes, size_t(length), converted, delimiters).bad())
        return false;
    text = QString::fromUtf8(converted.c_str(), int(converted.length()));
    return true;
}

// One value of the character set used both as the initial set and as its own code extension.
QString decodeWithCharacterSet(const char* bytes, int length, const QString& value)
{
    DcmSpecificCharacterSet converter;
    const QByteArray twoValued = (value + QLatin1Char('\\') + value).toLatin1();
    QString text;
    if (converter.selectCharacterSet(twoValued.constData(), dicomStringCodecUtf8CharacterSet).bad()
        || !convert(converter, bytes, length, OFString(), text))
        return QString();
    return text;
}

// A piece of a person name in component group `group`: the whole character set first, then each
// code extension alone, the group's own (alphabetic 0, ideographic 1, phonetic 2) before the rest.
QString decodeSegment(DcmSpecificCharacterSet& converter, const QStringList& values, int group, const char* bytes,
                      int length)
{
    QString text;
    if (convert(converter, bytes, length, OFString(), text))
        return text;
    const int count = values.size();
    for (int i = 1; i < count; ++i) {
        int index = i;
        if (i == 1 && group > 0 && group < count)
            index = group;
        else if (i == group)
            index = 1;
        text = decodeWithCharacterSet(bytes, length, values.at(index));
        if (!text.isEmpty())
            return text;
    }
    return QString::fromLocal8Bit(bytes, length);
}

// Splits a person name at escape sequences and delimiters and converts each piece on its own; the
// delimiters stay in the result.
QString decodePiecewise(DcmSpecificCharacterSet& converter, const QStringList& values, const char* value,
                        const char* delimiters)
{
    const int length = int(std::strlen(value));
    const EscapeSequence* active = &iso2022EscapeSequences[0];
    int group = 0;
    int start = 0;
    int position = 0;
    QString result;
    const auto endPiece = [&](int end) {
        if (end > start)
            result += decodeSegment(converter, values, group, value + start, end - start);
    };
    while (position < length) {
        const char byte = value[position];
        if (byte == dicomStringCodecEscape) {
            active = escapeSequenceAt(value + position + 1, length - position - 1);
            if (!active) {
                position = length;
                break;
            }
            position += 1 + active->length;
        } else if (active->delimitersCount && std::strchr(delimiters, byte)) {
            endPiece(position);
            result += QLatin1Char(byte);
            if (byte == '=')
                ++group;
            start = ++position;
        } else {
            position += characterWidth(*active, byte);
        }
    }
    endPiece(qMin(position, length));
    return result;
}

QString decodeWithoutConverter(const char* value, const QString& characterSet)
{
    const std::optional<QString> japanese
        = decodeIso2022Japanese(QByteArray(value), characterSet.split(QLatin1Char('\\')));
    return japanese ? *japanese : QString::fromLocal8Bit(value);
}

}  // namespace

QString decodeDicomString(const char* value, const QString& characterSet, const char* delimiters)
{
    if (!value)
        return QString();
    if (characterSet.isEmpty())
        return QString::fromLocal8Bit(value);
    DcmSpecificCharacterSet converter;
    if (converter.selectCharacterSet(characterSet.toLatin1().constData(), dicomStringCodecUtf8CharacterSet).bad())
        return decodeWithoutConverter(value, characterSet);
    const OFString delimiterSet(delimiters ? delimiters : "");
    QString text;
    if (convert(converter, value, int(std::strlen(value)), delimiterSet, text))
        return text;
    const QStringList values = characterSet.split(QLatin1Char('\\'));
    if (delimiterSet.empty() || values.size() < 2)
        return QString::fromLocal8Bit(value);
    return decodePiecewise(converter, values, value, delimiters);
}

QByteArray encodeDicomString(const QString& text, const QString& characterSet)
{
    if (characterSet.isEmpty())
        return text.toLocal8Bit();
    // Answers in UTF-8 need no converter: opening one costs more than all the rest of a value.
    if (characterSet == QLatin1String(dicomStringCodecUtf8CharacterSet))
        return text.toUtf8();
    DcmSpecificCharacterSet converter;
    if (converter.selectCharacterSet(dicomStringCodecUtf8CharacterSet, characterSet.toLatin1().constData()).bad())
        return text.toLatin1();
    const QByteArray utf8 = text.toUtf8();
    OFString converted;
    if (converter.convertString(utf8.constData(), size_t(utf8.size()), converted, OFString()).bad())
        return text.toLatin1();
    return QByteArray(converted.c_str());
}
