/*
 * Converts a patient segment between its field list and typed members. Parsing checks the field
 * count and then hands the fields in order to readField, stopping at the first failure. The
 * version's subclass supplies the name and identifier objects, the field limit and whether the
 * extended sex codes count. Serialising writes the first five fields every time and appends later
 * ones only as far as some value needs them.
 */
#include "hl7/segments/PID.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/segments/SegmentFields.h"
#include "hl7/encoding/TextCodec.h"
#include "hl7/types/DicomNameText.h"

#include <array>

namespace hl7 {

using namespace fieldreading;

namespace {

const QByteArray pidSegmentId = QByteArrayLiteral("PID");
// Indexed by the Sex value, so the order must match the enum: Sex::O is 2 and gives "O".
const std::array<const char*, 6> sexCodes = {"F", "M", "O", "U", "A", "N"};
constexpr int pidMinimumFieldCount = 5;
constexpr int codingSystemLimit = 64;

}

PID::PID() : Segment(SegmentType::PID)
{
}

bool PID::sexFromCode(const QString& code)
{
    if (code.isEmpty()) {
        sex = Sex::None;
        return true;
    }
    // Sex::A has the value 4, so a version without the extended codes compares only F, M, O and U.
    // This works because A and N stand last in the table.
    const size_t accepted = acceptsExtendedSex() ? sexCodes.size() : size_t(Sex::A);
    for (size_t i = 0; i < accepted; ++i) {
        if (code == QLatin1String(sexCodes[i])) {
            sex = Sex(i);
            return true;
        }
    }
    return false;
}

bool PID::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    // PID-3 and PID-5 are required, so the list must reach position 5; a shorter one is reported
    // at 5 however short it is.
    if (fields.size() < size_t(pidMinimumFieldCount))
        return failAt(error, pidSegmentId, pidMinimumFieldCount, ErrorCode::RequiredFieldMissing);
    if (fields.size() > size_t(maxFieldCount()))
        return failTooManyFields(error, pidSegmentId);
    return readFieldsInOrder(fields, fields.size(), error, pidSegmentId, [&](int position, const Field& field) {
        return readField(position, field, error, codec);
    });
}

bool PID::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    // Fields without repetitions are settled here, so the firstRepetition calls below cannot
    // throw. Apart from the two required positions, such a field leaves its member as it was.
    if (field.repetitions.isEmpty()) {
        if (position == 3 || position == 5)
            return failAt(error, pidSegmentId, position, ErrorCode::RequiredFieldMissing);
        return true;
    }
    switch (position) {
    case 1:
        // toInt gives 0 for text that is not a number, so only a negative number such as "-1"
        // fails here.
        setId = firstText(field, codec).toInt();
        return setId >= 0 || failAt(error, pidSegmentId, 1, ErrorCode::DataTypeError);
    case 2: {
        auto cx = makeCx();
        if (!cx->parse(firstRepetition(field), error, codec))
            return locateFailure(error, pidSegmentId, 2);
        // An empty identifier is not stored, so patientId does not fall back to an object without
        // content.
        if (!cx->isEmpty())
            externalPatientId = cx;
        return true;
    }
    case 3:
        return readIdentifiers(field, error, codec);
    case 4:
        return true;
    case 5:
        for (const Repetition& repetition : field.repetitions) {
            auto name = makeXpn();
            name->parse(repetition, codec);
            patientNames.push_back(name);
        }
        return true;
    case 6: {
        auto name = makeXpn();
        name->parse(firstRepetition(field), codec);
        if (!name->isEmpty())
            mothersMaidenName = name;
        return true;
    }
    case 7:
        dateTimeOfBirth = parseHl7DateTime(firstText(field, codec));
        return true;
    case 8:
        return sexFromCode(firstText(field, codec)) || failAt(error, pidSegmentId, 8, ErrorCode::TableValueNotFound);
    case 27: {
        auto status = std::make_shared<types::CE>();
        status->parse(firstRepetition(field), codec);
        if (status->codingSystem.size() > codingSystemLimit)
            return failAt(error, pidSegmentId, 27, ErrorCode::TableValueNotFound);
        veteransMilitaryStatus = status;
        return true;
    }
    default:
        if (!field.isEmpty())
            otherFields[position] = field;
        return true;
    }
}

// Appends one identifier for each repetition, in message order, since patientId returns the front
// one. A failure in the second repetition is located as repetition 2 and keeps the code set by the
// data type reader.
bool PID::readIdentifiers(const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    for (int j = 0; j < field.repetitions.size(); ++j) {
        auto cx = makeCx();
        if (!cx->parse(field.repetitions.at(j), error, codec))
            return locateFailure(error, pidSegmentId, 3, j + 1);
        patientIdentifierList.push_back(cx);
    }
    return true;
}

// Whether a field after the given position will be written.
bool PID::writesAfter(int position) const
{
    // The map is sorted, so its last key is the highest kept position. PID-4 does not count,
    // because serialise gives it a fixed place.
    if (!otherFields.empty() && otherFields.rbegin()->first > 4)
        return true;
    if (position < 8 && sex != Sex::None)
        return true;
    if (position < 7 && dateTimeOfBirth.isValid())
        return true;
    return false;
}

// Positions follow from the order of the push_back calls, so a field may be left out only if
// nothing after it is written. With sex None and no kept fields, a birth date alone gives an empty
// PID-6, then PID-7, and the list ends there.
FieldList PID::serialise(QTextCodec* codec) const
{
    FieldList fields;
    fields.reserve(size_t(maxFieldCount()));
    fields.push_back(textField(QString::number(setId), codec));
    fields.push_back(externalPatientId ? repetitionField(externalPatientId->serialise(codec)) : Field());
    Field identifiers;
    for (const auto& cx : patientIdentifierList)
        identifiers.repetitions.append(cx->serialise(codec));
    fields.push_back(identifiers);
    const auto kept4 = otherFields.find(4);
    fields.push_back(kept4 == otherFields.end() ? Field() : kept4->second);
    Field names;
    for (const auto& name : patientNames)
        names.repetitions.append(name->serialise(codec));
    fields.push_back(names);
    const bool maidenName = mothersMaidenName && !mothersMaidenName->isEmpty();
    if (maidenName || writesAfter(6))
        fields.push_back(mothersMaidenName ? repetitionField(mothersMaidenName->serialise(codec)) : Field());
    if (writesAfter(6))
        fields.push_back(textField(formatHl7DateTime(dateTimeOfBirth), codec));
    // None has no entry in sexCodes, so it must become empty text before the table is indexed.
    if (writesAfter(7))
        fields.push_back(textField(sex == Sex::None ? QString() : QLatin1String(sexCodes[size_t(sex)]), codec));
    // Kept fields above 8 make writesAfter true, so eight fields already stand here. A kept PID-11
    // grows the list to eleven and leaves PID-9 and PID-10 empty.
    for (const auto& [position, field] : otherFields) {
        if (position <= 8)
            continue;
        if (fields.size() < size_t(position))
            fields.resize(size_t(position));
        fields[size_t(position) - 1] = field;
    }
    return fields;
}

// The first PID-3 identifier wins; PID-2 serves only when that list is empty, and the result is
// null when both are absent.
std::shared_ptr<types::CX> PID::patientId() const
{
    return patientIdentifierList.empty() ? externalPatientId : patientIdentifierList.front();
}

QString PID::dicomPersonName() const
{
    if (patientNames.empty())
        return QString();
    // The last name is the fallback. An untyped name counts as legal, so among the types M, L and
    // D the second is chosen, and with M and D alone the D name stays.
    std::shared_ptr<types::XPN> chosen = patientNames.back();
    for (const auto& name : patientNames) {
        if (name->nameTypeCode.isEmpty() || name->nameTypeCode == QLatin1String("L")) {
            chosen = name;
            break;
        }
    }
    return hl7::types::dicomNameText(
        {chosen->dicomFamilyPart(), chosen->givenName, chosen->middleName, chosen->prefix, chosen->suffix});
}

}
