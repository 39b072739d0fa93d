#include "dicom/datasets/UpsStoredDataset.h"

#include "dicom/datasets/DatasetTextToUtf8.h"
#include "dicom/datasets/StoredDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

constexpr const char* workitemOwner = "UPS workitem";

}  // namespace

QByteArray UpsStoredDataset::encode(DcmItem& request)
{
    return StoredDataset::encode(request, workitemOwner, {DCM_TransactionUID, DCM_ProcedureStepState});
}

std::unique_ptr<DcmDataset> UpsStoredDataset::decode(const QByteArray& bytes)
{
    std::unique_ptr<DcmDataset> kept = StoredDataset::decode(bytes, workitemOwner);
    // Workitems created in a set the library can't convert (ISO 2022 code extensions) before
    // requests were read in UTF-8 kept their texts in that set.
    if (kept && DatasetTextToUtf8::declaresOtherSet(*kept))
        DatasetTextToUtf8::convert(*kept, DatasetTextToUtf8::Controls::Keep);
    return kept;
}

QByteArray UpsStoredDataset::merge(const QByteArray& stored, const QByteArray& modifications)
{
    return StoredDataset::merge(stored, modifications, workitemOwner);
}

QByteArray UpsStoredDataset::withCancelReason(const QByteArray& stored, const QString& reason)
{
    // A workitem stored before its attributes were kept starts keeping with its reason.
    std::unique_ptr<DcmDataset> kept = stored.isEmpty() ? std::make_unique<DcmDataset>() : decode(stored);
    DcmItem* progress = nullptr;
    if (!kept || kept->findOrCreateSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0).bad()
        || !progress)
        return stored;
    // Kept attributes are UTF-8 texts (StoredDataset).
    progress->putAndInsertString(DCM_ReasonForCancellation, reason.toUtf8().constData());
    return encode(*kept);
}
