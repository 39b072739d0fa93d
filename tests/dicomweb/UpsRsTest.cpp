#include "ExactValues.h"
#include "RunningWadoService.h"
#include "dimse/StoreServiceSetup.h"
#include "dimse/TestScu.h"
#include "dimse/UpsCreateAttributes.h"
#include "dimse/UpsNodePeer.h"
#include "dicom/datasets/DicomStringCodec.h"
#include "dicom/datasets/UpsStoredDataset.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "dimse/UPSResourceProcessor.h"
#include "db/UWLDAO.h"
#include "dimse/UPSService.h"
#include "dicom/web/DicomJsonWriter.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/LogCapture.h"
#include "support/ProcessMemory.h"
#include "support/StructureCases.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcjson.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <memory>
#include <sstream>

namespace {

const QString ownTitle = QStringLiteral("PACS_TEST");
const QString performerTitle = QStringLiteral("PERFORMER");
// The regional archive, which may use every DIMSE command.
const QString archiveTitle = QStringLiteral("ARCHIVE");
const QString webClient = QStringLiteral("127.0.0.3");
const std::string push = UID_UnifiedProcedureStepPushSOPClass;
const std::string pull = UID_UnifiedProcedureStepPullSOPClass;
const QString dicomType = QStringLiteral("Content-Type: application/dicom");
const QString acceptJson = QStringLiteral("Accept: application/dicom+json");
const QString dicomJsonType = QStringLiteral("Content-Type: application/dicom+json");

// A new workitem in DICOM JSON as a UPS-RS client following the standard sends it.
const char* const workitemJson = R"([{
  "00080005": {"vr": "CS", "Value": ["ISO_IR 192"]},
  "00100010": {"vr": "PN", "Value": [{"Alphabetic": "WEB^WALTER"}]},
  "00100020": {"vr": "LO", "Value": ["P88"]},
  "00100030": {"vr": "DA", "Value": ["19720304"]},
  "00100040": {"vr": "CS", "Value": ["M"]},
  "00380010": {"vr": "LO"},
  "00741000": {"vr": "CS", "Value": ["SCHEDULED"]},
  "00741200": {"vr": "CS", "Value": ["MEDIUM"]},
  "00404041": {"vr": "CS", "Value": ["READY"]},
  "00741204": {"vr": "LO", "Value": ["Contour review"]},
  "00741202": {"vr": "LO", "Value": ["Dosimetry"]},
  "00404005": {"vr": "DT", "Value": ["20250203140000"]},
  "00404011": {"vr": "DT", "Value": ["20250203150000"]},
  "00081195": {"vr": "UI"},
  "00404021": {"vr": "SQ", "Value": [{
    "0020000D": {"vr": "UI", "Value": ["1.2.826.0.1.88.9"]},
    "0020000E": {"vr": "UI", "Value": ["1.2.826.0.1.88.9.1"]}
  }]},
  "0040A370": {"vr": "SQ", "Value": [{
    "00080050": {"vr": "SH", "Value": ["ACC88"]},
    "00401001": {"vr": "SH", "Value": ["RP88"]},
    "0020000D": {"vr": "UI", "Value": ["1.2.826.0.1.88.9"]},
    "00321060": {"vr": "LO", "Value": ["Contours"]}
  }]},
  "00404018": {"vr": "SQ", "Value": [{
    "00080100": {"vr": "SH", "Value": ["121726"]},
    "00080102": {"vr": "SH", "Value": ["DCM"]},
    "00080104": {"vr": "LO", "Value": ["RT Treatment"]}
  }]}
}])";

// The performed procedure a performer reports before completing.
const char* const performedJson = R"([{
  "00741216": {"vr": "SQ", "Value": [{
    "00404050": {"vr": "DT", "Value": ["20250203141500"]},
    "00404051": {"vr": "DT", "Value": ["20250203144500"]},
    "00404033": {"vr": "SQ", "Value": []}
  }]}
}])";

// The attributes a workitem answers as its creator sent them over either door: tag of the
// holding sequence (none: the top level), tag, and the values of the JSON and of the standard
// DIMSE creation.
struct JsonRoundTrip {
    const char* sequence;
    const char* tag;
    const char* fromJson;
    const char* fromDimse;
};

const JsonRoundTrip jsonRoundTrip[] = {
    {nullptr, "00100010", "WEB^WALTER", "MUSTER^ERIKA"},
    {nullptr, "00741200", "MEDIUM", "HIGH"},
    {nullptr, "00404041", "READY", "READY"},
    {nullptr, "00741204", "Contour review", "Plan check"},
    {nullptr, "00741202", "Dosimetry", "Physics"},
    {nullptr, "00404005", "20250203140000", "20250102103000"},
    {"0040A370", "00080050", "ACC88", "ACC77"},
    {"0040A370", "00401001", "RP88", "RP77"},
    {"0040A370", "0020000D", "1.2.826.0.1.88.9", "1.2.826.0.1.77.9"},
    {"00404018", "00080100", "121726", "121726"},
    // kept as sent, though no row holds them: the input instances and the expected completion
    {"00404021", "0020000E", "1.2.826.0.1.88.9.1", ""},
    {nullptr, "00404011", "20250203150000", ""},
};
// A name in Japanese under ISO 2022 IR 87: romaji, then kanji and hiragana between the escape
// sequences that designate JIS X 0208 and return to ASCII.
const char* const yamadaIr87 = "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
const char* const yamadaUtf8 = "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046";

// Names under ISO 2022 code extensions, in their set and in UTF-8, with the family name's
// ideographic form alone (what XML answers as a FamilyName).
struct EarlierName {
    const char* characterSet;
    const char* name;
    const char* utf8Name;
    const char* familyName;
};

const EarlierName earlierNames[] = {
    {"\\ISO 2022 IR 87", yamadaIr87, yamadaUtf8, "\u5c71\u7530"},
    {"ISO 2022 IR 13\\ISO 2022 IR 87",
     "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J",
     "\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046",
     "\u5c71\u7530"},
    {"\\ISO 2022 IR 58", "Wang^XiaoDong=\x1b$)A\xcd\xf5^\x1b$)A\xd0\xa1\xb6\xab", "Wang^XiaoDong=\u738b^\u5c0f\u4e1c",
     "\u738b"},
};

// Whether the bytes are UTF-8 throughout.
bool isUtf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0;
}

const char* const transactionA = "2.25.4711";
const char* const transactionB = "2.25.4712";

// What a DICOMweb client sends for a new workitem, the way the standard places the attributes.
std::unique_ptr<DcmDataset> newWorkitem(const char* uid, const char* patientName, const char* start)
{
    auto dataset = std::make_unique<DcmDataset>();
    const std::pair<DcmTagKey, const char*> texts[] = {
        {DCM_SpecificCharacterSet, "ISO_IR 192"},
        {DCM_SOPClassUID, UID_UnifiedProcedureStepPushSOPClass},
        {DCM_PatientName, patientName},
        {DCM_PatientID, "P7"},
        {DCM_PatientBirthDate, "19800101"},
        {DCM_PatientSex, "M"},
        {DCM_AdmissionID, "ADM7"},
        {DCM_ProcedureStepState, "SCHEDULED"},
        {DCM_ScheduledProcedureStepPriority, "HIGH"},
        {DCM_InputReadinessState, "READY"},
        {DCM_ProcedureStepLabel, "Plan review"},
        {DCM_ScheduledProcedureStepStartDateTime, start},
    };
    for (const auto& [tag, value] : texts)
        dataset->putAndInsertString(tag, value);
    if (uid)
        dataset->putAndInsertString(DCM_SOPInstanceUID, uid);
    DcmItem* request = nullptr;
    DcmItem* requestCode = nullptr;
    if (dataset->findOrCreateSequenceItem(DCM_ReferencedRequestSequence, request, -2).good()) {
        request->putAndInsertString(DCM_AccessionNumber, "ACC7");
        request->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.8.99");
        request->putAndInsertString(DCM_RequestedProcedureDescription, "Pelvis");
        if (request->findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, requestCode, -2).good()) {
            requestCode->putAndInsertString(DCM_CodeValue, "RPC7");
            requestCode->putAndInsertString(DCM_CodingSchemeDesignator, "LOCAL");
            requestCode->putAndInsertString(DCM_CodeMeaning, "Pelvis plan");
        }
    }
    DcmItem* performer = nullptr;
    if (dataset->findOrCreateSequenceItem(DCM_ScheduledHumanPerformersSequence, performer, -2).good())
        performer->putAndInsertString(DCM_HumanPerformerName, "SMITH^ANN");
    addWorkitemCode(*dataset);
    return dataset;
}

// A workitem an earlier build kept from a request in an ISO 2022 set, created here and then written
// as that build wrote it: the request's attributes kept as the library converts them (code
// extensions it can't convert stay in their set), the patient's name row read from them without
// the name's delimiters, which leaves escape sequences in some names. That build's database holds
// no record of the pass that rewrites them.
void keepAsEarlierBuild(TestDatabase& db, const QString& uid, const EarlierName& name)
{
    const std::unique_ptr<DcmDataset> request = newWorkitem(uid.toLatin1().constData(), name.name, "20240410090000");
    request->putAndInsertString(DCM_SpecificCharacterSet, name.characterSet);
    const QByteArray kept = UpsStoredDataset::encode(*request);
    db.exec(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DATASET = ? WHERE INSTANCE_UID = ?"), {kept, uid});
    const QString earlierRow = decodeDicomString(name.name, QString::fromLatin1(name.characterSet), nullptr).trimmed();
    db.exec(QStringLiteral("UPDATE DICOM_REQUESTED_PROC SET PATIENT_NAME = ? WHERE ID = (SELECT "
                           "REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = ?)"),
            {earlierRow, uid});
    db.exec(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM = ?"), {UWLDAO::earlierCharacterSetsConvertedKey});
}

// A workitem whose name really holds an ESC character, kept and indexed so.
void keepWithEscapeInName(TestDatabase& db, const QString& uid)
{
    const char* const name = "Real\033Escape^Name";
    const std::unique_ptr<DcmDataset> request = newWorkitem(uid.toLatin1().constData(), name, "20240410090000");
    db.exec(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DATASET = ? WHERE INSTANCE_UID = ?"),
            {UpsStoredDataset::encode(*request), uid});
    db.exec(QStringLiteral("UPDATE DICOM_REQUESTED_PROC SET PATIENT_NAME = ? WHERE ID = (SELECT "
                           "REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = ?)"),
            {QString::fromUtf8(name), uid});
}

QString text(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

// The first value of the element a DICOM JSON object names by tag digits.
QJsonValue jsonValue(const QJsonObject& object, const char* tag)
{
    return object.value(QLatin1String(tag)).toObject().value(QStringLiteral("Value")).toArray().first();
}

QString jsonText(const QJsonObject& object, const char* tag)
{
    const QJsonValue value = jsonValue(object, tag);
    return value.isObject() ? value.toObject().value(QStringLiteral("Alphabetic")).toString() : value.toString();
}

// The first person name of the element with every component group, joined as DICOM joins them.
QString jsonPersonName(const QJsonObject& object, const char* tag)
{
    const QJsonObject name = jsonValue(object, tag).toObject();
    QStringList groups;
    for (const char* group : {"Alphabetic", "Ideographic", "Phonetic"})
        groups << name.value(QLatin1String(group)).toString();
    while (!groups.isEmpty() && groups.last().isEmpty())
        groups.removeLast();
    return groups.join(QLatin1Char('='));
}

// The attributes both doors must answer alike for one workitem.
struct Carried {
    QString patientName;
    QString admissionId;
    QString workitemCode;
    QString state;

    bool operator==(const Carried& other) const
    {
        return patientName == other.patientName && admissionId == other.admissionId
            && workitemCode == other.workitemCode && state == other.state;
    }
};

Carried carried(const QJsonObject& object)
{
    return {jsonText(object, "00100010"), jsonText(object, "00380010"),
            jsonText(jsonValue(object, "00404018").toObject(), "00080100"), jsonText(object, "00741000")};
}

Carried carried(DcmDataset& dataset)
{
    DcmItem* code = nullptr;
    dataset.findAndGetSequenceItem(DCM_ScheduledWorkitemCodeSequence, code, 0);
    return {text(dataset, DCM_PatientName), text(dataset, DCM_AdmissionID),
            code ? text(*code, DCM_CodeValue) : QString(), text(dataset, DCM_ProcedureStepState)};
}

std::ostream& operator<<(std::ostream& out, const Carried& c)
{
    return out << c.patientName.toStdString() << "|" << c.admissionId.toStdString() << "|"
               << c.workitemCode.toStdString() << "|" << c.state.toStdString();
}

// The UPS-RS routes of a DICOMweb service and the UPS DIMSE service over one test database of
// either server; the web client at 127.0.0.3 may read and write, the performer works over DIMSE.
class UpsRsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, GetParam(), TestServices::shared(), dir, ownTitle,
                                                       performerTitle,
                                                       AERights::Find | AERights::Mwl | AERights::Store));
        const DbResult<int> id = storePeer(
            AETitle(-1, QStringLiteral("WEB"), webClient, 0, false, AERights::Find | AERights::Get | AERights::Store,
                    static_cast<int>(AETitleType::Wado), QString(), QString(), QString()));
        ASSERT_TRUE(id);
        peers.reload();
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setAeTitle(archiveTitle));
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setAddress(QStringLiteral("127.0.0.1")));
        dimsePort = freeTcpPort();
        ups = std::make_unique<UPSService>(peers, false);
        ASSERT_TRUE(ups->startListener(dimsePort) && waitUntilPortTaken(dimsePort));
        storePipeline = std::make_unique<StoreDicomFileOperationManager>(events, folders, retrieved);
        web = std::make_unique<RunningWadoService>(peers, *storePipeline, WadoRsService::Options{64 * 1024 * 1024, {}});
        ASSERT_TRUE(web->listening());
        ASSERT_NO_FATAL_FAILURE(connect(performer, performerTitle));
        ASSERT_NO_FATAL_FAILURE(connect(archive, archiveTitle));
    }

    void TearDown() override
    {
        performer.release();
        archive.release();
    }

    void connect(TestScu& scu, const QString& title) const
    {
        ASSERT_TRUE(scu.connect(dimsePort, title, ownTitle,
                                {{push, {UID_LittleEndianExplicitTransferSyntax}},
                                 {pull, {UID_LittleEndianExplicitTransferSyntax}}})
                        .good());
    }

    // The dataset as a file of the test's folder (base64 text of it when asked).
    QString bodyFile(DcmDataset& dataset, bool base64 = false)
    {
        const QString path = dir.filePath(QStringLiteral("body%1.dcm").arg(++bodies));
        EXPECT_TRUE(TestDatasets::save(dataset, path));
        if (!base64)
            return path;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray encoded = file.readAll().toBase64();
        file.resize(0);
        file.write(encoded);
        return path;
    }

    QString bodyFile(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("body%1.bin").arg(++bodies));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    HttpCall request(const char* method, const QString& pathAndQuery, const QStringList& headers,
                     const QString& body = QString()) const
    {
        HttpCall made;
        made.method = QLatin1String(method);
        made.url = QStringLiteral("http://127.0.0.1:%1%2").arg(web->port()).arg(pathAndQuery);
        made.headers = headers;
        made.from = webClient;
        made.bodyFile = body;
        return made;
    }

    HttpAnswer call(const char* method, const QString& pathAndQuery, const QStringList& headers,
                    const QString& body = QString()) const
    {
        return send(request(method, pathAndQuery, headers, body));
    }

    int create(const char* uid, const char* patientName = "ROE^RICHARD", const char* start = "20240410090000")
    {
        return call("POST", QStringLiteral("/workitems"), {dicomType}, bodyFile(*newWorkitem(uid, patientName, start)))
            .status;
    }

    int changeState(const QString& uid, const char* transactionUid, const char* state)
    {
        DcmDataset body;
        body.putAndInsertString(DCM_TransactionUID, transactionUid);
        body.putAndInsertString(DCM_ProcedureStepState, state);
        return call("PUT", QStringLiteral("/workitems/%1/state").arg(uid), {dicomType}, bodyFile(body)).status;
    }

    // An update of the priority, proving ownership in the query when a Transaction UID is given.
    int update(const QString& uid, const char* transactionUid, const char* priority)
    {
        DcmDataset body;
        body.putAndInsertString(DCM_ScheduledProcedureStepPriority, priority);
        const QString query
            = transactionUid ? QStringLiteral("?TransactionUID=%1").arg(QLatin1String(transactionUid)) : QString();
        return call("POST", QStringLiteral("/workitems/%1%2").arg(uid, query), {dicomType}, bodyFile(body)).status;
    }

    QJsonObject workitem(const QString& uid) const
    {
        const HttpAnswer answer = call("GET", QStringLiteral("/workitems/") + uid, {acceptJson});
        EXPECT_EQ(answer.status, 200) << uid.toStdString();
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("application/dicom+json"));
        return QJsonDocument::fromJson(answer.body).object();
    }

    // The workitems a search answers, by SOP Instance UID, from its one JSON array.
    QStringList searched(const QString& query) const
    {
        const HttpAnswer answer = call("GET", QStringLiteral("/workitems?") + query, {acceptJson});
        if (answer.status == 204)
            return {};
        EXPECT_EQ(answer.status, 200) << query.toStdString();
        EXPECT_EQ(answer.header(QStringLiteral("content-type")), QStringLiteral("application/dicom+json"));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
        EXPECT_TRUE(document.isArray()) << error.errorString().toStdString();
        QStringList uids;
        for (const QJsonValue& match : document.array())
            uids << jsonText(match.toObject(), "00080018");
        uids.sort();
        return uids;
    }

    // A DICOM JSON body of the test's folder.
    QString jsonBody(const char* json) { return bodyFile(QByteArray(json)); }

    // The new workitem in DICOM JSON with attributes added or replaced, these as written: numbers
    // keep their digits.
    QString workitemWith(const char* attributes)
    {
        QJsonObject workitem = QJsonDocument::fromJson(workitemJson).array().at(0).toObject();
        for (const QString& key : QJsonDocument::fromJson(attributes).object().keys())
            workitem.remove(key);
        QByteArray body = QJsonDocument(workitem).toJson(QJsonDocument::Compact);
        body.chop(1);
        return bodyFile("[" + body + "," + QByteArray(attributes).trimmed().mid(1) + "]");
    }

    int jsonChangeState(const QString& uid, const char* transactionUid, const char* state)
    {
        const QString body = QStringLiteral(R"({"00081195":{"vr":"UI","Value":["%1"]},)"
                                            R"("00741000":{"vr":"CS","Value":["%2"]}})")
                                 .arg(QLatin1String(transactionUid), QLatin1String(state));
        return call("PUT", QStringLiteral("/workitems/%1/state").arg(uid), {dicomJsonType}, bodyFile(body.toUtf8()))
            .status;
    }

    // The owner's report of the performed procedure, as a UPS-RS update with the standard's
    // "transaction" query parameter.
    int reportPerformed(const QString& uid, const char* transactionUid)
    {
        return call("POST", QStringLiteral("/workitems/%1?transaction=%2").arg(uid, QLatin1String(transactionUid)),
                    {dicomJsonType}, jsonBody(performedJson))
            .status;
    }

    QVariant column(const QString& uid, const char* name) const
    {
        return db->scalar(
            QStringLiteral("SELECT %1 FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = ?").arg(QLatin1String(name)),
            {uid});
    }

    Uint16 dimseChangeState(const QString& uid, const char* transactionUid, const char* state)
    {
        DcmDataset information;
        information.putAndInsertString(DCM_TransactionUID, transactionUid);
        information.putAndInsertString(DCM_ProcedureStepState, state);
        T_DIMSE_Message response{};
        EXPECT_TRUE(performer.action(push, uid, 1, information, response).good());
        return responseStatus(response);
    }

    void expectAnswersInUtf8(const QString& uid, const EarlierName& earlier);
    void expectFoundByName(const QString& uid, const EarlierName& earlier);

    Carried dimseRead(const QString& uid)
    {
        T_DIMSE_Message response{};
        std::unique_ptr<DcmDataset> dataset;
        EXPECT_TRUE(archive.get(push, uid, response, dataset).good());
        EXPECT_EQ(responseStatus(response), 0x0000);
        return dataset ? carried(*dataset) : Carried();
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    quint16 dimsePort = 0;
    AETitlesCache peers;
    std::unique_ptr<UPSService> ups;
    EventSource events;
    KnownFolders folders;
    RegionalArchiveRetrievedObjects retrieved;
    std::unique_ptr<StoreDicomFileOperationManager> storePipeline;
    std::unique_ptr<RunningWadoService> web;
    TestScu performer;
    TestScu archive;
    int bodies = 0;
};

TEST_P(UpsRsTest, ACreatedWorkitemIsReadAndSearchedWithoutItsTransactionUid)
{
    const HttpAnswer created = call("POST", QStringLiteral("/workitems"), {dicomType},
                                    bodyFile(*newWorkitem("1.2.826.0.1.8.10", "ROE^RICHARD", "20240410090000")));
    EXPECT_EQ(created.status, 201);
    EXPECT_TRUE(created.body.isEmpty());
    EXPECT_EQ(created.header(QStringLiteral("location")),
              QStringLiteral("http://127.0.0.1:%1/workitems/1.2.826.0.1.8.10").arg(web->port()));
    // The query's UID names the workitem over the dataset's.
    EXPECT_EQ(call("POST", QStringLiteral("/workitems?SOPInstanceUID=1.2.826.0.1.8.11"), {dicomType},
                   bodyFile(*newWorkitem("1.2.826.0.1.8.12", "ROE^RITA", "20240412100000")))
                  .status,
              201);

    const QJsonObject read = workitem(QStringLiteral("1.2.826.0.1.8.10"));
    EXPECT_EQ(jsonText(read, "00080018"), QStringLiteral("1.2.826.0.1.8.10"));
    EXPECT_EQ(jsonText(read, "00741000"), QStringLiteral("SCHEDULED"));
    const QJsonObject request = jsonValue(read, "0040A370").toObject();
    EXPECT_EQ(jsonText(request, "00080050"), QStringLiteral("ACC7"));
    EXPECT_EQ(jsonText(jsonValue(request, "00321064").toObject(), "00080100"), QStringLiteral("RPC7"));
    EXPECT_EQ(carried(read), (Carried{"ROE^RICHARD", "ADM7", "121726", "SCHEDULED"}));
    EXPECT_EQ(column(QStringLiteral("1.2.826.0.1.8.10"), "START_DATE").toString(), QStringLiteral("20240410"));

    ASSERT_EQ(changeState(QStringLiteral("1.2.826.0.1.8.10"), transactionA, "IN PROGRESS"), 202);
    const QJsonObject claimed = workitem(QStringLiteral("1.2.826.0.1.8.10"));
    EXPECT_EQ(jsonText(claimed, "00741000"), QStringLiteral("IN PROGRESS"));
    EXPECT_FALSE(claimed.contains(QStringLiteral("00081195")));
    for (const char* accept : {"Accept: application/dicom", "Accept: application/dicom+xml"}) {
        const HttpAnswer answer = call("GET", QStringLiteral("/workitems/1.2.826.0.1.8.10"), {QLatin1String(accept)});
        EXPECT_EQ(answer.status, 200) << accept;
        EXPECT_TRUE(answer.body.contains("1.2.826.0.1.8.10")) << accept;
        EXPECT_FALSE(answer.body.contains(transactionA)) << accept;
    }

    const QStringList both{QStringLiteral("1.2.826.0.1.8.10"), QStringLiteral("1.2.826.0.1.8.11")};
    struct Search {
        const char* query;
        QStringList uids;
    };
    const std::vector<Search> searches{
        {"", both},
        {"ProcedureStepState=SCHEDULED", {QStringLiteral("1.2.826.0.1.8.11")}},
        {"ProcedureStepState=IN%20PROGRESS", {QStringLiteral("1.2.826.0.1.8.10")}},
        {"00741000=COMPLETED", {}},
        {"ScheduledProcedureStepStartDateTime=20240410", {QStringLiteral("1.2.826.0.1.8.10")}},
        {"00404005=20240412", {QStringLiteral("1.2.826.0.1.8.11")}},
        {"ScheduledProcedureStepStartDateTime=20240401-20240411", {QStringLiteral("1.2.826.0.1.8.10")}},
        {"ScheduledProcedureStepStartDateTime=20240411-", {QStringLiteral("1.2.826.0.1.8.11")}},
        {"ScheduledProcedureStepStartDateTime=-20240430", both},
        {"ScheduledProcedureStepStartDateTime=20240501", {}},
        {"ProcedureStepState=SCHEDULED&ScheduledProcedureStepStartDateTime=20240410", {}},
        {"SOPInstanceUID=1.2.826.0.1.8.10,1.2.826.0.1.8.11", both},
        {"PatientName=ROE^RI*&limit=1&offset=1", {QStringLiteral("1.2.826.0.1.8.11")}},
    };
    for (const Search& search : searches)
        EXPECT_EQ(searched(QLatin1String(search.query)), search.uids) << search.query;
}

// A client that holds its body back until it is told to go on (curl does so above 1 MiB, or when
// asked) creates its workitem also when the connection closes after the answer, and over HTTP/1.0.
TEST_P(UpsRsTest, ACreateThatWaitsForLeaveToSendItsBodyIsAnsweredAndKept)
{
    const QList<QStringList> cases{{"-H", "Connection: close"}, {"--http1.0"}};
    for (int i = 0; i < cases.size(); ++i) {
        const std::string what = cases[i].join(' ').toStdString();
        const QByteArray uid = "1.2.826.0.1.8.2" + QByteArray::number(i);
        const HttpAnswer created
            = curl(QStringList{"--interface", webClient, "-H", dicomType, "-H", "Expect: 100-continue"} + cases[i]
                   + QStringList{"--data-binary",
                                 "@" + bodyFile(*newWorkitem(uid.constData(), "ROE^RICHARD", "20240410090000")),
                                 QStringLiteral("http://127.0.0.1:%1/workitems").arg(web->port())});
        EXPECT_EQ(created.status, 201) << what;
        EXPECT_EQ(jsonText(workitem(QString::fromLatin1(uid)), "00100010"), QStringLiteral("ROE^RICHARD")) << what;
    }
}

// Every UPS-RS route takes its body chunked as it takes it with a length, within the same limit;
// a refusal says why.
TEST_P(UpsRsTest, ChunkedBodiesAreTakenOnEveryRoute)
{
    const QString chunked = QStringLiteral("Transfer-Encoding: chunked");
    const QString uid = QStringLiteral("1.2.826.0.1.8.70");
    DcmDataset priority;
    priority.putAndInsertString(DCM_ScheduledProcedureStepPriority, "LOW");
    DcmDataset claim;
    claim.putAndInsertString(DCM_TransactionUID, transactionA);
    claim.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
    constexpr int overDocumentLimit = 2 * 1024 * 1024;
    const QString oversized = bodyFile(QByteArray(overDocumentLimit, 'A'));
    struct Case {
        const char* method;
        QString path;
        QString type;
        QString body;
        int status;
    };
    const std::vector<Case> cases{
        {"POST", QStringLiteral("/workitems?AffectedSOPInstanceUID=") + uid, dicomType,
         bodyFile(*newWorkitem(nullptr, "ROE^RICHARD", "20240410090000")), 201},
        {"POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.71"), dicomJsonType, jsonBody(workitemJson), 201},
        {"POST", QStringLiteral("/workitems/") + uid, dicomType, bodyFile(priority), 200},
        {"PUT", QStringLiteral("/workitems/%1/state").arg(uid), dicomType, bodyFile(claim), 202},
        {"POST", QStringLiteral("/workitems/1.2.826.0.1.8.71/cancelrequest"), dicomType, bodyFile(priority), 202},
        {"POST", QStringLiteral("/workitems/1.2.826.0.1.8.72"), dicomType, bodyFile(QByteArray()), 400},
        {"POST", QStringLiteral("/workitems"), dicomType, oversized, 413},
        {"POST", QStringLiteral("/workitems"), dicomJsonType, oversized, 413},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = call(c.method, c.path, {c.type, chunked}, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path.toStdString();
        if (c.status >= 400) {
            EXPECT_FALSE(answer.body.isEmpty()) << c.method << " " << c.path.toStdString();
        }
    }
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("LOW"));
    EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(column(QStringLiteral("1.2.826.0.1.8.71"), "STEP_STATUS").toString(), QStringLiteral("CANCELED"));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 2);
}

// A text is kept whole or refused: a NUL inside it, or more than its column holds in the database
// in use, answers 400 naming the attribute and stores nothing, over UPS-RS and over DIMSE alike.
// NUL bytes that only pad a value's end are no part of it.
TEST_P(UpsRsTest, TextsAreKeptWholeOrRefusedNamingTheAttribute)
{
    const bool mysql = GetParam() == SqlDialect::MySql;
    const QString uid = QStringLiteral("1.2.826.0.1.8.80");
    ASSERT_EQ(create("1.2.826.0.1.8.80"), 201);
    const QByteArray longLabel(100000, 'L');
    const QByteArray longId(800, '7');
    // A DICOM JSON workitem with one text replaced.
    const auto withText = [&](const char* tag, const char* vr, const QByteArray& value) {
        QJsonArray document = QJsonDocument::fromJson(workitemJson).array();
        QJsonObject dataset = document.at(0).toObject();
        // By its size: the conversion from a byte array stops at a NUL.
        const QString whole = QString::fromUtf8(value.constData(), value.size());
        const QJsonValue text = QString(vr) == QLatin1String("PN")
            ? QJsonValue(QJsonObject{{QStringLiteral("Alphabetic"), whole}})
            : QJsonValue(whole);
        dataset.insert(
            QLatin1String(tag),
            QJsonObject{{QStringLiteral("vr"), QLatin1String(vr)}, {QStringLiteral("Value"), QJsonArray{text}}});
        document.replace(0, dataset);
        return bodyFile(QJsonDocument(document).toJson());
    };
    const QByteArray nul("\0", 1);
    struct Case {
        const char* what;
        bool update;
        QString body;
        int status;
        const char* named;  // the attribute the refusal names
    };
    const std::vector<Case> cases{
        {"name", false, withText("00100010", "PN", "DOE" + nul + "JOHN"), 400, "PatientName"},
        {"patient ID", false, withText("00100020", "LO", "P" + nul + "7"), 400, "PatientID"},
        {"label", false, withText("00741204", "LO", "Plan" + nul + "review"), 400, "ProcedureStepLabel"},
        {"start", false, withText("00404005", "DT", "20250203" + nul + "140000"), 400,
         "ScheduledProcedureStepStartDateTime"},
        {"padded patient ID", false, withText("00100020", "LO", "P7" + nul), 201, ""},
        {"long patient ID", false, withText("00100020", "LO", longId), 400, "PatientID"},
        {"long label", false, withText("00741204", "LO", longLabel), mysql ? 400 : 201, "ProcedureStepLabel"},
        {"update label", true, withText("00741204", "LO", "Plan" + nul + "review"), 400, "ProcedureStepLabel"},
        {"update long label", true, withText("00741204", "LO", longLabel), mysql ? 400 : 200, "ProcedureStepLabel"},
    };
    int created = 1;
    for (const Case& c : cases) {
        const QString path = c.update ? QStringLiteral("/workitems/") + uid
                                      : QStringLiteral("/workitems?workitem=1.2.826.0.1.8.8%1").arg(created + 1);
        const HttpAnswer answer = call("POST", path, {dicomJsonType}, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.toStdString();
        if (c.status == 400) {
            EXPECT_TRUE(answer.body.contains(c.named)) << c.what << ": " << answer.body.toStdString();
        }
        if (answer.status == 201)
            ++created;
    }
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), created);
    EXPECT_EQ(column(uid, "STEP_DESCRIPTION").toString().size(), mysql ? 11 : longLabel.size());

    // The DIMSE door refuses the same texts with their attribute in the Error Comment.
    const std::unique_ptr<DcmDataset> attributes = nCreateAttributes();
    attributes->putAndInsertString(DCM_PatientName, "DOE\0JOHN", Uint32(8));
    T_DIMSE_Message response{};
    ASSERT_TRUE(performer.create(push, "1.2.826.0.1.8.89", *attributes, response).good());
    EXPECT_EQ(responseStatus(response), 0x0106);
    EXPECT_TRUE(column(QStringLiteral("1.2.826.0.1.8.89"), "ID").isNull());
}

// An attribute sent as a sequence that is none (or the other way round) is refused on every route
// with 400 naming it, and changes nothing; private attributes are kept with the VR they were sent
// with, a vendor's private sequence and inline binary among them. Texts typed AT keep the text
// they were sent with, a number typed AT is refused naming it. Binary DICOM is typed as it
// arrives: a name sent as a sequence is no name, and the workitem is kept without one.
TEST_P(UpsRsTest, AttributesOfAnotherVrAreRefusedNamingThemAndPrivateOnesAreKept)
{
    const QString uid = QStringLiteral("1.2.826.0.1.8.95");
    ASSERT_EQ(create("1.2.826.0.1.8.95"), 201);
    const char* const emptyItem = R"({"vr": "SQ", "Value": [{}]})";
    std::unique_ptr<DcmDataset> nameAsSequence = newWorkitem("1.2.826.0.1.8.98", "ROE^RICHARD", "20240410090000");
    auto* sequence = new DcmSequenceOfItems(DcmTag(DCM_PatientName, EVR_SQ));
    sequence->insert(new DcmItem());
    ASSERT_TRUE(nameAsSequence->insert(sequence, OFTrue).good());
    struct Case {
        const char* what;
        const char* method;
        QString path;
        QString type;
        QString body;
        int status;
        const char* named;  // the attribute a refusal names
    };
    const std::vector<Case> cases{
        {"create with a name as a sequence", "POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.96"),
         dicomJsonType, workitemWith(R"({"00100010": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH"}}]}})"), 400,
         "PatientName"},
        {"create with the priority as a sequence", "POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.96"),
         dicomJsonType, workitemWith(R"({"00741200": {"vr": "SQ", "Value": [{}]}})"), 400,
         "ScheduledProcedureStepPriority"},
        {"create with a code sequence as a text", "POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.96"),
         dicomJsonType, workitemWith(R"({"00404018": {"vr": "SH", "Value": ["121726"]}})"), 400,
         "ScheduledWorkitemCodeSequence"},
        {"update with the priority as a sequence", "POST", QStringLiteral("/workitems/") + uid, dicomJsonType,
         jsonBody(R"({"00741200": {"vr": "SQ", "Value": [{}]}})"), 400, "ScheduledProcedureStepPriority"},
        {"state change as a sequence", "PUT", QStringLiteral("/workitems/%1/state").arg(uid), dicomJsonType,
         bodyFile(QStringLiteral(R"({"00081195": {"vr": "UI", "Value": ["%1"]}, "00741000": %2})")
                      .arg(QLatin1String(transactionA), QLatin1String(emptyItem))
                      .toUtf8()),
         400, "ProcedureStepState"},
        {"cancel reason as a sequence", "POST", QStringLiteral("/workitems/%1/cancelrequest").arg(uid), dicomJsonType,
         bodyFile(QStringLiteral(R"({"00741238": %1})").arg(QLatin1String(emptyItem)).toUtf8()), 400,
         "ReasonForCancellation"},
        {"create with private attributes", "POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.97"),
         dicomJsonType, workitemWith(R"({"00090010": {"vr": "LO", "Value": ["ACME 1.0"]},
                          "00091010": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH", "Value": ["121726"]},
                                                              "00080102": {"vr": "SH", "Value": ["DCM"]}}]},
                          "00091011": {"vr": "OB", "InlineBinary": "AQIDBA=="},
                          "00091012": {"vr": "UN", "InlineBinary": "BAUG"}})"),
         201, ""},
        {"binary create with a name as a sequence", "POST", QStringLiteral("/workitems"), dicomType,
         bodyFile(*nameAsSequence), 201, ""},
        {"create with texts typed AT", "POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.94"), dicomJsonType,
         workitemWith(R"({"00100020": {"vr": "AT", "Value": ["00100010"]},
                          "00100030": {"vr": "AT", "Value": ["00100010"]},
                          "00101030": {"vr": "AT", "Value": ["00100010"]}})"),
         201, ""},
        {"create with a number typed AT", "POST", QStringLiteral("/workitems?workitem=1.2.826.0.1.8.96"), dicomJsonType,
         workitemWith(R"({"00280010": {"vr": "AT", "Value": ["00100010"]}})"), 400, "Rows"},
        {"update with a text typed AT", "POST", QStringLiteral("/workitems/") + uid, dicomJsonType,
         jsonBody(R"({"00100020": {"vr": "AT", "Value": ["00100010"]}})"), 200, ""},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = call(c.method, c.path, {c.type}, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.toStdString();
        EXPECT_TRUE(answer.body.contains(c.named)) << c.what << ": " << answer.body.toStdString();
    }
    EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    EXPECT_TRUE(column(QStringLiteral("1.2.826.0.1.8.96"), "ID").isNull());
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 4);

    const QString typedAt = QStringLiteral("1.2.826.0.1.8.94");
    for (const char* name : {"PID", "PATIENT_DOB", "PATIENT_WEIGHT"}) {
        EXPECT_EQ(
            db->scalar(QStringLiteral("SELECT %1 FROM DICOM_REQUESTED_PROC WHERE ID = (SELECT "
                                      "REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = ?)")
                           .arg(QLatin1String(name)),
                       {typedAt})
                .toString(),
            QStringLiteral("00100010"))
            << name;
    }
    EXPECT_EQ(jsonText(workitem(typedAt), "00100020"), QStringLiteral("00100010"));
    EXPECT_EQ(jsonText(workitem(uid), "00100020"), QStringLiteral("00100010"));
    const QStringList found = searched(QStringLiteral("PatientID=00100010"));
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), (QSet<QString>{uid, typedAt}));

    const QJsonObject kept = workitem(QStringLiteral("1.2.826.0.1.8.97"));
    EXPECT_EQ(jsonText(kept, "00090010"), QStringLiteral("ACME 1.0"));
    const QJsonObject privateSequence = kept.value(QStringLiteral("00091010")).toObject();
    EXPECT_EQ(privateSequence.value(QStringLiteral("vr")).toString(), QStringLiteral("SQ"));
    EXPECT_EQ(jsonText(jsonValue(kept, "00091010").toObject(), "00080100"), QStringLiteral("121726"));
    EXPECT_EQ(kept.value(QStringLiteral("00091011")).toObject().value(QStringLiteral("InlineBinary")).toString(),
              QStringLiteral("AQIDBA=="));
    EXPECT_EQ(jsonText(kept, "00100010"), QStringLiteral("WEB^WALTER"));
    EXPECT_TRUE(jsonText(workitem(QStringLiteral("1.2.826.0.1.8.98")), "00100010").isEmpty());
}

// A value that can't be kept exactly as its attribute's VR (a number for a tag, an integer beyond
// its VR's range, a decimal no JSON reader takes back) is refused with 400 naming the attribute,
// and nothing is stored or changed; 64-bit integers are kept to their last digit.
TEST_P(UpsRsTest, ValuesAreKeptExactlyOrRefusedNamingTheAttribute)
{
    const QString uid = QStringLiteral("1.2.826.0.1.8.60");
    ASSERT_EQ(create("1.2.826.0.1.8.60"), 201);
    const QString refused = QStringLiteral("/workitems?workitem=1.2.826.0.1.8.61");
    struct Case {
        const char* what;
        QString path;
        QString body;
        const char* named;
    };
    std::vector<Case> cases{
        {"create with a number for a tag", refused, workitemWith(R"({"00209165": {"vr": "US", "Value": [5]}})"),
         "DimensionIndexPointer (0020,9165)"},
        {"create with US beyond its range", refused, workitemWith(R"({"00280010": {"vr": "US", "Value": [70000]}})"),
         "Rows (0028,0010)"},
        {"create with UV beyond its range", refused,
         workitemWith(R"({"00720083": {"vr": "UV", "Value": [18446744073709551616]}})"), "SelectorUVValue (0072,0083)"},
        {"create with SV beyond its range", refused,
         workitemWith(R"({"00720082": {"vr": "SV", "Value": ["-9223372036854775809"]}})"),
         "SelectorSVValue (0072,0082)"},
        {"create with a DS no double holds", refused, workitemWith(R"({"00101030": {"vr": "DS", "Value": ["1e400"]}})"),
         "PatientWeight (0010,1030)"},
        {"update with a number for a tag", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00209165": {"vr": "US", "Value": [5]}})"), "DimensionIndexPointer (0020,9165)"},
        {"update with IS beyond its range", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00200011": {"vr": "IS", "Value": [2147483648]}})"),
         "SeriesNumber (0020,0011)"},
        {"create with a DS number no double holds", refused,
         workitemWith(R"({"00101030": {"vr": "DS", "Value": [1e400]}})"), "PatientWeight (0010,1030)"},
        {"create with a text number no double holds", refused,
         workitemWith(R"({"00102000": {"vr": "LO", "Value": [-1e309]}})"), "MedicalAlerts (0010,2000)"},
        {"create with a name of a misspelt group", refused,
         workitemWith(R"({"00100010": {"vr": "PN", "Value": [{"alphabetic": "Lower^Case"}]}})"),
         "PatientName (0010,0010)"},
        {"create with a DS text that is no number", refused,
         workitemWith(R"({"00101030": {"vr": "DS", "Value": ["12abc"]}})"), "PatientWeight (0010,1030)"},
        {"create with a DS text NaN", refused, workitemWith(R"({"00101030": {"vr": "DS", "Value": ["NaN"]}})"),
         "PatientWeight (0010,1030)"},
        {"create with an IS text with a fraction", refused,
         workitemWith(R"({"00200011": {"vr": "IS", "Value": ["1.5"]}})"), "SeriesNumber (0020,0011)"},
        {"create with true for a name", refused, workitemWith(R"({"00100010": {"vr": "PN", "Value": [true]}})"),
         "PatientName (0010,0010)"},
        {"create with false for a number", refused, workitemWith(R"({"00280010": {"vr": "US", "Value": [false]}})"),
         "Rows (0028,0010)"},
        {"update with true for a name", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00100010": {"vr": "PN", "Value": [true]}})"),
         "PatientName (0010,0010)"},
        {"update with an object for a text", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00100020": {"vr": "LO", "Value": [{}]}})"),
         "PatientID (0010,0020)"},
        {"update with a nested array for a DS", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00101030": {"vr": "DS", "Value": [[70]]}})"),
         "PatientWeight (0010,1030)"},
        {"update with a Value that is no array", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00100010": {"vr": "PN", "Value": false}})"),
         "PatientName (0010,0010)"},
        {"update with an object for a number", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00280010": {"vr": "US", "Value": [{}]}})"),
         "Rows (0028,0010)"},
        {"update with an IS text that is no number", QStringLiteral("/workitems/") + uid,
         jsonBody(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, "00200011": {"vr": "IS", "Value": ["12abc"]}})"),
         "SeriesNumber (0020,0011)"},
    };
    // Names the reader can't read: a group of another name, or one that is neither a string nor null.
    for (const char* name : {R"({"alphabetic": "Lower^Case"})", R"({"a": 1})", R"({"Alphabetic": true})",
                             R"({"Alphabetic": 12})", R"({"Alphabetic": ["x"]})", R"({"Alphabetic": {"x": 1}})"}) {
        const QByteArray body = QByteArray(R"({"00741200": {"vr": "CS", "Value": ["LOW"]}, )")
            + R"("00100010": {"vr": "PN", "Value": [)" + name + "]}}";
        cases.push_back({name, QStringLiteral("/workitems/") + uid, bodyFile(body), "PatientName (0010,0010)"});
    }
    std::vector<HttpCall> calls;
    for (const Case& c : cases)
        calls.push_back(request("POST", c.path, {dicomJsonType}, c.body));
    const std::vector<HttpAnswer> answers = sendEach(calls);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i].status, 400) << cases[i].what << ": " << answers[i].body.toStdString();
        EXPECT_TRUE(answers[i].body.contains(cases[i].named)) << cases[i].what << ": " << answers[i].body.toStdString();
    }
    EXPECT_TRUE(column(QStringLiteral("1.2.826.0.1.8.61"), "ID").isNull());
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    const QJsonObject unchanged = workitem(uid);
    EXPECT_FALSE(unchanged.contains(QStringLiteral("00209165")));
    EXPECT_FALSE(unchanged.contains(QStringLiteral("00200011")));
    EXPECT_EQ(jsonText(unchanged, "00100010"), QStringLiteral("ROE^RICHARD"));
    EXPECT_EQ(jsonText(unchanged, "00100020"), QStringLiteral("P7"));
    EXPECT_TRUE(searched(QStringLiteral("PatientName=ROE^RICHARD")).contains(uid));

    const QString exact = QStringLiteral("1.2.826.0.1.8.62");
    ASSERT_EQ(call("POST", QStringLiteral("/workitems?workitem=") + exact, {dicomJsonType},
                   workitemWith(R"({"00720083": {"vr": "UV", "Value": [18446744073709551615]},
                                    "00720082": {"vr": "SV", "Value": [-9223372036854775808, 9223372036854775807]},
                                    "00209165": {"vr": "LO", "Value": ["00100010"]},
                                    "00101030": {"vr": "DS", "Value": [70.3]},
                                    "00181065": {"vr": "DS", "Value": [0.1, 1e308, 0.100000000000000006]},
                                    "00101020": {"vr": "DS", "Value": [0.30000000000000004, 0.3333333333333333,
                                                 -0.3333333333333333, 123456789.12345679, 12345678901234567]},
                                    "00200011": {"vr": "IS", "Value": [1.2e1]}})"))
                  .status,
              201);
    const QJsonObject kept = workitem(exact);
    const auto values = [&kept](const char* tag) {
        QStringList texts;
        for (const QJsonValue& value :
             kept.value(QLatin1String(tag)).toObject().value(QStringLiteral("Value")).toArray())
            texts << value.toString();
        return texts;
    };
    EXPECT_EQ(values("00720083"), QStringList{QStringLiteral("18446744073709551615")});
    EXPECT_EQ(values("00720082"),
              (QStringList{QStringLiteral("-9223372036854775808"), QStringLiteral("9223372036854775807")}));
    EXPECT_EQ(values("00209165"), QStringList{QStringLiteral("00100010")});
    // DS numbers keep the text their client wrote, in the answer and in the index.
    const QByteArray answered = call("GET", QStringLiteral("/workitems/") + exact, {acceptJson}).body;
    // Numbers a client computed, which have no text of 16 characters, keep the nearest one.
    for (const char* written :
         {R"("00101030":{"vr":"DS","Value":[70.3]})", R"("00181065":{"vr":"DS","Value":[0.1,1e308,0.1]})",
          R"("00200011":{"vr":"IS","Value":[12]})",
          R"("00101020":{"vr":"DS","Value":[0.30000000000000,0.33333333333333,-0.3333333333333,123456789.123457,)"
          R"(1.2345678901e16]})"})
        EXPECT_TRUE(answered.contains(written)) << written << "\n" << answered.toStdString();
    ASSERT_EQ(call("POST", QStringLiteral("/workitems/") + exact, {dicomJsonType},
                   jsonBody(R"({"00101020": {"vr": "DS", "Value": [2.0999999999999996]}})"))
                  .status,
              200);
    EXPECT_TRUE(call("GET", QStringLiteral("/workitems/") + exact, {acceptJson})
                    .body.contains(R"("00101020":{"vr":"DS","Value":[2.10000000000000]})"));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT PATIENT_WEIGHT FROM DICOM_REQUESTED_PROC WHERE ID = (SELECT "
                                        "REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = ?)"),
                         {exact})
                  .toString(),
              QStringLiteral("70.3"));
}

TEST_P(UpsRsTest, OnlyTheOwnerMovesAClaimedWorkitemToItsEnd)
{
    const QString uid = QStringLiteral("1.2.826.0.1.8.20");
    ASSERT_EQ(create("1.2.826.0.1.8.20"), 201);
    // A scheduled workitem is nobody's yet: it is updated without a Transaction UID, never with one.
    EXPECT_EQ(update(uid, nullptr, "LOW"), 200);
    EXPECT_EQ(update(uid, transactionA, "MEDIUM"), 409);
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("LOW"));
    EXPECT_EQ(changeState(uid, transactionA, "COMPLETED"), 409);

    ASSERT_EQ(changeState(uid, transactionA, "IN PROGRESS"), 202);
    EXPECT_EQ(column(uid, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
    EXPECT_EQ(changeState(uid, transactionB, "IN PROGRESS"), 409);
    // Another client's Transaction UID conflicts with the claim; none at all is a request that lacks it.
    EXPECT_EQ(update(uid, transactionB, "HIGH"), 409);
    EXPECT_EQ(update(uid, nullptr, "HIGH"), 400);
    // A Transaction UID inside the body proves nothing; only the query's counts.
    DcmDataset withOwner;
    withOwner.putAndInsertString(DCM_ScheduledProcedureStepPriority, "HIGH");
    withOwner.putAndInsertString(DCM_TransactionUID, transactionA);
    EXPECT_EQ(call("POST", QStringLiteral("/workitems/") + uid, {dicomType}, bodyFile(withOwner)).status, 400);
    EXPECT_EQ(changeState(uid, transactionB, "COMPLETED"), 409);
    EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("IN_PROGRESS"));

    EXPECT_EQ(update(uid, transactionA, "HIGH"), 200);
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    EXPECT_EQ(reportPerformed(uid, transactionA), 200);
    EXPECT_EQ(changeState(uid, transactionA, "COMPLETED"), 202);
    EXPECT_EQ(jsonText(workitem(uid), "00741000"), QStringLiteral("COMPLETED"));
    EXPECT_EQ(changeState(uid, transactionA, "COMPLETED"), 409);
    EXPECT_EQ(changeState(uid, transactionA, "CANCELED"), 409);
    EXPECT_EQ(update(uid, transactionA, "LOW"), 409);
    const HttpAnswer cancel = call("POST", QStringLiteral("/workitems/%1/cancelrequest").arg(uid), {});
    EXPECT_EQ(cancel.status, 409);
    EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("COMPLETED"));
}

// Clients claiming one workitem at the same moment, each curl a process of its own: exactly one
// claim wins, the others find the workitem claimed (409) and its owner stays the winner.
TEST_P(UpsRsTest, ConcurrentClaimsOfAWorkitemHaveOneWinner)
{
    const char* const claimers[] = {"1.2.826.0.1.9.1", "1.2.826.0.1.9.2", "1.2.826.0.1.9.3", "1.2.826.0.1.9.4"};
    for (const char* uid : {"1.2.826.0.1.8.60", "1.2.826.0.1.8.61", "1.2.826.0.1.8.62"}) {
        ASSERT_EQ(create(uid), 201);
        std::vector<std::future<HttpAnswer>> claims;
        for (const char* transactionUid : claimers) {
            DcmDataset body;
            body.putAndInsertString(DCM_TransactionUID, transactionUid);
            body.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
            const QString file = bodyFile(body);
            claims.push_back(std::async(std::launch::async, [this, uid, file] {
                return call("PUT", QStringLiteral("/workitems/%1/state").arg(QLatin1String(uid)), {dicomType}, file);
            }));
        }
        QStringList winners;
        for (std::size_t index = 0; index < claims.size(); ++index) {
            const int status = claims[index].get().status;
            EXPECT_TRUE(status == 202 || status == 409) << uid << " " << claimers[index] << ": " << status;
            if (status == 202)
                winners << QLatin1String(claimers[index]);
        }
        ASSERT_EQ(winners.size(), 1) << uid << ": " << winners.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(column(QLatin1String(uid), "TRANSACTION_UID").toString(), winners.first()) << uid;
        EXPECT_EQ(column(QLatin1String(uid), "STEP_STATUS").toString(), QStringLiteral("IN_PROGRESS")) << uid;
    }
}

TEST_P(UpsRsTest, CancelRequestsEndOpenWorkitemsAndRefuseEndedOnes)
{
    ASSERT_EQ(create("1.2.826.0.1.8.30"), 201);
    ASSERT_EQ(create("1.2.826.0.1.8.31"), 201);
    ASSERT_EQ(changeState(QStringLiteral("1.2.826.0.1.8.31"), transactionA, "IN PROGRESS"), 202);
    struct Case {
        const char* uid;
        int status;
        const char* stateAfter;
    };
    const std::vector<Case> cases{
        {"1.2.826.0.1.8.30", 202, "CANCELED"},
        {"1.2.826.0.1.8.31", 202, "CANCELED"},
        {"1.2.826.0.1.8.31", 409, "CANCELED"},
        {"1.2.826.0.1.8.39", 404, ""},
    };
    for (const Case& c : cases) {
        const QString uid = QLatin1String(c.uid);
        EXPECT_EQ(call("POST", QStringLiteral("/workitems/%1/cancelrequest").arg(uid), {}).status, c.status) << c.uid;
        EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QLatin1String(c.stateAfter)) << c.uid;
    }
}

TEST_P(UpsRsTest, RequestsThatCannotBeReadAreRefusedAndStoreNothing)
{
    const QString dataset = bodyFile(*newWorkitem("1.2.826.0.1.8.40", "ROE^RICHARD", "20240410090000"));
    const QString noUid = bodyFile(*newWorkitem(nullptr, "ROE^RICHARD", "20240410090000"));
    const QString notDicom = bodyFile(QByteArray("this is not a dataset"));
    std::unique_ptr<DcmDataset> running = newWorkitem("1.2.826.0.1.8.42", "ROE^RICHARD", "20240410090000");
    running->putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
    const QString createdRunning = bodyFile(*running);
    DcmDataset stateOnly;
    stateOnly.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
    const QString noTransaction = bodyFile(stateOnly);
    DcmDataset scheduled;
    scheduled.putAndInsertString(DCM_TransactionUID, transactionA);
    scheduled.putAndInsertString(DCM_ProcedureStepState, "SCHEDULED");
    const QString backToScheduled = bodyFile(scheduled);
    struct Case {
        const char* method;
        const char* path;
        QStringList headers;
        QString body;
        int status;
    };
    const std::vector<Case> cases{
        {"POST", "/workitems", {QStringLiteral("Content-Type:")}, dataset, 415},
        {"POST", "/workitems", {dicomType}, QString(), 400},
        {"POST", "/workitems", {dicomType}, notDicom, 400},
        {"POST", "/workitems", {dicomType}, noUid, 400},
        // A workitem is created SCHEDULED or not at all.
        {"POST", "/workitems", {dicomType}, createdRunning, 400},
        {"POST", "/workitems/1.2.826.0.1.8.49", {dicomType}, dataset, 404},
        {"PUT", "/workitems/1.2.826.0.1.8.49/state", {QStringLiteral("Content-Type:")}, noTransaction, 415},
        {"PUT", "/workitems/1.2.826.0.1.8.49/state", {dicomType}, noTransaction, 400},
        {"PUT", "/workitems/1.2.826.0.1.8.49/state", {dicomType}, backToScheduled, 400},
        {"GET", "/workitems/1.2.826.0.1.8.49", {acceptJson}, QString(), 404},
        // Without an Accept header anything is acceptable: the search runs.
        {"GET", "/workitems/1.2.826.0.1.8.49", {QStringLiteral("Accept:")}, QString(), 404},
        {"GET", "/workitems?PatientName=NOBODY", {acceptJson}, QString(), 204},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.method, QLatin1String(c.path), c.headers, c.body).status, c.status)
            << c.method << " " << c.path;
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 0);

    // A body announced as base64 is decoded before it is read.
    const QString encoded = bodyFile(*newWorkitem("1.2.826.0.1.8.41", "ROE^RICHARD", "20240410090000"), true);
    EXPECT_EQ(
        call("POST", QStringLiteral("/workitems"), {dicomType, QStringLiteral("Content-Encoding: base64")}, encoded)
            .status,
        201);
    EXPECT_EQ(column(QStringLiteral("1.2.826.0.1.8.41"), "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
}

// A binary workitem whose data set DCMTK's parser can't bear (10,000 levels deep took the process
// down; elements going backwards cost it quadratic time) is refused with 400 naming why, before it
// is parsed; one nested as deep as a real report is created.
TEST_P(UpsRsTest, BinaryWorkitemsTheParserCannotBearAre400AndARealDepthIsCreated)
{
    int number = 60;
    for (const StructureCases::Case& c : StructureCases::table()) {
        // Past the bound of a workitem's parse only in a body far beyond a document's length.
        if (c.pastParsedLimit)
            continue;
        const QByteArray uid = "1.2.826.0.1.8." + QByteArray::number(++number);
        QFile saved(bodyFile(*newWorkitem(uid.constData(), "ROE^RICHARD", "20240410090000")));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray body = c.whole ? c.whole(QString::fromLatin1(uid)) : saved.readAll() + c.appended;
        const HttpAnswer created = call("POST", QStringLiteral("/workitems"), {dicomType}, bodyFile(body));
        EXPECT_EQ(created.status, c.refusal.isEmpty() ? 201 : 400) << c.name;
        EXPECT_TRUE(c.refusal.isEmpty() || created.body.contains(c.refusal.toUtf8())) << c.name;
    }
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 1);
}

// A workitem has some kilobytes. Bodies far beyond the limit of documents are refused with 413
// before anything parses them: as JSON before they are even read, in another encoding before they
// are read into memory. Several at once leave the server's memory where it was.
TEST_P(UpsRsTest, OversizedWorkitemBodiesAre413AndTheServerDoesNotGrow)
{
    constexpr int mebibyte = 1024 * 1024;
    const QString body = bodyFile("[{\"00100010\": {\"vr\": \"PN\", \"Value\": [{\"Alphabetic\": \""
                                  + QByteArray(40 * mebibyte, 'A') + "\"}]}}]");
    const qint64 before = residentBytes();
    std::vector<std::unique_ptr<QProcess>> posts;
    for (const QString& type : {dicomJsonType, dicomJsonType, dicomType, dicomType}) {
        posts.push_back(std::make_unique<QProcess>());
        posts.back()->start(QStringLiteral("curl"),
                            {"-s", "--max-time", "60", "--interface", webClient, "-o", "/dev/null", "-w",
                             "%{http_code}", "-X", "POST", "-H", type, "--data-binary", "@" + body,
                             QStringLiteral("http://127.0.0.1:%1/workitems").arg(web->port())});
    }
    const qint64 highest = highestResidentBytesUntilDone(posts);
    for (const auto& post : posts)
        EXPECT_EQ(post->readAllStandardOutput(), "413");
    EXPECT_LT(highest - before, 32 * mebibyte);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 0);
    EXPECT_EQ(create("1.2.826.0.1.8.42"), 201);
}

TEST_P(UpsRsTest, AWorkitemOfOneDoorIsFoundClaimedAndReadAlikeAtTheOther)
{
    // Created over UPS-RS: found and claimed over DIMSE.
    const QString webUid = QStringLiteral("1.2.826.0.1.8.50");
    ASSERT_EQ(create("1.2.826.0.1.8.50"), 201);
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_SOPInstanceUID, "");
    identifier.putAndInsertString(DCM_AdmissionID, "");
    identifier.putAndInsertString(DCM_PatientName, "ROE^RICHARD");
    TestScu::FindAnswer found;
    ASSERT_TRUE(performer.find(pull, identifier, found).good());
    EXPECT_EQ(found.status, 0x0000);
    ASSERT_EQ(found.matches.size(), 1u);
    EXPECT_EQ(text(*found.matches.front(), DCM_SOPInstanceUID), webUid);
    EXPECT_EQ(dimseChangeState(webUid, transactionA, "IN PROGRESS"), 0x0000);
    EXPECT_EQ(dimseRead(webUid), carried(workitem(webUid)));
    EXPECT_EQ(dimseRead(webUid), (Carried{"ROE^RICHARD", "ADM7", "121726", "IN PROGRESS"}));
    EXPECT_EQ(reportPerformed(webUid, transactionA), 200);
    EXPECT_EQ(changeState(webUid, transactionA, "COMPLETED"), 202);

    // Created over DIMSE: found, read and claimed over UPS-RS, completed over DIMSE by its owner.
    const std::unique_ptr<DcmDataset> attributes = nCreateAttributes();
    T_DIMSE_Message response{};
    ASSERT_TRUE(performer.create(push, "1.2.826.0.1.8.51", *attributes, response).good());
    ASSERT_EQ(responseStatus(response), 0x0000);
    const QString dimseUid = QStringLiteral("1.2.826.0.1.8.51");
    EXPECT_EQ(searched(QStringLiteral("ProcedureStepState=SCHEDULED")), QStringList{dimseUid});
    EXPECT_EQ(carried(workitem(dimseUid)), dimseRead(dimseUid));
    EXPECT_EQ(carried(workitem(dimseUid)), (Carried{"DOE^JANE", "ADM1", "121726", "SCHEDULED"}));
    EXPECT_EQ(changeState(dimseUid, transactionB, "IN PROGRESS"), 202);
    EXPECT_EQ(dimseChangeState(dimseUid, transactionA, "COMPLETED"), 0xC301);
    EXPECT_EQ(reportPerformed(dimseUid, transactionB), 200);
    EXPECT_EQ(dimseChangeState(dimseUid, transactionB, "COMPLETED"), 0x0000);
    EXPECT_EQ(call("POST", QStringLiteral("/workitems/%1/cancelrequest").arg(dimseUid), {}).status, 409);
}

// The text a DICOM JSON data set holds for the round-trip attribute.
QString roundTripText(const QJsonObject& dataset, const JsonRoundTrip& attribute)
{
    const QJsonObject holder = attribute.sequence ? jsonValue(dataset, attribute.sequence).toObject() : dataset;
    return jsonText(holder, attribute.tag);
}

// A standard UPS-RS client (curl with DICOM JSON) takes a workitem through its life; an
// independent DIMSE peer (dcmjs-dimse) reads it at the other door, and a workitem that peer
// creates reads alike over UPS-RS.
TEST_P(UpsRsTest, AJsonClientAndAnIndependentDimsePeerShareAWorkitemsLife)
{
    const QString uid = QStringLiteral("1.2.826.0.1.88.1");
    const HttpAnswer created
        = call("POST", QStringLiteral("/workitems?workitem=") + uid, {dicomJsonType}, jsonBody(workitemJson));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString url = QStringLiteral("http://127.0.0.1:%1/workitems/%2").arg(web->port()).arg(uid);
    EXPECT_EQ(created.header(QStringLiteral("location")), url);
    EXPECT_EQ(created.header(QStringLiteral("content-location")), url);

    const QJsonObject read = workitem(uid);
    for (const JsonRoundTrip& attribute : jsonRoundTrip)
        EXPECT_EQ(roundTripText(read, attribute), QLatin1String(attribute.fromJson)) << attribute.tag;
    EXPECT_FALSE(read.contains(QStringLiteral("00741216")));
    // Nothing the client never sent: no Pregnancy Status, step ID or owner.
    for (const char* unsent : {"001021C0", "00400009", "00081195", "00404009"})
        EXPECT_FALSE(read.contains(QLatin1String(unsent))) << unsent;

    const UpsNodePeer peer(dimsePort, performerTitle, ownTitle);
    const QJsonArray dimse = peer.expectRun({UpsNodePeer::get(UID_UnifiedProcedureStepPullSOPClass, uid)});
    ASSERT_EQ(dimse.size(), 1);
    const QJsonObject atDimse = dimse.at(0).toObject().value(QStringLiteral("dataset")).toObject();
    EXPECT_EQ(UpsNodePeer::text(atDimse, "WorklistLabel"), QStringLiteral("Dosimetry"));
    EXPECT_EQ(UpsNodePeer::text(atDimse, "ScheduledProcedureStepStartDateTime"), QStringLiteral("20250203140000"));
    EXPECT_EQ(UpsNodePeer::text(UpsNodePeer::item(atDimse, "ReferencedRequestSequence"), "RequestedProcedureID"),
              QStringLiteral("RP88"));

    const struct {
        const char* name;
        std::function<int()> request;
        int status;
    } steps[] = {
        {"create again",
         [&] {
             return call("POST", QStringLiteral("/workitems?workitem=") + uid, {dicomJsonType}, jsonBody(workitemJson))
                 .status;
         },
         409},
        {"claim with A", [&] { return jsonChangeState(uid, transactionA, "IN PROGRESS"); }, 202},
        {"claim with B", [&] { return jsonChangeState(uid, transactionB, "IN PROGRESS"); }, 409},
        {"complete with B", [&] { return jsonChangeState(uid, transactionB, "COMPLETED"); }, 409},
        {"complete with nothing performed", [&] { return jsonChangeState(uid, transactionA, "COMPLETED"); }, 409},
        {"report with B", [&] { return reportPerformed(uid, transactionB); }, 409},
        {"report with A", [&] { return reportPerformed(uid, transactionA); }, 200},
        {"complete with A", [&] { return jsonChangeState(uid, transactionA, "COMPLETED"); }, 202},
        {"complete again", [&] { return jsonChangeState(uid, transactionA, "COMPLETED"); }, 409},
    };
    for (const auto& step : steps)
        EXPECT_EQ(step.request(), step.status) << step.name;

    const QJsonObject completed = workitem(uid);
    EXPECT_EQ(jsonText(completed, "00741000"), QStringLiteral("COMPLETED"));
    const QJsonObject performed = jsonValue(completed, "00741216").toObject();
    EXPECT_EQ(jsonText(performed, "00404050"), QStringLiteral("20250203141500"));
    EXPECT_EQ(jsonText(performed, "00404051"), QStringLiteral("20250203144500"));
    EXPECT_EQ(searched(QStringLiteral("SOPInstanceUID=") + uid), QStringList{uid});

    // Created by the independent DIMSE peer, the standard way: read alike over UPS-RS.
    const QString dimseUid = QStringLiteral("1.2.826.0.1.88.2");
    const QJsonArray made = peer.expectRun(
        {UpsNodePeer::create(UID_UnifiedProcedureStepPushSOPClass, dimseUid, UpsNodePeer::standardWorkitem())});
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.at(0).toObject().value(QStringLiteral("status")).toInt(-1), 0x0000);
    const QJsonObject dimseRead = workitem(dimseUid);
    for (const JsonRoundTrip& attribute : jsonRoundTrip)
        EXPECT_EQ(roundTripText(dimseRead, attribute), QLatin1String(attribute.fromDimse)) << attribute.tag;
}

namespace {

// A code item's members as texts by keyword, readable in failure messages.
using CodeTexts = std::map<std::string, std::string>;

// A naturalized code item (dcmjs), without the library's own bookkeeping members ("_vrMap").
CodeTexts naturalizedCode(const QJsonObject& item)
{
    CodeTexts texts;
    for (auto member = item.begin(); member != item.end(); ++member) {
        if (!member.key().startsWith(QLatin1Char('_')))
            texts.emplace(member.key().toStdString(),
                          UpsNodePeer::text(item, member.key().toLatin1().constData()).toStdString());
    }
    return texts;
}

// A DICOM JSON code item, its members named by keyword.
CodeTexts dicomJsonCode(const QJsonObject& item)
{
    static const QMap<QString, QString> keywords{{QStringLiteral("00080100"), QStringLiteral("CodeValue")},
                                                 {QStringLiteral("00080102"), QStringLiteral("CodingSchemeDesignator")},
                                                 {QStringLiteral("00080103"), QStringLiteral("CodingSchemeVersion")},
                                                 {QStringLiteral("00080104"), QStringLiteral("CodeMeaning")}};
    CodeTexts texts;
    for (auto member = item.begin(); member != item.end(); ++member)
        texts.emplace(keywords.value(member.key(), member.key()).toStdString(),
                      jsonText(item, member.key().toLatin1().constData()).toStdString());
    return texts;
}

}  // namespace

// The code items of a workitem cancelled with a reason come back from N-GET and from UPS-RS
// exactly as the peer sent them, from the kept attributes and from the rows alone: no member is
// added, not even an empty Coding Scheme Version.
TEST_P(UpsRsTest, CodeItemsOfACancelledWorkitemComeBackAsSent)
{
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    QJsonObject unspecified{{QStringLiteral("CodeValue"), QStringLiteral("110513")},
                            {QStringLiteral("CodingSchemeDesignator"), QStringLiteral("DCM")},
                            {QStringLiteral("CodeMeaning"), QStringLiteral("Discontinued for unspecified reason")}};
    QJsonObject versioned = unspecified;
    versioned.insert(QStringLiteral("CodingSchemeVersion"), QStringLiteral("01"));
    const struct {
        const char* uid;
        QJsonObject reason;
    } cases[] = {{"1.2.826.0.1.89.1", unspecified}, {"1.2.826.0.1.89.2", versioned}};
    const CodeTexts workitemCode
        = naturalizedCode(UpsNodePeer::item(UpsNodePeer::standardWorkitem(), "ScheduledWorkitemCodeSequence"));
    const UpsNodePeer peer(dimsePort, performerTitle, ownTitle);
    for (const auto& c : cases) {
        const QString uid = QLatin1String(c.uid);
        const QJsonObject cancelRequest{
            {QStringLiteral("ReasonForCancellation"), QStringLiteral("Patient left")},
            {QStringLiteral("ContactDisplayName"), QStringLiteral("Desk")},
            {QStringLiteral("ContactURI"), QStringLiteral("tel:100")},
            {QStringLiteral("ProcedureStepDiscontinuationReasonCodeSequence"), QJsonArray{c.reason}}};
        const QJsonArray done
            = peer.expectRun({UpsNodePeer::create(pushClass, uid, UpsNodePeer::standardWorkitem()),
                              UpsNodePeer::changeState(UID_UnifiedProcedureStepPullSOPClass, uid,
                                                       QLatin1String(transactionA), QStringLiteral("IN PROGRESS")),
                              UpsNodePeer::action(pushClass, uid, 2, cancelRequest)});
        ASSERT_EQ(done.size(), 3);
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(done.at(index).toObject().value(QStringLiteral("status")).toInt(-1), 0x0000) << c.uid;
        for (const bool rowsAlone : {false, true}) {
            const char* const kept = rowsAlone ? "from its rows alone" : "with its kept attributes";
            if (rowsAlone)
                db->exec(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DATASET = NULL WHERE INSTANCE_UID = ?"),
                         {uid});
            const QJsonArray got = peer.expectRun({UpsNodePeer::get(pushClass, uid)});
            ASSERT_EQ(got.size(), 1);
            const QJsonObject read = got.at(0).toObject().value(QStringLiteral("dataset")).toObject();
            const QJsonObject progress = UpsNodePeer::item(read, "ProcedureStepProgressInformationSequence");
            EXPECT_EQ(naturalizedCode(UpsNodePeer::item(progress, "ProcedureStepDiscontinuationReasonCodeSequence")),
                      naturalizedCode(c.reason))
                << "N-GET " << c.uid << " " << kept;
            EXPECT_EQ(naturalizedCode(UpsNodePeer::item(read, "ScheduledWorkitemCodeSequence")), workitemCode)
                << "N-GET " << c.uid << " " << kept;

            const QJsonObject web = workitem(uid);
            const QJsonObject webProgress = jsonValue(web, "00741002").toObject();
            EXPECT_EQ(dicomJsonCode(jsonValue(webProgress, "0074100E").toObject()), naturalizedCode(c.reason))
                << "UPS-RS " << c.uid << " " << kept;
            EXPECT_EQ(dicomJsonCode(jsonValue(web, "00404018").toObject()), workitemCode)
                << "UPS-RS " << c.uid << " " << kept;
        }
    }
}

// A UPS-RS cancel request may give its reason in its body, DICOM JSON or binary DICOM: the workitem
// keeps its Reason For Cancellation and discontinuation code, as after a DIMSE cancel request, and
// answers them in its progress information over UPS-RS and N-GET, also a workitem stored before its
// attributes were kept. A body that is not DICOM is refused and cancels nothing; none at all
// cancels without a reason.
TEST_P(UpsRsTest, ACancelRequestKeepsTheReasonItsBodyGives)
{
    const QString reasonJson = bodyFile(QByteArray(R"({
      "00741238": {"vr": "LT", "Value": ["Patient left the ward"]},
      "0074100E": {"vr": "SQ", "Value": [{
        "00080100": {"vr": "SH", "Value": ["110514"]},
        "00080102": {"vr": "SH", "Value": ["DCM"]},
        "00080104": {"vr": "LO", "Value": ["Incorrect worklist entry selected"]}
      }]}
    })"));
    DcmDataset textOnly;
    textOnly.putAndInsertString(DCM_ReasonForCancellation, "Scanner down");
    const QString textOnlyBody = bodyFile(textOnly);
    const QString malformed = bodyFile(QByteArray(R"({"00741238": {"vr": "LT", "Value": ["Scanner down"]})"));
    QFile textOnlyFile(textOnlyBody);
    EXPECT_TRUE(textOnlyFile.open(QIODevice::ReadOnly));
    const QByteArray multipartBinary
        = "--XyZ\r\nContent-Type: application/dicom\r\n\r\n" + textOnlyFile.readAll() + "\r\n--XyZ--\r\n";
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?><NativeDicomModel>)"
                           R"(<DicomAttribute tag="00741238" vr="LT" keyword="ReasonForCancellation">)"
                           R"(<Value number="1">Scanner down</Value></DicomAttribute></NativeDicomModel>)";
    const QByteArray multipartXml = "--XyZ\r\nContent-Type: application/dicom+xml\r\n\r\n" + xml + "\r\n--XyZ--\r\n";
    const QString reasonWithNul = bodyFile(QByteArray(R"({"00741238": {"vr": "LT", "Value": ["Scanner\u0000down"]}})"));
    const struct {
        const char* uid;
        bool claimed;
        bool keptAttributes;  // false: stored before a workitem's attributes were kept
        QString contentType;
        QString body;  // empty: none
        int status;
        const char* state;
        const char* reason;  // the Reason For Cancellation answered; empty: none
        const char* code;  // the discontinuation reason's code value answered; empty: none
    } cases[] = {
        {"1.2.826.0.1.90.1", true, true, dicomJsonType, reasonJson, 202, "CANCELED", "Patient left the ward", "110514"},
        {"1.2.826.0.1.90.2", false, false, dicomJsonType, reasonJson, 202, "CANCELED", "Patient left the ward",
         "110514"},
        {"1.2.826.0.1.90.3", false, true, dicomType, textOnlyBody, 202, "CANCELED", "Scanner down", ""},
        {"1.2.826.0.1.90.4", true, true, dicomJsonType, malformed, 400, "IN PROGRESS", "", ""},
        {"1.2.826.0.1.90.5", true, true, QString(), QString(), 202, "CANCELED", "", ""},
        // A body that names no type is taken unread, as before bodies were read.
        {"1.2.826.0.1.90.6", true, true, QStringLiteral("Content-Type:"), reasonJson, 202, "CANCELED", "", ""},
        // Of a multipart body the first part is read by its type; DICOM XML, forms, text and
        // bodies that only may be DICOM and aren't cancel without a reason, as always.
        {"1.2.826.0.1.90.7", true, true,
         QStringLiteral(R"(Content-Type: multipart/related; type="application/dicom"; boundary=XyZ)"),
         bodyFile(multipartBinary), 202, "CANCELED", "Scanner down", ""},
        {"1.2.826.0.1.90.8", true, true,
         QStringLiteral(R"(Content-Type: multipart/related; type="application/dicom+xml"; boundary=XyZ)"),
         bodyFile(multipartXml), 202, "CANCELED", "", ""},
        {"1.2.826.0.1.90.9", true, true, QStringLiteral("Content-Type: application/dicom+xml"), bodyFile(xml), 202,
         "CANCELED", "", ""},
        {"1.2.826.0.1.90.10", true, true, dicomJsonType, bodyFile(QByteArray("[]")), 202, "CANCELED", "", ""},
        {"1.2.826.0.1.90.11", true, true, QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
         bodyFile(QByteArray("reason=x")), 202, "CANCELED", "", ""},
        {"1.2.826.0.1.90.12", false, true, QStringLiteral("Content-Type: text/plain"),
         bodyFile(QByteArray("Scanner down")), 202, "CANCELED", "", ""},
        {"1.2.826.0.1.90.13", true, true, QStringLiteral("Content-Type: application/json"),
         bodyFile(QByteArray(R"({"reason": "x"})")), 202, "CANCELED", "", ""},
        {"1.2.826.0.1.90.14", true, true, QStringLiteral("Content-Type: application/octet-stream"),
         bodyFile(QByteArray("Scanner down")), 202, "CANCELED", "", ""},
        // A body that says it is DICOM is read: broken, or with a text it can't keep, it cancels nothing.
        {"1.2.826.0.1.90.15", true, true, dicomType, bodyFile(QByteArray("Scanner down")), 400, "IN PROGRESS", "", ""},
        {"1.2.826.0.1.90.16", true, true, dicomJsonType, reasonWithNul, 400, "IN PROGRESS", "", ""},
    };
    const UpsNodePeer peer(dimsePort, performerTitle, ownTitle);
    for (const auto& c : cases) {
        const QString uid = QLatin1String(c.uid);
        ASSERT_EQ(create(c.uid), 201) << c.uid;
        if (c.claimed) {
            ASSERT_EQ(changeState(uid, transactionA, "IN PROGRESS"), 202) << c.uid;
        }
        if (!c.keptAttributes)
            db->exec(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DATASET = NULL WHERE INSTANCE_UID = ?"), {uid});
        const QByteArray keptBefore = column(uid, "DATASET").toByteArray();
        const QStringList headers = c.contentType.isEmpty() ? QStringList() : QStringList{c.contentType};
        const HttpAnswer answer = call("POST", QStringLiteral("/workitems/%1/cancelrequest").arg(uid), headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.uid;
        if (c.status != 202) {
            EXPECT_FALSE(answer.body.isEmpty()) << c.uid;
        }

        const QJsonObject web = workitem(uid);
        EXPECT_EQ(jsonText(web, "00741000"), QLatin1String(c.state)) << c.uid;
        const QJsonObject webProgress = jsonValue(web, "00741002").toObject();
        EXPECT_EQ(jsonText(webProgress, "00741238"), QLatin1String(c.reason)) << "UPS-RS " << c.uid;
        EXPECT_EQ(jsonText(jsonValue(webProgress, "0074100E").toObject(), "00080100"), QLatin1String(c.code))
            << "UPS-RS " << c.uid;

        const QJsonArray got = peer.expectRun({UpsNodePeer::get(UID_UnifiedProcedureStepPushSOPClass, uid)});
        ASSERT_EQ(got.size(), 1);
        const QJsonObject read = got.at(0).toObject().value(QStringLiteral("dataset")).toObject();
        const QJsonObject progress = UpsNodePeer::item(read, "ProcedureStepProgressInformationSequence");
        EXPECT_EQ(UpsNodePeer::text(progress, "ReasonForCancellation"), QLatin1String(c.reason)) << "N-GET " << c.uid;
        EXPECT_EQ(UpsNodePeer::text(UpsNodePeer::item(progress, "ProcedureStepDiscontinuationReasonCodeSequence"),
                                    "CodeValue"),
                  QLatin1String(c.code))
            << "N-GET " << c.uid;
        if (c.status != 202) {
            EXPECT_EQ(column(uid, "DATASET").toByteArray(), keptBefore) << c.uid;
            EXPECT_TRUE(column(uid, "DRCS_CODE_VALUE").isNull()) << c.uid;
        }
    }
}

namespace {

// A DICOM JSON data set of one text attribute; a PN's value is its alphabetic group.
QByteArray oneTextJson(const char* tag, const char* vr, const QString& value)
{
    const QJsonValue text = QLatin1String(vr) == QLatin1String("PN")
        ? QJsonValue(QJsonObject{{QStringLiteral("Alphabetic"), value}})
        : QJsonValue(value);
    const QJsonObject dataset{
        {QStringLiteral("00080005"),
         QJsonObject{{QStringLiteral("vr"), QStringLiteral("CS")},
                     {QStringLiteral("Value"), QJsonArray{"ISO_IR 192"}}}},
        {QLatin1String(tag),
         QJsonObject{{QStringLiteral("vr"), QLatin1String(vr)}, {QStringLiteral("Value"), QJsonArray{text}}}}};
    return QJsonDocument(QJsonArray{dataset}).toJson(QJsonDocument::Compact);
}

}  // namespace

// An update of the patient's and the request's attributes reaches what QIDO and C-FIND match, and
// is checked like a creation: a value no column keeps is refused naming it, and nothing changes.
TEST_P(UpsRsTest, AnUpdateOfIndexedAttributesIsSearchedByItsNewValuesAndCheckedLikeACreate)
{
    const bool mysql = GetParam() == SqlDialect::MySql;
    const QString uid = QStringLiteral("1.2.826.0.1.8.95");
    ASSERT_EQ(create("1.2.826.0.1.8.95"), 201);
    const struct {
        const char* keyword;
        const char* tag;
        const char* vr;
        DcmTagKey key;
        const char* before;
        const char* after;
    } cases[] = {
        {"PatientID", "00100020", "LO", DCM_PatientID, "P7", "PNEW95"},
        {"PatientName", "00100010", "PN", DCM_PatientName, "ROE^RICHARD", "ROE^RONALD"},
        {"AdmissionID", "00380010", "LO", DCM_AdmissionID, "ADM7", "ADM95"},
        // Typed AT, a text keeps the text it was sent with.
        {"AdmissionID", "00380010", "AT", DCM_AdmissionID, "ADM95", "00100010"},
        {"AccessionNumber", "00080050", "SH", DCM_AccessionNumber, "ACC7", "ACC95"},
    };
    const auto dimseFinds = [&](const DcmTagKey& key, const char* value) {
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_SOPInstanceUID, "");
        identifier.putAndInsertString(key, value);
        TestScu::FindAnswer answer;
        EXPECT_TRUE(performer.find(pull, identifier, answer).good());
        return answer.matches.size() == 1 && text(*answer.matches.front(), DCM_SOPInstanceUID) == uid;
    };
    for (const auto& c : cases) {
        const QString query = QLatin1String(c.keyword) + QLatin1Char('=');
        EXPECT_EQ(searched(query + QLatin1String(c.before)), QStringList{uid}) << c.keyword;
        const HttpAnswer updated = call("POST", QStringLiteral("/workitems/") + uid, {dicomJsonType},
                                        bodyFile(oneTextJson(c.tag, c.vr, QLatin1String(c.after))));
        EXPECT_EQ(updated.status, 200) << c.keyword << ": " << updated.body.toStdString();
        EXPECT_EQ(searched(query + QLatin1String(c.after)), QStringList{uid}) << c.keyword;
        EXPECT_EQ(searched(query + QLatin1String(c.before)), QStringList{}) << c.keyword;
        EXPECT_TRUE(dimseFinds(c.key, c.after)) << c.keyword;
        EXPECT_FALSE(dimseFinds(c.key, c.before)) << c.keyword;
    }

    const struct {
        const char* what;
        QString path;
        QByteArray body;
        int status;
        const char* named;  // what a refusal names
    } refused[] = {
        {"Patient ID of 769 characters", uid, oneTextJson("00100020", "LO", QString(769, QLatin1Char('7'))), 400,
         "PatientID"},
        {"Patient's Name of 70,000 bytes", uid, oneTextJson("00100010", "PN", QString(70000, QLatin1Char('N'))),
         mysql ? 400 : 200, "PatientName"},
        // Cut at its NUL, the path's UID would name the workitem.
        {"path UID with a NUL inside", uid + QStringLiteral("%00.1"), oneTextJson("00100020", "LO", "PNUL"), 400,
         "workitem"},
    };
    for (const auto& c : refused) {
        const HttpAnswer answer
            = call("POST", QStringLiteral("/workitems/") + c.path, {dicomJsonType}, bodyFile(c.body));
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.toStdString();
        if (c.status == 400) {
            EXPECT_TRUE(answer.body.contains(c.named)) << c.what << ": " << answer.body.toStdString();
        }
    }
    EXPECT_EQ(searched(QStringLiteral("PatientID=PNEW95")), QStringList{uid});
    EXPECT_EQ(jsonText(workitem(uid), "00100020"), QStringLiteral("PNEW95"));
    EXPECT_EQ(jsonText(workitem(uid), "00100010").size(), mysql ? 10 : 70000);
}

// A Transaction UID that can stand for no owner (a NUL inside, more than 64 characters) is refused
// naming it, and the workitem stays unclaimed; NUL padding at its end is no part of it.
TEST_P(UpsRsTest, StateChangesUnderATransactionUidNoOwnerCanHaveAreRefused)
{
    const QString uid = QStringLiteral("1.2.826.0.1.8.96");
    ASSERT_EQ(create("1.2.826.0.1.8.96"), 201);
    const QByteArray nul("\0", 1);
    const struct {
        const char* what;
        QByteArray transactionUid;
        int status;
    } cases[] = {
        {"65 characters", "1.2.826.0.1." + QByteArray(53, '7'), 400},
        {"a NUL inside", transactionA + nul + ".9", 400},
        {"padded", transactionA + nul, 202},
    };
    for (const auto& c : cases) {
        DcmDataset body;
        body.putAndInsertString(DCM_TransactionUID, c.transactionUid.constData(), Uint32(c.transactionUid.size()));
        body.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
        const HttpAnswer answer
            = call("PUT", QStringLiteral("/workitems/%1/state").arg(uid), {dicomType}, bodyFile(body));
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.toStdString();
        if (c.status == 400) {
            EXPECT_TRUE(answer.body.contains("TransactionUID")) << c.what << ": " << answer.body.toStdString();
        }
    }
    EXPECT_EQ(column(uid, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
}

// Texts of 65,535 bytes and more, which the kept data set holds as UN, come back in their own VR
// over JSON and XML, read and searched.
TEST_P(UpsRsTest, LongTextsComeBackAsTextsOverJsonAndXml)
{
    const bool mysql = GetParam() == SqlDialect::MySql;
    const QString uid = QStringLiteral("1.2.826.0.1.8.97");
    // MariaDB keeps a text up to its TEXT column's 65,535 bytes.
    const QString label(mysql ? 65535 : 100000, QLatin1Char('L'));
    const QString name(65535, QLatin1Char('N'));
    QJsonArray document = QJsonDocument::fromJson(workitemJson).array();
    QJsonObject dataset = document.at(0).toObject();
    dataset.insert(
        QStringLiteral("00741204"),
        QJsonObject{{QStringLiteral("vr"), QStringLiteral("LO")}, {QStringLiteral("Value"), QJsonArray{label}}});
    dataset.insert(
        QStringLiteral("00100010"),
        QJsonObject{{QStringLiteral("vr"), QStringLiteral("PN")},
                    {QStringLiteral("Value"), QJsonArray{QJsonObject{{QStringLiteral("Alphabetic"), name}}}}});
    document.replace(0, dataset);
    ASSERT_EQ(call("POST", QStringLiteral("/workitems?workitem=") + uid, {dicomJsonType},
                   bodyFile(QJsonDocument(document).toJson()))
                  .status,
              201);

    const QJsonObject read = workitem(uid);
    const HttpAnswer search = call("GET", QStringLiteral("/workitems?SOPInstanceUID=") + uid, {acceptJson});
    ASSERT_EQ(search.status, 200);
    const QJsonObject found = QJsonDocument::fromJson(search.body).array().at(0).toObject();
    for (const QJsonObject& answer : {read, found}) {
        EXPECT_EQ(jsonValue(answer, "00741204").toString(), label);
        EXPECT_EQ(answer.value(QStringLiteral("00741204")).toObject().value(QStringLiteral("vr")).toString(),
                  QStringLiteral("LO"));
        EXPECT_EQ(jsonText(answer, "00100010"), name);
        EXPECT_EQ(answer.value(QStringLiteral("00100010")).toObject().value(QStringLiteral("vr")).toString(),
                  QStringLiteral("PN"));
    }
    const HttpAnswer xml
        = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
    ASSERT_EQ(xml.status, 200);
    EXPECT_TRUE(xml.body.contains(R"(tag="00741204" vr="LO")")) << xml.body.left(2000).toStdString();
    EXPECT_TRUE(xml.body.contains(R"(tag="00100010" vr="PN")"));
    EXPECT_TRUE(xml.body.contains(label.toLatin1()));
    EXPECT_FALSE(xml.body.contains(R"(vr="UN")"));
}

// Binary values of each VR whose length field is 16 bits in explicit VR, the most values below
// 65,536 bytes and the first number of values at it, come back in their VR with every value over
// JSON, XML, search, N-GET and C-FIND (implicit VR, which carries no VR: the peer reads them in
// theirs).
TEST_P(UpsRsTest, LongBinaryValuesComeBackInTheirVrAtEveryDoor)
{
    const struct {
        const char* vr;
        const char* tag;
        DcmTagKey key;
        unsigned width;
    } attributes[] = {
        {"FD", "00189079", DCM_InversionTimes, 8},        {"FL", "0018605A", DCM_TableOfParameterValues, 4},
        {"UL", "00186052", DCM_TableOfXBreakPoints, 4},   {"SL", "0040A162", DCM_RationalNumeratorValue, 4},
        {"AT", "00280009", DCM_FrameIncrementPointer, 4}, {"US", "00189376", DCM_ReferencedXRayDetectorIndex, 2},
        {"SS", "0072007E", DCM_SelectorSSValue, 2},
    };
    TestScu implicitPeer;
    ASSERT_TRUE(implicitPeer
                    .connect(dimsePort, archiveTitle, ownTitle,
                             {{push, {UID_LittleEndianImplicitTransferSyntax}},
                              {pull, {UID_LittleEndianImplicitTransferSyntax}}})
                    .good());
    for (const int limit : {65535, 65536}) {
        const QString uid = QStringLiteral("1.2.826.0.1.8.98.%1").arg(limit);
        QByteArray json = "{";
        for (const auto& a : attributes) {
            const QByteArray value = QByteArray(a.vr) == "AT" ? QByteArray("\"00100010\"") : QByteArray("7");
            json += QByteArray(json.size() > 1 ? "," : "") + "\"" + a.tag + "\":{\"vr\":\"" + a.vr + "\",\"Value\":["
                + (value + ",").repeated(int(limit / a.width) - 1) + value + "]}";
        }
        ASSERT_EQ(call("POST", QStringLiteral("/workitems?workitem=") + uid, {dicomJsonType},
                       workitemWith((json + "}").constData()))
                      .status,
                  201)
            << limit;
        const QJsonObject read = workitem(uid);
        const HttpAnswer search = call("GET", QStringLiteral("/workitems?SOPInstanceUID=") + uid, {acceptJson});
        ASSERT_EQ(search.status, 200);
        const QJsonObject found = QJsonDocument::fromJson(search.body).array().at(0).toObject();
        const HttpAnswer xml
            = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
        ASSERT_EQ(xml.status, 200);
        T_DIMSE_Message response{};
        std::unique_ptr<DcmDataset> got;
        ASSERT_TRUE(implicitPeer.get(push, uid, response, got).good());
        ASSERT_TRUE(got);
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
        for (const auto& a : attributes)
            identifier.insertEmptyElement(a.key);
        TestScu::FindAnswer matched;
        ASSERT_TRUE(implicitPeer.find(pull, identifier, matched).good());
        ASSERT_EQ(matched.matches.size(), 1u);
        for (const auto& a : attributes) {
            const int count = int(limit / a.width);
            const std::string label = std::string(a.vr) + " of " + std::to_string(count) + " values";
            for (const QJsonObject& answer : {read, found}) {
                const QJsonObject element = answer.value(QLatin1String(a.tag)).toObject();
                EXPECT_EQ(element.value(QStringLiteral("vr")).toString(), QLatin1String(a.vr)) << label;
                EXPECT_EQ(element.value(QStringLiteral("Value")).toArray().size(), count) << label;
            }
            EXPECT_TRUE(xml.body.contains(QStringLiteral(R"(tag="%1" vr="%2")").arg(a.tag, a.vr).toLatin1())) << label;
            for (DcmDataset* dimse : {got.get(), matched.matches.front().get()}) {
                DcmElement* element = nullptr;
                ASSERT_TRUE(dimse->findAndGetElement(a.key, element).good()) << label;
                EXPECT_EQ(DcmVR(element->ident()).getValidVRName(), std::string(a.vr)) << label;
                EXPECT_EQ(element->getVM(), static_cast<unsigned long>(count)) << label;
            }
        }
    }
    implicitPeer.release();
}

// The texts of the elements of a name in a Native DICOM Model document, as far as it is well-formed;
// why it is not, if so.
struct XmlTexts {
    QStringList texts;
    QString error;
};

XmlTexts xmlTexts(const QByteArray& document, const char* element)
{
    XmlTexts read;
    QXmlStreamReader reader(document);
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String(element))
            read.texts << reader.readElementText();
    }
    if (reader.hasError())
        read.error = reader.errorString();
    return read;
}

// A workitem created in binary under a character set other than UTF-8, ISO 2022 code extensions
// included, answers its texts in UTF-8 over JSON, XML (well-formed) and C-FIND, and a search by its
// name finds it at both doors.
TEST_P(UpsRsTest, WorkitemsOfOtherCharacterSetsAnswerAndAreFoundInUtf8)
{
    struct Case {
        const char* characterSet;
        const char* name;  // in the character set
        const char* utf8Name;
        const char* familyName;  // one beyond ASCII, in UTF-8
    };
    const Case cases[] = {
        {"ISO_IR 100", "M\xfcller^J\xfcrgen", "M\u00fcller^J\u00fcrgen", "M\u00fcller"},
        {"\\ISO 2022 IR 87", yamadaIr87, yamadaUtf8, "\u5c71\u7530"},
        {"ISO 2022 IR 13\\ISO 2022 IR 87",
         "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J",
         "\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046",
         "\uff94\uff8f\uff80\uff9e"},
        {"\\ISO 2022 IR 149",
         "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf",
         "Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9", "\u6d2a"},
    };
    int created = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characterSet);
        const QString uid = QStringLiteral("1.2.826.0.1.8.13%1").arg(++created);
        const QString name = QString::fromUtf8(c.utf8Name);
        const std::unique_ptr<DcmDataset> body = newWorkitem(uid.toLatin1().constData(), c.name, "20240410090000");
        body->putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
        ASSERT_EQ(call("POST", QStringLiteral("/workitems"), {dicomType}, bodyFile(*body)).status, 201);

        const HttpAnswer json = call("GET", QStringLiteral("/workitems/") + uid, {acceptJson});
        EXPECT_FALSE(json.body.contains("\\u001b")) << json.body.toStdString();
        const QJsonObject read = QJsonDocument::fromJson(json.body).object();
        EXPECT_EQ(jsonText(read, "00080005"), QStringLiteral("ISO_IR 192"));
        EXPECT_EQ(jsonPersonName(read, "00100010"), name);

        const HttpAnswer xml
            = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
        const XmlTexts familyNames = xmlTexts(xml.body, "FamilyName");
        EXPECT_TRUE(familyNames.error.isEmpty()) << familyNames.error.toStdString() << "\n" << xml.body.toStdString();
        EXPECT_TRUE(familyNames.texts.contains(QString::fromUtf8(c.familyName)))
            << familyNames.texts.join(' ').toStdString();

        EXPECT_EQ(searched(QStringLiteral("PatientName=") + QString::fromLatin1(QUrl::toPercentEncoding(name))),
                  QStringList{uid});
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        identifier.putAndInsertString(DCM_SOPInstanceUID, "");
        identifier.putAndInsertString(DCM_PatientName, c.utf8Name);
        TestScu::FindAnswer found;
        ASSERT_TRUE(performer.find(pull, identifier, found).good());
        EXPECT_EQ(found.status, 0x0000);
        ASSERT_EQ(found.matches.size(), 1u);
        DcmDataset& match = *found.matches.front();
        EXPECT_EQ(text(match, DCM_SOPInstanceUID), uid);
        EXPECT_EQ(text(match, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
        EXPECT_EQ(text(match, DCM_PatientName), name);
    }
}

// The attributes of a workitem kept in an ISO 2022 set, as they were before requests were read in
// UTF-8, answer in UTF-8 too.
TEST_P(UpsRsTest, AttributesKeptInAnotherCharacterSetAnswerInUtf8)
{
    const QString uid = QStringLiteral("1.2.826.0.1.8.140");
    ASSERT_EQ(create("1.2.826.0.1.8.140"), 201);
    const std::unique_ptr<DcmDataset> request = newWorkitem("1.2.826.0.1.8.140", yamadaIr87, "20240410090000");
    request->putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87");
    const QByteArray kept = UpsStoredDataset::encode(*request);
    ASSERT_TRUE(kept.contains(yamadaIr87));
    db->exec(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DATASET = ? WHERE INSTANCE_UID = ?"), {kept, uid});
    const QJsonObject read = workitem(uid);
    EXPECT_EQ(jsonText(read, "00080005"), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(jsonPersonName(read, "00100010"), QString::fromUtf8(yamadaUtf8));
}

// A control character a JSON client sent in a text comes back escaped in JSON, and as U+FFFD in
// XML, which can't hold it: the XML answer stays well-formed.
TEST_P(UpsRsTest, ControlCharactersInTextsLeaveTheXmlAnswerWellFormed)
{
    const QString uid = QStringLiteral("1.2.826.0.1.8.141");
    const QString label = QStringLiteral("Contour\u0001review\u001b");
    QJsonArray document = QJsonDocument::fromJson(workitemJson).array();
    QJsonObject dataset = document.at(0).toObject();
    dataset.insert(
        QStringLiteral("00741204"),
        QJsonObject{{QStringLiteral("vr"), QStringLiteral("LO")}, {QStringLiteral("Value"), QJsonArray{label}}});
    document.replace(0, dataset);
    ASSERT_EQ(call("POST", QStringLiteral("/workitems?workitem=") + uid, {dicomJsonType},
                   bodyFile(QJsonDocument(document).toJson()))
                  .status,
              201);
    EXPECT_EQ(jsonValue(workitem(uid), "00741204").toString(), label);
    const HttpAnswer xml
        = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
    ASSERT_EQ(xml.status, 200);
    const XmlTexts values = xmlTexts(xml.body, "Value");
    EXPECT_TRUE(values.error.isEmpty()) << values.error.toStdString();
    EXPECT_TRUE(values.texts.contains(QStringLiteral("Contour\uFFFDreview\uFFFD")))
        << values.texts.join(' ').toStdString();
}

// Every door answers the workitem's name in UTF-8, labelled so, and keeps it so.
void UpsRsTest::expectAnswersInUtf8(const QString& uid, const EarlierName& earlier)
{
    const QString name = QString::fromUtf8(earlier.utf8Name);
    const HttpAnswer json = call("GET", QStringLiteral("/workitems/") + uid, {acceptJson});
    EXPECT_TRUE(isUtf8(json.body)) << json.body.toStdString();
    EXPECT_FALSE(json.body.contains("\\u001b")) << json.body.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(json.body).object();
    EXPECT_EQ(jsonText(read, "00080005"), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(jsonPersonName(read, "00100010"), name);
    const HttpAnswer xml
        = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
    const XmlTexts familyNames = xmlTexts(xml.body, "FamilyName");
    EXPECT_TRUE(familyNames.error.isEmpty()) << familyNames.error.toStdString();
    EXPECT_TRUE(familyNames.texts.contains(QString::fromUtf8(earlier.familyName)))
        << familyNames.texts.join(' ').toStdString();
    T_DIMSE_Message response{};
    std::unique_ptr<DcmDataset> got;
    ASSERT_TRUE(archive.get(push, uid, response, got).good());
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(text(*got, DCM_PatientName), name);
    EXPECT_FALSE(column(uid, "DATASET").toByteArray().contains('\x1b'));
}

// An exact search by the whole name finds the workitem (beside others of that name) at both doors.
void UpsRsTest::expectFoundByName(const QString& uid, const EarlierName& earlier)
{
    const QString name = QString::fromUtf8(earlier.utf8Name);
    EXPECT_TRUE(
        searched(QStringLiteral("PatientName=") + QString::fromLatin1(QUrl::toPercentEncoding(name))).contains(uid));
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    identifier.putAndInsertString(DCM_SOPInstanceUID, "");
    identifier.putAndInsertString(DCM_PatientName, earlier.utf8Name);
    TestScu::FindAnswer found;
    ASSERT_TRUE(performer.find(pull, identifier, found).good());
    QStringList matched;
    for (const std::unique_ptr<DcmDataset>& match : found.matches) {
        matched << text(*match, DCM_SOPInstanceUID);
        EXPECT_EQ(text(*match, DCM_PatientName), name);
    }
    EXPECT_TRUE(matched.contains(uid)) << matched.join(' ').toStdString();
}

// A workitem an earlier build kept in an ISO 2022 set stays UTF-8 through updates at both doors
// (which carry "ISO_IR 192"), its claim and its discontinuation, or a cancel request; the pass at start makes every
// such workitem found by its whole name, and one it converted stays so through its state changes.
TEST_P(UpsRsTest, EarlierWorkitemsOfOtherCharacterSetsStayUtf8ThroughEveryChange)
{
    int created = 0;
    for (const EarlierName& earlier : earlierNames) {
        SCOPED_TRACE(earlier.characterSet);
        const QString changed = QStringLiteral("1.2.826.0.1.8.15%1").arg(++created);
        const QString atStart = QStringLiteral("1.2.826.0.1.8.15%1").arg(++created);
        const QString cancelled = QStringLiteral("1.2.826.0.1.8.15%1").arg(++created);
        for (const QString& uid : {changed, atStart, cancelled}) {
            ASSERT_EQ(create(uid.toLatin1().constData()), 201);
            ASSERT_NO_FATAL_FAILURE(keepAsEarlierBuild(*db, uid, earlier));
        }

        ASSERT_EQ(call("POST", QStringLiteral("/workitems/") + changed, {dicomJsonType},
                       jsonBody(R"([{"00741200": {"vr": "CS", "Value": ["LOW"]}}])"))
                      .status,
                  200);
        expectAnswersInUtf8(changed, earlier);
        ASSERT_EQ(dimseChangeState(changed, transactionA, "IN PROGRESS"), 0x0000);
        T_DIMSE_Message set{};
        set.CommandField = DIMSE_N_SET_RQ;
        OFStandard::strlcpy(set.msg.NSetRQ.RequestedSOPClassUID, push.c_str(),
                            sizeof(set.msg.NSetRQ.RequestedSOPClassUID));
        OFStandard::strlcpy(set.msg.NSetRQ.RequestedSOPInstanceUID, changed.toLatin1().constData(),
                            sizeof(set.msg.NSetRQ.RequestedSOPInstanceUID));
        set.msg.NSetRQ.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset modifications;
        modifications.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        modifications.putAndInsertString(DCM_TransactionUID, transactionA);
        modifications.putAndInsertString(DCM_ScheduledProcedureStepPriority, "HIGH");
        T_DIMSE_Message response{};
        ASSERT_TRUE(performer.request(push, set, &modifications, response).good());
        EXPECT_EQ(responseStatus(response), 0x0000);
        expectAnswersInUtf8(changed, earlier);
        ASSERT_EQ(dimseChangeState(changed, transactionA, "CANCELED"), 0x0000);
        expectAnswersInUtf8(changed, earlier);

        ASSERT_EQ(call("POST", QStringLiteral("/workitems/%1/cancelrequest").arg(cancelled), {dicomJsonType},
                       jsonBody(R"({"00741238": {"vr": "LT", "Value": ["Scanner down"]}})"))
                      .status,
                  202);
        expectAnswersInUtf8(cancelled, earlier);

        UPSResourceProcessor::convertEarlierCharacterSets();
        expectFoundByName(changed, earlier);
        expectFoundByName(cancelled, earlier);
        expectFoundByName(atStart, earlier);
        expectAnswersInUtf8(atStart, earlier);
        ASSERT_EQ(jsonChangeState(atStart, transactionB, "IN PROGRESS"), 202);
        ASSERT_EQ(reportPerformed(atStart, transactionB), 200);
        ASSERT_EQ(jsonChangeState(atStart, transactionB, "COMPLETED"), 202);
        expectAnswersInUtf8(atStart, earlier);
        expectFoundByName(atStart, earlier);
    }
}

// The rewrite of many workitems says how far it is while it lasts and, at its end, how many it
// changed: a name that really holds an ESC character is read and left as it is. Once it has run to
// its end, it selects none of them again.
TEST_P(UpsRsTest, TheRewriteOfEarlierWorkitemsTellsHowFarItIsAndWhatItChanged)
{
    QStringList uids;
    for (const EarlierName& earlier : earlierNames) {
        uids << QStringLiteral("1.2.826.0.1.8.18%1").arg(uids.size());
        ASSERT_EQ(create(uids.last().toLatin1().constData()), 201);
        ASSERT_NO_FATAL_FAILURE(keepAsEarlierBuild(*db, uids.last(), earlier));
    }
    const QString escaped = QStringLiteral("1.2.826.0.1.8.189");
    ASSERT_EQ(create(escaped.toLatin1().constData()), 201);
    ASSERT_NO_FATAL_FAILURE(keepWithEscapeInName(*db, escaped));

    const QByteArray escapedKept = column(escaped, "DATASET").toByteArray();

    LogCapture log(QStringLiteral("INFO"));
    UPSResourceProcessor::convertEarlierCharacterSets(std::chrono::milliseconds(0));
    EXPECT_TRUE(log.contains(
        QStringLiteral("4 workitems of earlier character sets to rewrite in UTF-8 before the services start")));
    for (int read = 1; read < 4; ++read)
        EXPECT_TRUE(log.contains(
            QStringLiteral("Rewriting workitems of earlier character sets in UTF-8: %1 of 4 read").arg(read)))
            << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("3 of 4 workitems of earlier character sets changed, kept and indexed in UTF-8 now")))
        << log.lines().join('\n').toStdString();
    for (int index = 0; index < uids.size(); ++index)
        expectFoundByName(uids.at(index), earlierNames[index]);
    EXPECT_EQ(column(escaped, "DATASET").toByteArray(), escapedKept);

    const int lines = log.lines().size();
    UPSResourceProcessor::convertEarlierCharacterSets(std::chrono::milliseconds(0));
    EXPECT_EQ(log.lines().size(), lines) << log.lines().join('\n').toStdString();
}

// Bytes that are no character of the workitem's set, 8-bit ones without a Specific Character Set
// and broken UTF-8, answer as U+FFFD in JSON, read and searched, as they do in XML and N-GET.
TEST_P(UpsRsTest, BytesOfNoCharacterAnswerAsReplacementCharactersInJson)
{
    const struct {
        const char* uid;
        const char* characterSet;  // null: none
        const char* name;
        QString answered;
    } cases[] = {
        {"1.2.826.0.1.8.160", nullptr, "M\xfcller^J\xfcrgen", QStringLiteral("M\uFFFDller^J\uFFFDrgen")},
        {"1.2.826.0.1.8.161", "ISO_IR 192", "Bad\xff^N\xc3", QStringLiteral("Bad\uFFFD^N\uFFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        const std::unique_ptr<DcmDataset> body = newWorkitem(c.uid, c.name, "20240410090000");
        if (c.characterSet)
            body->putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
        else
            body->findAndDeleteElement(DCM_SpecificCharacterSet);
        ASSERT_EQ(call("POST", QStringLiteral("/workitems"), {dicomType}, bodyFile(*body)).status, 201);
        const QString uid = QLatin1String(c.uid);
        T_DIMSE_Message response{};
        std::unique_ptr<DcmDataset> got;
        ASSERT_TRUE(archive.get(push, uid, response, got).good());
        ASSERT_TRUE(got);
        OFString name;
        got->findAndGetOFStringArray(DCM_PatientName, name);
        EXPECT_EQ(QByteArray(name.c_str()), c.answered.toUtf8());
        const HttpAnswer json = call("GET", QStringLiteral("/workitems/") + uid, {acceptJson});
        ASSERT_EQ(json.status, 200);
        EXPECT_TRUE(isUtf8(json.body)) << json.body.toStdString();
        EXPECT_EQ(jsonPersonName(QJsonDocument::fromJson(json.body).object(), "00100010"), c.answered);
        const HttpAnswer search = call("GET", QStringLiteral("/workitems?SOPInstanceUID=") + uid, {acceptJson});
        ASSERT_EQ(search.status, 200);
        EXPECT_TRUE(isUtf8(search.body)) << search.body.toStdString();
        const QJsonArray found = QJsonDocument::fromJson(search.body).array();
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(jsonPersonName(found.at(0).toObject(), "00100010"), c.answered);
        const HttpAnswer xml
            = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
        const XmlTexts familyNames = xmlTexts(xml.body, "FamilyName");
        EXPECT_TRUE(familyNames.texts.contains(c.answered.section(QLatin1Char('^'), 0, 0)))
            << familyNames.texts.join(' ').toStdString();
    }
}

// Floating values at the edges of their types and binary words come back exactly from a workitem
// created from a binary body or a DICOM JSON one (NaN and the infinities among them), and DS and IS
// values of every form, from these doors and N-CREATE, as numbers a strict JSON reader takes: read
// in JSON and XML, and searched, in bodies that parse.
TEST_P(UpsRsTest, ExactValuesComeBackAsSentOverJsonAndXml)
{
    const QString fromBinary = QStringLiteral("1.2.826.0.1.8.60");
    std::unique_ptr<DcmDataset> binary = newWorkitem("1.2.826.0.1.8.60", "ROE^RICHARD", "20240410090000");
    ASSERT_NO_FATAL_FAILURE(ExactValues::put(*binary));
    ASSERT_EQ(call("POST", QStringLiteral("/workitems"), {dicomType}, bodyFile(*binary)).status, 201);
    const QString fromJson = QStringLiteral("1.2.826.0.1.8.61");
    std::unique_ptr<DcmDataset> finite = newWorkitem("1.2.826.0.1.8.61", "ROE^RITA", "20240410090000");
    ASSERT_NO_FATAL_FAILURE(ExactValues::put(*finite, &ExactValues::every));
    std::ostringstream json;
    DcmJsonFormatCompact format(OFFalse);
    ASSERT_TRUE(DicomJsonWriter::write(json, *finite, format, true, false).good());
    const HttpAnswer created = call("POST", QStringLiteral("/workitems"), {dicomJsonType},
                                    bodyFile("[" + QByteArray::fromStdString(json.str()) + "]"));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();

    for (const auto& [uid, chosen] :
         {std::make_pair(fromBinary, &ExactValues::every), std::make_pair(fromJson, &ExactValues::every)}) {
        SCOPED_TRACE(uid.toStdString());
        const HttpAnswer read = call("GET", QStringLiteral("/workitems/") + uid, {acceptJson});
        ASSERT_EQ(read.status, 200);
        QJsonParseError error{};
        const QJsonObject dataset = QJsonDocument::fromJson(read.body, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << read.body.toStdString();
        ExactValues::expectJson(dataset, chosen);
        ExactValues::expectJsonNegativeZeros(read.body, chosen);
        ExactValues::expectDecimalForms(read.body);
        const HttpAnswer xml
            = call("GET", QStringLiteral("/workitems/") + uid, {QStringLiteral("Accept: application/dicom+xml")});
        ASSERT_EQ(xml.status, 200);
        ExactValues::expectXml(xml.body, dataset, chosen);
        const HttpAnswer search = call("GET", QStringLiteral("/workitems?SOPInstanceUID=") + uid, {acceptJson});
        ASSERT_EQ(search.status, 200);
        const QJsonDocument found = QJsonDocument::fromJson(search.body, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << search.body.toStdString();
        ExactValues::expectJson(found.array().at(0).toObject(), chosen);
        ExactValues::expectDecimalForms(search.body);
    }

    // DS and IS values of a workitem created over DIMSE answer alike.
    const std::unique_ptr<DcmDataset> attributes = nCreateAttributes();
    ASSERT_NO_FATAL_FAILURE(ExactValues::put(*attributes));
    T_DIMSE_Message response{};
    ASSERT_TRUE(performer.create(push, "1.2.826.0.1.8.63", *attributes, response).good());
    ASSERT_EQ(responseStatus(response), 0x0000);
    ExactValues::expectDecimalForms(call("GET", QStringLiteral("/workitems/1.2.826.0.1.8.63"), {acceptJson}).body);
    ExactValues::expectDecimalForms(
        call("GET", QStringLiteral("/workitems?SOPInstanceUID=1.2.826.0.1.8.63"), {acceptJson}).body);
}

INSTANTIATE_FOR_BOTH_DIALECTS(UpsRsTest);

}  // namespace
