/*
 * Fills the elements a C-FIND response already has with values from the index records, and finds
 * out which request values such a fill would overwrite. fill() collects the tags and passes each
 * to fillElement(), which looks it up in the answered rows of study, series and object and encodes
 * the text as the row says. dropReplacedValues() consults the same rows, so both sides agree on
 * what is replaced. The row lists are built once, on first use, and shared by later calls.
 */
#include "dicom/datasets/FindResponseWriter.h"

#include "dicom/datasets/DcmTagConversion.h"
#include "dicom/datasets/DicomStringCodec.h"
#include "dicom/records/ObjectAttributes.h"
#include "dicom/records/SeriesAttributes.h"
#include "dicom/records/StudyAttributes.h"

#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <optional>

namespace {

struct Value {
    QString text;
    ResponseEncoding encoding;
};

// The rows of a table the writer answers from, in table order.
template <typename Row>
std::vector<const Row*> answeredRows(const std::vector<Row>& rows)
{
    std::vector<const Row*> answered;
    for (const Row& row : rows) {
        // The pointers lead into `rows`, so the table must outlive the list and must not be
        // changed after it is built.
        if (row.isAnswered())
            answered.push_back(&row);
    }
    return answered;
}

// No value means that the next record may be asked. An empty text from a row marked Answer is a
// value and ends the search.
template <typename Record>
std::optional<Value> valueOf(const std::vector<const RecordAttribute<Record>*>& rows, const Record* record,
                             const AttributeTag& tag)
{
    if (!record)
        return std::nullopt;
    for (const RecordAttribute<Record>* row : rows) {
        if (row->tag != tag)
            continue;
        const QString text = row->member.value(*record).toString();
        // Without this an unknown UID would blank the element in the response; now a later record
        // may supply it, or the element keeps its value.
        if (text.isEmpty() && !row->has(AttributeUse::Answer))
            return std::nullopt;  // an owner's UID that is not known
        return Value{text, row->encoding};
    }
    return std::nullopt;
}

// The list is a function-local static, so its construction is thread-safe and the returned
// reference stays valid.
const auto& studyAnsweredRows()
{
    static const auto rows = answeredRows(StudyAttributes::rows());
    return rows;
}

const auto& seriesAnsweredRows()
{
    static const auto rows = answeredRows(SeriesAttributes::rows());
    return rows;
}

const auto& objectAnsweredRows()
{
    static const auto rows = answeredRows(ObjectAttributes::rows());
    return rows;
}

std::optional<Value> recordValue(const AttributeTag& tag, const Study* study, const Series* series,
                                 const DicomObject* object)
{
    // The order decides when several tables hold a tag: a study value wins over a series value,
    // unless the study is null or its row gives nothing.
    if (auto value = valueOf(studyAnsweredRows(), study, tag))
        return value;
    if (auto value = valueOf(seriesAnsweredRows(), series, tag))
        return value;
    return valueOf(objectAnsweredRows(), object, tag);
}

// Whether the record's rows give the tag a value whatever the record holds (fill() writes it).
template <typename Record>
bool givesEvery(const std::vector<const RecordAttribute<Record>*>& rows, const AttributeTag& tag)
{
    for (const RecordAttribute<Record>* row : rows) {
        // The first row with the tag decides, as in valueOf(). Rows without Answer do not qualify,
        // since they give nothing for an empty text.
        if (row->tag == tag)
            return row->has(AttributeUse::Answer);
    }
    return false;
}

}  // namespace

QVector<DcmTagKey> FindResponseWriter::fill(DcmDataset& response, const Study* study, const Series* series,
                                            const DicomObject* object, const QString& characterSet)
{
    // Tags are collected before anything is written: putAndInsertString() replaces the element,
    // which would leave a walk over the live list on a deleted object.
    QVector<DcmTagKey> tags;
    // Each element reached from the one before: getElement(i) counts from the first.
    for (DcmObject* element = response.nextInContainer(nullptr); element; element = response.nextInContainer(element))
        tags.append(element->getTag());
    QVector<DcmTagKey> failed;
    for (const DcmTagKey& tag : tags) {
        // A failure does not stop the loop, so the remaining elements still get their values.
        if (!fillElement(response, tag, study, series, object, characterSet))
            failed.append(tag);
    }
    return failed;
}

bool FindResponseWriter::fillElement(DcmDataset& response, const DcmTagKey& tag, const Study* study,
                                     const Series* series, const DicomObject* object, const QString& characterSet)
{
    const std::optional<Value> value = recordValue(attributeTag(tag), study, series, object);
    // No record holding the tag is no failure: the element stays as it is.
    if (!value)
        return true;
    const QByteArray bytes = value->encoding == ResponseEncoding::CharacterSet
        ? encodeDicomString(value->text, characterSet)
        : value->text.toLocal8Bit();
    return response.putAndInsertString(tag, bytes.constData()).good();
}

void FindResponseWriter::dropReplacedValues(DcmDataset& identifier, Answered answered)
{
    // Walked in turn: getElement(i) walks the list from its start.
    for (DcmObject* next = identifier.nextInContainer(nullptr); next; next = identifier.nextInContainer(next)) {
        // The direct children of a dataset are elements, sequences included, so the cast holds.
        auto* element = static_cast<DcmElement*>(next);
        // fill() puts texts, each into a new element of the dictionary's VR.
        const DcmTagKey key = element->getTag();
        if (!element->isLeaf() || !DcmTag(key).getVR().isaString())
            continue;
        const AttributeTag tag = attributeTag(key);
        // Only the table of the answered level counts, as the other records may be null. If an
        // earlier record holds the tag too, fill() still replaces the value, with that record's
        // text.
        const bool replaced = answered == Answered::Study ? givesEvery(studyAnsweredRows(), tag)
            : answered == Answered::Series                ? givesEvery(seriesAnsweredRows(), tag)
                                                          : givesEvery(objectAnsweredRows(), tag);
        // clear() empties the value but leaves the element in place, so a copy still carries the
        // tag for fill() to find, and the walk can go on from it.
        if (replaced)
            element->clear();
    }
}
