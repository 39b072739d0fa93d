/*
 * Appends what QIODevice passes on to one array of m_capacity bytes, which openForWriting() must
 * have allocated before the first write.
 */
#include "dicom/render/FixedOutputBuffer.h"

#include <cstring>
#include <new>

FixedOutputBuffer::FixedOutputBuffer(qint64 capacity) : m_capacity(capacity)
{
}

bool FixedOutputBuffer::openForWriting()
{
    try {
        m_bytes = QByteArray(int(m_capacity), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_size = 0;
    return open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

QByteArray FixedOutputBuffer::written() const
{
    return m_bytes.left(int(m_size));
}

qint64 FixedOutputBuffer::readData(char*, qint64)
{
    return -1;
}

qint64 FixedOutputBuffer::writeData(const char* data, qint64 size)
{
    // Measured against the room left: with 8 of 10 bytes used, a write of 3 fails whole and copies
    // nothing.
    if (size > m_capacity - m_size) {
        m_full = true;
        return -1;
    }
    std::memcpy(m_bytes.data() + m_size, data, size_t(size));
    m_size += size;
    return size;
}
