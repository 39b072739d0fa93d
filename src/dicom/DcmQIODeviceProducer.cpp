/*
 * Serves DCMTK's reads, skips and putbacks from a Qt device. The end and the remaining bytes come
 * from a size taken once at construction. A failed seek or putback stays in the status, after
 * which reads give -1 and skips and putbacks do nothing.
 */
#include "dicom/DcmQIODeviceProducer.h"

#include "dicom/DcmQIODeviceErrors.h"

#include "dcmtk/dcmdata/dcerror.h"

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
    const qint64 count = m_device->read(static_cast<char*>(buffer), length);
    if (count > 0)
        m_position += count;
    return count;
}

offile_off_t DcmQIODeviceProducer::skip(offile_off_t length)
{
    if (m_status.bad())
        return 0;
    // A skip past the end is cut short: at position 90 of 100, skipping 20 moves and returns 10.
    const qint64 skipped = qMin<qint64>(length, m_size - m_position);
    seekTo(m_position + skipped);
    m_position += skipped;
    return skipped;
}

void DcmQIODeviceProducer::putback(offile_off_t count)
{
    if (m_status.bad() || count == 0)
        return;
    // Positions count from the device's start, so a putback may go back before the point where
    // this producer began, but not before 0.
    if (count > m_position) {
        m_status = EC_PutbackFailed;
        return;
    }
    seekTo(m_position - count);
    m_position -= count;
}

void DcmQIODeviceProducer::seekTo(qint64 position)
{
    if (!m_device->seek(position))
        m_status = DcmQIODeviceErrors::seekFailed();
}
