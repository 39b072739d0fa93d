/*
 * Parses a DICOM stream with DCMTK up to a stop tag and turns the dataset into study, series and
 * object attribute maps. The public reads differ only in their stream, stop tag and treatment of
 * UIDs; readUntil() does the work for all of them. It fills the maps first, then for whole reads
 * puts the uncut UIDs over the mapped ones and looks for a value holding a NUL, and last adds the
 * transfer syntax. The status turns to Read only at the end.
 */
#include "dicom/datasets/IncomingObjectAttributes.h"

#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/ElementValues.h"
#include "dicom/io/DcmQIODeviceInputStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcmetinf.h"

namespace {

// Values longer than this stay in the file.
constexpr Uint32 maxLoadedValueLength = 4096;

QString metaTransferSyntaxUid(DcmFileFormat& file)
{
    OFString uid;
    // A missing element gives a null string, which readUntil() treats as no UID.
    if (file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return QString();
    return QString::fromLatin1(uid.c_str());
}

// How the UIDs of the maps are read.
enum class UidText {
    // Whole, a NUL inside kept, so that the UID rule sees it.
    Whole,
    // Cut at a NUL inside: files the archive already holds may carry such UIDs, indexed cut, and
    // the refresh of their series must find its rows by them.
    CutAtNul,
};

void readUidsWhole(DcmDataset& dataset, IncomingObjectAttributes& attributes)
{
    using namespace AttributeKey;
    // Ties each UID's tag to the map and key it is indexed under; `map` is a reference, so inserts
    // go straight into `attributes`.
    const struct {
        DcmTagKey tag;
        AttributeMap& map;
        int key;
    } uids[] = {
        {DCM_StudyInstanceUID, attributes.study, StudyInstanceUid},
        {DCM_SeriesInstanceUID, attributes.series, SeriesInstanceUid},
        {DCM_SOPInstanceUID, attributes.object, SopInstanceUid},
        {DCM_SOPClassUID, attributes.object, SopClassUid},
    };
    for (const auto& uid : uids) {
        DcmElement* element = nullptr;
        // Only a key the map already has is replaced, so this step never adds a UID that the
        // mapping left out.
        if (uid.map.contains(uid.key) && dataset.findAndGetElement(uid.tag, element, OFFalse).good())
            uid.map.insert(uid.key, wholeText(*element));
    }
}

std::optional<IncomingObjectAttributes::ValueHoldingNul> indexedValueHoldingNul(DcmDataset& dataset)
{
    DcmElement* element = firstIndexedValueHoldingNul(&dataset);
    if (!element)
        return std::nullopt;
    // QLatin1String only points at the name held by the temporary DcmTag; it is copied into
    // `keyword` before that temporary ends.
    return IncomingObjectAttributes::ValueHoldingNul{QLatin1String(DcmTag(element->getTag()).getTagName()),
                                                     wholeText(*element)};
}

IncomingObjectAttributes readUntil(DcmInputStream& stream, const DcmTagKey& stopTag, UidText uidText)
{
    using Status = IncomingObjectAttributes::Status;
    IncomingObjectAttributes attributes;
    DcmFileFormat file;
    // DCMTK needs transferInit() before the read and transferEnd() after it, so the latter runs
    // before the condition is looked at.
    file.transferInit();
    const OFCondition condition = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, maxLoadedValueLength, stopTag);
    file.transferEnd();
    if (condition.bad()) {
        // The status needs no setting here: it starts as Unreadable.
        attributes.errorText = QString::fromLocal8Bit(condition.text());
        return attributes;
    }
    DcmDataset* dataset = file.getDataset();
    if (!dataset) {
        attributes.status = Status::NoDataset;
        return attributes;
    }
    attributes.study = studyDatasetToMap(dataset);
    attributes.series = seriesDatasetToMap(dataset);
    attributes.object = objectDatasetToMap(dataset);
    // Must follow the mapping, because readUidsWhole() looks for keys in the filled maps. For
    // header reads valueHoldingNul stays unset.
    if (uidText == UidText::Whole) {
        readUidsWhole(*dataset, attributes);
        attributes.valueHoldingNul = indexedValueHoldingNul(*dataset);
    }
    const QString metaUid = metaTransferSyntaxUid(file);
    // The dataset's own value wins; the meta header only fills the gap.
    if (!attributes.object.contains(AttributeKey::TransferSyntaxUid) && !metaUid.isEmpty())
        attributes.object.insert(AttributeKey::TransferSyntaxUid, metaUid);
    attributes.status = Status::Read;
    return attributes;
}

}  // namespace

IncomingObjectAttributes IncomingObjectAttributes::read(const QSharedPointer<QIODevice>& device)
{
    DcmQIODeviceInputStream stream(device);
    // No real element reaches this stop tag, so the read goes on to the end of the stream.
    return readUntil(stream, DCM_UndefinedTagKey, UidText::Whole);
}

IncomingObjectAttributes IncomingObjectAttributes::read(const QByteArray& fileContent)
{
    DcmInputBufferStream stream;
    stream.setBuffer(fileContent.constData(), offile_off_t(fileContent.size()));
    // Marks the buffer as the complete input. Without it the parser would take the end of the
    // buffer for a pause and expect more data.
    stream.setEos();
    return readUntil(stream, DCM_UndefinedTagKey, UidText::Whole);
}

IncomingObjectAttributes IncomingObjectAttributes::readHeader(const QSharedPointer<QIODevice>& device)
{
    DcmQIODeviceInputStream stream(device);
    // Elements come in ascending tag order, so the Study and Series Instance UIDs of group 0020
    // are read before this tag stops the parser.
    return readUntil(stream, DCM_ReasonForTheRequestedProcedure, UidText::CutAtNul);
}
