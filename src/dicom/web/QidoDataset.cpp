#include "dicom/web/QidoDataset.h"

#include "dicom/datasets/DcmTagConversion.h"
#include "dicom/web/DicomJsonWriter.h"
#include "dicom/web/DicomWebUrls.h"
#include "dicom/web/DicomXmlWriter.h"
#include "dicom/datasets/FindResponseWriter.h"
#include "dicom/web/IncludeFields.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcjson.h"

#include <QFileInfo>

#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <utility>

namespace {

// Texts taken from the records are written as UTF-8, the encoding of DICOM JSON.
const QString qidoDatasetUtf8CharacterSet = QStringLiteral("ISO_IR 192");

// The records one result is made of: the record of its level and its owners (null above the
// level's owners, e.g. no series and no object for a study).
struct Records {
    const Study* study = nullptr;
    const Series* series = nullptr;
    const DicomObject* object = nullptr;
    QString retrieveUrl;
};

// Lets DCMTK write straight onto the end of an answer: its small writes gather in a local area
// instead of a stream of its own that grows and is copied again.
class QidoJsonAppendBuffer : public std::streambuf {
public:
    explicit QidoJsonAppendBuffer(QByteArray& target) : m_target(target) { setp(m_area, m_area + sizeof m_area); }
    ~QidoJsonAppendBuffer() override { sync(); }
    QidoJsonAppendBuffer(const QidoJsonAppendBuffer&) = delete;
    QidoJsonAppendBuffer& operator=(const QidoJsonAppendBuffer&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        sync();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        m_target.append(pbase(), int(pptr() - pbase()));
        setp(m_area, m_area + sizeof m_area);
        return 0;
    }

private:
    QByteArray& m_target;
    char m_area[4096];
};

using ObjectValue = QString (*)(const DicomObject&);

// Object values that the index keeps but C-FIND never answers.
std::optional<QString> objectValue(const DcmTagKey& tag, const DicomObject& object)
{
    static const std::vector<std::pair<DcmTagKey, ObjectValue>> values{
        {DCM_Rows, [](const DicomObject& o) { return QString::number(o.rows); }},
        {DCM_Columns, [](const DicomObject& o) { return QString::number(o.columns); }},
        {DCM_BitsAllocated, [](const DicomObject& o) { return QString::number(o.bitsAllocated); }},
        {DCM_NumberOfFrames, [](const DicomObject& o) { return QString::number(o.numberOfFrames); }},
        {DCM_InstanceAvailability,
         [](const DicomObject& o) {
             return QFileInfo::exists(o.filePath()) ? QStringLiteral("ONLINE") : QStringLiteral("UNAVAILABLE");
         }},
    };
    for (const auto& entry : values) {
        if (entry.first == tag)
            return entry.second(object);
    }
    return std::nullopt;
}

// Values made for the result rather than read from the attribute tables.
std::optional<QString> computedValue(const DcmTagKey& tag, const Records& records)
{
    if (tag == DCM_RetrieveURL)
        return records.retrieveUrl;
    if (tag == DCM_NumberOfStudyRelatedSeries && records.study)
        return QString::number(records.study->seriesCount);
    return records.object ? objectValue(tag, *records.object) : std::nullopt;
}

// The request attributes of a series go into one item of the Request Attributes Sequence.
void putRequestAttributes(DcmDataset& dataset, const Series& series)
{
    DcmItem* item = nullptr;
    if (dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, 0).bad() || !item)
        return;
    item->putAndInsertString(DCM_ScheduledProcedureStepID, series.scheduledProcedureStepId.toUtf8().constData());
    item->putAndInsertString(DCM_RequestedProcedureID, series.requestedProcedureId.toUtf8().constData());
}

bool isRequestAttribute(const DcmTagKey& tag)
{
    return tag == DCM_ScheduledProcedureStepID || tag == DCM_RequestedProcedureID;
}

// An attribute the object itself doesn't hold, such as the Number of Frames of a single-frame
// image: an answer leaves it out rather than give a value the object never had.
bool isAbsentFromObject(const DcmTagKey& tag, const Records& records)
{
    return tag == DCM_NumberOfFrames && records.object && records.object->numberOfFrames <= 0;
}

// One attribute: its value when the records know it, else an empty element. A put that fails
// leaves the element empty.
void putAttribute(DcmDataset& dataset, const DcmTagKey& tag, const Records& records)
{
    if (isAbsentFromObject(tag, records))
        return;
    if (isRequestAttribute(tag) && records.series) {
        putRequestAttributes(dataset, *records.series);
        return;
    }
    dataset.insertEmptyElement(tag, OFTrue);
    if (const std::optional<QString> value = computedValue(tag, records)) {
        dataset.putAndInsertString(tag, value->toUtf8().constData());
        return;
    }
    FindResponseWriter::fillElement(dataset, tag, records.study, records.series, records.object,
                                    qidoDatasetUtf8CharacterSet);
}

void putAttributes(DcmDataset& dataset, const QVector<AttributeTag>& includeTags, const std::vector<DcmTagKey>& fixed,
                   const Records& records)
{
    for (const AttributeTag& tag : includeTags) {
        if (tag != IncludeFields::unknownTag)
            putAttribute(dataset, dcmTagKey(tag), records);
    }
    // After the include fields, so that a fixed attribute always ends with the record's value.
    for (const DcmTagKey& tag : fixed)
        putAttribute(dataset, tag, records);
}

}  // namespace

QidoDataset::QidoDataset() : m_dataset(std::make_unique<DcmDataset>())
{
}
QidoDataset::QidoDataset(QidoDataset&&) noexcept = default;
QidoDataset& QidoDataset::operator=(QidoDataset&&) noexcept = default;
QidoDataset::~QidoDataset() = default;

QidoDataset QidoDataset::ofStudy(const Study& study, const QString& baseUrl, const QVector<AttributeTag>& includeTags)
{
    static const std::vector<DcmTagKey> fixed{
        DCM_StudyDate,
        DCM_StudyTime,
        DCM_AccessionNumber,
        DCM_ModalitiesInStudy,
        DCM_ReferringPhysicianName,
        DCM_RetrieveURL,
        DCM_PatientName,
        DCM_PatientID,
        DCM_PatientBirthDate,
        DCM_PatientSex,
        DCM_StudyInstanceUID,
        DCM_StudyID,
        DCM_NumberOfStudyRelatedSeries,
        DCM_NumberOfStudyRelatedInstances,
    };
    Records records;
    records.study = &study;
    records.retrieveUrl = DicomWebUrls::resourceUrl(baseUrl, study.studyInstanceUid);
    QidoDataset result;
    putAttributes(*result.m_dataset, includeTags, fixed, records);
    return result;
}

QidoDataset QidoDataset::ofSeries(const Series& series, const QString& baseUrl,
                                  const QVector<AttributeTag>& includeTags)
{
    // The Study Instance UID places a series found by a search over all studies.
    static const std::vector<DcmTagKey> fixed{
        DCM_Modality,
        DCM_SeriesDescription,
        DCM_RetrieveURL,
        DCM_StudyInstanceUID,
        DCM_SeriesInstanceUID,
        DCM_SeriesNumber,
        DCM_NumberOfSeriesRelatedInstances,
        DCM_PerformedProcedureStepStartDate,
        DCM_PerformedProcedureStepStartTime,
        DCM_ScheduledProcedureStepID,
        DCM_RequestedProcedureID,
    };
    Records records;
    records.study = series.study.get();
    records.series = &series;
    const QString studyUid = records.study ? records.study->studyInstanceUid : QString();
    records.retrieveUrl = DicomWebUrls::resourceUrl(baseUrl, studyUid, series.seriesInstanceUid);
    QidoDataset result;
    putAttributes(*result.m_dataset, includeTags, fixed, records);
    return result;
}

QidoDataset QidoDataset::ofInstance(const DicomObject& object, const QString& baseUrl,
                                    const QVector<AttributeTag>& includeTags)
{
    // The study and series UIDs place an instance found by a search over all studies.
    static const std::vector<DcmTagKey> fixed{
        DCM_SOPClassUID,      DCM_SOPInstanceUID,    DCM_InstanceAvailability, DCM_RetrieveURL,
        DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_InstanceNumber,       DCM_Rows,
        DCM_Columns,          DCM_BitsAllocated,     DCM_NumberOfFrames,
    };
    Records records;
    records.object = &object;
    records.series = object.series.get();
    records.study = records.series ? records.series->study.get() : nullptr;
    const QString seriesUid = records.series ? records.series->seriesInstanceUid : QString();
    const QString studyUid = records.study ? records.study->studyInstanceUid : QString();
    records.retrieveUrl = DicomWebUrls::resourceUrl(baseUrl, studyUid, seriesUid, object.sopInstanceUid);
    QidoDataset result;
    putAttributes(*result.m_dataset, includeTags, fixed, records);
    return result;
}

QByteArray QidoDataset::jsonArray(const std::vector<QidoDataset>& results)
{
    QByteArray json("[");
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0)
            json += ',';
        results[i].appendJson(json);
    }
    json += ']';
    return json;
}

void QidoDataset::appendJson(QByteArray& json) const
{
    QidoJsonAppendBuffer buffer(json);
    std::ostream out(&buffer);
    DcmJsonFormatCompact format(OFFalse);
    DicomJsonWriter::write(out, *m_dataset, format, true, false);
    out.flush();
}

QByteArray QidoDataset::toXml() const
{
    std::ostringstream out;
    DicomXmlWriter::write(out, *m_dataset, 0);
    return QByteArray::fromStdString(out.str());
}
