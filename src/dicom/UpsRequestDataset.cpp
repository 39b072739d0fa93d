/*
 * Parses the DICOM body of a UPS-RS request and turns its dataset into a workitem. Objects start
 * in read(), which hands one out only once a dataset has been parsed, so the accessors dereference
 * m_file without a check. workitem() passes the dataset through a keyed attribute map, brings
 * dates and times into stored form, overrides both UIDs, builds the workitem, and last fills in
 * what the map conversion does not carry.
 */
#include "dicom/UpsRequestDataset.h"

#include "dicom/DatasetToAttributeMap.h"
#include "dicom/DcmQIODeviceInputStream.h"
#include "dicom/DicomDateTime.h"
#include "dicom/DicomStringCodec.h"
#include "dicom/UpsWorkitemFromMap.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QBuffer>

namespace {

QString upsRequestDatasetCharacterSetOf(DcmItem& dataset)
{
    OFString characterSet;
    dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, characterSet);
    return QString::fromLatin1(characterSet.c_str());
}

// An absent element gives a null text, the same to callers as an empty one. Several values come
// back joined by backslashes, and trimming takes off the padding spaces DICOM adds to reach an
// even length.
QString upsRequestDatasetItemText(DcmItem& item, const DcmTagKey& tag, const QString& characterSet)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return QString();
    return decodeDicomString(value.c_str(), characterSet, nullptr).trimmed();
}

QString topLevelText(DcmItem& dataset, const DcmTagKey& tag)
{
    return upsRequestDatasetItemText(dataset, tag, upsRequestDatasetCharacterSetOf(dataset));
}

// Dates and times as the workitem holds them ("yyyyMMdd", "HHmmss"), not in the ISO text the
// keyed reader would make of them.
void storedMoments(AttributeMap& map)
{
    // Works in place and by type: a QDate of 5 March 2024 becomes "20240305", a QTime of 14:30
    // becomes "143000", and an invalid date or time becomes an empty text. Values of other types
    // stay as they are.
    for (auto value = map.begin(); value != map.end(); ++value) {
        if (value->userType() == QMetaType::QDate)
            *value = value->toDate().toString(QStringLiteral("yyyyMMdd"));
        else if (value->userType() == QMetaType::QTime)
            *value = value->toTime().toString(QStringLiteral("HHmmss"));
    }
}

struct Code {
    QString value;
    QString version;
    QString designator;
    QString meaning;
};

// The code of the sequence's first item; empty texts when there is none.
Code firstCode(DcmItem& dataset, const DcmTagKey& sequence, const QString& characterSet)
{
    // The item still belongs to the dataset, so it is not deleted here.
    DcmItem* item = nullptr;
    if (dataset.findAndGetSequenceItem(sequence, item, 0).bad() || !item)
        return {};
    return {upsRequestDatasetItemText(*item, DCM_CodeValue, characterSet), upsRequestDatasetItemText(*item, DCM_CodingSchemeVersion, characterSet),
            upsRequestDatasetItemText(*item, DCM_CodingSchemeDesignator, characterSet), upsRequestDatasetItemText(*item, DCM_CodeMeaning, characterSet)};
}

// The attributes the keyed reader leaves out, so that a workitem reads the same on both doors.
void keepUnkeyed(DcmItem& dataset, const AttributeMap& map, UnifiedProceduresWorklist& workitem)
{
    using namespace AttributeKey;
    // A key missing from the map yields an empty text, which then overwrites the workitem's field.
    const auto text = [&map](int key) { return map.value(key).toString(); };
    workitem.setAdmissionId(text(AdmissionId));
    workitem.rpcsCodeValue = text(RequestedProcedureCodeValue);
    workitem.rpcsCodingSchemeVersion = text(RequestedProcedureCodingSchemeVersion);
    workitem.rpcsCodingSchemeDesignator = text(RequestedProcedureCodingSchemeDesignator);
    workitem.rpcsCodeMeaning = text(RequestedProcedureCodeMeaning);
    const QString characterSet = upsRequestDatasetCharacterSetOf(dataset);
    const Code code = firstCode(dataset, DCM_ScheduledWorkitemCodeSequence, characterSet);
    UnifiedProcedureStep& step = workitem.step();
    step.upcsCodeValue = code.value;
    step.upcsCodingSchemeVersion = code.version;
    step.upcsCodingSchemeDesignator = code.designator;
    step.upcsCodeMeaning = code.meaning;
    // A start date that came through the map wins together with its time; the top-level value is
    // not mixed into it.
    if (!step.startDate.isEmpty())
        return;
    const QString start = topLevelText(dataset, DCM_ScheduledProcedureStepStartDateTime);
    // A DICOM date-time such as "20240305143000.00+0100" splits into "20240305" and "143000"; the
    // fraction and the UTC offset are dropped. When no date results, the time is cleared too, so a
    // time does not stand without its day.
    step.startDate = DicomDateTime::canonicalDate(start.left(8));
    step.startTime = step.startDate.isEmpty() ? QString() : DicomDateTime::canonicalTime(start.mid(8, 6));
}

}  // namespace

std::optional<UpsRequestDataset> UpsRequestDataset::read(const QByteArray& body, QString& error)
{
    // Held by shared pointer because the input stream is given the device as well.
    auto device = QSharedPointer<QBuffer>::create();
    device->setData(body);
    if (!device->open(QIODevice::ReadOnly)) {
        error = device->errorString();
        return std::nullopt;
    }
    auto file = std::make_unique<DcmFileFormat>();
    DcmQIODeviceInputStream stream(device);
    // DCMTK keeps its parsing state in the object, so transferInit must come before the read and
    // transferEnd after it, also when the read failed. EXS_Unknown leaves the transfer syntax for
    // the parser to find out.
    file->transferInit();
    // Every value is loaded: the dataset outlives the stream.
    const OFCondition condition = file->read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file->transferEnd();
    if (condition.bad()) {
        error = QString::fromLocal8Bit(condition.text());
        return std::nullopt;
    }
    // The parser may leave values longer than DCM_MaxReadLength to be fetched later, so they are
    // pulled in while the buffer still exists.
    if (file->loadAllDataIntoMemory().bad() || !file->getDataset()) {
        error = QStringLiteral("no dataset");
        return std::nullopt;
    }
    return UpsRequestDataset(std::move(file));
}

UpsRequestDataset::UpsRequestDataset(std::unique_ptr<DcmFileFormat> file) : m_file(std::move(file)) {}
// The moves and the destructor are defined here, where DcmFileFormat is a complete type; the
// header only declares it. A moved-from object holds no file, and its accessors must not be
// called.
UpsRequestDataset::UpsRequestDataset(UpsRequestDataset&&) noexcept = default;
UpsRequestDataset& UpsRequestDataset::operator=(UpsRequestDataset&&) noexcept = default;
UpsRequestDataset::~UpsRequestDataset() = default;

QString UpsRequestDataset::sopInstanceUid() const
{
    return topLevelText(*m_file->getDataset(), DCM_SOPInstanceUID);
}

QString UpsRequestDataset::transactionUid() const
{
    return topLevelText(*m_file->getDataset(), DCM_TransactionUID);
}

QString UpsRequestDataset::procedureStepState() const
{
    return topLevelText(*m_file->getDataset(), DCM_ProcedureStepState);
}

UnifiedProceduresWorklist UpsRequestDataset::workitem(const QString& instanceUid, const QString& transactionUid) const
{
    DcmDataset& dataset = *m_file->getDataset();
    AttributeMap map = upsDatasetToMap(&dataset);
    // Must run before the workitem is built, which takes its dates and times from this map.
    storedMoments(map);
    // insert replaces what the dataset gave under these keys, so the caller's UIDs win.
    map.insert(AttributeKey::UpsInstanceUid, instanceUid);
    map.insert(AttributeKey::TransactionUid, transactionUid);
    UnifiedProceduresWorklist workitem = upsWorkitemFromMap(map);
    // Comes last because it checks whether the map already supplied a start date.
    keepUnkeyed(dataset, map, workitem);
    return workitem;
}
