/*
 * Collects the outcome of a store request in one DCMTK dataset and writes it as JSON or XML. Each
 * reported instance appends an item to the stored or the failed sequence, so items keep the order
 * of the calls. The writers only read the dataset and give what has been added up to then.
 */
#include "dicom/web/StowResponse.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcjson.h"

#include <sstream>

namespace {

// Whole, by its length: a UID with a NUL inside is answered as sent, never as the UID before the NUL.
void putUid(DcmItem& item, const DcmTagKey& tag, const QString& uid)
{
    const QByteArray text = uid.toLatin1();
    if (!text.isEmpty())
        item.putAndInsertString(tag, text.constData(), Uint32(text.size()));
}

// A new item at the end of the sequence; none when it can't be made.
DcmItem* appendedItem(DcmDataset& dataset, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    // Item number -2 is DCMTK's code for appending; the sequence itself is created along with its
    // first item.
    return dataset.findOrCreateSequenceItem(sequence, item, -2).good() ? item : nullptr;
}

}  // namespace

StowResponse::StowResponse() : m_dataset(std::make_unique<DcmDataset>())
{
}

// Defined here because unique_ptr needs the complete DcmDataset to delete it, and the header only
// declares the class.
StowResponse::~StowResponse() = default;

void StowResponse::addStored(const QString& sopClassUid, const QString& sopInstanceUid, const QString& retrieveUrl)
{
    // Counted before the item is made, so the count stays right even when the item can't be added.
    ++m_stored;
    DcmItem* item = appendedItem(*m_dataset, DCM_ReferencedSOPSequence);
    if (!item)
        return;
    putUid(*item, DCM_ReferencedSOPClassUID, sopClassUid);
    putUid(*item, DCM_ReferencedSOPInstanceUID, sopInstanceUid);
    item->putAndInsertString(DCM_RetrieveURL, retrieveUrl.toUtf8().constData());
}

void StowResponse::addFailed(const QString& sopClassUid, const QString& sopInstanceUid, quint16 failureReason)
{
    ++m_failed;
    DcmItem* item = appendedItem(*m_dataset, DCM_FailedSOPSequence);
    if (!item)
        return;
    putUid(*item, DCM_ReferencedSOPClassUID, sopClassUid);
    putUid(*item, DCM_ReferencedSOPInstanceUID, sopInstanceUid);
    item->putAndInsertUint16(DCM_FailureReason, failureReason);
}

QByteArray StowResponse::toJson() const
{
    std::ostringstream out;
    DcmJsonFormatCompact format(OFFalse);
    m_dataset->writeJsonExt(out, format, OFTrue, OFFalse);
    return QByteArray::fromStdString(out.str());
}

QByteArray StowResponse::toXml() const
{
    std::ostringstream out;
    // DCMTK's dataset writer starts at the root element, so the declaration has to go out before
    // it.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    m_dataset->writeXML(out, DCMTypes::XF_useNativeModel);
    return QByteArray::fromStdString(out.str());
}
