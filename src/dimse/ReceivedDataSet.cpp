#include "dimse/ReceivedDataSet.h"

#include "core/HeapTrimmer.h"
#include "core/PeerBytes.h"
#include "core/PeerPace.h"
#include "core/LargeStackCall.h"
#include "dicom/io/DataSetStructure.h"
#include "dimse/ArrivingBytesStream.h"
#include "dimse/BufferedTcpConnection.h"
#include "dimse/ConnectionLog.h"
#include "dimse/MessageGuard.h"
#include "dimse/PeerSocket.h"
#include "dimse/TlsConnection.h"
#include "pipeline/LargeDataSetPlaces.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcistrmf.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dul.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include <sys/socket.h>

namespace Dicom {

namespace {

// Every value is read into memory: the file goes once the data set is parsed.
constexpr Uint32 loadEveryValue = 0xFFFFFFFF;
constexpr std::chrono::milliseconds placeWaitSlice{100};

E_TransferSyntax transferSyntaxOf(T_ASC_Association* association, T_ASC_PresentationContextID context)
{
    T_ASC_PresentationContext accepted;
    if (ASC_findAcceptedPresentationContext(association->params, context, &accepted).bad())
        return EXS_Unknown;
    return DcmXfer(accepted.acceptedTransferSyntax).getXfer();
}

// The guard of the association's connection; none on a connection without one.
const MessageGuard* guardOf(T_ASC_Association* association)
{
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    if (const auto* plain = dynamic_cast<const BufferedTcpConnection*>(connection))
        return &plain->guard();
    if (const auto* tls = dynamic_cast<const TlsConnection*>(connection))
        return &tls->guard();
    return nullptr;
}

// What DCMTK holds for the set: its objects and their values, as the connection's guard counts them.
std::uint64_t heldBytes(DcmDataset& dataset)
{
    std::uint64_t nodes = 0;
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good())
        ++nodes;
    return dataset.getLength(EXS_LittleEndianExplicit) + nodes * DataSetStructure::nodeBytes;
}

// What a holding of its peer's gives way with: the association ends, as for any data set its peer
// stops sending halfway; its task sees its reads fail and aborts it.
void endAssociation(DcmNativeSocketType socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

// Without a stack for it, the set is deleted here: the connection's guard let no more levels
// through than this thread's stack bears (DataSetStructure::maxDepth).
void deleteOnLargeStack(std::unique_ptr<DcmDataset>& dataset, std::size_t stackBytes)
{
    if (LargeStackCall::run(stackBytes, [&dataset] { dataset.reset(); }) != 0)
        dataset.reset();
}

}  // namespace

ReceivedDataSet::ReceivedDataSet(T_ASC_Association* association) : m_association(association)
{
}

ReceivedDataSet::~ReceivedDataSet()
{
    release();
}

std::size_t ReceivedDataSet::stackBytesFor(std::uint64_t bytes)
{
    return std::size_t(bytes / fewestBytesPerLevel + 1) * stackBytesPerLevel;
}

OFCondition ReceivedDataSet::receive(T_DIMSE_BlockingMode blocking, int timeout,
                                     T_ASC_PresentationContextID* presentationContextId)
{
    release();
    m_outOfResources = false;
    const DcmNativeSocketType socket = PeerSocket::of(m_association);
    const std::string address = PeerSocket::host(socket);
    T_ASC_Association* const association = m_association;
    ArrivingBytesStream stream(
        ServicesSettings::instance()->workFolder(), address,
        [association] { return PeerSocket::readingEnded(association); },
        PeerPace::giveWayWhenStalled(socket, PeerPace::Side::Sends, QStringLiteral("A data set coming"), [socket] {
            endAssociation(socket);
            return true;
        }));
    const OFCondition received = DIMSE_receiveDataSetInFile(m_association, blocking, timeout, presentationContextId,
                                                            &stream, nullptr, nullptr);
    stream.flush();
    stream.bytes().arrived();
    const ArrivingBytes& bytes = stream.bytes();
    if (!bytes.kept()) {
        // Its bytes were read to its last PDV and dropped, unless the connection failed.
        m_outOfResources = received.good();
        static ThrottledCount notKept;
        logThrottled(notKept,
                     QStringLiteral("DICOM peer %1: its data set could not be kept: %2; %3")
                         .arg(PeerSocket::name(socket), bytes.fault(),
                              m_outOfResources ? QStringLiteral("answered out of resources")
                                               : QString::fromLatin1(received.text())));
        return m_outOfResources ? DIMSE_OUTOFRESOURCES : received;
    }
    if (received.bad())
        return received;
    m_bytes = bytes.size();
    const MessageGuard* guard = guardOf(m_association);
    const std::uint64_t parsed = guard ? guard->dataSetParsedBytes() : 0;
    if (std::max(m_bytes, parsed) > ArrivingBytes::inMemoryBytes && !takePlace(address)) {
        m_outOfResources = true;
        static ThrottledCount noPlace;
        logThrottled(noPlace,
                     QStringLiteral("DICOM peer %1: its data set of %2 bytes waited %3 s for one of the %4 "
                                    "places of large data sets; answered out of resources")
                         .arg(PeerSocket::name(socket))
                         .arg(m_bytes)
                         .arg(LargeDataSetPlaces::longestWait().count() / 1000)
                         .arg(LargeDataSetPlaces::processPlaces));
        return DIMSE_OUTOFRESOURCES;
    }
    const E_TransferSyntax syntax = transferSyntaxOf(m_association, *presentationContextId);
    // A deflated data set may hold as many levels as its inflated bytes, as the guard counted them
    // (the bound of a data set, on a connection without a guard).
    const bool deflated = DcmXfer(syntax).getStreamCompression() != ESC_none;
    const std::uint64_t inflated = guard ? guard->dataSetExtent() : MessageGuard::dataSetLimit();
    m_stackBytes = stackBytesFor(deflated ? std::max(m_bytes, inflated) : m_bytes);
    const OFCondition condition = parse(bytes.filePath(), bytes.inMemory(), syntax);
    if (!m_outOfResources)
        return condition;
    givePlaceBack();
    static ThrottledCount noStack;
    logThrottled(noStack,
                 QStringLiteral("DICOM peer %1: its data set of %2 bytes found no stack of %3 bytes for its "
                                "parse: %4; answered out of resources")
                     .arg(PeerSocket::name(socket))
                     .arg(m_bytes)
                     .arg(m_stackBytes)
                     .arg(condition.text()));
    return DIMSE_OUTOFRESOURCES;
}

// While the server waits, its peer's bytes wait in TCP: its association's read time-out does not
// run. The wait ends early when its reading ends (the peer closed, aborted or released, or a stop
// shut it down).
bool ReceivedDataSet::takePlace(const std::string& address)
{
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    m_place = places.arrive(address);
    const QDeadlineTimer deadline(LargeDataSetPlaces::longestWait());
    while (!deadline.hasExpired()) {
        if (places.take(m_place, placeWaitSlice))
            return true;
        if (PeerSocket::readingEnded(m_association))
            break;
    }
    places.leave(m_place);
    m_place = 0;
    return false;
}

// DCMTK's read installs the inflating filter of a deflated data set itself. A stack that can't be
// reserved leaves the set out of resources, the condition naming why.
OFCondition ReceivedDataSet::parse(const QString& filePath, const std::string& inMemory, E_TransferSyntax syntax)
{
    auto dataset = std::make_unique<DcmDataset>();
    OFCondition parsed = EC_IllegalCall;
    const int failed = LargeStackCall::run(m_stackBytes, [&] {
        DcmInputBufferStream buffer;
        std::unique_ptr<DcmInputFileStream> file;
        DcmInputStream* stream = &buffer;
        if (filePath.isEmpty()) {
            buffer.setBuffer(inMemory.data(), offile_off_t(inMemory.size()));
            buffer.setEos();
        } else {
            file = std::make_unique<DcmInputFileStream>(OFFilename(QByteArray(filePath.toLocal8Bit()).constData()));
            stream = file.get();
        }
        dataset->transferInit();
        parsed = dataset->read(*stream, syntax, EGL_noChange, loadEveryValue);
        dataset->transferEnd();
        if (stream == &buffer)
            buffer.releaseBuffer();
        if (parsed.bad())
            dataset.reset();
    });
    if (failed != 0) {
        m_outOfResources = true;
        return OFCondition(EC_MemoryExhausted.theModule, EC_MemoryExhausted.theCode, OF_error, std::strerror(failed));
    }
    m_dataset = std::move(dataset);
    return parsed;
}

void ReceivedDataSet::makeEmpty()
{
    release();
    m_dataset = std::make_unique<DcmDataset>();
}

void ReceivedDataSet::release()
{
    if (m_dataset)
        deleteOnLargeStack(m_dataset, m_stackBytes);
    givePlaceBack();
    if (!m_kept)
        return;
    m_kept = RoomHolding();
    // What was kept was freed on this thread: its pages go back as a place's do.
    HeapTrimmer::trimIfAbove(HeapTrimmer::thresholdBytes);
}

bool ReceivedDataSet::keepOnly(const std::function<void(DcmDataset&)>& trim)
{
    if (!m_dataset)
        return true;
    DcmDataset& dataset = *m_dataset;
    std::uint64_t held = 0;
    // Without a stack for it, the set is kept whole with its place.
    if (LargeStackCall::run(m_stackBytes,
                            [&] {
                                trim(dataset);
                                held = heldBytes(dataset);
                            })
        != 0)
        return true;
    // The place goes back before any wait: a request waiting for room keeps none from others.
    givePlaceBack();
    if (held <= ArrivingBytes::inMemoryBytes)
        return true;
    // What the answers still read is kept at its peer's pace, charged to its address rather than a
    // place: it gives way to an address holding less once its peer stalls, its association ended.
    const DcmNativeSocketType socket = PeerSocket::of(m_association);
    m_kept = RoomHolding(PeerBytes::process(), PeerSocket::host(socket),
                         PeerPace::giveWayWhenStalled(socket, PeerPace::Side::Reads,
                                                      QStringLiteral("What a query keeps for its answers"), [socket] {
                                                          endAssociation(socket);
                                                          return true;
                                                      }));
    if (m_kept.take(held, LargeDataSetPlaces::longestWait(),
                    [association = m_association] { return PeerSocket::readingEnded(association); }))
        return true;
    release();
    return false;
}

void ReceivedDataSet::givePlaceBack()
{
    if (m_place == 0)
        return;
    LargeDataSetPlaces::process().leave(m_place);
    m_place = 0;
    // Freed on this association's thread: the allocator would keep its pages for the thread's next
    // use, and the next large data set would come on another thread.
    HeapTrimmer::trimIfAbove(HeapTrimmer::thresholdBytes);
}

}
