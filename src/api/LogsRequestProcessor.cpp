/*
 * Serves the server's own log files and the settings that govern them. A GET for the log picks
 * plain text or a zip by the Accept header, and both forms start from the same file list. A
 * settings update checks the members one after another, answers with the first problem it meets,
 * and opens its transaction only once the values have passed. The settings document is read from
 * the shared settings object, so an update is answered in the same form as a GET.
 */
#include "api/LogsRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/LogTail.h"
#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
#include "api/ZipDownload.h"
#include "core/logging/LogFileNames.h"
#include "core/logging/Logger.h"
#include "http/ContentNegotiation.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/FolderValidation.h"
#include "settings/LoggingSettings.h"
#include "settings/SettingValueChecks.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <optional>

using Http::ResponseData;

namespace {

const QString textType = QStringLiteral("text/plain");
const QString logsZipType = QStringLiteral("application/zip");
// 100 KiB (100 * 1024): the limit handed to the tail reader, and the number the start of the
// content range is counted back from.
constexpr qint64 tailBytes = 102400;
// Before the logger is configured it writes beside the program under this pattern.
const QString unconfiguredPattern = QStringLiteral("log-%1.log");

const QString logLevelMember = QStringLiteral("logLevel");
const QString maxFileSizeMember = QStringLiteral("maxFileSize");
const QString maxFileCountMember = QStringLiteral("maxFileCount");
const QString logPathMember = QStringLiteral("logPath");

// Most severe first.
const QStringList levelNames = {QStringLiteral("FATAL"), QStringLiteral("ERROR"), QStringLiteral("WARN"),
                                QStringLiteral("INFO"),  QStringLiteral("DEBUG"), QStringLiteral("TRACE")};

LoggingSettings& logsSettings()
{
    return *LoggingSettings::instance();
}

// Every plain file named like the logger's files, the newest first.
QFileInfoList logFiles()
{
    const QString pattern = Logger::logFilePattern();
    QFileInfoList files = LogFileNames(pattern.isEmpty() ? unconfiguredPattern : pattern).existing();
    std::reverse(files.begin(), files.end());
    return files;
}

ResponseData sendLogTail()
{
    const LogTail tail = LogTail::read(logFiles(), tailBytes);
    // An empty tail is answered with 500 rather than with an empty text, so a successful answer
    // from here carries log bytes.
    if (tail.bytes.isEmpty())
        return ResponseData::internalServerError();
    // Made with an empty string and then given the raw bytes, so the log goes out as it was read,
    // without a round trip through QString.
    ResponseData answer = ResponseData::text(QString());
    answer.setBody(tail.bytes);
    const QString range = tail.cut
        ? QStringLiteral("bytes %1-%2/%3").arg(tail.total - tailBytes).arg(tail.total - 1).arg(tail.total)
        : QStringLiteral("bytes */%1").arg(tail.total);
    Http::Headers::add(answer.headers, Http::Headers::contentRange, range);
    return answer;
}

ResponseData sendZippedLogs()
{
    QStringList paths;
    for (const QFileInfo& file : logFiles())
        paths << file.absoluteFilePath();
    // Local time down to the second, so two archives asked for within the same second get the same
    // name.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    return ZipDownload::answer(paths, QStringLiteral("pacs_logs"), QStringLiteral("pacs_logs_") + stamp);
}

ResponseData logSettingsJson()
{
    // "needRestart" comes from a flag that belongs to no single group (the module settings
    // documents report it too), so it can be true without a change to a logging setting.
    return ResponseData::jsonObject({{QStringLiteral("canChange"), logsSettings().isLoaded()},
                                     {logLevelMember, logsSettings().logLevel()},
                                     {logPathMember, logsSettings().dirPath()},
                                     {maxFileCountMember, logsSettings().maxFileCount()},
                                     {maxFileSizeMember, logsSettings().maxFileSize()},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

// A whole JSON number within 32 bits, or a text holding one.
std::optional<int> integerOf(const QJsonValue& value)
{
    if (value.isString())
        return parseIntText(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // toInt gives 0 for a fraction or a number outside the int range, and the comparison with the
    // double sorts those out: 2.5 becomes 0 and is refused, 3.0 becomes 3 and passes, and a real 0
    // still equals itself.
    const int whole = value.toInt();
    return whole == number ? std::optional<int>(whole) : std::nullopt;
}

ResponseData convertingError(const QString& member)
{
    return ResponseData::badRequest(member + QStringLiteral(" converting error"));
}

}  // namespace

ResponseData LogsRequestProcessor::getLog(const Http::Request& request, const Parameters&)
{
    const QStringList offered{textType, logsZipType};
    const QString chosen = negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept), offered);
    if (chosen == textType)
        return sendLogTail();
    if (chosen == logsZipType)
        return sendZippedLogs();
    // Neither type suits the client; the body of the 406 lists what is on offer, one type per
    // line.
    ResponseData answer = ResponseData::notAcceptable();
    answer.setBody(offered.join(QLatin1Char('\n')).toUtf8());
    return answer;
}

ResponseData LogsRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    return logSettingsJson();
}

ResponseData LogsRequestProcessor::updateSettings(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body
        = Http::parseRequestJson(request, {logLevelMember, maxFileCountMember, maxFileSizeMember, logPathMember},
                                 &refusal, QStringLiteral("Json no contains data"));
    // With four required members a body that was read can't be empty, so an empty object means
    // that reading failed and that the refusal holds the answer.
    if (body.isEmpty())
        return refusal;
    // A level that isn't text reads as an empty string, which is not in the list. The match is
    // exact, so "info" is refused.
    const QString level = body.value(logLevelMember).toString();
    if (!levelNames.contains(level))
        return convertingError(logLevelMember);
    // Converted before the check, so that the form validated, measured and stored is one and the
    // same.
    const QString folder = QDir::toNativeSeparators(body.value(logPathMember).toString());
    QString folderProblem;
    if (!validateFolderPath(folder, folderProblem))
        return ResponseData::badRequest(folderProblem);
    const std::optional<int> size = integerOf(body.value(maxFileSizeMember));
    if (!size)
        return convertingError(maxFileSizeMember);
    // Tested only after the conversion, so a JSON true gets the converting error and 0 gets the
    // range message.
    if (*size < 1 || *size > LoggingSettings::largestMaxFileSizeMiB)
        return ResponseData::badRequest(
            QStringLiteral("maxFileSize must lie between 1 and %1 MiB").arg(LoggingSettings::largestMaxFileSizeMiB));
    const std::optional<int> count = integerOf(body.value(maxFileCountMember));
    if (!count)
        return convertingError(maxFileCountMember);
    if (*count < 1)
        return ResponseData::badRequest(QStringLiteral("maxFileCount must be at least 1"));

    // Only the folder needs a length check: the level is one of six fixed words and the other two
    // values are numbers.
    if (std::optional<ResponseData> overlong
        = ColumnText::firstOverlong({ColumnText::settingValue(logPathMember, folder)}))
        return std::move(*overlong);

    SettingsWriteTransaction transaction;
    const QHash<QString, QVariant> values{{LoggingSettings::logLevelKey, level},
                                          {LoggingSettings::dirPathKey, folder},
                                          {LoggingSettings::maxFileSizeKey, *size},
                                          {LoggingSettings::maxFileCountKey, *count}};
    // The order of the conditions matters: nothing is written without a begun transaction, and a
    // failed update doesn't reach the commit.
    if (!transaction.begun() || !logsSettings().updateListOfSettings(values, true) || !transaction.commit())
        return SettingsNotSaved::answer();
    return logSettingsJson();
}

ResponseData LogsRequestProcessor::getLevels(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonArray(QJsonArray::fromStringList(levelNames));
}
