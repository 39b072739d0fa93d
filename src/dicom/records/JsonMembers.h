#pragma once

#include <QJsonObject>
#include <QString>

// Members of request bodies as the administration endpoints read them: a missing member, or one of
// another JSON type, reads as the empty text, the default number or false.
namespace JsonMembers {

QString text(const QJsonObject& object, const QString& key);
// A whole number within the int range as it is; any other number, or another type, the default.
int integer(const QJsonObject& object, const QString& key, int defaultValue = 0);
bool flag(const QJsonObject& object, const QString& key);

}
