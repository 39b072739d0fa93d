#include "dicom/web/DicomJsonNumbers.h"

#include "dicom/web/DecimalNumber.h"

#include "dcmtk/dcmdata/dcvrds.h"
#include "dcmtk/dcmdata/dcvris.h"
#include "dcmtk/dcmdata/dcvrsv.h"
#include "dcmtk/dcmdata/dcvruv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace {

using Fit = DicomJsonNumbers::Fit;

// The longest IS and DS values.
constexpr std::size_t maxIntegerStringLength = 12;
constexpr std::size_t maxDecimalStringLength = 16;

std::optional<DecimalNumber> numberIn(const QByteArray& text)
{
    return DecimalNumber::parse(std::string_view(text.constData(), std::size_t(text.size())));
}

// A JSON number, or a string holding one.
std::optional<DecimalNumber> numberOf(const ExactJsonValue& value)
{
    if (value.isNumber())
        return numberIn(value.numberText());
    if (value.isString())
        return numberIn(value.string().toUtf8());
    return std::nullopt;
}

template <typename T>
Fit integerAs(const std::optional<DecimalNumber>& number, T& read)
{
    if (!number)
        return Fit::NoNumber;
    if (!number->isInteger())
        return Fit::NoInteger;
    const std::optional<DecimalNumber::Integer> integer = number->integer();
    if (!integer)
        return Fit::OutOfRange;
    if (!integer->negative) {
        if (integer->magnitude > quint64(std::numeric_limits<T>::max()))
            return Fit::OutOfRange;
        read = T(integer->magnitude);
        return Fit::Fits;
    }
    if constexpr (std::is_unsigned_v<T>) {
        return Fit::OutOfRange;
    } else {
        // |min| is max + 1; counted from -1 so that the smallest 64-bit value never overflows.
        if (integer->magnitude - 1 > quint64(std::numeric_limits<T>::max()))
            return Fit::OutOfRange;
        read = T(-qint64(integer->magnitude - 1) - 1);
        return Fit::Fits;
    }
}

template <typename T>
Fit integerValue(const ExactJsonValue& value, T& read)
{
    return integerAs(numberOf(value), read);
}

// The texts DICOM JSON writers give the values a JSON number can't carry.
template <typename T>
std::optional<T> unboundedValue(const QString& text)
{
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<T>::quiet_NaN();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<T>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<T>::infinity();
    return std::nullopt;
}

template <typename T>
Fit floatingValue(const ExactJsonValue& value, T& read)
{
    if (const std::optional<T> unbounded = unboundedValue<T>(value.string())) {
        read = *unbounded;
        return Fit::Fits;
    }
    const std::optional<DecimalNumber> number = numberOf(value);
    if (!number)
        return Fit::NoNumber;
    std::optional<T> nearest;
    if constexpr (std::is_same_v<T, float>)
        nearest = number->toFloat();
    else
        nearest = number->toDouble();
    if (!nearest)
        return Fit::OutOfRange;
    read = *nearest;
    return Fit::Fits;
}

// Every value read as T, then put into the element all at once.
template <typename T, typename Put>
Fit putAll(const std::vector<ExactJsonValue>& values, Fit (*readOne)(const ExactJsonValue&, T&), Put put)
{
    std::vector<T> read(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Fit fit = readOne(values[i], read[i]);
        if (fit != Fit::Fits)
            return fit;
    }
    return put(read.data(), static_cast<unsigned long>(read.size())).good() ? Fit::Fits : Fit::NoNumber;
}

bool isEmptyValue(const ExactJsonValue& value)
{
    return value.kind() == ExactJsonValue::Kind::Null || (value.isString() && value.string().isEmpty());
}

Fit putVeryLong(const std::vector<ExactJsonValue>& values, DcmElement& element)
{
    if (auto* signedValues = dynamic_cast<DcmSigned64bitVeryLong*>(&element))
        return putAll<Sint64>(values, integerValue<Sint64>,
                              [&](const Sint64* v, unsigned long n) { return signedValues->putSint64Array(v, n); });
    if (auto* unsignedValues = dynamic_cast<DcmUnsigned64bitVeryLong*>(&element))
        return putAll<Uint64>(values, integerValue<Uint64>,
                              [&](const Uint64* v, unsigned long n) { return unsignedValues->putUint64Array(v, n); });
    return Fit::NoNumber;
}

// An empty value, or one of spaces alone.
bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Digits with a sign and spaces at most, as an IS value writes an integer ("1e3" is no IS value).
bool isPlainInteger(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' '; };
    const auto start = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    if (start >= end)
        return false;
    const auto digits = *start == '+' || *start == '-' ? start + 1 : start;
    return digits < end && std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; });
}

// The shortest text that reads back as the double, in plain digits or with an exponent, whichever
// is shorter; the exponent without "+" and leading zeros ("1e17"), as a DS value may write it.
std::string shortestText(double value)
{
    char plain[400];  // the digits of the largest double and of the smallest, written out in full
    const std::to_chars_result fixed = std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed);
    char exponential[32];
    const std::to_chars_result scientific
        = std::to_chars(exponential, exponential + sizeof exponential, value, std::chars_format::scientific);
    std::string shortest(exponential, scientific.ptr);
    const std::size_t mark = shortest.find('e');
    std::size_t digits = mark + 1;
    const bool negative = shortest[digits] == '-';
    while (digits + 1 < shortest.size()
           && (shortest[digits] == '+' || shortest[digits] == '-' || shortest[digits] == '0'))
        ++digits;
    shortest = shortest.substr(0, mark + 1) + (negative ? "-" : "") + shortest.substr(digits);
    if (fixed.ec == std::errc() && fixed.ptr - plain <= std::ptrdiff_t(shortest.size()))
        return std::string(plain, fixed.ptr);
    return shortest;
}

// The nearest text of at most 16 characters, as the DICOM libraries of Python and JavaScript round
// a computed double for DS (0.1 + 0.2 as "0.30000000000000"): plain digits from 1e-4 up to 1e14
// (1e13 when negative), as many as fit, else ten digits after the point with an exponent (one fewer
// when negative or when the exponent has three digits). Where rounding carries into one more digit
// (9.999999999999998 as "10.00000000000000"), or rounds the largest doubles beyond any double
// ("1.797693135e+308"), one digit fewer, so that it fits and reads back.
std::string nearestDecimalString(double value)
{
    const int sign = value < 0 ? 1 : 0;
    const double magnitude = std::log10(std::fabs(value));
    const bool scientific = magnitude < -4 || magnitude >= 14 - sign;
    int precision = scientific ? 10 - sign : 14 - sign - (magnitude >= 1 ? int(std::floor(magnitude)) : 0);
    const std::chars_format format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
    for (;; --precision) {
        char text[32];
        const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, format, precision);
        double read = 0;
        if (written.ec == std::errc() && written.ptr - text <= std::ptrdiff_t(maxDecimalStringLength)
            && std::from_chars(text, written.ptr, read).ec == std::errc())
            return std::string(text, written.ptr);
    }
}

// Whether the VR holds the value as a number, by the toolkit's rules (DS: at most 16 characters;
// IS: at most 12, of 32 bits), and it is one a double holds: without an exponent, 16 characters
// can't write one beyond a double or rounding to zero, so only then is the number read.
bool holdsNumber(std::string_view value, DcmEVR vr)
{
    const OFString text(value.data(), value.size());
    if (vr == EVR_IS)
        return DcmIntegerString::checkStringValue(text, "1").good();
    if (vr != EVR_DS || DcmDecimalString::checkStringValue(text, "1").bad())
        return false;
    return value.find_first_of("eE") == std::string_view::npos || DicomJsonNumbers::textFit(value, vr) == Fit::Fits;
}

}  // namespace

bool DicomJsonNumbers::holdsBinary(const DcmElement& element)
{
    switch (element.ident()) {
    case EVR_US:
    case EVR_SS:
    case EVR_UL:
    case EVR_up:
    case EVR_SL:
    case EVR_SV:
    case EVR_UV:
    case EVR_FL:
    case EVR_FD:
        return true;
    default:
        return false;
    }
}

DicomJsonNumbers::Fit DicomJsonNumbers::putBinary(const std::vector<ExactJsonValue>& values, DcmElement& element)
{
    if (values.size() == 1 && isEmptyValue(values.front()))
        return Fit::Fits;
    switch (element.ident()) {
    case EVR_US:
        return putAll<Uint16>(values, integerValue<Uint16>,
                              [&](const Uint16* v, unsigned long n) { return element.putUint16Array(v, n); });
    case EVR_SS:
        return putAll<Sint16>(values, integerValue<Sint16>,
                              [&](const Sint16* v, unsigned long n) { return element.putSint16Array(v, n); });
    case EVR_UL:
    case EVR_up:
        return putAll<Uint32>(values, integerValue<Uint32>,
                              [&](const Uint32* v, unsigned long n) { return element.putUint32Array(v, n); });
    case EVR_SL:
        return putAll<Sint32>(values, integerValue<Sint32>,
                              [&](const Sint32* v, unsigned long n) { return element.putSint32Array(v, n); });
    case EVR_FL:
        return putAll<Float32>(values, floatingValue<Float32>,
                               [&](const Float32* v, unsigned long n) { return element.putFloat32Array(v, n); });
    case EVR_FD:
        return putAll<Float64>(values, floatingValue<Float64>,
                               [&](const Float64* v, unsigned long n) { return element.putFloat64Array(v, n); });
    default:
        return putVeryLong(values, element);
    }
}

DicomJsonNumbers::Fit DicomJsonNumbers::decimalText(const QByteArray& number, DcmEVR vr, QString& text)
{
    const std::string_view written(number.constData(), std::size_t(number.size()));
    const std::optional<DecimalNumber> parsed = DecimalNumber::parse(written);
    if (vr == EVR_IS) {
        Sint32 read = 0;
        const Fit fit = integerAs(parsed, read);
        if (fit == Fit::Fits)
            text = isPlainInteger(written) && written.size() <= maxIntegerStringLength ? QString::fromLatin1(number)
                                                                                       : QString::number(read);
        return fit;
    }
    if (!parsed)
        return Fit::NoNumber;
    const std::optional<double> nearest = parsed->toDouble();
    if (!nearest)
        return Fit::OutOfRange;
    // A JSON number is written as a DS value writes one.
    if (written.size() <= maxDecimalStringLength) {
        text = QString::fromLatin1(number);
        return Fit::Fits;
    }
    const std::string shortest = shortestText(*nearest);
    text
        = QString::fromStdString(shortest.size() <= maxDecimalStringLength ? shortest : nearestDecimalString(*nearest));
    return Fit::Fits;
}

std::optional<QString> DicomJsonNumbers::text(const QByteArray& number)
{
    const std::optional<DecimalNumber> parsed = numberIn(number);
    if (!parsed)
        return QString::fromLatin1(number);
    if (const std::optional<DecimalNumber::Integer> integer = parsed->integer())
        return (integer->negative ? QStringLiteral("-") : QString()) + QString::number(integer->magnitude);
    const std::optional<double> nearest = parsed->toDouble();
    if (!nearest)
        return std::nullopt;
    return QString::number(*nearest, 'g', 17);
}

DicomJsonNumbers::Fit DicomJsonNumbers::textFit(std::string_view value, DcmEVR vr)
{
    if (isBlank(value))
        return Fit::Fits;
    const std::optional<DecimalNumber> number = DecimalNumber::parse(value);
    if (!number)
        return Fit::NoNumber;
    if (vr == EVR_IS) {
        if (!isPlainInteger(value))
            return number->isInteger() ? Fit::NoNumber : Fit::NoInteger;
        Sint32 read = 0;
        return integerAs(number, read);
    }
    return number->toDouble() ? Fit::Fits : Fit::OutOfRange;
}

std::optional<std::string> DicomJsonNumbers::jsonNumber(std::string_view value, DcmEVR vr)
{
    if (isBlank(value) || !holdsNumber(value, vr))
        return std::nullopt;
    value = DecimalNumber::unpadded(value);
    std::string number = value.front() == '-' ? "-" : "";
    if (value.front() == '-' || value.front() == '+')
        value.remove_prefix(1);
    const std::size_t exponentAt = std::min(value.find_first_of("eE"), value.size());
    const std::string_view mantissa = value.substr(0, exponentAt);
    const std::size_t pointAt = std::min(mantissa.find('.'), mantissa.size());
    std::string_view whole = mantissa.substr(0, pointAt);
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    number += whole.empty() ? "0" : std::string(whole);
    if (pointAt < mantissa.size()) {
        const std::string_view fraction = mantissa.substr(pointAt + 1);
        number += '.' + (fraction.empty() ? "0" : std::string(fraction));
    }
    if (exponentAt == value.size())
        return number;
    std::string_view exponent = value.substr(exponentAt + 1);
    if (exponent.front() == '+')
        exponent.remove_prefix(1);
    return number + value[exponentAt] + std::string(exponent);
}
