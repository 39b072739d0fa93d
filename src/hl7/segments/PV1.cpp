/*
 * Converts a visit segment between its field list and typed members. Parsing hands the fields in
 * order to readField, which checks codes, builds typed values through the version's factories or
 * keeps a field as it is. Serialising first asks fieldCount for the length and then fills a list
 * of that size by index, so both methods must use the same conditions for what is written.
 */
#include "hl7/segments/PV1.h"

#include "hl7/segments/SegmentFields.h"
#include "hl7/encoding/TextCodec.h"

#include <stdexcept>

namespace hl7 {

using namespace fieldreading;

namespace {

const QByteArray pv1SegmentId = QByteArrayLiteral("PV1");
constexpr int classPosition = 2;
constexpr int doctorsPosition = 8;
constexpr int ambulatoryPosition = 15;
constexpr int visitPosition = 19;
constexpr int writtenFieldLimit = 52;

const QSet<QString>& ambulatoryStatusCodes()
{
    static const QSet<QString> codes
        = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "B1", "B2", "B3", "B4", "B5", "B6"};
    return codes;
}

}

PV1::PV1() : Segment(SegmentType::PV1)
{
}

bool PV1::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    if (fields.size() < size_t(classPosition))
        return failAt(error, pv1SegmentId, classPosition, ErrorCode::RequiredFieldMissing);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int position = int(i) + 1;
        try {
            if (!readField(position, fields[i], error, codec))
                return false;
        } catch (const std::out_of_range&) {
            // firstRepetition throws for a PV1-2 without repetitions, which is reported as the
            // missing required class. The same exception at another position lets the loop go on
            // with the next field.
            if (position == classPosition)
                return failAt(error, pv1SegmentId, classPosition, ErrorCode::RequiredFieldMissing);
        }
    }
    return true;
}

bool PV1::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    switch (position) {
    case 1:
        setId = firstText(field, codec).toInt();
        return true;
    case classPosition: {
        const QString code = decodeText(codec, firstRepetition(field).value);
        if (!patientClassCodes().contains(code))
            return failAt(error, pv1SegmentId, classPosition, ErrorCode::TableValueNotFound);
        patientClass = code;
        return true;
    }
    case doctorsPosition:
        return readDoctors(field, error, codec);
    case ambulatoryPosition:
        return readAmbulatoryStatus(field, error, codec);
    case visitPosition:
        if (field.repetitions.isEmpty())
            return true;
        visitNumber = makeCx();
        // A failure is reported as a data type error at PV1-19, replacing the code set by the
        // identifier's own reader.
        return visitNumber->parse(field.repetitions.first(), error, codec)
            || failAt(error, pv1SegmentId, visitPosition, ErrorCode::DataTypeError);
    default:
        if (!field.isEmpty())
            otherFields[position] = field;
        return true;
    }
}

bool PV1::readDoctors(const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    for (int j = 0; j < field.repetitions.size(); ++j) {
        auto doctor = makeXcn();
        if (!doctor->parse(field.repetitions.at(j), error, codec))
            return locateFailure(error, pv1SegmentId, doctorsPosition, j + 1);
        referringDoctors.push_back(doctor);
    }
    return true;
}

bool PV1::readAmbulatoryStatus(const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    for (int j = 0; j < field.repetitions.size(); ++j) {
        const QString code = decodeText(codec, field.repetitions.at(j).value);
        // Empty repetitions are skipped but still counted: for an empty one, then A1, then an
        // unknown code, the failure names repetition 3.
        if (code.isEmpty())
            continue;
        if (!ambulatoryStatusCodes().contains(code))
            return failAt(error, pv1SegmentId, ambulatoryPosition, ErrorCode::TableValueNotFound, j + 1);
        ambulatoryStatus.append(code);
    }
    return true;
}

// Gives the highest position to write: at least 2, because the set id and class are written every
// time, and at most 52. Doctors with a visit number give 19; a kept field at 60 gives 52.
int PV1::fieldCount() const
{
    int count = classPosition;
    if (!otherFields.empty())
        count = std::max(count, otherFields.rbegin()->first);
    if (!referringDoctors.empty())
        count = std::max(count, doctorsPosition);
    if (!ambulatoryStatus.isEmpty())
        count = std::max(count, ambulatoryPosition);
    if (visitNumber && !visitNumber->isEmpty())
        count = std::max(count, visitPosition);
    return std::min(count, writtenFieldLimit);
}

FieldList PV1::serialise(QTextCodec* codec) const
{
    FieldList fields(static_cast<size_t>(fieldCount()));
    fields[0] = textField(QString::number(setId), codec);
    fields[1] = textField(patientClass, codec);
    for (const auto& [position, field] : otherFields) {
        // Kept fields beyond the limit of 52 have no slot in the list and are left out here.
        if (position <= int(fields.size()))
            fields[size_t(position) - 1] = field;
    }
    // Typed members are written after the kept fields, so they win if both hold the same position.
    // The condition matches the one in fieldCount, which guarantees that the index exists.
    if (!referringDoctors.empty()) {
        Field doctors;
        for (const auto& doctor : referringDoctors)
            doctors.repetitions.append(doctor ? doctor->serialise(codec) : Repetition());
        fields[doctorsPosition - 1] = doctors;
    }
    if (!ambulatoryStatus.isEmpty()) {
        Field status;
        for (const QString& code : ambulatoryStatus)
            status.repetitions.append(Repetition{encodeText(codec, code), {}});
        fields[ambulatoryPosition - 1] = status;
    }
    if (visitNumber && !visitNumber->isEmpty())
        fields[visitPosition - 1] = repetitionField(visitNumber->serialise(codec));
    return fields;
}

}
