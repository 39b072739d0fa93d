#include "DcmtkTool.h"
#include "RetrieveArchive.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"

#include "core/PeerBytes.h"
#include "core/PixelMemory.h"
#include "core/RoomHolding.h"
#include "pipeline/LargeDataSetPlaces.h"
#include "dicom/records/AETitle.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/BrokenFrames.h"
#include "support/ConversionLayouts.h"
#include "support/FreePort.h"
#include "support/PixelImages.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/scu.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString cGetTestOwnTitle = QStringLiteral("PACS_GET");
const QString getterTitle = QStringLiteral("GETTER");

// The data set of a file in one transfer syntax, so that objects sent in another syntax than the
// one they were stored in compare equal when their content is.
QByteArray canonicalBytes(DcmDataset& dataset)
{
    if (dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return {};
    dataset.removeAllButCurrentRepresentations();
    return TestDatasets::encoded(dataset, EXS_LittleEndianExplicit);
}

QByteArray canonicalBytes(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return {};
    return canonicalBytes(*file.getDataset());
}

// A C-GET requester that proposes the storage classes it names in the SCP role, answers each
// C-STORE sub-operation with the status set for its SOP Instance UID (success for the others) and
// keeps the transfer syntax of what it received. With cancelAfter set, it sends its C-CANCEL on
// receiving that many objects, before it answers the last of them.
class AnsweringGetScu : public DcmSCU {
public:
    struct Received {
        E_TransferSyntax transferSyntax;
        // Its data set in explicit VR little endian (empty where it can't be decoded).
        QByteArray content;
    };

    explicit AnsweringGetScu(std::map<std::string, Uint16> statuses = {}) : m_statuses(std::move(statuses)) { }

    OFCondition handleSTORERequest(const T_ASC_PresentationContextID, DcmDataset* incomingObject,
                                   OFBool& continueCGETSession, Uint16& cStoreReturnStatus) override
    {
        // Reading nothing more and answering nothing meanwhile.
        while (answersHeld && *answersHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        OFString uid;
        incomingObject->findAndGetOFString(DCM_SOPInstanceUID, uid);
        const E_TransferSyntax syntax = incomingObject->getOriginalXfer();
        received[uid.c_str()] = {syntax, canonicalBytes(*incomingObject)};
        const auto found = m_statuses.find(uid.c_str());
        cStoreReturnStatus = found == m_statuses.end() ? STATUS_Success : found->second;
        continueCGETSession = OFTrue;
        if (static_cast<int>(received.size()) == cancelAfter)
            return sendCANCELRequest(findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, ""));
        return EC_Normal;
    }

    // A Study Root C-GET of the study; the last response, null when none came.
    std::unique_ptr<RetrieveResponse> getStudy(quint16 port, const char* studyUid,
                                               const std::vector<const char*>& storageClasses,
                                               const OFList<OFString>& storageSyntaxes)
    {
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid);
        return get(port, identifier, storageClasses, storageSyntaxes);
    }

    // A Study Root C-GET with the identifier; the last response, null when none came.
    std::unique_ptr<RetrieveResponse> get(quint16 port, DcmDataset& identifier,
                                          const std::vector<const char*>& storageClasses,
                                          const OFList<OFString>& storageSyntaxes)
    {
        setAETitle(getterTitle.toLatin1().constData());
        setPeerHostName("127.0.0.1");
        setPeerPort(port);
        setPeerAETitle(cGetTestOwnTitle.toLatin1().constData());
        const OFList<OFString> syntaxes{UID_LittleEndianExplicitTransferSyntax};
        addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, syntaxes);
        for (const char* storageClass : storageClasses)
            addPresentationContext(storageClass, storageSyntaxes, ASC_SC_ROLE_SCP);
        if (initNetwork().bad() || negotiateAssociation().bad())
            return nullptr;
        OFList<RetrieveResponse*> responses;
        sendCGETRequest(findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, ""), &identifier,
                        &responses);
        std::unique_ptr<RetrieveResponse> last;
        for (OFListIterator(RetrieveResponse*) it = responses.begin(); it != responses.end(); ++it)
            last.reset(*it);
        releaseAssociation();
        return last;
    }

    std::map<std::string, Received> received;
    int cancelAfter = 0;
    // While set and true, each sub-operation waits before it is answered.
    const std::atomic<bool>* answersHeld = nullptr;

private:
    std::map<std::string, Uint16> m_statuses;
};

// A requester that stops reading part way into the first data set (its bytes stay in the
// connection, the server's writes wait) until it is let go.
class StallingGetScu : public AnsweringGetScu {
public:
    StallingGetScu() { setProgressNotificationMode(OFTrue); }

    void notifyRECEIVEProgress(const unsigned long byteCount) override
    {
        if (byteCount < stallAfterBytes || stalled)
            return;
        stalled = true;
        while (held)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    unsigned long stallAfterBytes = 1 << 20;
    std::atomic<bool> stalled{false};
    std::atomic<bool> held{true};
};

// The store service on a test database of either server, with the peer GETTER (find, store,
// retrieve) and the objects of RetrieveArchive stored.
class CGetTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, cGetTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                                    dir.filePath(QStringLiteral("store")), getterTitle,
                                                    AERights::Find | AERights::Get | AERights::Store));
        peers.reload();
        port = freeTcpPort();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
        ASSERT_NO_FATAL_FAILURE(RetrieveArchive::store(RetrieveArchive::objects(), dir.filePath(QStringLiteral("sent")),
                                                       getterTitle, cGetTestOwnTitle, port));
    }

    // getscu on the Study Root model with the keys and options, into a fresh folder.
    ToolResult get(const QStringList& keys, const QStringList& options = {})
    {
        received = std::make_unique<QTemporaryDir>();
        QStringList arguments{QStringLiteral("-d"),   QStringLiteral("-S"), QStringLiteral("-aet"), getterTitle,
                              QStringLiteral("-aec"), cGetTestOwnTitle,     QStringLiteral("-od"),  received->path()};
        arguments << options;
        for (const QString& key : keys)
            arguments << QStringLiteral("-k") << key;
        arguments << QStringLiteral("127.0.0.1") << QString::number(port);
        return runTool(QStringLiteral("getscu"), arguments);
    }

    // The SOP Instance UIDs of the files getscu wrote ("<Modality>.<SOP Instance UID>"), sorted.
    QStringList receivedUids() const
    {
        QStringList uids;
        for (const QString& name : QDir(received->path()).entryList(QDir::Files))
            uids << name.section(QLatin1Char('.'), 1);
        uids.sort();
        return uids;
    }

    QString receivedPath(const QString& sopInstanceUid) const
    {
        const QStringList names
            = QDir(received->path()).entryList({QStringLiteral("*.") + sopInstanceUid}, QDir::Files);
        return names.size() == 1 ? QDir(received->path()).filePath(names.first()) : QString();
    }

    QString storedPath(const QString& sopInstanceUid) const
    {
        return RetrieveArchive::storedPath(dir.filePath(QStringLiteral("store")), sopInstanceUid);
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> service;
    std::unique_ptr<QTemporaryDir> received;
    quint16 port = 0;
};

// The status of the final C-GET response: the last one the tool printed.
quint16 finalStatus(const ToolResult& result)
{
    const QVector<quint16> statuses = responseStatuses(result);
    return statuses.isEmpty() ? 0xFFFF : statuses.last();
}

}  // namespace

TEST_P(CGetTest, GetscuAtEveryLevelReceivesExactlyTheStoredObjects)
{
    const struct {
        QStringList keys;
        QStringList expected;
    } cases[] = {
        {{QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientID=P2")}, {QStringLiteral("2.3.1.1")}},
        {{QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1\\2.3")},
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2"), QStringLiteral("2.1.2.1"), QStringLiteral("2.3.1.1")}},
        {{QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=2.1"),
          QStringLiteral("SeriesInstanceUID=2.1.1")},
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2")}},
        {{QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=2.1"),
          QStringLiteral("SeriesInstanceUID=2.1.2"), QStringLiteral("SOPInstanceUID=2.1.2.1")},
         {QStringLiteral("2.1.2.1")}},
    };
    for (const auto& testCase : cases) {
        const ToolResult result = get(testCase.keys);
        const std::string context = testCase.keys.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(result.finished && result.exitCode == 0) << context << result.output.toStdString();
        EXPECT_EQ(finalStatus(result), 0x0000) << context << result.output.toStdString();
        ASSERT_EQ(receivedUids(), testCase.expected) << context;
        for (const QString& uid : testCase.expected) {
            const QString stored = storedPath(uid);
            ASSERT_FALSE(stored.isEmpty()) << uid.toStdString();
            const QByteArray storedBytes = canonicalBytes(stored);
            ASSERT_FALSE(storedBytes.isEmpty()) << uid.toStdString();
            EXPECT_EQ(canonicalBytes(receivedPath(uid)), storedBytes) << uid.toStdString();
        }
    }
}

// A key holding a NUL inside is refused as a find refuses it, with nothing sent: read cut at the
// NUL, it would name another value's objects. NULs padding a key's end match as they always did.
TEST_P(CGetTest, KeysWithANulInsideAreRefusedAndNulPaddingMatches)
{
    for (const RetrieveArchive::KeyWithNul& testCase : RetrieveArchive::keysWithNul()) {
        AnsweringGetScu scu;
        const auto last
            = scu.get(port, *RetrieveArchive::identifier(testCase), {UID_CTImageStorage, UID_MRImageStorage},
                      OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
        const std::string context = RetrieveArchive::describe(testCase);
        ASSERT_TRUE(last) << context;
        EXPECT_EQ(last->m_status, testCase.retrieved.isEmpty() ? 0xA900 : 0x0000) << context;
        OFString comment;
        if (last->m_statusDetail)
            last->m_statusDetail->findAndGetOFString(DCM_ErrorComment, comment);
        EXPECT_EQ(comment, testCase.refusal) << context;
        QStringList received;
        for (const auto& [uid, object] : scu.received)
            received << QString::fromStdString(uid);
        EXPECT_EQ(received, testCase.retrieved) << context;
    }
}

TEST_P(CGetTest, RequesterTakingOnlyRleReceivesConvertedObjects)
{
    // The codecs the server registers at start-up.
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    AnsweringGetScu scu;
    const auto last = scu.getStudy(port, "2.1", {UID_CTImageStorage, UID_MRImageStorage},
                                   OFList<OFString>{UID_RLELosslessTransferSyntax});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_status, 0x0000);
    ASSERT_EQ(scu.received.size(), 3u);
    for (const auto& [uid, received] : scu.received)
        EXPECT_EQ(received.transferSyntax, EXS_RLELossless) << uid;
}

// A multi-frame object stored compressed, to a requester accepting only deflated explicit VR little
// endian: converted frame by frame into a file that holds it inflated (read back with its pixel data
// left there), deflated as it is sent. What arrives is the stored object.
TEST_P(CGetTest, CompressedObjectGoesDeflatedToARequesterTakingOnlyDeflated)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    PixelImages::Shape shape = PixelImages::sized(64, 64, 16, 1);
    shape.frames = 4;
    shape.sopClassUid = UID_CTImageStorage;
    shape.modality = "CT";
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_PatientID, "P9");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "9.1");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "9.1.1");
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, EXS_RLELossless).good());
    const QString path = dir.filePath(QStringLiteral("rle.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toLocal8Bit().constData(), EXS_RLELossless).good());
    const ToolResult stored
        = runTool(QStringLiteral("storescu"),
                  {QStringLiteral("-xr"), QStringLiteral("-aet"), getterTitle, QStringLiteral("-aec"), cGetTestOwnTitle,
                   QStringLiteral("127.0.0.1"), QString::number(port), path});
    ASSERT_TRUE(stored.finished && stored.exitCode == 0) << stored.output.toStdString();
    AnsweringGetScu scu;
    const auto last = scu.getStudy(port, "9.1", {UID_CTImageStorage},
                                   OFList<OFString>{UID_DeflatedExplicitVRLittleEndianTransferSyntax});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_status, 0x0000);
    ASSERT_EQ(scu.received.size(), 1u);
    const AnsweringGetScu::Received& received = scu.received.begin()->second;
    EXPECT_EQ(received.transferSyntax, EXS_DeflatedLittleEndianExplicit);
    const QByteArray storedContent = canonicalBytes(storedPath(QString::fromLatin1(PixelImages::instanceUid)));
    ASSERT_FALSE(storedContent.isEmpty());
    EXPECT_EQ(received.content, storedContent);
}

// A Study Root C-GET of the study by a requester taking Secondary Capture objects in the syntax
// alone, each written to the folder as it arrives (named after its SOP Instance UID).
void getStudyToDisk(quint16 port, const char* studyUid, E_TransferSyntax syntax, const QString& folder)
{
    DcmSCU scu;
    scu.setAETitle(getterTitle.toLatin1().constData());
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(port);
    scu.setPeerAETitle(cGetTestOwnTitle.toLatin1().constData());
    scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel,
                               OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
    scu.addPresentationContext(UID_SecondaryCaptureImageStorage, OFList<OFString>{DcmXfer(syntax).getXferID()},
                               ASC_SC_ROLE_SCP);
    scu.setStorageMode(DCMSCU_STORAGE_BIT_PRESERVING);
    scu.setStorageDir(folder.toUtf8().constData());
    ASSERT_TRUE(scu.initNetwork().good() && scu.negotiateAssociation().good());
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid);
    OFList<RetrieveResponse*> responses;
    scu.sendCGETRequest(scu.findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, ""), &identifier,
                        &responses);
    for (OFListIterator(RetrieveResponse*) it = responses.begin(); it != responses.end(); ++it)
        delete *it;
    scu.releaseAssociation();
}

// The layouts whose conversion is easily made wrong (odd 8-bit frames in OW, big endian, palette
// colour, an overlay in the pixel data, 1 and 12 bits), retrieved by a requester taking each syntax
// alone and writing what arrives as it arrives: it is what converting the whole stored object gives, and
// where that can't be made, the sub-operation fails.
TEST_P(CGetTest, EveryLayoutArrivesAsTheWholeConversion)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    const char* study = "7.7";
    ASSERT_NO_FATAL_FAILURE(RetrieveArchive::storeLayouts(study, dir.filePath(QStringLiteral("layouts")), getterTitle,
                                                          cGetTestOwnTitle, port));
    for (int t = 0; t < ConversionLayouts::routeTargetCount; ++t) {
        const E_TransferSyntax target = ConversionLayouts::routeTargets[t];
        const QTemporaryDir arrived;
        ASSERT_NO_FATAL_FAILURE(getStudyToDisk(port, study, target, arrived.path()));
        for (int i = 0; i < ConversionLayouts::layoutCount; ++i) {
            const std::string label
                = std::string(ConversionLayouts::layouts[i].name) + " to " + DcmXfer(target).getXferName();
            const QString uid = ConversionLayouts::instanceUid(i, study);
            const QByteArray expected = ConversionLayouts::wholeConversion(storedPath(uid), target);
            // Received to disk as it came, the file is named after its SOP Instance UID alone.
            const QString arrivedPath = QDir(arrived.path()).filePath(uid);
            if (expected.isEmpty()) {
                EXPECT_FALSE(QFile::exists(arrivedPath)) << label;
                continue;
            }
            ASSERT_TRUE(QFile::exists(arrivedPath)) << label;
            DcmFileFormat received;
            ASSERT_TRUE(received.loadFile(QFile::encodeName(arrivedPath).constData()).good()) << label;
            EXPECT_EQ(received.getDataset()->getOriginalXfer(), target) << label;
            EXPECT_TRUE(ConversionLayouts::comparable(ConversionLayouts::dataSetOfFile(arrivedPath), target)
                        == ConversionLayouts::comparable(expected, target))
                << label;
        }
    }
}

// Objects holding a frame that can't be decoded, among whole ones of their study, for a requester
// taking explicit VR little endian only: each fails its sub-operation alone, nothing of it sent (a
// data set cut where its frame failed would end the association), and the others arrive whole.
TEST_P(CGetTest, ObjectsWithAFrameThatFailsToDecodeFailAloneAndTheRestArriveWhole)
{
    // The codecs the server registers at start-up, to read the stored objects here.
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    std::vector<BrokenFrames::Object> objects;
    ASSERT_NO_FATAL_FAILURE(RetrieveArchive::storeBrokenFrames(
        QStringLiteral("8.5"), dir.filePath(QStringLiteral("broken")), getterTitle, cGetTestOwnTitle, port, objects));

    AnsweringGetScu scu;
    const auto last = scu.getStudy(port, "8.5", {UID_SecondaryCaptureImageStorage},
                                   OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
    ASSERT_TRUE(last);
    const QStringList whole = BrokenFrames::uids(objects, false);
    EXPECT_EQ(last->m_status, 0xB000);
    EXPECT_EQ(last->m_numberOfCompletedSubops, whole.size());
    EXPECT_EQ(last->m_numberOfFailedSubops, objects.size() - whole.size());
    QStringList received;
    for (const auto& [uid, object] : scu.received) {
        received << QString::fromStdString(uid);
        EXPECT_EQ(object.transferSyntax, EXS_LittleEndianExplicit) << uid;
        EXPECT_EQ(object.content, canonicalBytes(storedPath(QString::fromStdString(uid)))) << uid;
    }
    EXPECT_EQ(received, whole);
}

// A workstation retrieving a large compressed object uncompressed reads it slowly (here: stops
// part way): the object is converted a frame at a time as it is sent, so nothing is kept for it in
// the temporary folder or charged to its address, and another address taking all of that room at
// once, storing and searching meanwhile, ends nothing. Let go, it receives the object whole.
TEST_P(CGetTest, ASlowReaderOfALargeConversionIsServedWholeBesideOtherAddresses)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    PixelImages::Shape shape = PixelImages::sized(256, 256, 16, 1);
    shape.frames = 128;  // 16 MiB decoded: more than the connection's buffers hold
    shape.sopClassUid = UID_CTImageStorage;
    shape.modality = "CT";
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_PatientID, "P8");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "8.1");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "8.1.1");
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, EXS_JPEGLSLossless).good());
    const QString path = dir.filePath(QStringLiteral("large.dcm"));
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(path.toLocal8Bit().constData(), EXS_JPEGLSLossless).good());
    const ToolResult stored
        = runTool(QStringLiteral("storescu"),
                  {QStringLiteral("-xt"), QStringLiteral("-aet"), getterTitle, QStringLiteral("-aec"), cGetTestOwnTitle,
                   QStringLiteral("127.0.0.1"), QString::number(port), path});
    ASSERT_TRUE(stored.finished && stored.exitCode == 0) << stored.output.toStdString();

    StallingGetScu scu;
    std::unique_ptr<RetrieveResponse> last;
    std::thread getting([this, &scu, &last] {
        last
            = scu.getStudy(port, "8.1", {UID_CTImageStorage}, OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
    });
    QElapsedTimer waited;
    waited.start();
    // An upper bound only: the wait ends when the reader stops.
    while (!scu.stalled && !waited.hasExpired(120000))
        QThread::msleep(10);
    ASSERT_TRUE(scu.stalled);
    EXPECT_EQ(PeerBytes::process().heldBy("127.0.0.1"), 0U);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("tmp")))
                    .entryList({QStringLiteral("retrieve-decoded-*")}, QDir::Files)
                    .isEmpty());
    // Another address needing all of the room takes it at once: nobody holds any.
    RoomHolding newcomer(PeerBytes::process(), "127.0.0.2");
    EXPECT_TRUE(newcomer.take(PeerBytes::process().total(), std::chrono::milliseconds(0)));
    const std::unique_ptr<DcmDataset> small = PixelImages::make(PixelImages::sized(8, 8, 16, 1));
    small->putAndInsertString(DCM_SOPInstanceUID, "8.2.1.1");
    small->putAndInsertString(DCM_StudyInstanceUID, "8.2");
    small->putAndInsertString(DCM_SeriesInstanceUID, "8.2.1");
    const QString smallPath = dir.filePath(QStringLiteral("small.dcm"));
    ASSERT_TRUE(TestDatasets::save(*small, smallPath));
    const ToolResult storing = runTool(QStringLiteral("storescu"),
                                       {QStringLiteral("-aet"), getterTitle, QStringLiteral("-aec"), cGetTestOwnTitle,
                                        QStringLiteral("127.0.0.1"), QString::number(port), smallPath});
    EXPECT_TRUE(storing.finished && storing.exitCode == 0) << storing.output.toStdString();
    const ToolResult finding
        = runTool(QStringLiteral("findscu"),
                  {QStringLiteral("-S"), QStringLiteral("-aet"), getterTitle, QStringLiteral("-aec"), cGetTestOwnTitle,
                   QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
                   QStringLiteral("StudyInstanceUID=8.2"), QStringLiteral("127.0.0.1"), QString::number(port)});
    EXPECT_TRUE(finding.finished && finding.exitCode == 0) << finding.output.toStdString();
    scu.held = false;
    getting.join();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_status, 0x0000);
    ASSERT_EQ(scu.received.size(), 1u);
    const AnsweringGetScu::Received& received = scu.received.begin()->second;
    EXPECT_EQ(received.transferSyntax, EXS_LittleEndianExplicit);
    EXPECT_EQ(received.content, canonicalBytes(storedPath(QString::fromLatin1(PixelImages::instanceUid))));
}

// A requester accepting only RLE that answers nothing once its first object came (a slow disk, a
// slow link): the conversion's decoded pixels went back before that object was sent, and the
// converted file it reads is charged to its address in the bytes kept for peers until it is sent.
TEST_P(CGetTest, AConversionReadSlowlyHoldsNoDecodedPixels)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    std::atomic<bool> answersHeld{true};
    AnsweringGetScu scu;
    scu.answersHeld = &answersHeld;
    std::unique_ptr<RetrieveResponse> last;
    std::thread getting([this, &scu, &last] {
        last = scu.getStudy(port, "2.1", {UID_CTImageStorage, UID_MRImageStorage},
                            OFList<OFString>{UID_RLELosslessTransferSyntax});
    });
    QElapsedTimer waited;
    waited.start();
    while (PeerBytes::process().heldBy("127.0.0.1") == 0 && !waited.hasExpired(30000))
        QThread::msleep(10);
    EXPECT_GT(PeerBytes::process().heldBy("127.0.0.1"), 0U);
    // The file is charged a moment before the pixels go back; while the requester answers
    // nothing, they go back all the same.
    while (PixelMemory::process().held() != 0 && !waited.hasExpired(30000))
        QThread::msleep(10);
    EXPECT_EQ(PixelMemory::process().held(), 0U);
    answersHeld = false;
    getting.join();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_status, 0x0000);
    EXPECT_EQ(scu.received.size(), 3u);
    EXPECT_EQ(PeerBytes::process().heldBy("127.0.0.1"), 0U);
}

TEST_P(CGetTest, ObjectWithoutAContextForItsClassFailsAloneWithWarningStatus)
{
    AnsweringGetScu scu;
    const auto last
        = scu.getStudy(port, "2.1", {UID_CTImageStorage}, OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_status, 0xB000);
    EXPECT_EQ(last->m_numberOfCompletedSubops, 2);
    EXPECT_EQ(last->m_numberOfFailedSubops, 1);
    EXPECT_EQ(scu.received.size(), 2u);
    EXPECT_EQ(scu.received.count("2.1.2.1"), 0u);
}

TEST_P(CGetTest, EachStoreResponseCountsAsCompletedWarningOrFailed)
{
    AnsweringGetScu scu({{"2.1.1.1", 0xA700}, {"2.1.1.2", 0xB007}});
    const auto last = scu.getStudy(port, "2.1", {UID_CTImageStorage, UID_MRImageStorage},
                                   OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_status, 0xB000);
    EXPECT_EQ(last->m_numberOfCompletedSubops, 1);
    EXPECT_EQ(last->m_numberOfWarningSubops, 1);
    EXPECT_EQ(last->m_numberOfFailedSubops, 1);
    EXPECT_EQ(last->m_numberOfRemainingSubops, 0);
}

TEST_P(CGetTest, CancelWhileAStoreIsAnsweredEndsTheGetWithTrueCounts)
{
    // Study 2.1 holds three objects; the cancel comes before the answer to the first, second, last.
    for (const int cancelAfter : {1, 2, 3}) {
        AnsweringGetScu scu;
        scu.cancelAfter = cancelAfter;
        const auto last = scu.getStudy(port, "2.1", {UID_CTImageStorage, UID_MRImageStorage},
                                       OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
        ASSERT_TRUE(last) << cancelAfter;
        EXPECT_EQ(last->m_status, 0xFE00) << cancelAfter;
        EXPECT_EQ(scu.received.size(), static_cast<size_t>(cancelAfter));
        EXPECT_EQ(last->m_numberOfCompletedSubops, cancelAfter);
        EXPECT_EQ(last->m_numberOfFailedSubops, 0) << cancelAfter;
        EXPECT_EQ(last->m_numberOfWarningSubops, 0) << cancelAfter;
        EXPECT_EQ(last->m_numberOfRemainingSubops, 3 - cancelAfter);
    }
}

// Five getters each send a C-GET whose identifier holds a 300 KiB value, then read and answer
// nothing once its first object comes (a slow disk, a slow link). Their identifiers are let go once
// their retrieves are formed: they hold no place while their peers are slow, a large C-FIND is
// answered meanwhile, and each getter, once it reads again, gets every object of its study.
TEST_P(CGetTest, GettersThatStopAnsweringHoldNoPlaceAndAreServedWhenTheyGoOn)
{
    constexpr std::size_t getterCount = LargeDataSetPlaces::processPlaces + 1;
    const std::string largeText(300 * 1024, 'c');
    std::atomic<bool> answersHeld{true};
    std::vector<std::unique_ptr<AnsweringGetScu>> getters;
    std::vector<std::unique_ptr<RetrieveResponse>> finals(getterCount);
    std::vector<std::thread> getting;
    for (std::size_t i = 0; i < getterCount; ++i) {
        getters.push_back(std::make_unique<AnsweringGetScu>());
        getters.back()->answersHeld = &answersHeld;
        getting.emplace_back([this, &getter = *getters.back(), &final = finals[i], &largeText] {
            DcmDataset identifier;
            identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
            identifier.putAndInsertString(DCM_StudyInstanceUID, "2.1");
            identifier.putAndInsertString(DCM_TextValue, largeText.c_str());
            final = getter.get(port, identifier, {UID_CTImageStorage, UID_MRImageStorage},
                               OFList<OFString>{UID_LittleEndianExplicitTransferSyntax});
        });
    }

    TestScu finder;
    ASSERT_TRUE(
        finder
            .connect(port, getterTitle, cGetTestOwnTitle,
                     {{UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianExplicitTransferSyntax}}})
            .good());
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, "2.1");
    identifier.putAndInsertString(DCM_TextValue, largeText.c_str());
    TestScu::FindAnswer answer;
    QElapsedTimer waited;
    waited.start();
    const OFCondition found = finder.find(UID_FINDStudyRootQueryRetrieveInformationModel, identifier, answer);
    // Far beyond what a busy machine takes, and well under the 300 s a request waits for a place
    // before it is answered out of resources, as it would be beside getters holding every place.
    EXPECT_LT(waited.elapsed(), 120000);
    while (LargeDataSetPlaces::process().held() > 0 && !waited.hasExpired(30000))
        QThread::msleep(10);
    EXPECT_EQ(LargeDataSetPlaces::process().held(), 0U);
    answersHeld = false;
    for (std::thread& each : getting)
        each.join();
    ASSERT_TRUE(found.good()) << found.text();
    EXPECT_EQ(answer.status, 0x0000);
    EXPECT_EQ(answer.matches.size(), 1U);
    for (std::size_t i = 0; i < getterCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(finals[i]);
        EXPECT_EQ(finals[i]->m_status, STATUS_Success);
        // Study 2.1 holds three objects.
        EXPECT_EQ(getters[i]->received.size(), 3U);
    }
}

TEST_P(CGetTest, UnknownUidsAreAnsweredUnableToProcess)
{
    const ToolResult result = get({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=9.9")});
    ASSERT_TRUE(result.finished) << result.output.toStdString();
    EXPECT_EQ(finalStatus(result), 0xC000) << result.output.toStdString();
    EXPECT_TRUE(receivedUids().isEmpty());
}

INSTANTIATE_FOR_BOTH_DIALECTS(CGetTest);
