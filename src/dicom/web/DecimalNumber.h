#pragma once

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>

// A number in decimal notation, as a JSON number or a DICOM IS or DS value writes it ("-12",
// "1.5e3", " +7 "), read exactly from its digits: an integer whatever its notation ("7.0e1" is 70),
// or the nearest double or float. Doubles can't hold 64-bit integers, so integers never pass through them.
class DecimalNumber {
public:
    // An integer of up to 64 bits besides its sign.
    struct Integer {
        bool negative;
        quint64 magnitude;
    };

    // Nullopt when the text is no decimal number.
    static std::optional<DecimalNumber> parse(std::string_view text);
    // The text without the spaces DICOM pads values with.
    static std::string_view unpadded(std::string_view text);

    // Whether it has no fraction, however large it is.
    bool isInteger() const;
    // Nullopt when it is no integer or one beyond 64 bits.
    std::optional<Integer> integer() const;
    // The nearest value; nullopt when it is too large or too small for the type (none rounds to zero
    // or infinity, as JSON readers refuse such numbers).
    std::optional<double> toDouble() const;
    std::optional<float> toFloat() const;

private:
    DecimalNumber(bool negative, std::string digits, qint64 exponent);
    // As "<digits>e<exponent>", which std::from_chars reads whatever the locale.
    std::string scientific() const;

    bool m_negative;
    // Significant digits without leading or trailing zeros ("" for zero), times ten to the exponent.
    std::string m_digits;
    qint64 m_exponent;
};
