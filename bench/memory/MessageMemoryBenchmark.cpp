// Sends the server what DICOM and HL7 peers could send, oversized and real, one scenario after the
// other, and prints for each the server's resident memory and address space before, at the peak
// (sampled every 10 ms) and after, what the peers sent and how long they took, and what came of it.
//
//   message-memory-bench <server pid> <store port> <UPS port> <HL7 port> <server AE title> [scenario ...]

#include "memory/RawPeer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcwcache.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t mebibyte = 1024 * 1024;
const char* const implicitLittle = UID_LittleEndianImplicitTransferSyntax;
const char* const findModel = UID_FINDStudyRootQueryRetrieveInformationModel;
const char* const commitmentClass = UID_StorageCommitmentPushModelSOPClass;
const char* const upsPush = "1.2.840.10008.5.1.4.34.6.1";

struct Memory {
    uint64_t residentKiB = 0;
    uint64_t addressKiB = 0;
    // What the server's temporary folder holds (the TEMPORARY_FOLDER the script names).
    uint64_t folderKiB = 0;
};

uint64_t folderKiB(const char* folder)
{
    if (folder == nullptr)
        return 0;
    std::error_code error;
    uint64_t bytes = 0;
    for (auto each = std::filesystem::recursive_directory_iterator(folder, error);
         !error && each != std::filesystem::recursive_directory_iterator(); each.increment(error)) {
        std::error_code sizeError;
        const auto size = each->is_regular_file(sizeError) ? each->file_size(sizeError) : 0;
        bytes += sizeError ? 0 : size;
    }
    return bytes / 1024;
}

Memory memoryOf(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory memory;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        uint64_t kib = 0;
        fields >> name >> kib;
        if (name == "VmRSS:")
            memory.residentKiB = kib;
        else if (name == "VmSize:")
            memory.addressKiB = kib;
    }
    memory.folderKiB = folderKiB(std::getenv("TEMPORARY_FOLDER"));
    return memory;
}

// The most the server held since the last reset, sampled every 10 ms.
class PeakSampler {
public:
    explicit PeakSampler(int pid) : m_pid(pid), m_thread([this] { run(); }) { }
    ~PeakSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peak = memoryOf(m_pid);
    }
    Memory peak()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }

private:
    void run()
    {
        while (!m_stop) {
            const Memory now = memoryOf(m_pid);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_peak.residentKiB = std::max(m_peak.residentKiB, now.residentKiB);
                m_peak.addressKiB = std::max(m_peak.addressKiB, now.addressKiB);
                m_peak.folderKiB = std::max(m_peak.folderKiB, now.folderKiB);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const int m_pid;
    std::mutex m_mutex;
    Memory m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Setup {
    int pid = 0;
    uint16_t storePort = 0;
    uint16_t upsPort = 0;
    uint16_t hl7Port = 0;
    std::string aeTitle;
};

// What a scenario's peers did: what came of it, the bytes they sent.
struct Outcome {
    std::string result;
    uint64_t sent = 0;
};

std::string uid(std::string text)
{
    if (text.size() % 2 != 0)
        text.push_back('\0');
    return text;
}

std::string command(uint16_t field, const std::string& sopClassElement, uint16_t dataSetType,
                    const std::string& more = {})
{
    return RawPeer::commandSet(sopClassElement + RawPeer::element(0x0000, 0x0100, RawPeer::u16(field))
                               + RawPeer::element(0x0000, 0x0110, RawPeer::u16(1)) + more
                               + RawPeer::element(0x0000, 0x0800, RawPeer::u16(dataSetType)));
}

std::string affected(const char* sopClass)
{
    return RawPeer::element(0x0000, 0x0002, uid(sopClass));
}

std::string findCommand()
{
    return command(0x0020, affected(findModel), 0x0000, RawPeer::element(0x0000, 0x0700, RawPeer::u16(0)));
}

std::string encode(DcmDataset& dataset)
{
    const Uint32 length = dataset.calcElementLength(EXS_LittleEndianImplicit, EET_ExplicitLength);
    std::string bytes(length + 1024, '\0');
    DcmOutputBufferStream stream(&bytes[0], offile_off_t(bytes.size()));
    dataset.transferInit();
    dataset.write(stream, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr);
    dataset.transferEnd();
    void* written = nullptr;
    offile_off_t count = 0;
    stream.flushBuffer(written, count);
    bytes.resize(size_t(count));
    return bytes;
}

std::string statusText(const std::optional<uint16_t>& status)
{
    if (!status)
        return "association ended without an answer";
    char text[32];
    std::snprintf(text, sizeof(text), "answered, status 0x%04X", *status);
    return text;
}

std::string endText(bool ended, const Clock::time_point& since)
{
    if (!ended)
        return "held: not ended within 10 s";
    char text[64];
    std::snprintf(text, sizeof(text), "association ended after %.2f s",
                  std::chrono::duration<double>(Clock::now() - since).count());
    return text;
}

RawPeer::Context context(uint8_t id, const char* abstractSyntax)
{
    return {id, abstractSyntax, implicitLittle};
}

Outcome announcingCommand(const Setup& setup)
{
    RawPeer peer;
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {context(1, UID_VerificationSOPClass)}))
        return {"not associated", peer.bytesSent()};
    const auto start = Clock::now();
    peer.send(1, true, RawPeer::elementHead(0x0000, 0x0002, 0xEFBEADDE), false);
    return {endText(peer.waitForEnd(10), start), peer.bytesSent()};
}

// Sends an element of `bytes` as the command (or, after a C-FIND-RQ, as its identifier), never last
// for a command; reports how much went before the server ended it.
Outcome sendingElement(const Setup& setup, bool asCommand, uint64_t bytes, const std::string& from = "127.0.0.1")
{
    RawPeer peer(from);
    const RawPeer::Context used = asCommand ? context(1, UID_VerificationSOPClass) : context(1, findModel);
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {used}))
        return {"not associated", peer.bytesSent()};
    const auto start = Clock::now();
    if (!asCommand)
        peer.send(1, true, findCommand());
    const uint16_t tag = asCommand ? 0x0002 : 0x4000;
    const uint16_t group = asCommand ? 0x0000 : 0x0010;
    const bool whole = peer.stream(1, asCommand, RawPeer::elementHead(group, tag, uint32_t(bytes)), bytes, !asCommand);
    if (!whole)
        return {endText(true, start) + " while sending", peer.bytesSent()};
    if (asCommand)
        return {endText(peer.waitForEnd(10), start), peer.bytesSent()};
    return {statusText(peer.finalStatus(60)), peer.bytesSent()};
}

// An identifier of `bytes` in elements of 16,000 bytes each (private tags), then its answer.
Outcome identifierInPieces(const Setup& setup, uint64_t bytes)
{
    RawPeer peer;
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {context(1, findModel)}))
        return {"not associated", peer.bytesSent()};
    peer.send(1, true, findCommand());
    const auto start = Clock::now();
    std::string keys = RawPeer::element(0x0008, 0x0052, "STUDY ") + RawPeer::element(0x0020, 0x000D, "");
    peer.send(1, false, keys, false);
    const uint64_t pieces = bytes / 16000;
    for (uint64_t i = 0; i < pieces; ++i) {
        const std::string piece = RawPeer::element(0x0029, uint16_t(0x1000 + i % 0xE000), std::string(15992, 'k'));
        if (!peer.send(1, false, piece, i + 1 == pieces))
            return {endText(true, start) + " while sending", peer.bytesSent()};
    }
    return {statusText(peer.finalStatus(120)), peer.bytesSent()};
}

// Runs the peers on threads of their own at once; the outcomes counted by their results.
Outcome atOnce(int count, const std::function<Outcome()>& peer)
{
    std::vector<Outcome> outcomes(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&outcomes, &peer, i] { outcomes[size_t(i)] = peer(); });
    for (std::thread& thread : threads)
        thread.join();
    std::map<std::string, int> results;
    Outcome all;
    for (const Outcome& outcome : outcomes) {
        ++results[outcome.result.substr(0, outcome.result.find(" after"))];
        all.sent += outcome.sent;
    }
    for (const auto& [result, times] : results)
        all.result += (all.result.empty() ? "" : "; ") + std::to_string(times) + "x " + result;
    return all;
}

Outcome hl7Message(const Setup& setup, uint64_t bytes)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(setup.hl7Port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
        ::close(socket);
        return {"not connected", 0};
    }
    const auto start = Clock::now();
    const std::string head = "\x0bMSH|^~\\&|MIS1|HIS|PACS-HL7-Service1|PACS|20261217||ORM^O01|1|P|2.3.1\rNTE|1||";
    const std::string fill(65536, 'n');
    uint64_t sent = 0;
    bool whole = ::send(socket, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    while (whole && sent < bytes) {
        const ssize_t count
            = ::send(socket, fill.data(), size_t(std::min<uint64_t>(fill.size(), bytes - sent)), MSG_NOSIGNAL);
        whole = count > 0;
        sent += whole ? uint64_t(count) : 0;
    }
    whole = whole && ::send(socket, "\x1c\x0d", 2, MSG_NOSIGNAL) == 2;
    ::close(socket);
    char text[96];
    std::snprintf(text, sizeof(text), whole ? "all sent (%.2f s)" : "connection ended after %.2f s while sending",
                  std::chrono::duration<double>(Clock::now() - start).count());
    return {text, sent};
}

// One request on an association of its own: its command set, then the data set, and its answer.
Outcome answered(const Setup& setup, uint16_t port, const char* sopClass, const std::string& commandSet,
                 const std::string& dataset)
{
    RawPeer peer;
    if (!peer.associate(port, "BENCH", setup.aeTitle, {context(1, sopClass)}))
        return {"not associated", peer.bytesSent()};
    peer.send(1, true, commandSet);
    peer.send(1, false, dataset);
    Outcome outcome{statusText(peer.finalStatus(300)), peer.bytesSent()};
    outcome.result += " (data set " + std::to_string(dataset.size() / 1024) + " KiB)";
    peer.release();
    return outcome;
}

// A sequence of `count` items, each filled by `fill` (appended, not looked up: 100,000 items).
DcmSequenceOfItems* sequenceOf(const DcmTagKey& tag, int count, const std::function<void(DcmItem&, int)>& fill)
{
    auto* sequence = new DcmSequenceOfItems(tag);
    for (int i = 0; i < count; ++i) {
        auto* item = new DcmItem;
        fill(*item, i);
        sequence->append(item);
    }
    return sequence;
}

Outcome storageCommitment(const Setup& setup, int instances)
{
    DcmDataset request;
    request.putAndInsertString(DCM_TransactionUID, "1.2.826.0.1.3680043.2.1125.77.1");
    request.insert(sequenceOf(DCM_ReferencedSOPSequence, instances, [](DcmItem& reference, int i) {
        reference.putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
        const std::string instance = "1.2.826.0.1.3680043.2.1125.1.77.20261217.123456." + std::to_string(100000 + i);
        reference.putAndInsertString(DCM_ReferencedSOPInstanceUID, instance.c_str());
    }));
    const std::string more = RawPeer::element(0x0000, 0x1001, uid("1.2.840.10008.1.20.1.1"))
        + RawPeer::element(0x0000, 0x1008, RawPeer::u16(1));
    return answered(setup, setup.storePort, commitmentClass,
                    command(0x0130, RawPeer::element(0x0000, 0x0003, uid(commitmentClass)), 0x0000, more),
                    encode(request));
}

Outcome upsWorkitem(const Setup& setup, uint64_t bytes)
{
    DcmDataset workitem;
    const std::pair<DcmTagKey, const char*> texts[] = {{DCM_SpecificCharacterSet, "ISO_IR 192"},
                                                       {DCM_ScheduledProcedureStepPriority, "MEDIUM"},
                                                       {DCM_InputReadinessState, "READY"},
                                                       {DCM_ProcedureStepLabel, "CT chest"},
                                                       {DCM_WorklistLabel, "CT"},
                                                       {DCM_ScheduledProcedureStepStartDateTime, "20261217120000"},
                                                       {DCM_PatientID, "P1"},
                                                       {DCM_PatientName, "Bench^Memory"},
                                                       {DCM_ProcedureStepState, "SCHEDULED"}};
    for (const auto& [tag, value] : texts)
        workitem.putAndInsertString(tag, value);
    // About 180 bytes an item.
    const int inputs = int(bytes / 180);
    workitem.insert(sequenceOf(DCM_InputInformationSequence, inputs, [](DcmItem& input, int i) {
        input.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.1.77.1");
        input.putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.1.77.2");
        DcmItem* reference = nullptr;
        input.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, reference, -2);
        reference->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
        reference->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                      ("1.2.826.0.1.3680043.2.1125.1.77.3." + std::to_string(i)).c_str());
    }));
    static std::atomic<int> created{0};
    const std::string instance = RawPeer::element(
        0x0000, 0x1000,
        uid("1.2.826.0.1.3680043.2.1125.1.77.9." + std::to_string(::getpid()) + "." + std::to_string(++created)));
    return answered(setup, setup.upsPort, upsPush, command(0x0140, affected(upsPush), 0x0000, instance),
                    encode(workitem));
}

Outcome echoes(const Setup& setup, int count)
{
    RawPeer peer;
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {context(1, UID_VerificationSOPClass)}))
        return {"not associated", peer.bytesSent()};
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        peer.send(1, true, command(0x0030, affected(UID_VerificationSOPClass), 0x0101));
        answered += peer.finalStatus(10) == uint16_t(0) ? 1 : 0;
    }
    peer.release();
    return {std::to_string(answered) + " of " + std::to_string(count) + " answered with success", peer.bytesSent()};
}

// Peers holding large C-FIND identifiers as they come: `count` of them from `addresses` addresses
// (127.0.0.2 onwards), each announcing a value of `valueBytes`, sending `firstBytes` of it at once,
// then `bytesPerTick` every `tick` (or nothing more when `tick` is zero). The real requests beside
// them are given `giveUp` (none when zero), after which the holders are cut.
struct Holders {
    int count = 0;
    int addresses = 0;
    uint32_t valueBytes = 0;
    uint64_t bytesPerTick = 0;
    std::chrono::milliseconds tick{0};
    uint64_t firstBytes = 0;
    std::chrono::seconds giveUp{0};
};

// A C-FIND whose identifier holds a text of `bytes` after a query's keys, on an association of its
// own (a C-FIND naming many studies is as large).
Outcome largeQuery(const Setup& setup, uint64_t bytes)
{
    // One patient's studies, not those the C-FIND readers are answered.
    return answered(setup, setup.storePort, findModel, findCommand(),
                    RawPeer::element(0x0008, 0x0052, "STUDY ") + RawPeer::element(0x0010, 0x0020, "PBENCH")
                        + RawPeer::element(0x0020, 0x000D, "")
                        + RawPeer::element(0x0010, 0x4000, std::string(size_t(bytes), 't')));
}

Outcome timed(const std::function<Outcome()>& request)
{
    const auto start = Clock::now();
    Outcome outcome = request();
    char took[32];
    std::snprintf(took, sizeof(took), " in %.1f s", std::chrono::duration<double>(Clock::now() - start).count());
    outcome.result += took;
    return outcome;
}

// The real large requests from 127.0.0.1, one after the other: a storage commitment of 100,000
// instances, a UPS workitem of 1 MiB and a C-FIND of 275 KB; what came of each and how long it took.
Outcome realRequests(const Setup& setup)
{
    const Outcome commitment = timed([&setup] { return storageCommitment(setup, 100000); });
    const Outcome workitem = timed([&setup] { return upsWorkitem(setup, mebibyte); });
    const Outcome find = timed([&setup] { return largeQuery(setup, 275 * 1000); });
    return {"commitment " + commitment.result + "; UPS " + workitem.result + "; C-FIND " + find.result,
            commitment.sent + workitem.sent + find.sent};
}

// How many of the holders the server ended.
std::string endedHolders(const std::vector<std::unique_ptr<RawPeer>>& holders)
{
    const auto ended
        = std::count_if(holders.begin(), holders.end(), [](const auto& holder) { return holder->waitForEnd(1); });
    return "; " + std::to_string(ended) + " of the " + std::to_string(holders.size()) + " holders ended";
}

// The outcome with how many of the holders the server ended (unless told already), and what they sent.
Outcome withHolders(Outcome outcome, const std::vector<std::unique_ptr<RawPeer>>& holders,
                    const std::string& ended = {})
{
    outcome.result += ended.empty() ? endedHolders(holders) : ended;
    for (const auto& holder : holders)
        outcome.sent += holder->bytesSent();
    return outcome;
}

std::string secondsSince(const Clock::time_point& start)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// Sleeps for `time`, or less once `going` turns false.
void sleepWhile(const std::atomic<bool>& going, std::chrono::milliseconds time)
{
    const auto until = Clock::now() + time;
    while (going && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
}

// What the requests came to; when they take longer than `giveUp` (not zero), `cutHolders` runs
// then, the requests end as the server lets them, and the result says so.
Outcome boundedBy(std::chrono::seconds giveUp, const std::function<Outcome()>& requests,
                  const std::function<void()>& cutHolders)
{
    if (giveUp.count() == 0)
        return requests();
    std::packaged_task<Outcome()> task(requests);
    std::future<Outcome> result = task.get_future();
    std::thread running(std::move(task));
    const bool inTime = result.wait_for(giveUp) == std::future_status::ready;
    if (!inTime)
        cutHolders();
    running.join();
    Outcome outcome = result.get();
    if (!inTime)
        outcome.result
            = "not answered in " + std::to_string(giveUp.count()) + " s, the holders cut then: " + outcome.result;
    return outcome;
}

// A holder from its own address: the C-FIND command and the head of its identifier's value, with
// the first bytes of that value; false when the server refused it.
bool holderBegun(const Setup& setup, RawPeer& holder, const Holders& shape)
{
    // Unknown peers, as the server accepts them.
    if (!holder.associate(setup.storePort, "HOLDER", setup.aeTitle, {context(1, findModel)})
        || !holder.send(1, true, findCommand()))
        return false;
    const std::string head = RawPeer::elementHead(0x0010, 0x4000, shape.valueBytes);
    if (shape.firstBytes == 0)
        return holder.send(1, false, head, false);
    holder.setSendTimeout(30);
    return holder.stream(1, false, head, shape.firstBytes, false);
}

// The real large requests (by default realRequests) beside the holders (2 s after they began), and
// how many holders the server ended.
Outcome besideHolders(const Setup& setup, const Holders& shape,
                      const std::function<Outcome(const Setup&)>& requests = realRequests)
{
    std::vector<std::unique_ptr<RawPeer>> holders;
    int refused = 0;
    const auto start = Clock::now();
    for (int i = 0; i < shape.count; ++i) {
        holders.push_back(std::make_unique<RawPeer>("127.0.0." + std::to_string(2 + i % std::max(shape.addresses, 1))));
        refused += holderBegun(setup, *holders.back(), shape) ? 0 : 1;
    }
    if (shape.count > 0 && refused == shape.count)
        return {"no holder began", 0};
    const std::string begun = shape.firstBytes == 0 ? "" : "; the holders' first bytes sent in " + secondsSince(start);
    std::atomic<bool> pacing{true};
    std::thread pace([&holders, &pacing, &shape] {
        std::vector<uint64_t> sent(holders.size(), shape.firstBytes);
        while (pacing && shape.tick.count() > 0) {
            for (size_t i = 0; i < holders.size(); ++i) {
                const uint64_t count = std::min<uint64_t>(shape.bytesPerTick, shape.valueBytes - sent[i]);
                if (count > 0
                    && holders[i]->send(1, false, std::string(size_t(count), 'p'), sent[i] + count == shape.valueBytes))
                    sent[i] += count;
            }
            sleepWhile(pacing, shape.tick);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(shape.count > 0 ? 2 : 0));
    std::string endedBeforeCut;
    Outcome outcome = boundedBy(
        shape.giveUp, [&setup, &requests] { return requests(setup); },
        [&holders, &endedBeforeCut] {
            endedBeforeCut = endedHolders(holders);
            for (const auto& holder : holders)
                holder->cut();
        });
    pacing = false;
    pace.join();
    outcome.result += begun;
    if (refused > 0)
        outcome.result += "; " + std::to_string(refused) + " holders refused before they were held";
    return withHolders(std::move(outcome), holders, endedBeforeCut);
}

// C-FIND readers from `addresses` addresses (127.0.0.2 on), each asking for the studies of the
// archive with a value of `echoedBytes` its answers echo, then reading nothing; beside them (2 s
// after they began) the real large requests from 127.0.0.1.
Outcome besideEchoReaders(const Setup& setup, int addresses, uint32_t echoedBytes)
{
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < addresses; ++i) {
        holders.push_back(std::make_unique<RawPeer>("127.0.0." + std::to_string(2 + i)));
        RawPeer& reader = *holders.back();
        const std::string keys = RawPeer::element(0x0008, 0x0052, "STUDY ") + RawPeer::element(0x0020, 0x000D, "")
            + RawPeer::element(0x0010, 0x4000, std::string(echoedBytes, 'e'));
        const bool asked = reader.associate(setup.storePort, "READER", setup.aeTitle, {context(1, findModel)})
            && reader.send(1, true, findCommand()) && reader.send(1, false, keys);
        if (!asked)
            return {"a reader did not ask", 0};
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return withHolders(realRequests(setup), holders);
}

// Associates the peer for CT images and sends the command of a C-STORE of a CT image of its own
// instance in the series; the image's attributes, encoded, for the data set to begin with.
std::optional<std::string> beginCtStore(const Setup& setup, RawPeer& peer, const char* series)
{
    DcmDataset image;
    const std::string instance = std::string(series) + ".1." + std::to_string(::getpid());
    const std::pair<DcmTagKey, const char*> texts[] = {{DCM_SOPClassUID, UID_CTImageStorage},
                                                       {DCM_SOPInstanceUID, instance.c_str()},
                                                       {DCM_Modality, "CT"},
                                                       {DCM_PatientID, "PMEM"},
                                                       {DCM_PatientName, "Bench^Memory"},
                                                       {DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.1.77.6"},
                                                       {DCM_SeriesInstanceUID, series},
                                                       {DCM_PhotometricInterpretation, "MONOCHROME2"}};
    for (const auto& [tag, value] : texts)
        image.putAndInsertString(tag, value);
    const std::pair<DcmTagKey, Uint16> numbers[]
        = {{DCM_SamplesPerPixel, 1}, {DCM_Rows, 4096},  {DCM_Columns, 4096},         {DCM_BitsAllocated, 16},
           {DCM_BitsStored, 12},     {DCM_HighBit, 11}, {DCM_PixelRepresentation, 0}};
    for (const auto& [tag, value] : numbers)
        image.putAndInsertUint16(tag, value);
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {context(1, UID_CTImageStorage)}))
        return std::nullopt;
    const std::string more
        = RawPeer::element(0x0000, 0x0700, RawPeer::u16(0)) + RawPeer::element(0x0000, 0x1000, uid(instance));
    if (!peer.send(1, true, command(0x0001, affected(UID_CTImageStorage), 0x0000, more)))
        return std::nullopt;
    return encode(image);
}

// A CT image of 4096 x 4096 16-bit pixels (32 MiB), its pixels streamed.
Outcome largeStore(const Setup& setup)
{
    RawPeer peer;
    const std::optional<std::string> image = beginCtStore(setup, peer, "1.2.826.0.1.3680043.2.1125.1.77.7");
    if (!image)
        return {"not associated", peer.bytesSent()};
    const uint64_t pixels = 4096ull * 4096 * 2;
    peer.stream(1, false, *image + RawPeer::elementHead(0x7FE0, 0x0010, uint32_t(pixels)), pixels, true);
    Outcome outcome{statusText(peer.finalStatus(120)), peer.bytesSent()};
    peer.release();
    return outcome;
}

// A 32 MiB C-STORE, then a 1 MiB UPS workitem, from 127.0.0.1: what came of each and how long it took.
Outcome storeAndWorkitem(const Setup& setup)
{
    const Outcome store = timed([&setup] { return largeStore(setup); });
    const Outcome workitem = timed([&setup] { return upsWorkitem(setup, mebibyte); });
    return {"C-STORE " + store.result + "; UPS " + workitem.result, store.sent + workitem.sent};
}

// A C-STORE from 127.0.0.2 whose pixels announce 1,072 MB, sent but their last 100 bytes, then 2
// bytes every 30 s; beside it, once those bytes are sent, a 32 MiB C-STORE and a 1 MiB UPS workitem
// from 127.0.0.1 (given up after 120 s, the holder cut then), and whether the holder was ended.
Outcome besideStalledStore(const Setup& setup)
{
    std::vector<std::unique_ptr<RawPeer>> holders;
    holders.push_back(std::make_unique<RawPeer>("127.0.0.2"));
    RawPeer& holder = *holders.back();
    const std::optional<std::string> image = beginCtStore(setup, holder, "1.2.826.0.1.3680043.2.1125.1.77.8");
    if (!image)
        return {"the holder was not associated", holder.bytesSent()};
    const uint64_t pixels = 1072ull * 1000 * 1000;
    const auto start = Clock::now();
    holder.setSendTimeout(30);
    const bool sent
        = holder.stream(1, false, *image + RawPeer::elementHead(0x7FE0, 0x0010, uint32_t(pixels)), pixels - 100, false);
    const std::string begun
        = (sent ? "; the holder's bytes sent in " : "; the holder's bytes not taken after ") + secondsSince(start);
    std::atomic<bool> pacing{true};
    std::thread pace([&holder, &pacing] {
        for (;;) {
            sleepWhile(pacing, std::chrono::seconds(30));
            if (!pacing)
                return;
            holder.send(1, false, "pp", false);
        }
    });
    std::string endedBeforeCut;
    Outcome outcome = boundedBy(
        std::chrono::seconds(120), [&setup] { return storeAndWorkitem(setup); },
        [&holders, &endedBeforeCut] {
            endedBeforeCut = endedHolders(holders);
            holders.front()->cut();
        });
    pacing = false;
    pace.join();
    outcome.result += begun;
    return withHolders(std::move(outcome), holders, endedBeforeCut);
}

// An object the script stored for the pixel scenarios, by its UIDs.
struct StoredObject {
    std::string study;
    std::string series;
    std::string instance;
};

// The object the environment variable names ("study series instance"); none when it names none.
std::optional<StoredObject> storedObject(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return std::nullopt;
    std::istringstream words(value);
    StoredObject object;
    if (!(words >> object.study >> object.series >> object.instance))
        return std::nullopt;
    return object;
}

// What the shell command printed.
std::string printedBy(const std::string& commandLine)
{
    std::string text;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    for (size_t count = 0; (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        text.append(buffer, count);
    ::pclose(pipe);
    return text;
}

// The last word of the last line of the text holding `label` ("?" when none does).
std::string lastValueOf(const std::string& text, const std::string& label)
{
    const size_t at = text.rfind(label);
    if (at == std::string::npos)
        return "?";
    const std::string line = text.substr(at, text.find('\n', at) - at);
    return line.substr(line.find_last_of(' ') + 1);
}

// A C-GET of the object by DCMTK's getscu from 127.0.0.1, taking its objects in the syntaxes
// `prefer` (getscu's option) proposes, given 120 s: its sub-operations, the bytes it received.
Outcome getscu(const Setup& setup, const StoredObject& object, const char* prefer)
{
    char folder[] = "/tmp/memory-bench-get.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return {"no folder for getscu", 0};
    const std::string commandLine = "timeout 120 getscu -v -S " + std::string(prefer) + " -aet BENCH -aec "
        + setup.aeTitle + " -od " + folder + " -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=" + object.study
        + " -k SeriesInstanceUID=" + object.series + " -k SOPInstanceUID=" + object.instance + " 127.0.0.1 "
        + std::to_string(setup.storePort) + " 2>&1";
    const std::string printed = printedBy(commandLine);
    const uint64_t received = folderKiB(folder);
    std::filesystem::remove_all(folder);
    return {"C-GET " + lastValueOf(printed, "Completed Suboperations") + " completed, "
                + lastValueOf(printed, "Failed Suboperations") + " failed, " + std::to_string(received / 1024)
                + " MiB received",
            0};
}

// The object's first frame rendered as JPEG by the DICOMweb service (WEB_PORT), given 120 s:
// the HTTP status and time.
Outcome renderedFrame(const StoredObject& object)
{
    const char* port = std::getenv("WEB_PORT");
    if (port == nullptr)
        return {"no DICOMweb service", 0};
    const std::string url = "http://127.0.0.1:" + std::string(port) + "/studies/" + object.study + "/series/"
        + object.series + "/instances/" + object.instance + "/frames/1/rendered";
    return {"rendered frame "
                + printedBy("curl -s -o /dev/null --max-time 120 -H 'Accept: image/jpeg' -w '%{http_code} in "
                            "%{time_total} s' '"
                            + url + "'"),
            0};
}

const char* const getModel = UID_GETStudyRootQueryRetrieveInformationModel;

// Associates the peer (an unknown one, as the server accepts them) for a C-GET whose objects of
// `sopClass` it takes in `syntax` only, and asks for the object: false when refused.
bool askedToGet(const Setup& setup, RawPeer& peer, const StoredObject& object, const char* sopClass, const char* syntax)
{
    const std::vector<RawPeer::Context> contexts{context(1, getModel), {3, sopClass, syntax, true}};
    const std::string keys = RawPeer::element(0x0008, 0x0018, uid(object.instance))
        + RawPeer::element(0x0008, 0x0052, "IMAGE ") + RawPeer::element(0x0020, 0x000D, uid(object.study))
        + RawPeer::element(0x0020, 0x000E, uid(object.series));
    return peer.associate(setup.storePort, "GETTER", setup.aeTitle, contexts)
        && peer.send(1, true,
                     command(0x0010, affected(getModel), 0x0000, RawPeer::element(0x0000, 0x0700, RawPeer::u16(0))))
        && peer.send(1, false, keys);
}

// Reads what comes at `bytesPerSecond` until `reading` turns false; true when the server ended the
// connection first.
bool readSlowly(RawPeer& peer, size_t bytesPerSecond, const std::atomic<bool>& reading)
{
    while (reading) {
        const std::optional<size_t> count = peer.readSome(bytesPerSecond, 1);
        if (count && *count == 0)
            return true;
        sleepWhile(reading, std::chrono::seconds(1));
    }
    return false;
}

// One requester from 127.0.0.2 C-GETs the multi-frame JPEG-LS CT taking RLE only, so that the
// server converts it, and reads its answer at `bytesPerSecond`; beside it, once its first PDU came,
// a C-GET of the JPEG-LS mammogram in an uncompressed syntax and its rendered frame from 127.0.0.1.
Outcome besideSlowConversionReader(const Setup& setup, size_t bytesPerSecond)
{
    const std::optional<StoredObject> ct = storedObject("CT_OBJECT");
    const std::optional<StoredObject> mammogram = storedObject("MAMMOGRAM_OBJECT");
    if (!ct || !mammogram)
        return {"no pixel objects stored (the script stores them for this scenario)", 0};
    RawPeer reader("127.0.0.2");
    const auto start = Clock::now();
    if (!askedToGet(setup, reader, *ct, UID_EnhancedCTImageStorage, UID_RLELosslessTransferSyntax))
        return {"the reader was refused", reader.bytesSent()};
    if (!reader.skipPdu(300))
        return {"the conversion sent nothing within 300 s", reader.bytesSent()};
    const std::string converted = "the conversion's first PDU after " + secondsSince(start);
    std::atomic<bool> reading{true};
    std::future<bool> ended = std::async(std::launch::async, [&reader, &reading, bytesPerSecond] {
        return readSlowly(reader, bytesPerSecond, reading);
    });
    const Outcome get = timed([&setup, &mammogram] { return getscu(setup, *mammogram, "+xe"); });
    const Outcome rendered = renderedFrame(*mammogram);
    reading = false;
    return {converted + "; mammogram " + get.result + "; " + rendered.result + "; the reader "
                + (ended.get() ? "ended" : "held"),
            reader.bytesSent()};
}

// `count` requesters from their own addresses (127.0.0.2 on) C-GET the multi-frame JPEG-LS CT
// taking explicit VR little endian only, so that the server decodes it into its temporary folder,
// and read nothing after their first PDU; beside them, from 127.0.0.1, a 32 MiB C-STORE and a
// C-GET of the JPEG-LS mammogram preferring RLE (a conversion).
Outcome besideUnreadDecodedCopies(const Setup& setup, int count)
{
    const std::optional<StoredObject> ct = storedObject("CT_OBJECT");
    const std::optional<StoredObject> mammogram = storedObject("MAMMOGRAM_OBJECT");
    if (!ct || !mammogram)
        return {"no pixel objects stored (the script stores them for this scenario)", 0};
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < count; ++i) {
        holders.push_back(std::make_unique<RawPeer>("127.0.0." + std::to_string(2 + i)));
        if (!askedToGet(setup, *holders.back(), *ct, UID_EnhancedCTImageStorage,
                        UID_LittleEndianExplicitTransferSyntax))
            return {"a requester was refused", 0};
    }
    const auto start = Clock::now();
    const auto answered
        = std::count_if(holders.begin(), holders.end(), [](const auto& holder) { return holder->skipPdu(300); });
    const std::string firsts
        = std::to_string(answered) + " of the requesters sent their first PDU within " + secondsSince(start);
    const Outcome store = timed([&setup] { return largeStore(setup); });
    const Outcome get = timed([&setup, &mammogram] { return getscu(setup, *mammogram, "+xr"); });
    return withHolders({firsts + "; C-STORE " + store.result + "; mammogram in RLE " + get.result, store.sent},
                       holders);
}

struct Scenario {
    std::string name;
    const char* what;
    std::function<Outcome(const Setup&)> run;
};

// The worst shapes of a data set for DCMTK's parser, in implicit VR little endian, their elements
// in groups from `group` on (odd: private).
std::string nestedShape(int levels)
{
    const std::string open
        = RawPeer::elementHead(0x0040, 0xA730, 0xFFFFFFFF) + RawPeer::elementHead(0xFFFE, 0xE000, 0xFFFFFFFF);
    const std::string close = RawPeer::elementHead(0xFFFE, 0xE00D, 0) + RawPeer::elementHead(0xFFFE, 0xE0DD, 0);
    std::string bytes;
    bytes.reserve(size_t(levels) * (open.size() + close.size()));
    for (int level = 0; level < levels; ++level)
        bytes += open;
    for (int level = 0; level < levels; ++level)
        bytes += close;
    return bytes;
}

std::string emptyElementsShape(uint64_t count, bool descending, uint16_t group)
{
    std::string bytes;
    bytes.reserve(size_t(count) * 8);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t index = descending ? count - 1 - i : i;
        bytes += RawPeer::elementHead(uint16_t(group + 2 * (index / 0xF000)), uint16_t(0x1000 + index % 0xF000), 0);
    }
    return bytes;
}

std::string emptyItemsShape(uint64_t count)
{
    std::string bytes = RawPeer::elementHead(0x0041, 0x1010, 0xFFFFFFFF);
    bytes.reserve(size_t(count) * 8 + 16);
    for (uint64_t i = 0; i < count; ++i)
        bytes += RawPeer::elementHead(0xFFFE, 0xE000, 0);
    return bytes + RawPeer::elementHead(0xFFFE, 0xE0DD, 0);
}

// The shapes by name: 10,000 levels; 4,000,000 empty elements or items (30.5 MiB, under the 32 MiB
// of a data set in memory); 131,072 empty elements whose tags go down (1 MiB).
std::string shape(const std::string& name)
{
    if (name == "deep")
        return nestedShape(10000);
    if (name == "empty-elements")
        return emptyElementsShape(4000000, false, 0x0041);
    if (name == "empty-items")
        return emptyItemsShape(4000000);
    return emptyElementsShape(131072, true, 0x0041);
}

// A C-FIND whose identifier is the shape after a query's keys; the answer or the end.
Outcome shapedQuery(const Setup& setup, const std::string& bytes)
{
    RawPeer peer;
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {context(1, findModel)}))
        return {"not associated", peer.bytesSent()};
    peer.send(1, true, findCommand());
    const std::string keys = RawPeer::element(0x0008, 0x0052, "STUDY ") + RawPeer::element(0x0020, 0x000D, "");
    if (!peer.send(1, false, keys + bytes))
        return {"association ended while sending", peer.bytesSent()};
    return {statusText(peer.finalStatus(600)), peer.bytesSent()};
}

// A C-STORE of a small CT object whose data set ends with the shape.
Outcome shapedStore(const Setup& setup, const std::string& bytes, int number)
{
    RawPeer peer;
    const std::string series = "1.2.826.0.1.3680043.2.1125.1.77.10." + std::to_string(number);
    const std::optional<std::string> image = beginCtStore(setup, peer, series.c_str());
    if (!image)
        return {"not associated", peer.bytesSent()};
    if (!peer.send(1, false, *image + bytes))
        return {"association ended while sending", peer.bytesSent()};
    Outcome outcome{statusText(peer.finalStatus(600)), peer.bytesSent()};
    peer.release();
    return outcome;
}

// A C-STORE of a CT image whose data set also holds `count` empty private elements, in order after
// the image's attributes: each costs the parse far more than its 8 bytes.
Outcome emptyElementsStore(const Setup& setup, uint32_t count)
{
    RawPeer peer;
    const std::optional<std::string> image = beginCtStore(setup, peer, "1.2.826.0.1.3680043.2.1125.1.77.8");
    if (!image || !peer.send(1, false, *image, false))
        return {"not associated", peer.bytesSent()};
    constexpr uint32_t perGroup = 0xF000;
    constexpr uint32_t perSend = 2000;
    for (uint32_t sent = 0; sent < count;) {
        std::string elements;
        for (const uint32_t end = std::min(count, sent + perSend); sent < end; ++sent)
            elements += RawPeer::elementHead(uint16_t(0x0029 + 2 * (sent / perGroup)),
                                             uint16_t(0x1000 + sent % perGroup), 0);
        if (!peer.send(1, false, elements, sent == count))
            return {"connection ended while sending", peer.bytesSent()};
    }
    Outcome outcome{statusText(peer.finalStatus(300)), peer.bytesSent()};
    peer.release();
    return outcome;
}

// A C-FIND whose identifier names an element twice (or one out of order, `outOfOrder`), the
// second's header ending one PDV and its value, 10,000 nested sequences' worth of bytes, the next:
// a value, read as elements by a reader resumed at the PDV's end.
Outcome namedTwiceAcrossPdvs(const Setup& setup, bool outOfOrder)
{
    RawPeer peer;
    if (!peer.associate(setup.storePort, "BENCH", setup.aeTitle, {context(1, findModel)}))
        return {"not associated", peer.bytesSent()};
    peer.send(1, true, findCommand());
    const std::string deep = nestedShape(10000);
    const std::string head = RawPeer::element(0x0008, 0x0052, "STUDY ") + RawPeer::element(0x0010, 0x4000, "comment ")
        + RawPeer::elementHead(0x0010, outOfOrder ? 0x0010 : 0x4000, uint32_t(deep.size()));
    if (!peer.send(1, false, head, false) || !peer.send(1, false, deep, true))
        return {"association ended while sending", peer.bytesSent()};
    return {statusText(peer.finalStatus(60)), peer.bytesSent()};
}

// The shaped queries and stores at 1, 4, 20 and 100 associations at once (stores at 1 and 4).
void addShapes(std::vector<Scenario>& all)
{
    static const char* const shapes[] = {"deep", "empty-elements", "empty-items", "descending"};
    for (const char* name : shapes) {
        for (const int count : {1, 4, 20, 100}) {
            const std::string scenario = std::string("find-") + name + "-x" + std::to_string(count);
            all.push_back({scenario, "C-FIND identifiers of that shape, at once", [name, count](const Setup& s) {
                               const std::string bytes = shape(name);
                               return atOnce(count, [&s, &bytes] { return shapedQuery(s, bytes); });
                           }});
        }
        for (const int count : {1, 4}) {
            const std::string scenario = std::string("store-") + name + "-x" + std::to_string(count);
            all.push_back(
                {scenario, "C-STOREs of a CT object ending with that shape, at once", [name, count](const Setup& s) {
                     const std::string bytes = shape(name);
                     std::atomic<int> number{0};
                     return atOnce(count, [&s, &bytes, &number] { return shapedStore(s, bytes, ++number); });
                 }});
        }
    }
}

Outcome query(const Setup& setup)
{
    return answered(setup, setup.storePort, findModel, findCommand(),
                    RawPeer::element(0x0008, 0x0052, "STUDY ") + RawPeer::element(0x0010, 0x0010, "Bench*")
                        + RawPeer::element(0x0020, 0x000D, ""));
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> all{
        {"command-announcing", "a command whose first element announces 0xEFBEADDE bytes", announcingCommand},
        {"command-1.5GiB", "a command sending 1.5 GiB, never its last fragment",
         [](const Setup& s) { return sendingElement(s, true, 1536 * mebibyte); }},
        {"identifier-300MiB", "a C-FIND identifier of one 300 MiB element",
         [](const Setup& s) { return sendingElement(s, false, 300 * mebibyte); }},
        {"identifier-300MiB-pieces", "a C-FIND identifier of 300 MiB in 16,000-byte elements",
         [](const Setup& s) { return identifierInPieces(s, 300 * mebibyte); }},
        {"twenty-200MiB", "20 associations from 127.0.0.1 at once, each a 200 MiB identifier",
         [](const Setup& s) { return atOnce(20, [&s] { return sendingElement(s, false, 200 * mebibyte); }); }},
        {"twenty-30MiB-pieces", "20 associations at once, each a 30 MiB identifier in 16,000-byte elements",
         [](const Setup& s) { return atOnce(20, [&s] { return identifierInPieces(s, 30 * mebibyte); }); }},
        {"rounds-twenty-30MiB-pieces", "the same, three rounds one after the other",
         [](const Setup& s) {
             Outcome last;
             for (int round = 0; round < 3; ++round)
                 last = atOnce(20, [&s] { return identifierInPieces(s, 30 * mebibyte); });
             return last;
         }},
        {"hl7-100MiB", "an HL7 message of 100 MiB", [](const Setup& s) { return hl7Message(s, 100 * mebibyte); }},
        {"commitment-100000", "a storage commitment N-ACTION for 100,000 instances",
         [](const Setup& s) { return storageCommitment(s, 100000); }},
        {"ups-1MiB", "a UPS N-CREATE of a 1 MiB workitem", [](const Setup& s) { return upsWorkitem(s, mebibyte); }},
        {"real-requests-alone", "a storage commitment of 100,000 instances, a 1 MiB UPS workitem and a 275 KB C-FIND",
         [](const Setup& s) { return besideHolders(s, {}); }},
        {"beside-holders-at-pace",
         "the same beside four 32 MiB identifiers from four addresses coming at 64 KiB a second",
         [](const Setup& s) {
             return besideHolders(s, {4, 4, 32 * mebibyte - 1024, 16 * 1024, std::chrono::milliseconds(250)});
         }},
        {"beside-holders-in-bursts", "the same beside four 32 MiB identifiers coming in bursts of 80 KB every 7 s",
         [](const Setup& s) {
             return besideHolders(s, {4, 4, 32 * mebibyte - 1024, 80000, std::chrono::milliseconds(7000)});
         }},
        {"beside-twenty-holders", "the same beside 20 identifiers of 4 MB from 20 addresses at 66 KiB a second",
         [](const Setup& s) {
             return besideHolders(s, {20, 20, 4000000, 66 * 1024 / 4, std::chrono::milliseconds(250)});
         }},
        {"beside-paced-holders", "the same beside four 403,000-byte identifiers coming at 20 bytes a second",
         [](const Setup& s) {
             return besideHolders(s, {4, 4, 403000, 20, std::chrono::milliseconds(1000)});
         }},
        {"beside-echo-readers",
         "the same beside four C-FINDs from four addresses echoing 300 KiB in each answer, their peers reading none",
         [](const Setup& s) { return besideEchoReaders(s, 4, 300 * 1024); }},
        {"beside-slow-conversion-reader",
         "a C-GET of the multi-frame JPEG-LS CT taking RLE only, from 127.0.0.2, read at 4 KiB a second; beside it "
         "from 127.0.0.1 a C-GET of the JPEG-LS mammogram uncompressed, then its rendered frame",
         [](const Setup& s) { return besideSlowConversionReader(s, 4096); }},
        {"beside-folder-trickle-identifiers",
         "a 32 MiB C-STORE and a 1 MiB UPS workitem beside 24 C-FIND identifiers of 33.5 MB from 6 addresses, "
         "sent but their last 100 bytes, then 2 bytes every 30 s",
         [](const Setup& s) {
             return besideHolders(
                 s, {24, 6, 33500000, 2, std::chrono::milliseconds(30000), 33500000 - 100, std::chrono::seconds(120)},
                 storeAndWorkitem);
         }},
        {"beside-stalled-store",
         "a 32 MiB C-STORE and a 1 MiB UPS workitem beside a C-STORE from another address announcing 1,072 MB, "
         "sent but its last 100 bytes, then 2 bytes every 30 s",
         besideStalledStore},
        {"beside-unread-decoded-copies",
         "a 32 MiB C-STORE and a C-GET of the JPEG-LS mammogram in RLE beside two C-GETs from two addresses of the "
         "multi-frame JPEG-LS CT in explicit little endian, read no further than their first PDU",
         [](const Setup& s) { return besideUnreadDecodedCopies(s, 2); }},
        {"echoes", "100 C-ECHOs on one association", [](const Setup& s) { return echoes(s, 100); }},
        {"store-32MiB", "a C-STORE of a 32 MiB CT image", largeStore},
        {"store-4M-empty-elements", "a C-STORE of a CT image holding 4 M empty private elements (32 MiB)",
         [](const Setup& s) { return emptyElementsStore(s, 4 * 1024 * 1024); }},
        {"query", "a C-FIND at STUDY level", query},
        {"find-named-twice-across-pdvs",
         "a C-FIND naming an element twice, the second's value (10,000 nested sequences' bytes) in the next PDV",
         [](const Setup& s) { return namedTwiceAcrossPdvs(s, false); }},
        {"find-out-of-order-across-pdvs", "the same with the second element out of order",
         [](const Setup& s) { return namedTwiceAcrossPdvs(s, true); }},
    };
    addShapes(all);
    return all;
}

double mib(uint64_t kib)
{
    return double(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <server pid> <store port> <UPS port> <HL7 port> <AE title> [scenario ...]\n",
                     argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const Setup setup{std::stoi(argv[1]), uint16_t(std::stoi(argv[2])), uint16_t(std::stoi(argv[3])),
                      uint16_t(std::stoi(argv[4])), argv[5]};
    const std::set<std::string> chosen(argv + 6, argv + argc);
    PeakSampler sampler(setup.pid);
    std::printf("| scenario | what came of it | peers sent | time | server RSS before / peak / after (MiB) | "
                "address space before / peak / after (MiB) | temporary folder peak (MiB) | server alive |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Scenario& scenario : scenarios()) {
        if (!chosen.empty() && !chosen.count(scenario.name))
            continue;
        const Memory before = memoryOf(setup.pid);
        sampler.reset();
        const auto start = Clock::now();
        const Outcome outcome = scenario.run(setup);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The server frees what the association held once it ended.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Memory peak = sampler.peak();
        const Memory after = memoryOf(setup.pid);
        const bool alive = ::kill(setup.pid, 0) == 0;
        std::printf("| %s (%s) | %s | %.1f MiB | %.2f s | %.0f / %.0f / %.0f | %.0f / %.0f / %.0f | %.1f | %s |\n",
                    scenario.name.c_str(), scenario.what, outcome.result.c_str(),
                    double(outcome.sent) / double(mebibyte), seconds, mib(before.residentKiB), mib(peak.residentKiB),
                    mib(after.residentKiB), mib(before.addressKiB), mib(peak.addressKiB), mib(after.addressKiB),
                    mib(peak.folderKiB), alive ? "yes" : "NO");
        std::fflush(stdout);
        if (!alive)
            return 1;
    }
    // Past the heap trimmer's round: what the server keeps at rest after all the scenarios.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    std::printf("\nServer RSS at rest 12 s after the last scenario: %.0f MiB\n", mib(memoryOf(setup.pid).residentKiB));
    return 0;
}
