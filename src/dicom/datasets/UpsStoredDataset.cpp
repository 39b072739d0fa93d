#include "dicom/datasets/UpsStoredDataset.h"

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
    return StoredDataset::decode(bytes, workitemOwner);
}

QByteArray UpsStoredDataset::merge(const QByteArray& stored, const QByteArray& modifications)
{
    return StoredDataset::merge(stored, modifications, workitemOwner);
}
