/*
 * Collects received bytes and cuts out the content between start and end block, keeping an
 * unfinished frame for the next call.
 */
#include "hl7/net/Hl7FrameReader.h"

Hl7FrameReader::Hl7FrameReader(QByteArray startBlock, QByteArray endBlock, int limit)
    : m_startBlock(std::move(startBlock)), m_endBlock(std::move(endBlock)), m_limit(limit)
{
}

Hl7FrameReader::Result Hl7FrameReader::append(const QByteArray& bytes)
{
    Result result;
    m_buffer += bytes;
    for (;;) {
        const int start = m_buffer.indexOf(m_startBlock);
        const int end = m_buffer.indexOf(m_endBlock);
        if (end < 0)
            break;
        if (start < 0) {
            m_buffer.clear();
            continue;
        }
        // An end block ahead of the start belongs to no frame: the bytes up to it are dropped, the
        // frame behind it stays.
        if (start < end)
            result.messages << m_buffer.mid(start + m_startBlock.size(), end - start - m_startBlock.size());
        m_buffer.remove(0, end + m_endBlock.size());
    }
    // Checked after the cutting, so only the unfinished rest counts.
    if (m_buffer.size() > m_limit) {
        m_buffer.clear();
        result.overflow = true;
    }
    return result;
}
