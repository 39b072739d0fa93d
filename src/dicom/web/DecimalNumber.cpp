/*
 * Parses decimal text into a sign, a string of significant digits and a power of ten, and converts
 * that to an integer or a floating-point number on request. Zeros at both ends are stripped, so
 * 1.50, 1.5 and 15e-1 all become the digits 15 with exponent -1, and zero has no digits and
 * exponent 0. The conversions rely on this form and give nothing when the number doesn't fit their
 * type.
 */
#include "dicom/web/DecimalNumber.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

// Beyond this an exponent only says "too large" or "too small", however long the digits are.
constexpr qint64 exponentLimit = 1000000000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The exponent after "e"; nullopt without digits.
std::optional<qint64> exponentOf(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    qint64 exponent = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        // Capped after each digit, so the product stays near ten times the limit and can't
        // overflow, however many digits follow.
        exponent = std::min(exponent * 10 + (c - '0'), exponentLimit);
    }
    return negative ? -exponent : exponent;
}

template <typename T>
std::optional<T> nearest(const std::string& text)
{
    T value{};
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number out of T's range comes back as an error, not as infinity, and the whole text must
    // have been used.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<DecimalNumber> DecimalNumber::parse(std::string_view text)
{
    text = unpadded(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string digits;
    qint64 exponent = 0;
    bool fraction = false;
    std::size_t at = 0;
    for (; at < text.size() && (isDigit(text[at]) || (text[at] == '.' && !fraction)); ++at) {
        if (text[at] == '.') {
            fraction = true;
            continue;
        }
        // Leading zeros aren't kept, but those behind the point still lower the exponent: 0.05
        // gives the digit 5 and exponent -2.
        if (!digits.empty() || text[at] != '0')
            digits += text[at];
        if (fraction)
            --exponent;
    }
    // No digit was read: "", "+", "." and "e5" end here, while "5." and ".5" pass.
    if (at == 0 || (at == 1 && fraction))
        return std::nullopt;
    if (at < text.size()) {
        if (text[at] != 'e' && text[at] != 'E')
            return std::nullopt;
        const std::optional<qint64> written = exponentOf(text.substr(at + 1));
        if (!written)
            return std::nullopt;
        exponent += *written;
    }
    // Trailing zeros move into the exponent: 1200 becomes 12 with exponent 2.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // 0.00 and 0e5 are thus stored alike, and both count as integers.
    if (digits.empty())
        exponent = 0;
    return DecimalNumber(negative, std::move(digits), exponent);
}

std::string_view DecimalNumber::unpadded(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

DecimalNumber::DecimalNumber(bool negative, std::string digits, qint64 exponent)
    : m_negative(negative), m_digits(std::move(digits)), m_exponent(exponent)
{
}

bool DecimalNumber::isInteger() const
{
    // Enough because no trailing zeros are left: 1.0 has exponent 0, 1.5 has -1.
    return m_exponent >= 0;
}

std::optional<DecimalNumber::Integer> DecimalNumber::integer() const
{
    // 2^64 has 20 digits: a longer integer can't fit, and the check keeps the loop short.
    if (!isInteger() || qint64(m_digits.size()) + m_exponent > 20)
        return std::nullopt;
    quint64 magnitude = 0;
    for (char digit : m_digits) {
        // 18446744073709551615 still fits; one more overflows in the addition of its last digit.
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude)
            || __builtin_add_overflow(magnitude, quint64(digit - '0'), &magnitude))
            return std::nullopt;
    }
    for (qint64 i = 0; i < m_exponent; ++i) {
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude))
            return std::nullopt;
    }
    // Minus zero comes out as plain zero.
    return Integer{m_negative && magnitude != 0, magnitude};
}

std::optional<double> DecimalNumber::toDouble() const
{
    return nearest<double>(scientific());
}

std::optional<float> DecimalNumber::toFloat() const
{
    // Goes from the digits straight to float: a detour through double would round twice and could
    // miss the nearest float.
    return nearest<float>(scientific());
}

std::string DecimalNumber::scientific() const
{
    // The digits are written as a whole number before the exponent: -1.5 gives "-15e-1", zero
    // "0e0".
    return (m_negative ? "-" : "") + (m_digits.empty() ? std::string("0") : m_digits) + "e"
        + std::to_string(m_exponent);
}
