#pragma once

#include "dicom/web/QidoDataset.h"
#include "http/StreamedBodyWriter.h"

#include <cstddef>
#include <functional>

// The DICOM JSON array of a search's results, each result made and written only when the socket
// wants more: a large answer never sits in memory whole, only the index records it is made of.
class QidoJsonBodyWriter : public Http::StreamedBodyWriter {
public:
    using Result = std::function<QidoDataset(std::size_t index)>;

    QidoJsonBodyWriter(std::size_t count, Result result);

    // Appends results to `json` until about `budget` bytes are there; true once the array is closed.
    bool writeResults(QByteArray& json, qint64 budget);
    // Bytes already made (by writeResults) that go out before the rest.
    void sendFirst(QByteArray bytes) { m_first = std::move(bytes); }

protected:
    bool produce(QByteArray& piece, qint64 budget) override;

private:
    std::size_t m_count;
    Result m_result;
    std::size_t m_next = 0;
    bool m_opened = false;
    QByteArray m_first;
};
