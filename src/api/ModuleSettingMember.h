#pragma once

#include "http/ResponseData.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

class BaseSettings;

// One member of a module settings document: its JSON name, the settings group and key it is kept
// under, how a PUT value is accepted (the value to store, or none for a refused one) and how a GET
// reads it from the group's cache.
struct ModuleSettingMember {
    using Accept = std::function<std::optional<QVariant>(const QJsonValue&)>;

    QString name;
    BaseSettings* group;
    QString key;
    Accept accept;
    std::function<QJsonValue()> read;
    // The answer refusing an accepted value for what it would clash with, none when it may be
    // stored; members without such a check leave it empty.
    std::function<std::optional<Http::ResponseData>(const QVariant&)> clash = {};

    // A JSON true or false.
    static std::optional<QVariant> acceptBoolean(const QJsonValue& value);
    // A JSON number whose whole value (a fraction or a number beyond 32 bits reads as 0) lies in
    // the range.
    static Accept acceptInteger(int minimum, int maximum = std::numeric_limits<int>::max());
    // A port number, 1 to 65535.
    static std::optional<QVariant> acceptPort(const QJsonValue& value);
    // An AE title (anything but a string reads as empty): not blank, at most 16 characters with its
    // blanks, no backslash or control character; stored untrimmed.
    static std::optional<QVariant> acceptAeTitle(const QJsonValue& value);
    // A string naming a folder the server may use; stored with native separators.
    static std::optional<QVariant> acceptFolder(const QJsonValue& value);
};

// The GET document: every member as read, "canChange" (the loaded flag of `owner`) and
// "needRestart" (the settings-changed flag).
QJsonObject moduleSettingsJson(const std::vector<ModuleSettingMember>& members, const BaseSettings& owner);

struct ModuleSettingsSave {
    // 400 naming the first member whose value is refused or longer than the database keeps, or the
    // answer of the first clash; nothing is written then.
    std::optional<Http::ResponseData> refusal;
    bool saved = false;
};

// Accepts every member of the body in the order of the list and writes the values, group by group
// in the order the groups first appear, in one transaction; not saved when a value is refused or
// the write fails (everything is rolled back).
ModuleSettingsSave saveModuleSettings(const std::vector<ModuleSettingMember>& members, const QJsonObject& body);
