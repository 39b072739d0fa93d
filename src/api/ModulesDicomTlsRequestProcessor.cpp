#include "api/ModulesDicomTlsRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogModuleTag.h"
#include "core/logging/LogStream.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/CertSettings.h"
#include "settings/FolderValidation.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>

using Http::ResponseData;
using TlsFile = ModulesDicomTlsRequestProcessor::TlsFile;

namespace {

const QString modulesDicomTlsLogPrefix = QStringLiteral("ModulesDicomTlsRequestProcessor: ");
const QString modulesDicomTlsOctetStreamType = QStringLiteral("application/octet-stream");
const QString certDirPathMember = QStringLiteral("certDirPath");
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

CertSettings& modulesDicomTlsSettings()
{
    return *CertSettings::instance();
}

// Resolved anew on every request: the folder or a file's setting may have changed.
QString pathOf(TlsFile file)
{
    switch (file) {
    case TlsFile::Root:
        return modulesDicomTlsSettings().certsPath() + QStringLiteral("/CA/CA.crt");
    case TlsFile::ScpPublic:
        return modulesDicomTlsSettings().scpPublicCertPath();
    case TlsFile::ScpPrivate:
        return modulesDicomTlsSettings().scpPrivateKeyPath();
    case TlsFile::ScuPublic:
        return modulesDicomTlsSettings().scuPublicCertPath();
    case TlsFile::ScuPrivate:
        return modulesDicomTlsSettings().scuPrivateKeyPath();
    }
    return QString();
}

bool isPrivateKey(TlsFile file)
{
    return file == TlsFile::ScpPrivate || file == TlsFile::ScuPrivate;
}

// A file setting that names a place outside the certificates folder is never read or written.
bool isConfined(const QString& path)
{
    if (modulesDicomTlsSettings().isInsideCertsFolder(path))
        return true;
    logError(LogModuleTag::Http) << modulesDicomTlsLogPrefix
                                 << "refusing a file outside the certificates folder: " << path;
    return false;
}

// Writes the bytes to a temporary file beside the target and renames it over the target, so the
// target holds either its old or its new content. Logs and returns false on failure.
bool replaceFile(const QString& path, const QByteArray& bytes, bool secret)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logWarn(LogModuleTag::Http) << modulesDicomTlsLogPrefix << "cannot open " << path
                                    << " for writing: " << file.errorString();
        return false;
    }
    if (secret && !file.setPermissions(ownerOnly)) {
        logWarn(LogModuleTag::Http) << modulesDicomTlsLogPrefix << "cannot restrict the permissions of " << path << ": "
                                    << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        logWarn(LogModuleTag::Http) << modulesDicomTlsLogPrefix << "writing " << path
                                    << " failed: " << file.errorString();
        return false;
    }
    return true;
}

// The content from just before an upload, kept as "<file>.bak". A failed copy is logged only:
// the upload itself still replaces the file whole or not at all.
void keepBackup(const QString& path, bool secret)
{
    QFile current(path);
    if (!current.exists())
        return;
    if (!current.open(QIODevice::ReadOnly)) {
        logWarn(LogModuleTag::Http) << modulesDicomTlsLogPrefix << "cannot read " << path
                                    << " for its backup: " << current.errorString();
        return;
    }
    replaceFile(path + QStringLiteral(".bak"), current.readAll(), secret);
}

}  // namespace

ModulesDicomTlsRequestProcessor::Callback ModulesDicomTlsRequestProcessor::download(TlsFile file)
{
    return [file](const Http::Request&, const Parameters&) {
        if (isPrivateKey(file))
            return ResponseData::forbidden();
        return sendFile(pathOf(file));
    };
}

ModulesDicomTlsRequestProcessor::Callback ModulesDicomTlsRequestProcessor::upload(ServerState& state, TlsFile file)
{
    return [&state, file](const Http::Request& request, const Parameters&) {
        return storeFile(state, pathOf(file), isPrivateKey(file), request);
    };
}

ResponseData ModulesDicomTlsRequestProcessor::sendFile(const QString& path)
{
    if (!isConfined(path))
        return ResponseData::forbidden();
    // None uploaded yet (no root certificate is set, say): the client asked for what is not there.
    if (!QFileInfo(path).isFile())
        return ResponseData::notFound(QStringLiteral("No file %1 has been uploaded").arg(QFileInfo(path).fileName()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(LogModuleTag::Http) << modulesDicomTlsLogPrefix << "loading " << path
                                    << " file failed: " << file.errorString();
        return ResponseData::internalServerError();
    }
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, modulesDicomTlsOctetStreamType);
    Http::Headers::add(answer.headers, Http::Headers::contentDisposition,
                       QStringLiteral("filename=\"%1\"").arg(QFileInfo(path).fileName()));
    answer.setBody(file.readAll());
    return answer;
}

ResponseData ModulesDicomTlsRequestProcessor::storeFile(ServerState& state, const QString& path, bool secret,
                                                        const Http::Request& request)
{
    if (!hasMediaType(request, modulesDicomTlsOctetStreamType))
        return ResponseData::unsupportedMediaType();
    if (request.body.isEmpty())
        return ResponseData::badRequest(QString());
    if (!isConfined(path))
        return ResponseData::forbidden();
    // The folder is not made here (the root certificate's "CA" one, say): its owner decides where it is.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return ResponseData::conflict(
            QStringLiteral("The folder %1 does not exist").arg(QDir::toNativeSeparators(folder)));
    keepBackup(path, secret);
    if (!replaceFile(path, request.body, secret))
        return ResponseData::internalServerError();
    state.setNeedRestart(true);
    return ResponseData::noContent();
}

ResponseData ModulesDicomTlsRequestProcessor::getCertsPath(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject({{QStringLiteral("canChange"), modulesDicomTlsSettings().isLoaded()},
                                     {certDirPathMember, modulesDicomTlsSettings().certsPath()},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

ResponseData ModulesDicomTlsRequestProcessor::updateCertsPath(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, {}, &refusal, QStringLiteral("Body no contains data"));
    if (refusal.status != Http::Status::ok)
        return refusal;
    const QJsonValue member = body.value(certDirPathMember);
    if (member.isUndefined())
        return ResponseData::badRequest(QStringLiteral("Request data no contais info aboute trusted directory payth"));
    const QString folder = member.toString();
    QString problem;
    if (!validateFolderPath(folder, problem))
        return ResponseData::badRequest(problem);
    if (std::optional<ResponseData> overlong
        = ColumnText::firstOverlong({ColumnText::settingValue(certDirPathMember, folder)}))
        return std::move(*overlong);
    if (!modulesDicomTlsSettings().setCertsPath(folder))
        return SettingsNotSaved::answer();
    return ResponseData::noContent();
}
