// Writes DICOM JSON and XML of a data set holding one attribute of N values, with the toolkit's
// writers (as the DICOMweb answers were written before) and with the server's, and prints the time
// of each side by side. Both outputs are compared; a difference is reported.

#include "dicom/web/DicomJsonWriter.h"
#include "dicom/web/DicomXmlWriter.h"
#include "ValueCounts.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Attribute {
    const char* name;
    DcmTagKey tag;
    // The text of value `index`.
    std::function<std::string(size_t)> value;
};

const Attribute attributes[] = {
    // The Frame Time Vector of a long multi-frame object (WADO-RS metadata).
    {"DS", DCM_FrameTimeVector, [](size_t index) { return std::to_string(33 + index % 7) + ".3"; }},
    // A workitem attribute of many texts (UPS-RS and its searches).
    {"LO", DCM_AdmittingDiagnosesDescription, [](size_t index) { return "ID" + std::to_string(index); }},
    {"PN", DCM_OtherPatientNames, [](size_t index) { return "DOE^JOHN" + std::to_string(index); }},
    // Binary numbers, which the toolkit still writes (it reads them by index at no cost).
    {"FD", DCM_RealWorldValueLUTData, [](size_t index) { return std::to_string(index) + ".25"; }},
};

std::unique_ptr<DcmDataset> datasetOf(const Attribute& attribute, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index) {
        if (index > 0)
            text += '\\';
        text += attribute.value(index);
    }
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.8.1");
    dataset->putAndInsertString(attribute.tag, text.c_str());
    return dataset;
}

using Write = std::function<void(std::ostream&, DcmDataset&)>;

struct Timed {
    double milliseconds;
    std::string text;
};

// Runs the write on fresh data sets until at least 300 ms have passed (once at least) and gives
// the mean time of one write.
Timed timed(const Write& write, const Attribute& attribute, size_t count)
{
    Timed result;
    qint64 elapsed = 0;
    int runs = 0;
    while (runs == 0 || elapsed < 300'000'000) {
        std::unique_ptr<DcmDataset> dataset = datasetOf(attribute, count);
        std::ostringstream out;
        QElapsedTimer timer;
        timer.start();
        write(out, *dataset);
        elapsed += timer.nsecsElapsed();
        ++runs;
        result.text = out.str();
    }
    result.milliseconds = double(elapsed) / runs / 1e6;
    return result;
}

struct Encoding {
    const char* name;
    Write toolkit;
    Write ours;
};

const Encoding encodings[] = {
    {"JSON",
     [](std::ostream& out, DcmDataset& dataset) {
         DcmJsonFormatCompact format(OFFalse);
         dataset.writeJsonExt(out, format, OFTrue, OFFalse);
     },
     [](std::ostream& out, DcmDataset& dataset) {
         DcmJsonFormatCompact format(OFFalse);
         DicomJsonWriter::write(out, dataset, format, true, false);
     }},
    {"XML", [](std::ostream& out, DcmDataset& dataset) { dataset.writeXML(out, DCMTypes::XF_useNativeModel); },
     [](std::ostream& out, DcmDataset& dataset) { DicomXmlWriter::write(out, dataset, 0); }},
};

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<size_t> counts = valueCounts(argc, argv);
    std::printf("| encoding | VR | values | toolkit's writer (ms) | server's writer (ms) | ratio | output |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const Encoding& encoding : encodings) {
        for (const Attribute& attribute : attributes) {
            for (const size_t count : counts) {
                const Timed before = timed(encoding.toolkit, attribute, count);
                const Timed after = timed(encoding.ours, attribute, count);
                const bool same = before.text == after.text;
                failures += same ? 0 : 1;
                std::printf("| %s | %s | %zu | %.2f | %.2f | %.0f | %s |\n", encoding.name, attribute.name, count,
                            before.milliseconds, after.milliseconds, before.milliseconds / after.milliseconds,
                            same ? "same" : "DIFFERS");
                std::fflush(stdout);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
