/*
 * Holds the ways of taking a multipart body apart to the same results: parsing it in memory,
 * parsing it from a file, and splitting it while it arrives. One table of bodies goes through all
 * of them, and random bodies compare the splitter with the parser. Further tests cover the limit
 * on parts, large and spooled request bodies, and the reading of headers and content types. Files
 * of split parts exist only as long as their splitter, so the tests read the parts before it is
 * destroyed.
 */
#include "http/MultipartParser.h"
#include "http/MultipartSplitter.h"
#include "http/Request.h"
#include "http/RequestBody.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

using Http::Headers;
using Http::MultipartParser;
using Http::MultipartSplitter;
using Http::RequestBody;

namespace {

// A body of boundary "bx" with a part of each size, its data made of the bytes that make delimiters
// and line ends; each part's header names its size. The parts' data go to `expected`.
QByteArray multipartTestBodyOfSizes(std::initializer_list<int> sizes, QList<QByteArray>& expected)
{
    QByteArray body;
    for (const int size : sizes) {
        QByteArray data(size, Qt::Uninitialized);
        // The five bytes repeat, so a size of 7 gives - CR LF b x - CR. Each LF is followed by b
        // and never by two dashes, so the data comes close to a delimiter without ever holding
        // one.
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>("-\r\nbx"[i % 5]);
        expected << data;
        // The CRLF after the data belongs to the delimiter that follows, not to the part. A size
        // of 0 therefore still makes a part, with empty data.
        body += "--bx\r\nX-Size: " + QByteArray::number(size) + "\r\n\r\n" + data + "\r\n";
    }
    return body + "--bx--\r\n";
}

}  // namespace

TEST(HttpMultipartParser, BodiesSplitIntoTheirParts)
{
    struct Case {
        QString name;
        QString contentType;
        QByteArray body;
        bool ok;
        QList<QByteArray> data;
    };
    // Only the last line end before a delimiter is cut off, so "second" keeps one of its two. A
    // delimiter line may end in blanks, as "--abc " does, but "--abcd" is data. A body without its
    // closing delimiter fails as a whole. The binary data is built with an explicit length because
    // it begins with a NUL, which would end a plain C string.
    const QList<Case> cases{
        {"quoted boundary, CRLF",
         "multipart/related; type=\"application/dicom\"; boundary=\"abc\"",
         "--abc\r\nContent-Type: application/dicom\r\n\r\nfirst\r\n--abc\r\n\r\nsecond\r\n\r\n--abc--\r\n",
         true,
         {"first", "second\r\n"}},
        {"unquoted boundary",
         "multipart/related; boundary=abc; type=application/dicom",
         "--abc\r\nContent-Type: application/dicom\r\n\r\nxyz\r\n--abc--",
         true,
         {"xyz"}},
        {"preamble and epilogue",
         "multipart/mixed; boundary=b",
         "preamble\r\n--b\r\n\r\none\r\n--b--\r\nepilogue",
         true,
         {"one"}},
        {"bare LF lines", "multipart/related; boundary=abc", "--abc\nA: b\n\nxyz\n--abc--\n", true, {"xyz"}},
        {"data holding CR and a boundary prefix",
         "multipart/related; boundary=abc",
         "--abc\r\n\r\nx\r\r\n--abcd\r\n--abc \r\n\r\ny\r\n--abc--",
         true,
         {"x\r\r\n--abcd", "y"}},
        {"empty part", "multipart/related; boundary=abc", "--abc\r\n\r\n\r\n--abc--", true, {""}},
        {"part without even its blank line",
         "multipart/related; boundary=abc",
         "--abc\r\n--abc\r\n\r\nx\r\n--abc--",
         true,
         {"", "x"}},
        {"no closing delimiter", "multipart/related; boundary=abc", "--abc\r\n\r\nx\r\n", false, {}},
        {"no boundary", "multipart/related", "--abc\r\n\r\nx\r\n--abc--", false, {}},
        {"not multipart", "application/json; boundary=abc", "--abc\r\n\r\nx\r\n--abc--", false, {}},
        {"binary data",
         "multipart/related; boundary=\"b b\"",
         "--b b\r\n\r\n" + QByteArray("\0\xff\r\n-", 5) + "\r\n--b b--",
         true,
         {QByteArray("\0\xff\r\n-", 5)}},
    };
    // Copied out of the body, or as views that point into it.
    for (const bool views : {false, true}) {
        for (const Case& c : cases) {
            const MultipartParser::Result result = MultipartParser::parse(c.contentType, c.body, views);
            EXPECT_EQ(result.ok, c.ok) << c.name.toStdString();
            // A failed parse is judged by its verdict alone.
            if (!result.ok)
                continue;
            QList<QByteArray> data;
            for (const Http::MultipartPart& part : result.parts) {
                data << part.data;
                // The address tells a view from a copy: a view's data starts inside the body's own
                // memory. Such a part is valid only while the body lives and is not changed.
                const bool inBody = part.data.constData() >= c.body.constData()
                    && part.data.constData() <= c.body.constData() + c.body.size();
                // An empty part has no bytes to point at, so its address proves nothing and is not
                // judged.
                EXPECT_TRUE(part.data.isEmpty() || inBody == views) << c.name.toStdString();
            }
            EXPECT_EQ(data, c.data) << c.name.toStdString() << (views ? " (views)" : "");
        }
    }
    // The same bodies read from a file: the parts name their stretch of it. Qt warns of any read
    // of a negative length.
    const LogCapture log;
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QFile file(dir.filePath("body"));
        // The same file name serves every case, so it is truncated; a shorter body would otherwise
        // keep the tail of a longer one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.body);
        file.close();
        const MultipartParser::Result result = MultipartParser::parseFile(c.contentType, file.fileName());
        EXPECT_EQ(result.ok, c.ok) << c.name.toStdString() << " (file)";
        QList<QByteArray> data;
        for (const Http::MultipartPart& part : result.parts) {
            // A part read from a file carries no data of its own, only the path and its stretch;
            // content() fetches the bytes.
            EXPECT_TRUE(part.data.isEmpty()) << c.name.toStdString();
            EXPECT_EQ(part.filePath, file.fileName()) << c.name.toStdString();
            data << part.content();
        }
        if (result.ok) {
            EXPECT_EQ(data, c.data) << c.name.toStdString() << " (file)";
        }
    }
    EXPECT_FALSE(log.contains(QStringLiteral("QIODevice::read"))) << log.lines().join('\n').toStdString();
    // And split as they arrive, in pieces of every size: each part in a file of its own.
    for (const Case& c : cases) {
        // The splitter is handed a bare boundary and never sees the content type. The cases that
        // fail because of their content type are therefore skipped here.
        const QString boundary = MultipartParser::parameter(c.contentType, "boundary");
        if (boundary.isEmpty() || !MultipartParser::mediaType(c.contentType).startsWith("multipart/"))
            continue;
        // Going from single bytes up to the whole body puts a cut at every position, also inside
        // delimiters, line ends and headers.
        for (int piece = 1; piece <= c.body.size(); ++piece) {
            MultipartSplitter splitter(boundary, dir.path());
            // The last piece is whatever remains: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
            for (int at = 0; at < c.body.size(); at += piece)
                ASSERT_TRUE(splitter.append(c.body.constData() + at, qMin(piece, c.body.size() - at)));
            const MultipartParser::Result result = splitter.result();
            EXPECT_EQ(result.ok, c.ok) << c.name.toStdString() << " (split in pieces of " << piece << ")";
            QList<QByteArray> data;
            for (const Http::MultipartPart& part : result.parts) {
                EXPECT_TRUE(part.ownFile);
                // Read while the splitter is still in scope, since its files go with it.
                data << part.content();
            }
            if (result.ok) {
                EXPECT_EQ(data, c.data) << c.name.toStdString() << " (split in pieces of " << piece << ")";
            }
        }
    }
}

// Bodies of the bytes that make delimiters, line ends and padding, split as they arrive in random
// pieces, give what the whole body gives the parser: the same verdict, error, headers and data.
TEST(HttpMultipartParser, SplittingAsTheBodyArrivesAgreesWithTheParser)
{
    QTemporaryDir dir;
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library. The distributions may draw other numbers in another one.
    std::mt19937 random(57);
    // Neighbouring tokens join into edge cases: "--bx" followed by two "-" is a closing delimiter,
    // followed by a blank it is a padded one, and followed by "x" it is no delimiter at all.
    const QList<QByteArray> tokens{"--bx", "--bx--", "\r\n", "\n", "\r", " ", "\t", "-", "b", "x", "A: 1", "\r\n\r\n"};
    for (int round = 0; round < 3000; ++round) {
        QByteArray body;
        // Counts tokens, not bytes; 0 gives an empty body, on which both sides have to agree too.
        const int length = std::uniform_int_distribution<int>(0, 40)(random);
        for (int i = 0; i < length; ++i)
            body += tokens.at(std::uniform_int_distribution<int>(0, tokens.size() - 1)(random));
        const MultipartParser::Result expected = MultipartParser::parse("multipart/related; boundary=bx", body);
        // Declared outside the block so that the parts' file paths outlive the splitter and can be
        // checked after it is gone.
        MultipartParser::Result split;
        {
            MultipartSplitter splitter("bx", dir.path());
            for (int at = 0; at < body.size();) {
                const int piece = qMin(std::uniform_int_distribution<int>(1, 9)(random), body.size() - at);
                ASSERT_TRUE(splitter.append(body.constData() + at, piece));
                at += piece;
            }
            split = splitter.result();
            const std::string context = body.toStdString();
            ASSERT_EQ(split.ok, expected.ok) << context;
            // Refused bodies have to fail for the same stated reason; there are no parts to
            // compare, so the round ends here.
            if (!split.ok) {
                EXPECT_EQ(split.error, expected.error) << context;
                continue;
            }
            ASSERT_EQ(split.parts.size(), expected.parts.size()) << context;
            for (int i = 0; i < split.parts.size(); ++i) {
                EXPECT_EQ(split.parts.at(i).headers, expected.parts.at(i).headers) << context;
                // The parser's parts hold their data in memory while the splitter's are read from
                // files, hence data on one side and content() on the other.
                EXPECT_EQ(split.parts.at(i).content(), expected.parts.at(i).data) << context;
            }
        }
        // The files go with the splitter.
        for (const Http::MultipartPart& part : split.parts)
            EXPECT_FALSE(QFile::exists(part.filePath));
    }
}

// Every part costs a file while the request lasts: a body of more parts than the splitter takes is
// refused at the first part too many, and the files of the parts before it go with the splitter.
TEST(HttpMultipartParser, ABodyOfTooManyPartsIsRefused)
{
    QTemporaryDir dir;
    // Returns the result after its splitter is destroyed, so callers may look at the verdict and
    // the error but no longer at the parts' files.
    const auto split = [&](int parts) {
        QByteArray body;
        for (int i = 0; i < parts; ++i)
            body += "--bx\r\n\r\npart" + QByteArray::number(i) + "\r\n";
        body += "--bx--\r\n";
        MultipartSplitter splitter("bx", dir.path(), 3);
        // Appending succeeds even for the body with a part too many; the refusal shows only in
        // result().
        EXPECT_TRUE(splitter.append(body.constData(), body.size()));
        return splitter.result();
    };
    EXPECT_TRUE(split(3).ok);
    const MultipartParser::Result refused = split(4);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("multipart body has more than 3 parts"));
    // Both splitters are gone by now, the accepted one and the refused one, so neither may have
    // left a file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// A large body split as it arrives in socket-sized pieces, its parts' files taken whole; a request
// body told to split keeps no copy of its own.
TEST(HttpMultipartParser, ARequestBodyIsSplitIntoAFilePerPart)
{
    QList<QByteArray> expected;
    // The first part, 307201 bytes, is longer than four pieces of 65536, so its file is written
    // over several appends. The empty part has to get a file as well.
    const QByteArray body = "preamble\r\n" + multipartTestBodyOfSizes({300 * 1024 + 1, 0, 64 * 1024 - 3, 5}, expected);
    QTemporaryDir dir;
    RequestBody request;
    // The body is far beyond this memory limit, yet filePath() stays empty below: with splitting
    // on, the whole is not spooled besides the parts. size() still counts every byte received.
    request.setSpooling(1024, dir.path());
    request.splitParts("bx");
    for (int at = 0; at < body.size(); at += 65536)
        ASSERT_TRUE(request.append(body.constData() + at, qMin(65536, body.size() - at)));
    EXPECT_EQ(request.size(), body.size());
    EXPECT_TRUE(request.filePath().isEmpty());
    const MultipartParser::Result result = MultipartParser::parse("multipart/related; boundary=bx", request);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.parts.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const Http::MultipartPart& part = result.parts.at(i);
        EXPECT_EQ(Headers::value(part.headers, "x-size"), QString::number(expected.at(i).size()));
        // The file holds the part's data and nothing else, neither headers nor delimiter, so it
        // can be taken over as it is.
        EXPECT_EQ(part.fileOffset, 0);
        EXPECT_EQ(QFileInfo(part.filePath).size(), expected.at(i).size());
        // Compared inside EXPECT_TRUE so that a mismatch prints the part's index rather than
        // hundreds of kilobytes.
        EXPECT_TRUE(part.content() == expected.at(i)) << i;
    }
    // Only the parts' files are in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), expected.size());
}

TEST(HttpMultipartParser, ABodyInAFileIsReadAWindowAtATime)
{
    // Delimiters across the edges of the windows, and a part larger than one.
    QList<QByteArray> expected;
    // The first delimiter and header take 25 bytes, so the first part's data ends at 1048561, 15
    // bytes before 1 MiB. The 21 bytes of line end, delimiter and header that follow run across
    // that mark.
    const QByteArray body
        = multipartTestBodyOfSizes({1024 * 1024 - 40, 5, 2 * 1024 * 1024 + 3, 0, 17, 64 * 1024 - 30}, expected);
    QTemporaryDir dir;
    QFile file(dir.filePath("body"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    const MultipartParser::Result result
        = MultipartParser::parseFile("multipart/related; boundary=bx", file.fileName());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.parts.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Headers::value(result.parts.at(i).headers, "x-size"), QString::number(expected.at(i).size()));
        EXPECT_EQ(result.parts.at(i).fileSize, expected.at(i).size());
        EXPECT_TRUE(result.parts.at(i).content() == expected.at(i)) << i;
        // copyTo() and content() are separate ways to the same bytes, so each is checked against
        // the expected data.
        QBuffer copy;
        copy.open(QIODevice::WriteOnly);
        EXPECT_TRUE(result.parts.at(i).copyTo(copy));
        EXPECT_TRUE(copy.data() == expected.at(i)) << i;
    }
}

// A body spooled to a file as it arrives, its last bytes in a small piece: its parts are whole
// when read at once, and copied from file to file they are the same bytes.
TEST(HttpMultipartParser, ASpooledRequestBodyIsWholeWhenItsPartsAreRead)
{
    QTemporaryDir dir;
    const QByteArray first(300 * 1024, 'a');
    const QByteArray second = QByteArray(70 * 1024, 'b') + "tail";
    const QByteArray whole = "--bx\r\n\r\n" + first + "\r\n--bx\r\n\r\n" + second + "\r\n--bx--\r\n";
    RequestBody body;
    body.setSpooling(1024, dir.path());
    // The body ends in CR LF --bx-- CR LF, which is 10 bytes. With the last 9 sent apart, the
    // closing delimiter is cut between its CR and LF. Were these bytes not yet in the file when it
    // is parsed, the closing delimiter would be missing and the parse would fail.
    const int lastPiece = 9;
    ASSERT_TRUE(body.append(whole.constData(), whole.size() - lastPiece));
    ASSERT_TRUE(body.append(whole.constData() + whole.size() - lastPiece, lastPiece));
    const MultipartParser::Result result = MultipartParser::parse("multipart/related; boundary=bx", body);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.parts.size(), 2);
    const QList<QByteArray> expected{first, second};
    for (int i = 0; i < expected.size(); ++i) {
        QFile copy(dir.filePath(QStringLiteral("part-%1").arg(i)));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        // copyTo() has to continue behind what was already written to the target and leave the
        // position after its own bytes. If it did not, "head" or "end" would be overwritten or
        // land in the wrong place.
        ASSERT_TRUE(copy.write("head") == 4);
        EXPECT_TRUE(result.parts.at(i).copyTo(copy)) << i;
        ASSERT_TRUE(copy.write("end") == 3);
        copy.close();
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_TRUE(copy.readAll() == "head" + expected.at(i) + "end") << i;
    }
}

TEST(HttpMultipartParser, PartHeadersAreReadAndFolded)
{
    // The folded Content-Disposition comes out as one line with a single space at the fold. The
    // blanks around text/plain are trimmed, and names are found whatever their case.
    const MultipartParser::Result result = MultipartParser::parse(
        "multipart/form-data; boundary=x",
        "--x\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\nCONTENT-TYPE:  text/plain \r\n\r\nv\r\n--x--");
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.parts.size(), 1);
    const Http::MultipartPart& part = result.parts.first();
    EXPECT_EQ(Headers::value(part.headers, "content-disposition"), "form-data; name=\"a\"");
    EXPECT_EQ(Headers::value(part.headers, "content-type"), "text/plain");
    EXPECT_EQ(part.boundary, "x");
}

TEST(HttpMultipartParser, ContentTypeParameters)
{
    // The semicolon in the quoted type does not start a new parameter, and the escaped quote does
    // not end the boundary. Parameter names match in any case, the media type comes back in lower
    // case, and a parameter that is not there gives an empty string.
    const QString type = "Multipart/Related; type=\"application/dicom; x=1\"; Boundary=\"a\\\"b\"";
    EXPECT_EQ(MultipartParser::mediaType(type), "multipart/related");
    EXPECT_EQ(MultipartParser::parameter(type, "boundary"), "a\"b");
    EXPECT_EQ(MultipartParser::parameter(type, "type"), "application/dicom; x=1");
    EXPECT_EQ(MultipartParser::parameter(type, "start"), "");
}

TEST(HttpMultipartParser, RelatedRequestsOnly)
{
    Http::Request request;
    request.body = "--b\r\n\r\nx\r\n--b--";
    Headers::add(request.headers, "Content-Type", "multipart/form-data; boundary=b");
    // The form-data body itself is well formed, as the next line shows by finding its part; it is
    // the media type alone that leaves this list empty.
    EXPECT_TRUE(Http::parseMultipartRelated(request).isEmpty());
    EXPECT_EQ(Http::parseMultipart(request).size(), 1);
    // Headers::add does not stand in for a replacement, so the old Content-Type is cleared before
    // the new one is added.
    request.headers.clear();
    Headers::add(request.headers, "Content-Type", "multipart/related; boundary=b");
    EXPECT_EQ(Http::parseMultipartRelated(request).size(), 1);
}
