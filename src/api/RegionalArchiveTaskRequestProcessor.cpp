#include "api/RegionalArchiveTaskRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MaintenanceTaskEndpoints.h"
#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogStream.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/AETitle.h"
#include "dimse/AssociationUser.h"
#include "http/ContentNegotiation.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "maintenance/MaintenanceSelections.h"
#include "settings/CertSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QUrlQuery>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

using Http::ResponseData;
using Regional = RegionalArchiveSettings;

namespace {

const QString regionalArchiveTaskOctetStreamMediaType = QStringLiteral("application/octet-stream");
const QString certFileMember = QStringLiteral("certFile");
const QString certificateFileName = QStringLiteral("regional_cert.crt");
const QString certificateDownloadName = QStringLiteral("regional_pacs.crt");
const QString regionalArchiveTaskEnabledMember = QStringLiteral("enabled");
const QString aeTitleMember = QStringLiteral("aeTitle");
const QString regionalArchiveTaskAddressMember = QStringLiteral("address");
const QString regionalArchiveTaskPortMember = QStringLiteral("port");
const QString useTlsPortMember = QStringLiteral("useTlsPort");
const QString preferredTransferSyntaxMember = QStringLiteral("preferredTransferSyntax");
const QString useExtendedSearchMember = QStringLiteral("useExtendedSearch");
const QString verificateSendMember = QStringLiteral("verificateSend");
const QString storageCommitmentIntervalMember = QStringLiteral("storageCommitmentInterval");
const QString dcmConnectionTimeoutMember = QStringLiteral("dcmConnectionTimeout");
const QString tcpConnectionTimeoutMember = QStringLiteral("tcpConnectionTimeout");
const QString dataTransferTimeoutMember = QStringLiteral("dataTransferTimeout");
constexpr int regionalArchiveTaskLargestPort = 65535;

Regional& regionalArchiveTaskSettings()
{
    return *Regional::instance();
}

QJsonObject regionalArchiveTaskSettingsJson()
{
    const AETitle peer = regionalArchiveTaskSettings().peerRecord();
    return {{regionalArchiveTaskEnabledMember, regionalArchiveTaskSettings().enabled()},
            {aeTitleMember, peer.title},
            {regionalArchiveTaskAddressMember, peer.address},
            {regionalArchiveTaskPortMember, peer.port},
            {useTlsPortMember, peer.useTlsPort},
            {preferredTransferSyntaxMember,
             peer.preferredTransferSyntax.isEmpty() ? asItIsTransferSyntax : peer.preferredTransferSyntax},
            {useExtendedSearchMember, regionalArchiveTaskSettings().extendedSearchEnabled()},
            {verificateSendMember, regionalArchiveTaskSettings().storageCommitmentEnabled()},
            {storageCommitmentIntervalMember, regionalArchiveTaskSettings().storageCommitmentInterval()},
            {dcmConnectionTimeoutMember, regionalArchiveTaskSettings().dcmConnectionTimeout()},
            {tcpConnectionTimeoutMember, regionalArchiveTaskSettings().tcpConnectionTimeout()},
            {dataTransferTimeoutMember, regionalArchiveTaskSettings().uploadTimeout()},
            {certFileMember, regionalArchiveTaskSettings().cert()},
            {QStringLiteral("needRestart"), settingsChanged()}};
}

// A number member with its key, the lowest value accepted and the texts of its refusals.
struct NumberMember {
    QString name;
    QString key;
    int minimum;
    const char* notANumber;
    const char* outOfRange;
};

// In the order they are checked.
const std::vector<NumberMember>& numberMembers()
{
    static const std::vector<NumberMember> members{
        {dcmConnectionTimeoutMember, Regional::dcmConnectionTimeoutKey, 0, "DCM Connection Timeout must be a number",
         "Invalid DCM Connection Timeout"},
        {tcpConnectionTimeoutMember, Regional::tcpConnectionTimeoutKey, 1, "TCP Connection Timeout must be a number",
         "Invalid TCP Connection Timeout"},
        {dataTransferTimeoutMember, Regional::uploadTimeoutKey, 1, "Data Transfer Timeout must be a number",
         "Invalid Data Transfer Timeout"},
        {storageCommitmentIntervalMember, Regional::storageCommitmentIntervalKey, 0,
         "Storage Commitment Timeout must be a number", "Invalid Storage Commitment Timeout"},
        {regionalArchiveTaskPortMember, Regional::portKey, 1, "Port must be a number", "Invalid Port"},
    };
    return members;
}

struct FlagMember {
    QString name;
    QString key;
    const char* notABoolean;
};

const std::vector<FlagMember>& flagMembers()
{
    static const std::vector<FlagMember> members{
        {regionalArchiveTaskEnabledMember, Regional::enabledKey, "Enabled must be boolean"},
        {useExtendedSearchMember, Regional::extendedSearchEnabledKey, "Use Extended Search must be boolean"},
        {verificateSendMember, Regional::storageCommitmentEnabledKey, "Verificate Send must be boolean"},
    };
    return members;
}

// The values of a settings body, or the text that refuses it. The certificate path is not among
// them: only the certificate upload sets it.
std::optional<QHash<QString, QVariant>> valuesOfBody(const QJsonObject& body, QString& refusal)
{
    QHash<QString, QVariant> values;
    for (const NumberMember& member : numberMembers()) {
        const QJsonValue value = body.value(member.name);
        const int number = value.toInt();
        const int maximum = member.name == regionalArchiveTaskPortMember ? regionalArchiveTaskLargestPort
                                                                         : std::numeric_limits<int>::max();
        if (!value.isDouble() || number < member.minimum || number > maximum) {
            refusal = QString::fromLatin1(value.isDouble() ? member.outOfRange : member.notANumber);
            return std::nullopt;
        }
        values.insert(member.key, number);
    }
    for (const FlagMember& member : flagMembers()) {
        const QJsonValue value = body.value(member.name);
        if (!value.isBool()) {
            refusal = QString::fromLatin1(member.notABoolean);
            return std::nullopt;
        }
        values.insert(member.key, value.toBool());
    }
    values.insert(Regional::useTlsKey, body.value(useTlsPortMember).toBool(false));
    const QString title = body.value(aeTitleMember).toString().trimmed();
    const QString address = body.value(regionalArchiveTaskAddressMember).toString().trimmed();
    if (title.isEmpty() || address.isEmpty()) {
        refusal = QStringLiteral("AE Title and Address cannot be empty");
        return std::nullopt;
    }
    values.insert(Regional::aeTitleKey, title);
    values.insert(Regional::addressKey, address);
    const QString syntax = body.value(preferredTransferSyntaxMember).toString();
    values.insert(Regional::preferredTsKey, syntax == asItIsTransferSyntax ? QString(QLatin1String("")) : syntax);
    return values;
}

ResponseData certificateStateJson(const QString& certFile)
{
    return ResponseData::jsonObject({{certFileMember, certFile}, {QStringLiteral("needRestart"), settingsChanged()}});
}

// The refusal of a stored certificate path that is no file of the certificates folder (one stored
// by hand, or a file gone since); none for a usable one.
std::optional<ResponseData> unusableCertificateRefusal(const QString& path)
{
    if (!CertSettings::instance()->isInsideCertsFolder(path))
        return ResponseData::conflict(
            QStringLiteral("The regional archive's certificate path is not in the certificates folder"));
    if (!QFileInfo(path).isFile())
        return ResponseData::notFound(QStringLiteral("The regional archive's certificate file is missing"));
    return std::nullopt;
}

ResponseData regionalArchiveTaskCertificateFileAnswer()
{
    const QString path = regionalArchiveTaskSettings().cert();
    if (path.isEmpty())
        return ResponseData::noContent();
    if (std::optional<ResponseData> refusal = unusableCertificateRefusal(path))
        return std::move(*refusal);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(LogModuleTag::Http) << "RegionalPacsTaskRequestProcessor: failed to load regional pacs certificate "
                                    << path << ": " << file.errorString();
        return ResponseData::internalServerError();
    }
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, regionalArchiveTaskOctetStreamMediaType);
    Http::Headers::add(answer.headers, Http::Headers::contentDisposition,
                       QStringLiteral("filename=\"%1\"").arg(certificateDownloadName));
    answer.setBody(regionalArchiveTaskSettings().certificate());
    return answer;
}

// Replaces the file whole, or leaves the old one as it was.
bool saveCertificate(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logError() << "Cannot open the regional certificate file for writing: " << file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        logError() << "Cannot save the regional certificate file: " << file.errorString();
        return false;
    }
    return true;
}

}  // namespace

ResponseData RegionalArchiveTaskRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(regionalArchiveTaskSettingsJson());
}

ResponseData RegionalArchiveTaskRequestProcessor::updateSettings(ServerState& state, const Http::Request& request,
                                                                 const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(
        request,
        {dcmConnectionTimeoutMember, tcpConnectionTimeoutMember, dataTransferTimeoutMember,
         regionalArchiveTaskEnabledMember, verificateSendMember, storageCommitmentIntervalMember,
         useExtendedSearchMember, aeTitleMember, regionalArchiveTaskAddressMember, regionalArchiveTaskPortMember},
        &refusal);
    if (body.isEmpty())
        return refusal;
    QString refusedValue;
    const std::optional<QHash<QString, QVariant>> values = valuesOfBody(body, refusedValue);
    if (!values)
        return ResponseData::badRequest(refusedValue);
    if (std::optional<ResponseData> overlong = ColumnText::firstOverlong(
            ColumnText::settingValues(*values,
                                      {{aeTitleMember, Regional::aeTitleKey},
                                       {regionalArchiveTaskAddressMember, Regional::addressKey},
                                       {preferredTransferSyntaxMember, Regional::preferredTsKey}})))
        return std::move(*overlong);
    SettingsWriteTransaction transaction;
    if (!transaction.write(regionalArchiveTaskSettings(), *values) || !transaction.commit())
        return SettingsNotSaved::answer();
    emit state.updateServerState();
    return ResponseData::jsonObject(regionalArchiveTaskSettingsJson());
}

ResponseData RegionalArchiveTaskRequestProcessor::echo(const Http::Request& request, const Parameters&)
{
    const QUrlQuery query(request.url);
    unsigned timeout = 0;
    if (query.hasQueryItem(QStringLiteral("timeout"))) {
        bool numeric = false;
        timeout = query.queryItemValue(QStringLiteral("timeout")).toUInt(&numeric, 10);
        if (!numeric)
            return ResponseData::badRequest(QString());
    }
    const AssociationUser::EchoResult result
        = AssociationUser::echo(regionalArchiveTaskSettings().peerRecord(), int(timeout));
    return ResponseData::jsonObject(
        {{QStringLiteral("success"), result.answered}, {QStringLiteral("message"), result.message}});
}

ResponseData RegionalArchiveTaskRequestProcessor::restart(ServerState& state, const Http::Request&, const Parameters&)
{
    if (!MaintenanceTaskEndpoints::runSeriesStatement(&SeriesDAO::resetUploadedFlag))
        return ResponseData::internalServerError();
    emit state.updateServerState();
    return ResponseData::noContent();
}

ResponseData RegionalArchiveTaskRequestProcessor::resetFailedStatus(ServerState& state, const Http::Request&,
                                                                    const Parameters&)
{
    if (!MaintenanceTaskEndpoints::runSeriesStatement(&SeriesDAO::resetFailedUploadStatus))
        return ResponseData::internalServerError();
    emit state.updateServerState();
    return ResponseData::ok();
}

ResponseData RegionalArchiveTaskRequestProcessor::getSummary(const ServerState& state, const Http::Request&,
                                                             const Parameters&)
{
    const DbResult<QMap<int, int>> counts = MaintenanceTaskEndpoints::runSeriesStatement(
        [&state](SqlConnection& connection) { return MaintenanceSelections::uploadedSummary(connection, state); });
    if (!counts)
        return ResponseData::internalServerError();
    return ResponseData::jsonObject(MaintenanceTaskEndpoints::summaryJson(*counts));
}

ResponseData RegionalArchiveTaskRequestProcessor::getCertificate(const Http::Request& request, const Parameters&)
{
    const QString type = negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept),
                                              {jsonMediaType, regionalArchiveTaskOctetStreamMediaType});
    if (type == jsonMediaType)
        return certificateStateJson(QString());
    if (type == regionalArchiveTaskOctetStreamMediaType)
        return regionalArchiveTaskCertificateFileAnswer();
    ResponseData refusal = ResponseData::notAcceptable();
    refusal.setBody((jsonMediaType + QLatin1Char('\n') + regionalArchiveTaskOctetStreamMediaType).toUtf8());
    return refusal;
}

ResponseData RegionalArchiveTaskRequestProcessor::updateCertificate(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, regionalArchiveTaskOctetStreamMediaType))
        return ResponseData::unsupportedMediaType();
    const QString folder = CertSettings::instance()->trustedCertsPath();
    if (folder.isEmpty())
        return ResponseData::internalServerError();
    const QString path = QDir(folder).filePath(certificateFileName);
    if (!saveCertificate(path, request.body))
        return ResponseData::internalServerError();
    if (!regionalArchiveTaskSettings().setCert(path))
        return SettingsNotSaved::answer();
    logDebug() << "Cert file is save to " << path;
    return certificateStateJson(QStringLiteral("available"));
}

ResponseData RegionalArchiveTaskRequestProcessor::removeCertificate(const Http::Request&, const Parameters&)
{
    const QString path = regionalArchiveTaskSettings().cert();
    if (path.isEmpty())
        return ResponseData::notFound(QStringLiteral("No regional archive certificate is set"));
    if (std::optional<ResponseData> refusal = unusableCertificateRefusal(path))
        return std::move(*refusal);
    if (!regionalArchiveTaskSettings().removeCertificate())
        return ResponseData::internalServerError();
    return certificateStateJson(QString());
}
