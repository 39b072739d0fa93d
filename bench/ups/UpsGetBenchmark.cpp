// What forming a UPS N-GET answer costs for a large workitem: the workitem's kept data set (Input
// Information items, and three values over 64 KiB, as a peer's N-CREATE leaves them) read back,
// joined with its rows, narrowed to a long attribute list, and written in 16 KiB pieces as the
// association sends it. Two shapes of items: a study, a series and a referenced instance (about
// 195 bytes kept), or one UID (about 56 bytes). Prints each step's time and a digest of the answer's
// bytes.
//
//   ups-get-bench [workitem MB] [listed KiB] [runs] [full|small]

#include "dicom/datasets/UpsStoredDataset.h"
#include "dicom/datasets/UpsWorkitemDataset.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/oflog/oflog.h"

#include <QCryptographicHash>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Shape { Full, Small };
constexpr size_t longValueBytes = 100 * 1024;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

DcmItem* inputItem(int index, Shape shape)
{
    auto* input = new DcmItem;
    if (shape == Shape::Small) {
        input->putAndInsertString(DCM_StudyInstanceUID,
                                  ("1.2.826.0.1.3680043.2.1125.1.77.1." + std::to_string(index)).c_str());
        return input;
    }
    input->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.1.77.1");
    input->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.1.77.2");
    DcmItem* reference = nullptr;
    input->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, reference, -2);
    reference->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
    reference->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                  ("1.2.826.0.1.3680043.2.1125.1.77.3." + std::to_string(index)).c_str());
    return input;
}

// A peer's workitem of about `bytes`, with three texts too long for their 16-bit lengths.
DcmDataset workitemRequest(size_t bytes, Shape shape)
{
    DcmDataset request;
    request.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    request.putAndInsertString(DCM_ProcedureStepLabel, "CT chest");
    request.putAndInsertString(DCM_WorklistLabel, "CT");
    request.putAndInsertString(DCM_PatientID, "P1");
    request.putAndInsertString(DCM_PatientName, "Bench^Get");
    const std::string longText(longValueBytes, 'x');
    for (const DcmTagKey& tag : {DCM_PatientComments, DCM_CommentsOnTheScheduledProcedureStep, DCM_ImageComments})
        request.putAndInsertString(tag, longText.c_str());
    auto* inputs = new DcmSequenceOfItems(DCM_InputInformationSequence);
    const size_t itemBytes = shape == Shape::Small ? 56 : 195;
    const size_t items = bytes > 3 * longValueBytes ? (bytes - 3 * longValueBytes) / itemBytes : 1;
    for (size_t index = 0; index < items; ++index)
        inputs->append(inputItem(int(index), shape));
    request.insert(inputs);
    return request;
}

// An attribute list of `bytes` (four a tag): the workitem's attributes among many it lacks.
std::vector<Uint16> attributeList(size_t bytes)
{
    std::vector<Uint16> list;
    for (const DcmTagKey& tag : {DCM_SOPInstanceUID, DCM_PatientName, DCM_ProcedureStepState,
                                 DCM_InputInformationSequence, DCM_CommentsOnTheScheduledProcedureStep})
        list.insert(list.end(), {tag.getGroup(), tag.getElement()});
    for (Uint16 element = 0x1000; list.size() * 2 < bytes; ++element)
        list.insert(list.end(), {Uint16(0x0071), element});
    return list;
}

// The answer's bytes, written in pieces as the association sends a data set.
QByteArray sent(DcmDataset& answer)
{
    QByteArray bytes;
    std::vector<char> piece(16384);
    DcmOutputBufferStream stream(piece.data(), offile_off_t(piece.size()));
    answer.transferInit();
    OFCondition written = EC_StreamNotifyClient;
    while (written == EC_StreamNotifyClient) {
        written = answer.write(stream, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr, EGL_recalcGL);
        if (written.good())
            stream.flush();
        void* buffer = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(buffer, length);
        bytes.append(static_cast<const char*>(buffer), int(length));
    }
    answer.transferEnd();
    return written.good() ? bytes : QByteArray();
}

}  // namespace

int main(int argc, char** argv)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 8.8;
    const size_t listedKiB = argc > 2 ? size_t(std::atol(argv[2])) : 300;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const Shape shape = argc > 4 && std::string(argv[4]) == "small" ? Shape::Small : Shape::Full;

    DcmDataset request = workitemRequest(size_t(megabytes * 1e6), shape);
    UnifiedProceduresWorklist workitem;
    UnifiedProcedureStep step;
    step.status = QStringLiteral("SCHEDULED");
    step.instanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.77.9");
    step.dataset = UpsStoredDataset::encode(request);
    workitem.setStep(step);
    const std::vector<Uint16> listed = attributeList(listedKiB * 1024);
    DcmSequenceOfItems* inputs = nullptr;
    request.findAndGetSequence(DCM_InputInformationSequence, inputs);
    std::printf("workitem kept: %.1f MB, %lu items; attribute list: %zu KiB (%zu tags)\n", step.dataset.size() / 1e6,
                inputs ? inputs->card() : 0UL, listed.size() * 2 / 1024, listed.size() / 2);

    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<DcmDataset> answer = upsWorkitemToListedDataset(workitem, listed.data(), int(listed.size()));
        const double formed = secondsSince(start);
        const Clock::time_point writing = Clock::now();
        const QByteArray bytes = sent(*answer);
        const double written = secondsSince(writing);
        std::printf("run %d: formed %.3f s, written %.3f s; answer %.1f MB, sha256 %s\n", run + 1, formed, written,
                    bytes.size() / 1e6,
                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).constData());
    }
    return 0;
}
