#include "dicomweb/FrameNumbers.h"

#include <QStringList>

#include <algorithm>

std::optional<QVector<int>> FrameNumbers::parse(const QString& text)
{
    QVector<int> numbers;
    for (const QString& entry : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int number = entry.toInt(&ok);
        if (ok)
            numbers.append(number);
    }
    if (numbers.isEmpty() || numbers.first() < 1 || !std::is_sorted(numbers.cbegin(), numbers.cend()))
        return std::nullopt;
    return numbers;
}
