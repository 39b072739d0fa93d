#include "dimse/ArrivingBytes.h"

#include "core/PeerBytes.h"
#include "dimse/SpillCharges.h"
#include "pipeline/LargeDataSetPlaces.h"

#include "dcmtk/dcmdata/dcerror.h"

#include <QDir>
#include <QUuid>

#include <limits>
#include <utility>

namespace Dicom {

ArrivingBytes::ArrivingBytes(QString folder, std::string address, std::function<bool()> abandoned,
                             std::function<void()> endSending)
    : m_folder(std::move(folder)),
      m_address(std::move(address)),
      m_abandoned(std::move(abandoned)),
      m_endSending(std::move(endSending))
{
}

ArrivingBytes::~ArrivingBytes()
{
    if (m_file)
        m_file->remove();
    if (m_charged)
        SpillCharges::process().give(m_address);
}

OFBool ArrivingBytes::good() const
{
    return m_fault.isEmpty();
}

OFCondition ArrivingBytes::status() const
{
    return m_fault.isEmpty() ? EC_Normal : EC_InvalidStream;
}

offile_off_t ArrivingBytes::avail() const
{
    return good() ? std::numeric_limits<offile_off_t>::max() : 0;
}

offile_off_t ArrivingBytes::write(const void* buffer, offile_off_t length)
{
    if (!good() || length <= 0)
        return 0;
    const auto* bytes = static_cast<const char*>(buffer);
    if (!m_file && m_size + std::uint64_t(length) <= inMemoryBytes) {
        m_memory.append(bytes, std::size_t(length));
        m_size += std::uint64_t(length);
        return length;
    }
    if (!m_file && !spill())
        return 0;
    if (!charge(std::uint64_t(length)))
        return 0;
    if (m_file->write(bytes, length) != length) {
        fail(m_file->errorString());
        return 0;
    }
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
        fail(QStringLiteral("its address holds %1 files of data sets coming in the temporary folder already")
                 .arg(SpillCharges::perAddress));
        return false;
    }
    m_room = RoomHolding(PeerBytes::fittedTo(m_folder), m_address,
                         [end = m_endSending, arrived = m_arrived](const std::string&) {
                             if (*arrived || !end)
                                 return false;
                             end();
                             return true;
                         });
    if (!charge(m_memory.size()))
        return false;
    if (!QDir().mkpath(m_folder)) {
        fail(QStringLiteral("the temporary folder %1 cannot be made").arg(m_folder));
        return false;
    }
    m_file = std::make_unique<QFile>(
        QStringLiteral("%1/%2.dataset").arg(m_folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(m_file->errorString());
        m_file.reset();
        return false;
    }
    if (m_file->write(m_memory.data(), qint64(m_memory.size())) != qint64(m_memory.size())) {
        fail(m_file->errorString());
        return false;
    }
    std::string().swap(m_memory);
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

void ArrivingBytes::fail(const QString& fault)
{
    if (m_fault.isEmpty())
        m_fault = fault;
}

}
