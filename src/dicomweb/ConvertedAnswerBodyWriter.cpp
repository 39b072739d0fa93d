/*
 * Streams a multipart answer in pieces, holding one part at a time. Each call of produce goes on
 * where the last one stopped: it takes a part from the maker when none is current, sends its head
 * once, adds data up to the budget and ends the part when its data is done. The current part, the
 * head flag and the open file carry the state between calls.
 */
#include "dicomweb/ConvertedAnswerBodyWriter.h"

#include "core/PeerOnThread.h"
#include "core/logging/LogStream.h"

#include <algorithm>
#include <utility>

namespace {

// What is read from a converted file at once.
constexpr qint64 fileReadBytes = 1 << 20;

}  // namespace

ConvertedAnswerBodyWriter::ConvertedAnswerBodyWriter(Part first, int firstIndex, int count, PartMaker maker)
    : m_peer(PeerOnThread::address()),
      m_giveWay(PeerOnThread::giveWay()),
      m_boundary(first.part.boundary),
      m_next(firstIndex + 1),
      m_count(count),
      m_maker(std::move(maker))
{
    // Moved only now, after the initialisers have copied the boundary out of it.
    m_current = std::move(first);
}

ConvertedAnswerBodyWriter::~ConvertedAnswerBodyWriter()
{
    // An answer dropped midway still removes the converted file of its current part.
    endPart();
}

bool ConvertedAnswerBodyWriter::takeNextPart()
{
    // The maker may give nothing for an index, which is then skipped: with m_next at 1, a count of
    // 4 and nothing for 1 and 2, part 3 comes next.
    while (!m_current && m_next < m_count) {
        m_current = m_maker(m_next++);
        m_headSent = false;
    }
    return m_current.has_value();
}

bool ConvertedAnswerBodyWriter::appendData(QByteArray& piece, qint64 budget, bool& done)
{
    if (m_current->pieces) {
        done = m_current->pieces->next(piece, budget);
        return !m_current->pieces->failed();
    }
    if (!m_file.isOpen()) {
        m_file.setFileName(m_current->part.filePath);
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
    }
    const QByteArray read = m_file.read(std::min(budget, fileReadBytes));
    // An empty read at the end of the file is a normal finish; before the end it is a read error.
    if (read.isEmpty() && !m_file.atEnd())
        return false;
    piece += read;
    done = m_file.atEnd();
    return true;
}

void ConvertedAnswerBodyWriter::endPart()
{
    // Closed first because Windows doesn't delete an open file, and because appendData opens the
    // next part's file only when m_file is closed.
    m_file.close();
    if (m_current && !m_current->pieces && !m_current->part.filePath.isEmpty())
        QFile::remove(m_current->part.filePath);
    m_current.reset();
}

bool ConvertedAnswerBodyWriter::produce(QByteArray& piece, qint64 budget)
{
    // Made as the socket drains, outside the request's handling.
    const PeerOnThread peer(m_peer, m_giveWay);
    while (piece.size() < budget) {
        if (!takeNextPart()) {
            piece += (QStringLiteral("--") + m_boundary + QStringLiteral("--")).toLocal8Bit();
            return true;
        }
        if (!m_headSent) {
            piece += m_current->part.head();
            m_headSent = true;
        }
        bool done = false;
        if (!appendData(piece, budget - piece.size(), done)) {
            logWarn(LogModuleTag::Wado) << "ConvertedAnswerBodyWriter: the object of part "
                                        << Http::Headers::value(m_current->part.headers,
                                                                Http::Headers::contentDisposition)
                                        << " can't be sent whole; the answer is cut";
            // No closing boundary is written here, so the client can tell that the answer is
            // incomplete.
            abandon();
            return true;
        }
        if (done) {
            piece += QByteArrayLiteral("\r\n");
            endPart();
        }
    }
    return false;
}
