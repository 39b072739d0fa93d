#pragma once

#include "http/MultipartParser.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace Http {

// Splits a multipart body while it arrives, by the rules of MultipartParser: the data of each part
// go into a file of their own in a folder, so that a large body is written once and never held
// whole; only a few bytes that may begin a delimiter are kept between pieces. The files go with the
// splitter, unless a reader moved them away first (see MultipartPart::ownFile).
class MultipartSplitter {
public:
    // Each part costs a file while the request lasts, so a body of more parts than `maxParts` is
    // refused rather than filling the folder with tiny files.
    static constexpr int defaultMaxParts = 100000;
    MultipartSplitter(const QString& boundary, const QString& folder, int maxParts = defaultMaxParts);
    ~MultipartSplitter();
    MultipartSplitter(const MultipartSplitter&) = delete;
    MultipartSplitter& operator=(const MultipartSplitter&) = delete;

    // Takes the next bytes of the body; false when a part's file can't be written.
    bool append(const char* data, qint64 size);
    // Once the last byte is in: the parts, or why the body is broken.
    MultipartParser::Result result() const;

private:
    enum class Stage {
        Preamble,  // before the first delimiter
        Head,  // a part's header block
        Data,  // a part's data
        Epilogue,  // after the closing delimiter
        Broken,
    };
    // What follows a delimiter's boundary.
    enum class Follower { Unknown, None, Close, Line };

    bool process();
    Follower follower(qint64 after, qint64& lineEnd) const;
    bool delimiterAt(qint64 at, qint64 lineEnd, Follower kind);
    bool commit(qint64 end);
    bool takeHead(const char* data, qint64 size);
    bool startData();
    bool writeData(const char* data, qint64 size);
    bool finishPart();
    void fail(const QString& error);

    QString m_boundary;
    QString m_folder;
    int m_maxParts;
    QByteArray m_delimiter;  // "\n--" and the boundary: a delimiter begins a line
    Stage m_stage = Stage::Preamble;
    // Received bytes not handled yet; the first one is the line end before a part's content
    // while m_lineEndFirst is set.
    std::vector<char> m_pending;
    bool m_lineEndFirst = true;
    bool m_atBodyStart = true;
    QByteArray m_head;
    MultipartPart m_part;
    std::unique_ptr<QFile> m_file;
    QVector<MultipartPart> m_parts;
    QString m_error;
};

}
