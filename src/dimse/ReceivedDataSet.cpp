#include "dimse/ReceivedDataSet.h"

#include "core/HeapTrimmer.h"
#include "core/PeerBytes.h"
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

// What the connection's guard found the data set takes parsed; 0 on a connection without one.
uint64_t parsedBytesOf(T_ASC_Association* association)
{
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    if (const auto* plain = dynamic_cast<const BufferedTcpConnection*>(connection))
        return plain->guard().dataSetParsedBytes();
    if (const auto* tls = dynamic_cast<const TlsConnection*>(connection))
        return tls->guard().dataSetParsedBytes();
    return 0;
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

void deleteOnLargeStack(std::unique_ptr<DcmDataset>& dataset, std::uint64_t bytes)
{
    if (!LargeStackCall::run(ReceivedDataSet::stackBytesFor(bytes), [&dataset] { dataset.reset(); }))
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
    ArrivingBytesStream stream(
        ServicesSettings::instance()->temporaryFolder(), address, [socket] { return PeerSocket::readingEnded(socket); },
        [socket] { endAssociation(socket); });
    const OFCondition received = DIMSE_receiveDataSetInFile(m_association, blocking, timeout, presentationContextId,
                                                            &stream, nullptr, nullptr);
    stream.flush();
    stream.bytes().arrived();
    const ArrivingBytes& bytes = stream.bytes();
    if (!bytes.good()) {
        // DCMTK read the rest of the data set and dropped it, unless the connection failed.
        m_outOfResources = received.module() == OFM_dcmnet && received.code() == DIMSEC_OUTOFRESOURCES;
        static ThrottledCount notKept;
        logThrottled(notKept,
                     QStringLiteral("DICOM peer %1: its data set could not be kept: %2; %3")
                         .arg(PeerSocket::name(socket), bytes.fault(),
                              m_outOfResources ? QStringLiteral("answered out of resources")
                                               : QString::fromLatin1(received.text())));
        return received.bad() ? received : DIMSE_OUTOFRESOURCES;
    }
    if (received.bad())
        return received;
    m_bytes = bytes.size();
    const bool large = std::max(m_bytes, parsedBytesOf(m_association)) > ArrivingBytes::inMemoryBytes;
    if (large && !takePlace(address, socket)) {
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
    return parse(bytes.filePath(), bytes.inMemory(), *presentationContextId);
}

// While the server waits, its peer's bytes wait in TCP: its association's read time-out does not
// run. The wait ends early when its reading ends (the peer closed, or a stop shut it down).
bool ReceivedDataSet::takePlace(const std::string& address, DcmNativeSocketType socket)
{
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    m_place = places.arrive(address);
    const QDeadlineTimer deadline(LargeDataSetPlaces::longestWait());
    while (!deadline.hasExpired()) {
        if (places.take(m_place, placeWaitSlice))
            return true;
        if (PeerSocket::readingEnded(socket))
            break;
    }
    places.leave(m_place);
    m_place = 0;
    return false;
}

OFCondition ReceivedDataSet::parse(const QString& filePath, const std::string& inMemory,
                                   T_ASC_PresentationContextID context)
{
    const E_TransferSyntax syntax = transferSyntaxOf(m_association, context);
    const DcmXfer transfer(syntax);
    // A deflated data set may hold as many levels as the inflated bytes the guard lets through.
    const bool deflated = transfer.getStreamCompression() != ESC_none;
    const std::uint64_t levelsBytes = deflated ? MessageGuard::dataSetLimit() : m_bytes;
    auto dataset = std::make_unique<DcmDataset>();
    OFCondition parsed = EC_IllegalCall;
    const bool ran = LargeStackCall::run(stackBytesFor(levelsBytes), [&] {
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
        parsed = deflated ? stream->installCompressionFilter(transfer.getStreamCompression()) : EC_Normal;
        if (parsed.good()) {
            dataset->transferInit();
            parsed = dataset->read(*stream, syntax, EGL_noChange, loadEveryValue);
            dataset->transferEnd();
        }
        if (stream == &buffer)
            buffer.releaseBuffer();
        if (parsed.bad())
            dataset.reset();
    });
    if (!ran)
        return EC_MemoryExhausted;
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
        deleteOnLargeStack(m_dataset, m_bytes);
    givePlaceBack();
    if (!m_kept)
        return;
    m_kept = RoomHolding();
    // What was kept was freed on this thread: its pages go back as a place's do.
    HeapTrimmer::trimIfAbove(HeapTrimmer::thresholdBytes);
}

void ReceivedDataSet::keepOnly(const std::function<void(DcmDataset&)>& trim)
{
    if (!m_dataset)
        return;
    DcmDataset& dataset = *m_dataset;
    std::uint64_t held = 0;
    // Without a stack for it, the set is kept whole with its place.
    if (!LargeStackCall::run(stackBytesFor(m_bytes), [&] {
            trim(dataset);
            held = heldBytes(dataset);
        }))
        return;
    // What the answers still read is kept at its peer's pace, charged to its address rather than a
    // place: it gives way to an address holding less, its association ended.
    if (held > ArrivingBytes::inMemoryBytes) {
        const DcmNativeSocketType socket = PeerSocket::of(m_association);
        m_kept = RoomHolding(PeerBytes::process(), PeerSocket::host(socket), [socket](const std::string&) {
            endAssociation(socket);
            return true;
        });
        if (!m_kept.take(held, LargeDataSetPlaces::longestWait(),
                         [socket] { return PeerSocket::readingEnded(socket); }))
            endAssociation(socket);
    }
    givePlaceBack();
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
