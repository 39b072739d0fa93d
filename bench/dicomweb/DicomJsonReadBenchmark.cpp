// Reads DICOM JSON bodies holding one attribute of N values, as UPS-RS reads a workitem it creates
// or updates, and prints the mean time of one read: the body's parse, each value's check and the
// element the values go into.

#include "dicom/web/DicomJsonReader.h"
#include "ValueCounts.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Attribute {
    const char* name;
    const char* tag;
    const char* vr;
    // Value `index` as the body writes it.
    std::function<std::string(size_t)> value;
};

const Attribute attributes[] = {
    // Decimals as DICOM JSON carries them (Frame Time Vector), and as strings.
    {"DS numbers", "00181065", "DS", [](size_t index) { return std::to_string(33 + index % 7) + ".3"; }},
    {"DS strings", "00181065", "DS", [](size_t index) { return "\"" + std::to_string(33 + index % 7) + ".3\""; }},
    {"IS numbers", "00200011", "IS", [](size_t index) { return std::to_string(index); }},
    {"LO strings", "00102000", "LO", [](size_t index) { return "\"ID" + std::to_string(index) + "\""; }},
    {"FD numbers", "00409212", "FD", [](size_t index) { return std::to_string(index) + ".25"; }},
};

QByteArray bodyOf(const Attribute& attribute, size_t count)
{
    std::string body = std::string("[{\"") + attribute.tag + "\": {\"vr\": \"" + attribute.vr + "\", \"Value\": [";
    for (size_t index = 0; index < count; ++index)
        body += (index > 0 ? "," : "") + attribute.value(index);
    return QByteArray::fromStdString(body + "]}}]");
}

// Reads the body until at least 300 ms have passed (once at least); the mean time of one read, or
// a negative time when the body is refused.
double millisecondsToRead(const QByteArray& body)
{
    qint64 elapsed = 0;
    int runs = 0;
    while (runs == 0 || elapsed < 300'000'000) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(body, error);
        elapsed += timer.nsecsElapsed();
        ++runs;
        if (!dataset) {
            std::fprintf(stderr, "refused: %s\n", qPrintable(error));
            return -1;
        }
    }
    return double(elapsed) / runs / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<size_t> counts = valueCounts(argc, argv);
    std::printf("| values | VR | count | body (KiB) | read (ms) |\n|---|---|---|---|---|\n");
    int failures = 0;
    for (const Attribute& attribute : attributes) {
        for (const size_t count : counts) {
            const QByteArray body = bodyOf(attribute, count);
            const double milliseconds = millisecondsToRead(body);
            failures += milliseconds < 0 ? 1 : 0;
            std::printf("| %s | %s | %zu | %lld | %.2f |\n", attribute.name, attribute.vr, count,
                        static_cast<long long>(body.size() / 1024), milliseconds);
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
