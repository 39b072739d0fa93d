#include "api/AETitlesRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "api/TrustedCertificateFile.h"
#include "core/logging/LogStream.h"
#include "db/AETitleDAO.h"
#include "db/BoundedTextColumns.h"
#include "db/SqlConnection.h"
#include "db/UnremovedPathsDAO.h"
#include "dicom/records/AETitleJson.h"
#include "dicom/records/JsonMembers.h"
#include "dicom/codec/TransferSyntaxNames.h"
#include "dimse/AETitlesCache.h"
#include "dimse/AssociationUser.h"
#include "http/ContentNegotiation.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "pipeline/StorageFiles.h"
#include "settings/ServerState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include <optional>

using Http::ResponseData;
using Parameters = AETitlesRequestProcessor::Parameters;
using Peer = QSharedPointer<AETitle>;

AETitlesRequestProcessor::AETitlesRequestProcessor(AETitlesCache& peers, ServerState& state)
    : m_peers(peers), m_state(state)
{
}

namespace {

const QString aeTitlesOctetStreamMediaType = QStringLiteral("application/octet-stream");
const QString certFileKey = QStringLiteral("certFile");
constexpr unsigned defaultEchoTimeout = 3;

// Uploads and deletions of certificate files take turns: two of them on one record would share
// the file and its ".bak" copy.
QMutex certificateFilesMutex;

int aeTitlesPathId(const Parameters& parameters)
{
    return parameters.value(QStringLiteral("aetitle-id")).toInt();
}

ResponseData certFileAnswer(const QString& name)
{
    return ResponseData::jsonObject({{certFileKey, name}});
}

// 1 to 16 characters of the default character repertoire without the backslash, not starting
// with a blank: leading blanks are not significant in an AE title, so a title stored with one
// would never equal the title a peer sends. Trailing blanks are padding; a title of blanks is none.
bool isPeerTitleText(const QString& title)
{
    static const QRegularExpression repertoire(
        QStringLiteral("^[\\x21-\\x5B\\x5D-\\x7E][\\x20-\\x5B\\x5D-\\x7E]{0,15}$"));
    return repertoire.match(title).hasMatch();
}

// An IPv4 or IPv6 address, or a host name of dot-separated labels whose last label is not all
// digits (such a name is a numeric address, and "999.1.1.1" is none).
bool isPeerHostText(const QString& address)
{
    static const QRegularExpression hostName(
        QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?\\.)*"
                       "(?![0-9]+$)[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    return !QHostAddress(address).isNull() || hostName.match(address).hasMatch();
}

// The member that makes the record unusable, empty when none does: a title, host or port that is
// none (a DICOM peer is called at its port; a DICOMweb client is known by its address alone and may
// leave the port 0), or a certificate file named by a path.
QString unusablePeerMember(const AETitle& peer)
{
    const int lowestPort = peer.type == static_cast<int>(AETitleType::Wado) ? 0 : 1;
    if (!isPeerTitleText(peer.title))
        return QStringLiteral("title");
    if (!isPeerHostText(peer.address))
        return QStringLiteral("address");
    if (peer.port < lowestPort || peer.port > 65535)
        return QStringLiteral("port");
    if (!TrustedCertificateFile::isAcceptableName(peer.certFile))
        return certFileKey;
    return QString();
}

// 400 naming the first text of the body too long for its column; none when all fit.
std::optional<ResponseData> overlongPeerText(const QJsonObject& body)
{
    const auto column = [&body](const QString& member, int width) {
        return ColumnText{member, JsonMembers::text(body, member), width};
    };
    return ColumnText::firstOverlong({column(QStringLiteral("description"), BoundedTextColumns::peerDescription),
                                      column(QStringLiteral("address"), BoundedTextColumns::peerAddress),
                                      column(certFileKey, BoundedTextColumns::certificateFileName)});
}

// The record of a create or change body, or the answer refusing the request: the JSON reader's,
// or 400 naming a text too long for its column, an unusable member (see unusablePeerMember and
// aeTitleFromJson), or a body "id" that names another row than `aeTitlesPathId` (0 for a create,
// which has none).
std::optional<AETitle> recordOfBody(const Http::Request& request, int aeTitlesPathId, ResponseData& refusal)
{
    const QJsonObject body = Http::parseRequestJson(request, aeTitleRequiredKeys(), &refusal);
    if (refusal.status != Http::Status::ok)
        return std::nullopt;
    if (std::optional<ResponseData> overlong = overlongPeerText(body)) {
        refusal = std::move(*overlong);
        return std::nullopt;
    }
    const std::optional<AETitle> record = aeTitleFromJson(body, aeTitlesPathId);
    // A body without a record has an empty address or a type other than "dicom" and "wado".
    const QString noRecord = JsonMembers::text(body, QStringLiteral("address")).isEmpty() ? QStringLiteral("address")
                                                                                          : QStringLiteral("type");
    const QString unusable = record ? unusablePeerMember(*record) : noRecord;
    if (!unusable.isEmpty()) {
        refusal = invalidJsonMember(unusable);
        return std::nullopt;
    }
    const int bodyId = JsonMembers::integer(body, QStringLiteral("id"));
    if (aeTitlesPathId != 0 && bodyId != 0 && bodyId != aeTitlesPathId) {
        refusal = ResponseData::badRequest(
            QStringLiteral("The body's id %1 is not the AE title %2 of the path").arg(bodyId).arg(aeTitlesPathId));
        return std::nullopt;
    }
    return record;
}

// Deletes a certificate file; one that resists is left to the garbage collector.
void removeCertificateFile(const QString& path)
{
    if (QFile::remove(path))
        return;
    StorageFiles::recordUnremoved(path);
}

// Puts the saved copy back in the place of the file.
void aeTitlesRestoreBackup(const QString& path, const QString& backup)
{
    QFile::remove(path);
    QFile::copy(backup, path);
}

// The path of a certificate file name, or the answer refusing it: a row stored with a path for a
// name (or a name leading out of the trusted folder) is neither read, written nor deleted, and the
// client learns to change the record's name first.
std::optional<QString> certificatePath(const AETitle& peer, const QString& name, ResponseData& refusal)
{
    const QString path = TrustedCertificateFile::pathOf(name);
    if (!path.isEmpty())
        return path;
    refusal = ResponseData::conflict(QStringLiteral("The certificate file name \"%1\" of AE title #%2 is not a file of "
                                                    "the trusted certificates folder; change the AE title's "
                                                    "certificate file name first")
                                         .arg(name)
                                         .arg(peer.id));
    return std::nullopt;
}

ResponseData aeTitlesCertificateFileAnswer(const AETitle& peer)
{
    if (peer.certFile.isEmpty())
        return ResponseData::noContent();
    ResponseData refusal;
    const std::optional<QString> path = certificatePath(peer, peer.certFile, refusal);
    if (!path)
        return refusal;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(LogModuleTag::Http) << "AETitlesRequestProcessor: Failed to load certificate file " << *path
                                    << " for AeTitle #" << peer.id << ": " << file.errorString();
        return ResponseData::internalServerError();
    }
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, aeTitlesOctetStreamMediaType);
    Http::Headers::add(answer.headers, Http::Headers::contentDisposition,
                       QStringLiteral("%1_%2").arg(peer.title).arg(peer.port));
    answer.setBody(file.readAll());
    return answer;
}

// Writes the body as the certificate file at `path`, keeping a ".bak" copy of the file it
// replaces until the record is stored; false (logged) when the file could not be written.
bool writeCertificate(const QString& path, const QByteArray& body, const QString& backup)
{
    if (!QFileInfo(path).dir().mkpath(QStringLiteral(".")))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logWarn(LogModuleTag::Http) << "AETitlesRequestProcessor: opening regional pacs certificate failed: "
                                    << file.errorString();
        QFile::remove(backup);
        return false;
    }
    if (file.write(body) != body.size() || !file.flush()) {
        file.close();
        aeTitlesRestoreBackup(path, backup);
        return false;
    }
    return true;
}

// The record with another certificate file name, stored and put in the cache's place.
// One peer statement on a connection held for it alone (the cache reload after it takes its
// own); its failure is logged here, where the request gives up.
template <typename Statement>
auto runPeerStatement(Statement&& statement)
{
    SqlConnection connection;
    auto result = statement(connection);
    if (result.isFailure())
        logWarn(LogModuleTag::Http) << "AETitlesRequestProcessor: " << result.error().text();
    return result;
}

bool storeCertFile(AETitlesCache& peers, const AETitle& peer, const QString& name)
{
    const auto changed = Peer::create(peer);
    changed->certFile = name;
    if (!runPeerStatement([&changed](SqlConnection& connection) { return AETitleDAO::update(connection, *changed); }))
        return false;
    peers.replace(changed);
    return true;
}

}  // namespace

ResponseData AETitlesRequestProcessor::getAETitles(const Http::Request& request, const Parameters&) const
{
    const QString type = QUrlQuery(request.url).queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    std::optional<int> wanted;
    if (type == QLatin1String("dicom"))
        wanted = static_cast<int>(AETitleType::Dicom);
    else if (type == QLatin1String("wado"))
        wanted = static_cast<int>(AETitleType::Wado);
    else if (!type.isEmpty())
        return ResponseData::badRequest(QString());
    QJsonArray rows;
    for (const Peer& peer : m_peers.allTitles()) {
        if (!wanted || peer->type == *wanted)
            rows.append(aeTitleToJson(*peer));
    }
    return Http::ItemsRangePaging::wholeList(rows);
}

ResponseData AETitlesRequestProcessor::addAETitle(const Http::Request& request, const Parameters&) const
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const std::optional<AETitle> record = recordOfBody(request, 0, refusal);
    if (!record)
        return refusal;
    const DbResult<int> inserted
        = runPeerStatement([&record](SqlConnection& connection) { return AETitleDAO::insert(connection, *record); });
    if (!inserted)
        return ResponseData::internalServerError();
    const int newId = *inserted;
    m_peers.reload();
    const Peer stored = m_peers.aeTitleById(newId);
    if (!stored)
        return ResponseData::forbidden();
    const QJsonObject json = aeTitleToJson(*stored);
    ResponseData answer = ResponseData::jsonObject(json);
    answer.setBody(QJsonDocument(json).toJson(QJsonDocument::Compact));
    answer.status = Http::Status::created;
    Http::Headers::add(answer.headers, Http::Headers::location, QStringLiteral("/v2/aetitles/%1").arg(newId));
    return answer;
}

ResponseData AETitlesRequestProcessor::getTransferSyntaxes(const Http::Request&, const Parameters&)
{
    QJsonArray names{asItIsTransferSyntax};
    for (const QString& uid : TransferSyntaxNames::supportedTransferSyntaxes())
        names.append(TransferSyntaxNames::transferSyntaxName(uid));
    return ResponseData::jsonArray(names);
}

ResponseData AETitlesRequestProcessor::getAETitle(const Http::Request&, const Parameters& parameters) const
{
    const Peer peer = m_peers.aeTitleById(aeTitlesPathId(parameters));
    return peer ? ResponseData::jsonObject(aeTitleToJson(*peer)) : ResponseData::notFound();
}

ResponseData AETitlesRequestProcessor::updateAETitle(const Http::Request& request, const Parameters& parameters) const
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    const int id = aeTitlesPathId(parameters);
    if (!m_peers.aeTitleById(id))
        return ResponseData::notFound();
    ResponseData refusal;
    const std::optional<AETitle> record = recordOfBody(request, id, refusal);
    if (!record)
        return refusal;
    if (!runPeerStatement([&record](SqlConnection& connection) { return AETitleDAO::update(connection, *record); }))
        return ResponseData::internalServerError();
    m_peers.reload();
    const Peer stored = m_peers.aeTitleById(id);
    return stored ? ResponseData::jsonObject(aeTitleToJson(*stored)) : ResponseData::internalServerError();
}

ResponseData AETitlesRequestProcessor::removeAETitle(const Http::Request&, const Parameters& parameters) const
{
    const Peer peer = m_peers.aeTitleById(aeTitlesPathId(parameters));
    if (!peer)
        return ResponseData::notFound();
    const DbStatus removed
        = runPeerStatement([&peer](SqlConnection& connection) { return AETitleDAO::remove(connection, *peer); });
    if (removed && !peer->certFile.isEmpty()) {
        QMutexLocker locker(&certificateFilesMutex);
        const QString path = TrustedCertificateFile::pathOf(peer->certFile);
        if (!path.isEmpty() && QFileInfo(path).isFile())
            removeCertificateFile(path);
        m_state.setNeedRestart(true);
    }
    m_peers.reload();
    return removed ? ResponseData::noContent() : ResponseData::internalServerError();
}

ResponseData AETitlesRequestProcessor::echo(const Http::Request& request, const Parameters& parameters) const
{
    const Peer peer = m_peers.aeTitleById(aeTitlesPathId(parameters));
    if (!peer)
        return ResponseData::notFound();
    bool numeric = false;
    unsigned timeout = QUrlQuery(request.url).queryItemValue(QStringLiteral("timeout")).toUInt(&numeric, 10);
    if (!numeric)
        return ResponseData::badRequest(QString());
    if (timeout == 0)
        timeout = defaultEchoTimeout;
    const AssociationUser::EchoResult result = AssociationUser::echo(*peer, int(timeout));
    return ResponseData::jsonObject(
        {{QStringLiteral("success"), result.answered}, {QStringLiteral("message"), result.message}});
}

ResponseData AETitlesRequestProcessor::getCertificate(const Http::Request& request, const Parameters& parameters) const
{
    const Peer peer = m_peers.aeTitleById(aeTitlesPathId(parameters));
    if (!peer)
        return ResponseData::notFound();
    const QString type = negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept),
                                              {jsonMediaType, aeTitlesOctetStreamMediaType});
    if (type == jsonMediaType)
        return certFileAnswer(peer->certFile);
    if (type == aeTitlesOctetStreamMediaType)
        return aeTitlesCertificateFileAnswer(*peer);
    ResponseData refusal = ResponseData::notAcceptable();
    refusal.setBody((jsonMediaType + QLatin1Char('\n') + aeTitlesOctetStreamMediaType).toUtf8());
    return refusal;
}

ResponseData AETitlesRequestProcessor::updateCertificate(const Http::Request& request,
                                                         const Parameters& parameters) const
{
    if (!hasMediaType(request, aeTitlesOctetStreamMediaType))
        return ResponseData::unsupportedMediaType();
    QMutexLocker locker(&certificateFilesMutex);
    const Peer peer = m_peers.aeTitleById(aeTitlesPathId(parameters));
    if (!peer)
        return ResponseData::notFound();
    const QString name = peer->certFile.isEmpty()
        ? QUuid::createUuid().toString(QUuid::WithBraces) + QStringLiteral(".crt")
        : peer->certFile;
    ResponseData refusal;
    const std::optional<QString> certificate = certificatePath(*peer, name, refusal);
    if (!certificate)
        return refusal;
    const QString& path = *certificate;
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    if (QFileInfo::exists(path))
        QFile::copy(path, backup);
    if (!writeCertificate(path, request.body, backup))
        return ResponseData::internalServerError();
    if (!storeCertFile(m_peers, *peer, name)) {
        aeTitlesRestoreBackup(path, backup);
        return ResponseData::internalServerError();
    }
    m_peers.reload();
    m_state.setNeedRestart(true);
    QFile::remove(backup);
    return certFileAnswer(name);
}

ResponseData AETitlesRequestProcessor::removeCertificate(const Http::Request&, const Parameters& parameters) const
{
    QMutexLocker locker(&certificateFilesMutex);
    const Peer peer = m_peers.aeTitleById(aeTitlesPathId(parameters));
    if (!peer)
        return ResponseData::notFound();
    if (peer->certFile.isEmpty())
        return certFileAnswer(QString());
    ResponseData refusal;
    const std::optional<QString> path = certificatePath(*peer, peer->certFile, refusal);
    if (!path)
        return refusal;
    if (!QFileInfo(*path).isFile())
        return certFileAnswer(QString());
    if (!storeCertFile(m_peers, *peer, QString()))
        return ResponseData::internalServerError();
    removeCertificateFile(*path);
    m_state.setNeedRestart(true);
    return certFileAnswer(QString());
}
