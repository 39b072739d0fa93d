/*
 * Reads single JSON members without failing: a missing or wrongly typed one gives an empty text,
 * the default number or false.
 */
#include "dicom/records/JsonMembers.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace JsonMembers {

QString text(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

int integer(const QJsonObject& object, const QString& key, int defaultValue)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return defaultValue;
    const double number = value.toDouble();
    const bool whole = std::trunc(number) == number;
    const bool inRange = number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
    // The range must be tested before the cast, which is undefined outside int: 104.0 gives 104,
    // while 104.5 and 3000000000 give the default.
    return whole && inRange ? static_cast<int>(number) : defaultValue;
}

bool flag(const QJsonObject& object, const QString& key)
{
    return object.value(key).toBool(false);
}

}
