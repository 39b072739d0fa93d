/*
 * Keeps a request body as a byte array, in a temporary file, or in the files of a multipart
 * splitter. append() chooses the place for each piece, and the readers look for the file first and
 * fall back to the byte array. Copies share one State through a shared pointer, so bytes appended
 * through one copy show in the others. Spooling, charging and splitting are settings of that State
 * and have to be in place before the first append.
 */
#include "http/RequestBody.h"

#include "core/PeerBytes.h"
#include "core/RoomHolding.h"
#include "http/FileRangeCopy.h"
#include "http/MultipartSplitter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtDebug>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

namespace Http {

struct RequestBody::State {
    QByteArray memory;
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<MultipartSplitter> splitter;
    // Also counts bytes passed to the splitter, so a split body has a size although its bytes read
    // as empty.
    qint64 size = 0;
    qint64 inMemoryBytes = -1;  // negative: always in memory
    QString folder;
    std::string address;
    SharedRoom::GiveWay giveWay;
    RoomHolding charge;
    // The whole body read from the file, once.
    std::once_flag loaded;
    // Stays empty when the body is over the limit or can't be read back; the once flag means no
    // second try.
    QByteArray whole;

    bool moveToFile();
    void loadWhole();
    void chargeFiles(qint64 bytes);
};

// Never waits: the connection's thread serves others. Room a stalled holder gives back comes back
// kept for this address, for its next bytes.
void RequestBody::State::chargeFiles(qint64 bytes)
{
    if (address.empty() || bytes <= 0)
        return;
    // The room is picked by the spool folder at the first charge, and later pieces add to the same
    // holding.
    if (!charge)
        charge = RoomHolding(PeerBytes::fittedTo(folder.isEmpty() ? QDir::tempPath() : folder), address, giveWay);
    // The result is not looked at: a take that gets less, or nothing, doesn't stop the write.
    charge.take(std::uint64_t(bytes), std::chrono::milliseconds(0));
}

bool RequestBody::State::moveToFile()
{
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    file = std::make_unique<QTemporaryFile>(base + QStringLiteral("/http-body-XXXXXX"));
    // The folder has to exist before the open, since QTemporaryFile doesn't create it.
    if (!QDir().mkpath(base) || !file->open() || file->write(memory) != memory.size()) {
        qWarning("a request body can't be written to %s: %s", qPrintable(base), qPrintable(file->errorString()));
        return false;
    }
    // Charges only what was held in memory; the piece that caused the move is charged by append().
    chargeFiles(memory.size());
    memory = QByteArray();
    return true;
}

void RequestBody::State::loadWhole()
{
    if (size > wholeBodyLimit) {
        qWarning("a request body of %lld bytes is too large to be read whole", static_cast<long long>(size));
        return;
    }
    QFile reader(file->fileName());
    if (reader.open(QIODevice::ReadOnly))
        whole = reader.readAll();
    // Catches a failed open as well as a short read, so callers get the whole body or nothing.
    if (whole.size() != size) {
        qWarning("a request body can't be read back from %s", qPrintable(file->fileName()));
        whole.clear();
    }
}

RequestBody::RequestBody() : m_state(std::make_shared<State>())
{
}

RequestBody::RequestBody(const QByteArray& bytes) : RequestBody()
{
    m_state->memory = bytes;
    m_state->size = bytes.size();
}

RequestBody& RequestBody::operator=(const QByteArray& bytes)
{
    // Makes a new State: other copies keep the old body, and the spooling and charging settings
    // are not carried over.
    return *this = RequestBody(bytes);
}

void RequestBody::setSpooling(qint64 inMemoryBytes, const QString& folder)
{
    m_state->inMemoryBytes = inMemoryBytes;
    m_state->folder = folder;
}

void RequestBody::chargeTo(std::string address, SharedRoom::GiveWay giveWay)
{
    m_state->address = std::move(address);
    m_state->giveWay = std::move(giveWay);
}

std::uint64_t RequestBody::handChargeTo(RoomHolding& holding, std::uint64_t size) const
{
    return holding.takeFrom(m_state->charge, size);
}

void RequestBody::splitParts(const QString& boundary)
{
    // The folder is taken now, so a later setSpooling() would not reach the splitter.
    m_state->splitter = std::make_unique<MultipartSplitter>(boundary, m_state->folder);
}

const MultipartSplitter* RequestBody::splitter() const
{
    return m_state->splitter.get();
}

bool RequestBody::append(const char* data, qint64 size)
{
    State& state = *m_state;
    if (state.splitter) {
        state.size += size;
        state.chargeFiles(size);
        return state.splitter->append(data, size);
    }
    // With a limit of 100, 60 bytes held and 40 arriving stay in memory; one more byte moves all
    // of them to a file. A limit of 0 sends the first byte there.
    const bool spill = !state.file && state.inMemoryBytes >= 0 && state.size + size > state.inMemoryBytes;
    if (spill && !state.moveToFile())
        return false;
    if (state.file) {
        state.chargeFiles(size);
        if (state.file->write(data, size) != size)
            return false;
    } else {
        state.memory.append(data, static_cast<int>(size));
    }
    state.size += size;
    return true;
}

qint64 RequestBody::size() const
{
    return m_state->size;
}

QString RequestBody::filePath() const
{
    if (!m_state->file)
        return QString();
    // A reader opens the file by its name: the bytes still in the writer's buffer go out first.
    m_state->file->flush();
    return m_state->file->fileName();
}

const QByteArray& RequestBody::bytes() const
{
    State& state = *m_state;
    if (!state.file)
        return state.memory;
    // Copies used on several threads read the file once between them. Bytes appended after this
    // first call are not in the result.
    std::call_once(state.loaded, [&state] {
        state.file->flush();
        state.loadWhole();
    });
    return state.whole;
}

bool RequestBody::copyTo(QIODevice& device) const
{
    State& state = *m_state;
    // A split body has neither file nor memory here, so nothing of it is written.
    if (!state.file)
        return device.write(state.memory) == state.memory.size();
    return state.file->flush() && copyFileRange(state.file->fileName(), 0, state.size, device);
}

}
