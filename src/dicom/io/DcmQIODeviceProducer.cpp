/*
 * Serves put-back bytes from memory first and then reads the device; skips and putbacks move
 * within the kept bytes where they can and seek the device only beyond them. The rule that ties
 * the methods together: the device stands at m_position + m_putBack, and m_recent ends there. Once
 * the condition is bad, reads give -1, skips give 0 and putbacks do nothing.
 */
#include "dicom/io/DcmQIODeviceProducer.h"

#include "dicom/io/DcmQIODeviceErrors.h"

#include "dcmtk/dcmdata/dcerror.h"

#include <cstring>

namespace {

// DCMTK puts back at most a preamble (132 bytes) at a time.
constexpr int recentBytesKept = 1024;

}  // namespace

// The size is taken once: eos() and avail() don't count bytes added to the device later.
DcmQIODeviceProducer::DcmQIODeviceProducer(const QSharedPointer<QIODevice>& device)
    : m_device(device), m_position(device->pos()), m_size(device->size()), m_status(EC_Normal)
{
}

OFBool DcmQIODeviceProducer::good() const
{
    return m_status.good();
}

OFCondition DcmQIODeviceProducer::status() const
{
    return m_status;
}

OFBool DcmQIODeviceProducer::eos()
{
    return m_position >= m_size;
}

offile_off_t DcmQIODeviceProducer::avail()
{
    return m_size - m_position;
}

offile_off_t DcmQIODeviceProducer::read(void* buffer, offile_off_t length)
{
    if (m_status.bad())
        return -1;
    char* bytes = static_cast<char*>(buffer);
    const qint64 again = qMin<qint64>(m_putBack, length);
    if (again > 0) {
        // The put-back bytes are the tail of m_recent: with 10 kept and 4 put back, copying starts
        // at index 6.
        std::memcpy(bytes, m_recent.constData() + m_recent.size() - m_putBack, size_t(again));
        m_putBack -= again;
        m_position += again;
        if (again == length)
            return again;
    }
    const qint64 count = m_device->read(bytes + again, length - again);
    // Bytes already copied are still returned; an end or error of the device shows at the next
    // read.
    if (count <= 0)
        return again > 0 ? again : count;
    remember(bytes + again, count);
    m_position += count;
    return again + count;
}

offile_off_t DcmQIODeviceProducer::skip(offile_off_t length)
{
    if (m_status.bad())
        return 0;
    const qint64 skipped = qMin<qint64>(length, m_size - m_position);
    const qint64 again = qMin(m_putBack, skipped);
    m_putBack -= again;
    if (skipped > again) {
        seekTo(m_position + skipped);
        // After the seek the kept bytes no longer end at the device's position.
        m_recent.clear();
    }
    m_position += skipped;
    return skipped;
}

void DcmQIODeviceProducer::putback(offile_off_t count)
{
    if (m_status.bad() || count == 0)
        return;
    if (count > m_position) {
        m_status = EC_PutbackFailed;
        return;
    }
    // With 10 kept and 4 put back, up to 6 more fit without a seek.
    if (count <= m_recent.size() - m_putBack) {
        m_putBack += count;
        m_position -= count;
        return;
    }
    seekTo(m_position - count);
    m_position -= count;
    m_recent.clear();
    m_putBack = 0;
}

void DcmQIODeviceProducer::remember(const char* bytes, qint64 count)
{
    if (count >= recentBytesKept) {
        m_recent = QByteArray(bytes + count - recentBytesKept, recentBytesKept);
        return;
    }
    m_recent.append(bytes, int(count));
    if (m_recent.size() > recentBytesKept)
        m_recent.remove(0, m_recent.size() - recentBytesKept);
}

void DcmQIODeviceProducer::seekTo(qint64 position)
{
    if (!m_device->seek(position))
        m_status = DcmQIODeviceErrors::seekFailed();
}
