/*
 * Collects a data set's bytes through write(), in memory until the next piece would pass
 * inMemoryBytes, then in a file that spill() sets up. Later pieces are charged first and written
 * second. A refused slot, charge, open or write ends in fail(), which keeps the first fault text
 * and drops what was held; after that write() still reports each piece as taken but stores
 * nothing. letFileGo() gives back file, slot and room together, on failure and on destruction.
 */
#include "dimse/ArrivingBytes.h"

#include "core/PeerBytes.h"
#include "dimse/SpillCharges.h"
#include "pipeline/LargeDataSetPlaces.h"

#include <QDir>
#include <QUuid>

#include <limits>
#include <utility>

namespace Dicom {

ArrivingBytes::ArrivingBytes(QString folder, std::string address, std::function<bool()> abandoned,
                             SharedRoom::GiveWay giveWay)
    : m_folder(std::move(folder)),
      m_address(std::move(address)),
      m_abandoned(std::move(abandoned)),
      m_giveWay(std::move(giveWay))
{
}

ArrivingBytes::~ArrivingBytes()
{
    letFileGo();
}

offile_off_t ArrivingBytes::avail() const
{
    return std::numeric_limits<offile_off_t>::max();
}

offile_off_t ArrivingBytes::write(const void* buffer, offile_off_t length)
{
    if (length <= 0)
        return 0;
    if (!kept())
        return length;
    const auto* bytes = static_cast<const char*>(buffer);
    // Exactly 256 KiB still fits: 200 KiB held plus a piece of 56 KiB stays in memory, one byte
    // more spills. Once a file exists, small pieces go there too.
    if (!m_file && m_size + std::uint64_t(length) <= inMemoryBytes) {
        m_memory.append(bytes, std::size_t(length));
        m_size += std::uint64_t(length);
        return length;
    }
    // The order matters: spill() charges and writes the earlier bytes before this piece is charged
    // and appended. m_size grows only when every step succeeded.
    if ((m_file || spill()) && charge(std::uint64_t(length)) && writeWhole(bytes, qint64(length)))
        m_size += std::uint64_t(length);
    return length;
}

void ArrivingBytes::flush()
{
    if (m_file && !m_file->flush())
        fail(m_file->errorString());
}

QString ArrivingBytes::filePath() const
{
    return m_file ? m_file->fileName() : QString();
}

// The bytes held so far move into the file.
bool ArrivingBytes::spill()
{
    m_charged = SpillCharges::process().take(m_address, LargeDataSetPlaces::longestWait(), m_abandoned);
    if (!m_charged) {
        fail(m_abandoned() ? QStringLiteral("its connection ended while it waited for a file of the temporary folder")
                           : QStringLiteral("its address holds %1 files of data sets coming in the temporary "
                                            "folder already")
                                 .arg(SpillCharges::perAddress));
        return false;
    }
    // The callback captures copies and the shared flag, not this object. Once arrived() has set
    // the flag, it refuses without asking giveWay.
    m_room = RoomHolding(PeerBytes::fittedTo(m_folder), m_address,
                         [giveWay = m_giveWay, arrived = m_arrived](const std::string& reader) {
                             return !*arrived && giveWay && giveWay(reader);
                         });
    // Charged before the file is made, so a refusal leaves nothing on disk.
    if (!charge(m_memory.size()))
        return false;
    if (!QDir().mkpath(m_folder)) {
        fail(QStringLiteral("the temporary folder %1 cannot be made").arg(m_folder));
        return false;
    }
    m_file = std::make_unique<QFile>(
        QStringLiteral("%1/%2.dataset").arg(m_folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // Unbuffered, so a full disk shows in the write itself and not in a later flush.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(m_file->errorString());
        return false;
    }
    // The swap empties m_memory, so inMemory() and filePath() don't both offer the bytes. write()
    // has already counted them in m_size.
    std::string memory;
    memory.swap(m_memory);
    return writeWhole(memory.data(), qint64(memory.size()));
}

// A short write is tried again for the rest: the disk's refusal comes with the write that takes
// nothing (a write that took part of its bytes reports no error).
bool ArrivingBytes::writeWhole(const char* bytes, qint64 length)
{
    for (qint64 written = 0; written < length;) {
        const qint64 count = m_file->write(bytes + written, length - written);
        if (count <= 0) {
            fail(m_file->errorString());
            return false;
        }
        written += count;
    }
    return true;
}

bool ArrivingBytes::charge(std::uint64_t bytes)
{
    if (m_room.take(bytes, LargeDataSetPlaces::longestWait(), m_abandoned))
        return true;
    fail(m_room.gaveWay() ? QStringLiteral("its bytes in the temporary folder gave way to an address holding less")
                          : QStringLiteral("the bytes kept for peers had no room for it"));
    return false;
}

// Not kept: what it holds goes at once, not once the rest of its bytes came.
void ArrivingBytes::fail(const QString& fault)
{
    if (m_fault.isEmpty())
        m_fault = fault;
    // Swapping with a temporary frees the buffer, where clear() may keep its capacity.
    std::string().swap(m_memory);
    letFileGo();
}

void ArrivingBytes::letFileGo()
{
    // Runs again from the destructor after a failure, so each step must bear repeating: m_charged
    // keeps the slot from being given back twice.
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
    if (m_charged)
        SpillCharges::process().give(m_address);
    m_charged = false;
    m_room = RoomHolding();
}

}
