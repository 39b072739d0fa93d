#pragma once

#include <QString>

#include <array>
#include <optional>

namespace hl7 {

// Lookups in the small code tables, indexed by their enumeration's value.
template <size_t N>
QString textAt(const std::array<const char*, N>& texts, int index)
{
    if (index < 0 || index >= int(N))
        return QString();
    return QString::fromLatin1(texts[size_t(index)]);
}

// Exact and case-sensitive.
template <size_t N>
std::optional<int> indexOfText(const std::array<const char*, N>& texts, const QString& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(texts[i]))
            return int(i);
    }
    return std::nullopt;
}

}
