#include "dimse/StorageCommitmentRequest.h"

#include "dicom/datasets/ElementValues.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <QSet>

namespace {

StorageCommitmentRequest::Reading refused(const QString& problem)
{
    return {std::nullopt, problem};
}

// The whole value: cut at a NUL inside, a UID could name another instance.
QString uidOf(DcmItem& item, const DcmTagKey& key)
{
    DcmElement* element = nullptr;
    if (item.findAndGetElement(key, element).bad() || element == nullptr)
        return {};
    return wholeText(*element).trimmed();
}

}

StorageCommitmentRequest::Reading StorageCommitmentRequest::read(DcmDataset& dataset)
{
    StorageCommitmentRequest request;
    request.transactionUid = uidOf(dataset, DCM_TransactionUID);
    if (request.transactionUid.isEmpty())
        return refused(QStringLiteral("no Transaction UID"));
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset.findAndGetSequence(DCM_ReferencedSOPSequence, sequence).bad() || sequence == nullptr)
        return refused(QStringLiteral("no Referenced SOP Sequence"));
    // A request for nothing would be answered by a report that commits nothing.
    if (sequence->card() == 0)
        return refused(QStringLiteral("an empty Referenced SOP Sequence"));
    QSet<QString> seen;
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem& item = *sequence->getItem(i);
        const Reference reference{uidOf(item, DCM_ReferencedSOPClassUID), uidOf(item, DCM_ReferencedSOPInstanceUID)};
        if (reference.sopClassUid.isEmpty() || reference.sopInstanceUid.isEmpty())
            return refused(QStringLiteral("item %1 of the Referenced SOP Sequence lacks a UID").arg(i + 1));
        if (seen.contains(reference.sopInstanceUid))
            continue;
        seen.insert(reference.sopInstanceUid);
        request.references.push_back(reference);
    }
    return {request, QString()};
}
