/*
 * Passes the bytes DCMTK encodes straight on to a Qt device and keeps the outcome in one
 * condition, from which good(), status() and isFlushed() all answer. Nothing is buffered here, so
 * flush() has nothing to do.
 */
#include "dicom/io/DcmQIODeviceConsumer.h"

#include "dicom/io/DcmQIODeviceErrors.h"

#include "dcmtk/dcmdata/dcerror.h"

#include <sys/sysinfo.h>

DcmQIODeviceConsumer::DcmQIODeviceConsumer(const QSharedPointer<QIODevice>& device)
    : m_device(device), m_status(EC_Normal)
{
}

OFBool DcmQIODeviceConsumer::good() const
{
    return m_status.good();
}

OFCondition DcmQIODeviceConsumer::status() const
{
    return m_status;
}

OFBool DcmQIODeviceConsumer::isFlushed() const
{
    return m_status.good();
}

offile_off_t DcmQIODeviceConsumer::avail() const
{
    struct sysinfo memory { };
    if (sysinfo(&memory) != 0)
        return 0;
    // Both counts are in units of mem_unit bytes.
    return offile_off_t((quint64(memory.freeram) + quint64(memory.freeswap)) * memory.mem_unit);
}

offile_off_t DcmQIODeviceConsumer::write(const void* buffer, offile_off_t length)
{
    const qint64 written = m_device->write(static_cast<const char*>(buffer), length);
    // A short count is no error here: it is returned as it is and the condition stays good.
    if (written == -1)
        m_status = DcmQIODeviceErrors::writeFailed(*m_device);
    return written;
}

void DcmQIODeviceConsumer::flush()
{
}
