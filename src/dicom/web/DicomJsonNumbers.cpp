#include "dicom/web/DicomJsonNumbers.h"

#include "dicom/web/DecimalNumber.h"

#include "dcmtk/dcmdata/dcvrds.h"
#include "dcmtk/dcmdata/dcvrsv.h"
#include "dcmtk/dcmdata/dcvruv.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

namespace {

using Fit = DicomJsonNumbers::Fit;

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

DicomJsonNumbers::Fit DicomJsonNumbers::integerStringFit(const QByteArray& number)
{
    Sint32 read = 0;
    return integerAs(numberIn(number), read);
}

QString DicomJsonNumbers::text(const QByteArray& number)
{
    const std::optional<DecimalNumber> parsed = numberIn(number);
    if (!parsed)
        return QString::fromLatin1(number);
    if (const std::optional<DecimalNumber::Integer> integer = parsed->integer())
        return (integer->negative ? QStringLiteral("-") : QString()) + QString::number(integer->magnitude);
    const std::optional<double> nearest = parsed->toDouble();
    return nearest ? QString::number(*nearest, 'g', 17) : QString::fromLatin1(number);
}

DicomJsonNumbers::Fit DicomJsonNumbers::textFit(std::string_view value, DcmEVR vr)
{
    const std::optional<DecimalNumber> number = DecimalNumber::parse(value);
    if (!number)
        return Fit::Fits;
    if (vr == EVR_IS && isPlainInteger(value)) {
        Sint32 read = 0;
        return integerAs(number, read);
    }
    if (vr == EVR_DS && DcmDecimalString::checkStringValue(OFString(value.data(), value.size()), "1").good())
        return number->toDouble() ? Fit::Fits : Fit::OutOfRange;
    return Fit::Fits;
}
