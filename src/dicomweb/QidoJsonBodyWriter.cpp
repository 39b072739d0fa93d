#include "dicomweb/QidoJsonBodyWriter.h"

#include <utility>

QidoJsonBodyWriter::QidoJsonBodyWriter(std::size_t count, Result result) : m_count(count), m_result(std::move(result))
{
}

bool QidoJsonBodyWriter::writeResults(QByteArray& json, qint64 budget)
{
    const qint64 end = json.size() + budget;
    if (!m_opened) {
        json += '[';
        m_opened = true;
    }
    while (m_next < m_count && json.size() < end) {
        if (m_next > 0)
            json += ',';
        m_result(m_next++).appendJson(json);
    }
    if (m_next < m_count)
        return false;
    json += ']';
    return true;
}

bool QidoJsonBodyWriter::produce(QByteArray& piece, qint64 budget)
{
    if (m_first.isEmpty())
        return writeResults(piece, budget);
    piece.swap(m_first);
    m_first.clear();
    return false;
}
