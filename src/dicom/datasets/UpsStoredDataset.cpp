#include "dicom/datasets/UpsStoredDataset.h"

#include "dicom/datasets/DatasetTextToUtf8.h"
#include "dicom/datasets/StoredDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

constexpr const char* workitemOwner = "UPS workitem";

// Workitems created in a set the library can't convert (ISO 2022 code extensions) before requests
// were read in UTF-8 kept their texts in that set: those are read in UTF-8, the whole data set.
std::unique_ptr<DcmDataset> decodeInUtf8(const QByteArray& bytes, bool& converted)
{
    std::unique_ptr<DcmDataset> kept = StoredDataset::decode(bytes, workitemOwner);
    converted = kept && DatasetTextToUtf8::declaresOtherSet(*kept);
    if (converted)
        DatasetTextToUtf8::convert(*kept, DatasetTextToUtf8::Controls::Keep);
    return kept;
}

}  // namespace

QByteArray UpsStoredDataset::encode(DcmItem& request)
{
    return StoredDataset::encode(request, workitemOwner, {DCM_TransactionUID, DCM_ProcedureStepState});
}

std::unique_ptr<DcmDataset> UpsStoredDataset::decode(const QByteArray& bytes)
{
    bool converted = false;
    return decodeInUtf8(bytes, converted);
}

std::unique_ptr<DcmDataset> UpsStoredDataset::decodeOtherSet(const QByteArray& bytes)
{
    bool converted = false;
    std::unique_ptr<DcmDataset> kept = decodeInUtf8(bytes, converted);
    return converted ? std::move(kept) : nullptr;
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
