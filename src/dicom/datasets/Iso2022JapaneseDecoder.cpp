/*
 * Decodes Japanese DICOM text with ISO 2022 escapes by rewriting it as EUC-JP and leaving the rest
 * to Qt's codec. decodeIso2022Japanese() first checks that the character sets are ones handled
 * here, then toEucJp() follows the escapes byte by byte, and the codec turns the result into a
 * QString. Whatever does not fit at any of these steps gives no value instead of a partly decoded
 * text.
 */
#include "dicom/datasets/Iso2022JapaneseDecoder.h"

#include <QTextCodec>

#include <cstring>

namespace {

// The set that seven-bit bytes currently belong to; it changes only at an escape.
enum class G0 { Ascii, Jis0208, Jis0212 };

constexpr char iso2022JapaneseDecoderEscape = '\x1b';
constexpr char eucSingleShift2 = '\x8e';  // half-width katakana follows
constexpr char eucSingleShift3 = '\x8f';  // a JIS X 0212 pair follows

bool isJapaneseCharacterSet(const QStringList& values)
{
    // One value outside this list rejects the whole set. The list must also name a kanji set: IR 6
    // with IR 13 alone gives false.
    static const QStringList japaneseValues{QString(), QStringLiteral("ISO 2022 IR 6"),
                                            QStringLiteral("ISO 2022 IR 13"), QStringLiteral("ISO 2022 IR 87"),
                                            QStringLiteral("ISO 2022 IR 159")};
    bool hasKanji = false;
    for (const QString& value : values) {
        const QString trimmed = value.trimmed();
        if (!japaneseValues.contains(trimmed))
            return false;
        // The suffixes suffice because only listed values get this far.
        hasKanji |= trimmed.endsWith(QLatin1String("87")) || trimmed.endsWith(QLatin1String("159"));
    }
    return hasKanji;
}

// Reads the designation after ESC; false for one the Japanese sets do not use.
bool designate(const char* bytes, int remaining, G0& g0, int& consumed)
{
    struct Designation {
        const char* bytes;
        G0 set;
    };
    // "(J" is handled as ASCII, so its bytes are copied unchanged.
    static const Designation designations[]
        = {{"(B", G0::Ascii}, {"(J", G0::Ascii}, {"$B", G0::Jis0208}, {"$(D", G0::Jis0212}};
    for (const Designation& designation : designations) {
        const int length = int(std::strlen(designation.bytes));
        // The length test comes first and keeps memcmp inside the value when it ends in the middle
        // of an escape.
        if (remaining >= length && std::memcmp(bytes, designation.bytes, size_t(length)) == 0) {
            g0 = designation.set;
            consumed = length;
            return true;
        }
    }
    // Half-width katakana into G1: their bytes carry the high bit and are told apart by it.
    consumed = 2;
    // `g0` is left alone, so seven-bit bytes after this escape keep their earlier meaning.
    return remaining >= 2 && std::memcmp(bytes, ")I", 2) == 0;
}

bool isJisByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x21 && b <= 0x7e;
}

bool isHalfWidthKatakana(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0xa1 && b <= 0xdf;
}

std::optional<QByteArray> toEucJp(const QByteArray& value)
{
    QByteArray euc;
    // Half as much again covers JIS X 0212 pairs, which grow from two bytes to three; other growth
    // only reallocates.
    euc.reserve(value.size() + value.size() / 2);
    G0 g0 = G0::Ascii;
    int position = 0;
    while (position < value.size()) {
        const char byte = value.at(position);
        if (byte == iso2022JapaneseDecoderEscape) {
            int consumed = 0;
            // The designation starts one byte after ESC. An ESC at the very end leaves 0 bytes
            // remaining and fails.
            if (!designate(value.constData() + position + 1, value.size() - position - 1, g0, consumed))
                return std::nullopt;
            position += 1 + consumed;
        } else if (static_cast<unsigned char>(byte) & 0x80) {
            if (!isHalfWidthKatakana(byte))
                return std::nullopt;
            euc += eucSingleShift2;
            euc += byte;
            ++position;
        } else if (g0 != G0::Ascii && isJisByte(byte)) {
            // Kanji take two bytes, so a lone or unsuited second byte fails the whole value.
            if (position + 1 >= value.size() || !isJisByte(value.at(position + 1)))
                return std::nullopt;
            if (g0 == G0::Jis0212)
                euc += eucSingleShift3;
            // EUC-JP is the JIS pair with both high bits set: 0x30 0x21 becomes 0xb0 0xa1. A JIS X
            // 0212 pair has the single shift in front.
            euc += char(byte | 0x80);
            euc += char(value.at(position + 1) | 0x80);
            position += 2;
        } else {
            // Takes ASCII, and also spaces and control bytes while a kanji set is active; `g0` is
            // not reset by them.
            euc += byte;
            ++position;
        }
    }
    return euc;
}

}  // namespace

std::optional<QString> decodeIso2022Japanese(const QByteArray& value, const QStringList& characterSetValues)
{
    if (!isJapaneseCharacterSet(characterSetValues))
        return std::nullopt;
    const std::optional<QByteArray> euc = toEucJp(value);
    QTextCodec* codec = QTextCodec::codecForName("EUC-JP");
    if (!euc || !codec)
        return std::nullopt;
    // The state counts what the codec could not convert; without it such bytes would silently
    // become replacement characters.
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(euc->constData(), euc->size(), &state);
    if (state.invalidChars > 0)
        return std::nullopt;
    return text;
}
