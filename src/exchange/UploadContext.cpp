/*
 * Runs one upload of stored objects to an HTTP destination and keeps the state that can be asked
 * for meanwhile. start() claims the context, and prepareUpload() checks the JSON body, reads the
 * target and the objects, and builds the thread for the mode. The thread gets a reference to this
 * context, so the destructor waits for it. State, list of processed UIDs and thread start are
 * guarded by m_mutex, while the preparation runs outside it.
 */
#include "exchange/UploadContext.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/RecordJson.h"
#include "exchange/DicomUploadThread.h"
#include "exchange/RawUploadThread.h"
#include "settings/HttpServiceSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// Indexed by the numeric value of the state in stateJson(), so the order here must follow the
// enumerators of UploadContext::State.
const QString uploadContextStateTexts[]
    = {QStringLiteral("ready"), QStringLiteral("uploading"), QStringLiteral("finished"), QStringLiteral("canceled"),
       QStringLiteral("failed")};

// The destination's credential, forwarded as the cookie "master" that its access control takes.
const QString uploadContextMasterCookieKey = QStringLiteral("masterCookie");

// Header names are tokens; neither names nor values may bring a line break of their own, so a
// request body never adds lines or requests of its choice to what goes out.
bool isHeaderName(const QString& name)
{
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    return token.match(name).hasMatch();
}

bool isHeaderValue(const QString& value)
{
    // An empty value passes; only the characters listed here are refused.
    static const QRegularExpression breaking(QStringLiteral("[\\r\\n\\x00]"));
    return !value.contains(breaking);
}

bool isCookieValue(const QString& value)
{
    // The class leaves out space, double quote, comma, semicolon and backslash. A semicolon would
    // end the value and let the rest be read as another cookie. An empty value does not match.
    static const QRegularExpression cookieOctets(QStringLiteral("^[!#-+\\--:<-\\[\\]-~]+$"));
    return cookieOctets.match(value).hasMatch();
}

// The header lines of every request: the destination's own "headers" (raw mode only), in the
// order of their names, then the credential.
bool headerLines(const QJsonObject& destination, UploadContext::Mode mode, QByteArray& lines, QString& error)
{
    const QJsonObject headers = destination.value(QStringLiteral("headers")).toObject();
    // The mode is part of the loop condition, so in DICOM mode the destination's headers are
    // neither sent nor checked.
    for (auto it = headers.begin(); mode == UploadContext::Mode::Raw && it != headers.end(); ++it) {
        // Going through QVariant lets a JSON number or boolean serve as a value: 5 becomes the
        // text 5, where toString() on the JSON value would give an empty string.
        const QString value = it.value().toVariant().toString();
        if (!isHeaderName(it.key()) || !isHeaderValue(value)) {
            error = QStringLiteral("Invalid header: %1\n").arg(it.key());
            return false;
        }
        // Both arguments go in with one call. A header name may contain a percent sign, and with
        // chained calls a name such as %2 would itself be replaced by the value.
        lines += QStringLiteral("%1: %2\r\n").arg(it.key(), value).toLocal8Bit();
    }
    const QString cookie = destination.value(uploadContextMasterCookieKey).toString();
    // The credential is optional; a value that is not a string reads as empty and is treated as
    // absent.
    if (cookie.isEmpty())
        return true;
    if (!isCookieValue(cookie)) {
        error = QStringLiteral("Invalid %1\n").arg(uploadContextMasterCookieKey);
        return false;
    }
    // Latin-1 loses nothing here, since the check above admits ASCII only.
    lines += "Cookie: master=" + cookie.toLatin1() + "\r\n";
    return true;
}

bool parseTarget(const QJsonObject& body, UploadContext::Mode mode, UploadTarget& target, QString& error)
{
    const QJsonValue destination = body.value(QStringLiteral("destination"));
    if (!destination.isObject()) {
        error = QStringLiteral("Json object expected\n");
        return false;
    }
    const QString urlText = destination[QStringLiteral("url")].toString();
    target.url = QUrl(urlText, QUrl::TolerantMode);
    if (!target.url.isValid() || target.url.scheme() != QLatin1String("http") || target.url.host().isEmpty()) {
        error = QStringLiteral("Invalid node URL: %1\n").arg(urlText);
        return false;
    }
    return headerLines(destination.toObject(), mode, target.headerLines, error);
}

using StartResult = UploadContext::StartResult;

// What the preparation of an upload gives: the thread to start, or why there is none.
struct PreparedUpload {
    // Null for every refusal; start() tests this and not the result.
    std::unique_ptr<UploadThread> thread;
    StartResult result = StartResult::BadRequest;
};

PreparedUpload refusedUpload(StartResult result)
{
    return {nullptr, result};
}

// The objects of the study (when named) or else the series, as the index lists them.
StartResult uploadContextFindObjects(const QJsonObject& body, RecordList<DicomObject>& objects, QString& error)
{
    const QString studyUid = body.value(QStringLiteral("studyUid")).toString();
    const QString seriesUid = body.value(QStringLiteral("seriesUid")).toString();
    if (studyUid.isEmpty() && seriesUid.isEmpty()) {
        error = QStringLiteral("Fields studyUid or seriesUid are absent\n");
        return StartResult::BadRequest;
    }
    AttributeMap keys;
    // The study wins when both UIDs are given; the series is then ignored.
    if (!studyUid.isEmpty())
        keys.insert(AttributeKey::StudyInstanceUid, studyUid);
    else
        keys.insert(AttributeKey::SeriesInstanceUid, seriesUid);
    SqlConnection connection;
    DbResult<RecordList<DicomObject>> found = DicomObjectsDAO::selectByUid(connection, keys);
    // A query that worked but found nothing is told apart from one that failed, which is handled
    // at the end.
    if (found && found->empty()) {
        error = QStringLiteral("No stored objects of %1 %2\n")
                    .arg(studyUid.isEmpty() ? QStringLiteral("series") : QStringLiteral("study"),
                         studyUid.isEmpty() ? seriesUid : studyUid);
        return StartResult::NotFound;
    }
    if (found) {
        objects = std::move(found).value();
        // Means only that there are objects to send; no thread exists yet.
        return StartResult::Started;
    }
    logWarn(LogModuleTag::Http) << "UploadContext: cannot select the objects to upload: " << found.error().text();
    error = QStringLiteral("Failed to find dicom objects\n");
    return StartResult::Failed;
}

PreparedUpload dicomUpload(UploadContext& session, const QJsonObject& body, UploadTarget target, QString& error,
                           int& objectsCount)
{
    RecordList<DicomObject> objects;
    const StartResult found = uploadContextFindObjects(body, objects, error);
    if (found != StartResult::Started)
        return refusedUpload(found);
    // Counted before the list is moved into the thread, after which it must not be read here.
    objectsCount = int(objects.size());
    return {std::make_unique<DicomUploadThread>(session, std::move(target), std::move(objects)), StartResult::Started};
}

// The series of a raw upload, on a connection that goes back to the pool before its objects are
// read.
DbResult<std::unique_ptr<Series>> uploadContextSeries(const QString& seriesUid)
{
    SqlConnection connection;
    DbResult<std::unique_ptr<Series>> series = SeriesDAO::selectByUid(connection, seriesUid);
    if (series.isFailure())
        logWarn(LogModuleTag::Exchange) << "Upload: cannot read series " << seriesUid << ": " << series.error().text();
    return series;
}

PreparedUpload rawUpload(UploadContext& session, const QJsonObject& body, UploadTarget target, QString& error,
                         int& objectsCount)
{
    const QString seriesUid = body.value(QStringLiteral("seriesUid")).toString();
    if (seriesUid.isEmpty()) {
        error = QStringLiteral("Field seriesUid is absent\n");
        return refusedUpload(StartResult::BadRequest);
    }
    const DbResult<std::unique_ptr<Series>> series = uploadContextSeries(seriesUid);
    // Failure and absence are asked separately, and both must be ruled out before the series is
    // dereferenced below.
    if (series.isFailure()) {
        error = QStringLiteral("Failed to find the series\n");
        return refusedUpload(StartResult::Failed);
    }
    if (series.isNotFound()) {
        error = QStringLiteral("Series not found\n");
        return refusedUpload(StartResult::BadRequest);
    }
    // The connection that read the series has already gone back, so this call does not hold two at
    // once.
    SqlConnection connection;
    DbResult<RecordList<DicomObject>> found
        = DicomObjectsDAO::selectByUid(connection, {{AttributeKey::SeriesInstanceUid, seriesUid}});
    if (!found)
        logWarn(LogModuleTag::Http) << "UploadContext: cannot select the objects of series " << seriesUid << ": "
                                    << found.error().text();
    // Both cases give the caller the same answer; the log line above appears only for a failed
    // query.
    if (!found || found->empty()) {
        error = QStringLiteral("Failed to find dicom objects\n");
        return refusedUpload(StartResult::Failed);
    }
    RecordList<DicomObject> objects = std::move(found).value();
    objectsCount = int(objects.size());
    // The series is turned into JSON here, while it is still alive; it goes when this function
    // returns.
    return {std::make_unique<RawUploadThread>(session, std::move(target), std::move(objects),
                                              seriesToJson(**series, false)),
            StartResult::Started};
}

PreparedUpload prepareUpload(UploadContext& session, const QByteArray& bytes, UploadContext::Mode mode, QString& error,
                             int& objectsCount)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("Json parsing error: %1\n").arg(parseError.errorString());
        return refusedUpload(StartResult::BadRequest);
    }
    // Valid JSON may still be an array, which has no fields to read.
    if (!document.isObject()) {
        error = QStringLiteral("Json object expected\n");
        return refusedUpload(StartResult::BadRequest);
    }
    const QJsonObject body = document.object();
    UploadTarget target;
    // The destination is checked before any query, so a bad URL or header costs no database
    // access.
    if (!parseTarget(body, mode, target, error))
        return refusedUpload(StartResult::BadRequest);
    if (mode == UploadContext::Mode::Dicom)
        return dicomUpload(session, body, std::move(target), error, objectsCount);
    return rawUpload(session, body, std::move(target), error, objectsCount);
}

}  // namespace

UploadContext::UploadContext() = default;

UploadContext::~UploadContext()
{
    // The flag is raised before the wait, so it is already set while the thread is winding up.
    m_cancel.store(true);
    if (!m_thread)
        return;
    m_thread->requestInterruption();
    // Blocks without a limit until the thread has ended, because the thread refers to this object.
    // The mutex is not held, as a thread calling setState() or addProcessed() would then wait for
    // it forever.
    m_thread->wait();
}

bool UploadContext::begin(QString& error)
{
    QMutexLocker lock(&m_mutex);
    // Test and change happen under one lock, so of two simultaneous starts only one gets past this
    // point.
    if (m_state != Ready) {
        error = QStringLiteral("Invalid context state\n");
        return false;
    }
    m_state = Uploading;
    m_processed.clear();
    return true;
}

UploadContext::StartResult UploadContext::start(const QByteArray& body, Mode mode, QString& error, int& objectsCount)
{
    if (!begin(error))
        return StartResult::AlreadyStarted;
    // Runs without the lock, so the queries do not hold up callers of state() and stateJson(). The
    // state is already Uploading, which turns away a second start meanwhile.
    PreparedUpload prepared = prepareUpload(*this, body, mode, error, objectsCount);
    QMutexLocker lock(&m_mutex);
    if (!prepared.thread) {
        // A refused upload gives the context back, so start() may be called again with a corrected
        // body. Written directly, since the mutex is already held and setState() would lock it
        // again.
        m_state = Ready;
        return prepared.result;
    }
    // Stored before it is started, so a running thread is always one the destructor can find.
    m_thread = std::move(prepared.thread);
    m_thread->start(QThread::InheritPriority);
    return StartResult::Started;
}

qint64 UploadContext::timeout() const
{
    // In every other state the answer is -1, also after the upload has ended.
    if (state() != Ready)
        return -1;
    // Widened before the multiplication, so a large setting does not overflow an int; 60 gives
    // 60000.
    return qint64(HttpServiceSettings::instance()->importSessionTimeout()) * 1000;
}

QJsonObject UploadContext::stateJson(const QString& lastImage) const
{
    QMutexLocker lock(&m_mutex);
    // Without lastImage the field is a single string, the newest UID, or an empty string before
    // the first object; last() may not be called on an empty list.
    QJsonValue uids = m_processed.isEmpty() ? QString() : m_processed.last();
    // Any text in lastImage switches the field to an array of all processed objects. With A and B
    // processed, an empty lastImage gives B, and any other gives two entries, A and then B, each
    // with frame 0.
    if (!lastImage.isEmpty()) {
        QJsonArray all;
        for (const QString& uid : m_processed)
            all.append(QJsonObject{{QStringLiteral("frame"), 0}, {QStringLiteral("uid"), uid}});
        uids = all;
    }
    // State, UIDs and count are taken under the same lock, so they describe one moment.
    return {{QStringLiteral("state"), uploadContextStateTexts[m_state]},
            {QStringLiteral("objectUids"), uids},
            {QStringLiteral("objectsProcessed"), m_processed.size()}};
}

UploadContext::State UploadContext::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

void UploadContext::setState(State state)
{
    QMutexLocker lock(&m_mutex);
    // No transition is checked: the last writer wins, so the caller must know that the change is
    // due.
    m_state = state;
}

void UploadContext::addProcessed(const QString& sopInstanceUid)
{
    QMutexLocker lock(&m_mutex);
    // Appended in the order of the calls, which stateJson() relies on for the newest UID. A UID
    // added twice is counted twice.
    m_processed << sopInstanceUid;
}
