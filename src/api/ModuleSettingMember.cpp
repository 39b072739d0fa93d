/*
 * Turns a list of setting descriptions into a JSON document, and a JSON body back into stored
 * settings. Saving takes two passes: the first accepts and checks the members and gathers their
 * values in one map per group, the second writes those maps in a single transaction. A refusal in
 * the first pass therefore ends the save before the database is touched. The accept functions only
 * judge and convert a value; they store nothing.
 */
#include "api/ModuleSettingMember.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "settings/BaseSettings.h"
#include "settings/FolderValidation.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

#include <utility>

namespace {

constexpr int largestAeTitleLength = 16;
constexpr int moduleSettingMemberLargestPort = 65535;

using StagedValues = std::vector<std::pair<BaseSettings*, QHash<QString, QVariant>>>;

// Finds the map of a group or appends an empty one, so the groups keep the order of their first
// members. Use the reference before the next call: appending may move the vector's elements.
QHash<QString, QVariant>& valuesOf(StagedValues& staged, BaseSettings* group)
{
    for (auto& [stagedGroup, values] : staged) {
        if (stagedGroup == group)
            return values;
    }
    staged.emplace_back(group, QHash<QString, QVariant>());
    return staged.back().second;
}

}  // namespace

std::optional<QVariant> ModuleSettingMember::acceptBoolean(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

ModuleSettingMember::Accept ModuleSettingMember::acceptInteger(int minimum, int maximum)
{
    return [minimum, maximum](const QJsonValue& value) -> std::optional<QVariant> {
        if (!value.isDouble())
            return std::nullopt;
        const int number = value.toInt();
        if (number < minimum || number > maximum)
            return std::nullopt;
        return number;
    };
}

std::optional<QVariant> ModuleSettingMember::acceptPort(const QJsonValue& value)
{
    // A fraction such as 80.5 reads as 0 and so falls below the minimum of 1.
    return acceptInteger(1, moduleSettingMemberLargestPort)(value);
}

std::optional<QVariant> ModuleSettingMember::acceptAeTitle(const QJsonValue& value)
{
    static const QRegularExpression allowed(QStringLiteral("^[^\\\\\\x00-\\x1F\\x7F]+$"));
    const QString title = value.toString();
    if (title.trimmed().isEmpty() || title.size() > largestAeTitleLength || !allowed.match(title).hasMatch())
        return std::nullopt;
    return title;
}

std::optional<QVariant> ModuleSettingMember::acceptFolder(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    // Converted first, so the path checked is the path stored. The reason the check puts in
    // refusal is dropped, as the caller names just the member.
    const QString folder = QDir::toNativeSeparators(value.toString());
    QString refusal;
    if (!validateFolderPath(folder, refusal))
        return std::nullopt;
    return folder;
}

QJsonObject moduleSettingsJson(const std::vector<ModuleSettingMember>& members, const BaseSettings& owner)
{
    QJsonObject document{{QStringLiteral("canChange"), owner.isLoaded()},
                         {QStringLiteral("needRestart"), settingsChanged()}};
    for (const ModuleSettingMember& member : members)
        document.insert(member.name, member.read());
    return document;
}

ModuleSettingsSave saveModuleSettings(const std::vector<ModuleSettingMember>& members, const QJsonObject& body)
{
    StagedValues staged;
    for (const ModuleSettingMember& member : members) {
        // A member missing from the body arrives as an undefined value, so the accept function has
        // to judge that case too.
        const std::optional<QVariant> value = member.accept(body.value(member.name));
        if (!value)
            return {invalidJsonMember(member.name), false};
        // Calling an empty std::function throws, so members without a clash check are passed over
        // here.
        if (std::optional<Http::ResponseData> clash = member.clash ? member.clash(*value) : std::nullopt)
            return {std::move(clash), false};
        if (std::optional<Http::ResponseData> overlong
            = ColumnText::firstOverlong({ColumnText::settingValue(member.name, *value)}))
            return {std::move(overlong), false};
        valuesOf(staged, member.group).insert(member.key, *value);
    }
    SettingsWriteTransaction transaction;
    for (const auto& [group, values] : staged) {
        // No refusal and not saved: this pair lets the caller tell a failed write from a refused
        // value.
        if (!transaction.write(*group, values))
            return {};
    }
    return {std::nullopt, transaction.commit()};
}
