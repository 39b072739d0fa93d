/*
 * Reads an observation into typed values, writes it back, and picks body weight and height out of
 * a list of observations. The value type from OBX-2 steers how readValue turns each OBX-5
 * repetition into a variant alternative, so the fields have to be read in ascending order. On
 * writing, the alternative held, not the value type, decides the form. Fields without a member of
 * their own pass through otherFields undecoded. The weight and height functions match the
 * observation's code first, then scale its first value by its unit.
 */
#include "hl7/segments/OBX.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/segments/SegmentFields.h"
#include "hl7/encoding/TextCodec.h"
#include "hl7/types/Parts.h"

#include <QSet>

namespace hl7 {

using namespace fieldreading;

namespace {

const QByteArray obxSegmentId = QByteArrayLiteral("OBX");
constexpr int obxMinimumFieldCount = 3;
constexpr int rpPartCount = 4;

// Types listed here without a branch of their own in readValue, such as CE or TX, are accepted and
// kept as raw repetitions. The set is built once, on the first call.
const QSet<QString>& acceptedValueTypes()
{
    static const QSet<QString> types
        = {"AD", "CE", "CF", "CK", "CN", "CP", "CX", "DT",  "ED",  "FT",  "MO",  "NM", "PN",
           "RP", "SN", "ST", "TM", "TN", "TS", "TX", "XAD", "XCN", "XON", "XPN", "XTN"};
    return types;
}

Repetition textRepetition(const QString& text, QTextCodec* codec)
{
    return Repetition{encodeText(codec, text), {}};
}

// The order pointer, application id, type of data, subtype must stay the one readReferencePointer
// expects.
Repetition writeReferencePointer(const types::RP& rp, QTextCodec* codec)
{
    QList<Component> components{types::textComponent(rp.pointer, codec), rp.applicationId.serialise(codec),
                                types::textComponent(rp.typeOfData, codec), types::textComponent(rp.subtype, codec)};
    return types::compactRepetition(components);
}

Repetition writeObservationValue(const ObservationValue& value, QTextCodec* codec)
{
    // The case numbers follow the order of the alternatives in ObservationValue, so reordering or
    // inserting one there means renumbering here. Parsing does not produce cases 1 and 2; they
    // serve values set by other code.
    switch (value.index()) {
    case 0:
        return textRepetition(std::get<QString>(value), codec);
    case 1:
        return std::get<types::TQ>(value).serialise(codec);
    case 2:
        return Repetition{std::get<QByteArray>(value), {}};
    case 3:
        return textRepetition(formatHl7DateTime(std::get<QDateTime>(value)), codec);
    case 4:
        return textRepetition(std::get<QDate>(value).toString(QStringLiteral("yyyyMMdd")), codec);
    case 5: {
        const auto& ed = std::get<std::shared_ptr<types::ED>>(value);
        return ed ? ed->serialise(codec) : Repetition();
    }
    case 6:
        // Six significant digits are kept, so 72.34567 is written as 72.3457.
        return textRepetition(QString::number(std::get<double>(value), 'g', 6), codec);
    case 7:
        return writeReferencePointer(std::get<types::RP>(value), codec);
    case 8:
        return std::get<Repetition>(value);
    // Reached when the variant holds no value at all, which can follow an exception during an
    // assignment.
    default:
        throw std::bad_variant_access();
    }
}

bool readReferencePointer(const Repetition& repetition, types::RP& rp, ErrorRecord& error, QTextCodec* codec)
{
    // A value without components is taken whole as the pointer; the other parts of rp keep their
    // defaults.
    if (repetition.components.isEmpty()) {
        rp.pointer = decodeText(codec, repetition.value);
        return true;
    }
    const QList<Component>& parts = repetition.components;
    if (parts.size() > rpPartCount)
        return types::failReading(error, ErrorCode::DataTypeError);
    rp.pointer = types::textOf(parts.at(0), codec);
    if (parts.size() >= 2 && !rp.applicationId.parse(parts.at(1), codec))
        return types::failReading(error, ErrorCode::DataTypeError, 2);
    // With one or two parts, mid(2) is an empty list. The two at() calls below therefore rely on
    // readTexts returning the two texts asked for, even when there is nothing to read.
    const QStringList texts = types::readTexts(parts.mid(2), 2, codec);
    rp.typeOfData = texts.at(0);
    rp.subtype = texts.at(1);
    return true;
}

}

OBX::OBX() : Segment(SegmentType::OBX)
{
}

bool OBX::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    if (fields.size() < size_t(obxMinimumFieldCount))
        return failAt(error, obxSegmentId, obxMinimumFieldCount, ErrorCode::RequiredFieldMissing);
    if (fields.size() > size_t(fieldCount()))
        return failTooManyFields(error, obxSegmentId);
    // Position 2 must be read before position 5, because readValue looks at valueType. The lambda
    // passes the caller's error record and codec on to readField.
    return readFieldsInOrder(fields, fields.size(), error, obxSegmentId, [&](int position, const Field& field) {
        return readField(position, field, error, codec);
    });
}

// A field without repetitions reads as an empty one, so a stored segment reads back.
bool OBX::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    // This test comes before the early return below, so an empty OBX-2 or OBX-11 fails instead of
    // being skipped. OBX-11 has no member and is then stored by the default case.
    if (position == 2 || position == 11) {
        if (field.isEmpty())
            return failAt(error, obxSegmentId, position, ErrorCode::RequiredFieldMissing);
    }
    if (field.repetitions.isEmpty())
        return true;
    switch (position) {
    case 1:
        // toInt gives 0 for text that is not a number, so the test below turns away negative
        // numbers only.
        setId = firstText(field, codec).toInt();
        return setId >= 0 || failAt(error, obxSegmentId, 1, ErrorCode::DataTypeError);
    case 2:
        valueType = firstText(field, codec);
        return acceptedValueTypes().contains(valueType)
            || failAt(error, obxSegmentId, 2, ErrorCode::TableValueNotFound);
    case 3:
        observationId.parse(firstRepetition(field), codec);
        return true;
    case 5:
        // The right side runs only after parseValue has failed, so error.fieldRepetition already
        // holds the number of the failing repetition.
        return parseValue(field, error, codec) || locateFailure(error, obxSegmentId, 5, error.fieldRepetition);
    case 6:
        units.parse(firstRepetition(field), codec);
        return true;
    default:
        if (!field.isEmpty())
            otherFields[position] = field;
        return true;
    }
}

bool OBX::parseValue(const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    // Values of an earlier parse are dropped first. On a failure the values read before the bad
    // repetition stay in the list.
    values.clear();
    for (int k = 1; k <= field.repetitions.size(); ++k) {
        if (!readValue(field.repetitions.at(k - 1), error, codec)) {
            error.fieldRepetition = k;
            return false;
        }
    }
    return true;
}

bool OBX::readValue(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    // Date and time values are decoded as UTF-8 whatever the codec; the NM and ST branches go
    // through the codec.
    const QString utf8 = QString::fromUtf8(repetition.value);
    if (valueType == QLatin1String("DT")) {
        const QDate date = parseHl7Date(utf8);
        if (!date.isValid())
            return types::failReading(error, ErrorCode::DataTypeError);
        values.emplace_back(date);
    } else if (valueType == QLatin1String("TM") || valueType == QLatin1String("TS")) {
        const QDateTime time = valueType == QLatin1String("TM") ? parseHl7Time(utf8) : parseHl7DateTime(utf8);
        if (!time.isValid())
            return types::failReading(error, ErrorCode::DataTypeError);
        values.emplace_back(time);
    } else if (valueType == QLatin1String("ED")) {
        auto ed = makeEd();
        if (!ed->parse(repetition, error, codec))
            return false;
        values.emplace_back(ed);
    } else if (valueType == QLatin1String("NM")) {
        values.emplace_back(decodeText(codec, repetition.value).toDouble());
    } else if (valueType == QLatin1String("RP")) {
        types::RP rp;
        if (!readReferencePointer(repetition, rp, error, codec))
            return false;
        values.emplace_back(rp);
    } else if (valueType == QLatin1String("ST")) {
        values.emplace_back(decodeText(codec, repetition.value));
    } else {
        // The repetition is stored undecoded and writeObservationValue returns it unchanged.
        values.emplace_back(repetition);
    }
    return true;
}

FieldList OBX::serialise(QTextCodec* codec) const
{
    FieldList fields{textField(QString::number(setId), codec), textField(valueType, codec),
                     repetitionField(observationId.serialise(codec))};
    const auto kept4 = otherFields.find(4);
    fields.push_back(kept4 == otherFields.end() ? Field() : kept4->second);
    Field valueField;
    for (const ObservationValue& value : values)
        valueField.repetitions.append(writeObservationValue(value, codec));
    fields.push_back(valueField);
    // Empty units add no field, so the list ends at OBX-5 unless a later kept field extends it.
    if (!units.isEmpty())
        fields.push_back(repetitionField(units.serialise(codec)));
    // The map is sorted, so each resize only lengthens the list and fills the gap with empty
    // fields. With units written and a kept field at 11, the list grows from 6 to 11 and positions
    // 7 to 10 are empty.
    for (auto kept = otherFields.lower_bound(int(fields.size()) + 1); kept != otherFields.end(); ++kept) {
        if (kept->first > fieldCount())
            break;
        fields.resize(size_t(kept->first));
        fields.back() = kept->second;
    }
    return fields;
}

double OBX::numericValue() const
{
    if (values.empty())
        throw std::bad_variant_access();
    return std::get<double>(values.front());
}

namespace {

// One set of identifiers for each coding system that obxMatches looks up. The constants below are
// filled by member order, so the members must not be swapped.
struct MeasurementCodes {
    QSet<QString> ln;
    QSet<QString> sct;
    QSet<QString> mdc;
};

const MeasurementCodes weightCodes{{"8301-4", "29463-7", "3141-9", "18833-7"}, {"27113001"}, {"188752"}};
const MeasurementCodes heightCodes{{"8302-2", "8306-3", "3137-7", "8308-9"}, {"248333004", "248334005"}, {"188736"}};

// The first coding system (primary before alternate, LN before SCT before MDC) decides.
bool obxMatches(const std::shared_ptr<OBX>& observation, const MeasurementCodes& codes)
{
    if (!observation)
        return false;
    const types::CE& code = observation->observationId;
    const std::pair<const char*, const QSet<QString>*> systems[]
        = {{"LN", &codes.ln}, {"SCT", &codes.sct}, {"MDC", &codes.mdc}};
    // The system is the outer order: with SCT as primary and LN as alternate, the alternate LN
    // code decides. If it is not in the set the result is false, and the SCT code is not tried.
    for (const auto& [system, set] : systems) {
        if (code.codingSystem == QLatin1String(system))
            return set->contains(code.identifier);
        if (code.alternateCodingSystem == QLatin1String(system))
            return set->contains(code.alternateIdentifier);
    }
    return false;
}

// The divisor is how many of this unit make up one base unit; the base unit itself has 1.
struct UnitScale {
    const char* unit;
    double divisor;
};

// The value of the first matching observation scaled by the first unit named as identifier or
// alternate identifier.
double measurement(const std::vector<std::shared_ptr<OBX>>& observations,
                   bool (*isMeasurement)(const std::shared_ptr<OBX>&), const std::vector<UnitScale>& scales,
                   const QString& what, const QString& defaultUnit)
{
    // The first matching observation settles the result. If its unit is unsupported, 0 is returned
    // and later matches are not looked at.
    for (const auto& observation : observations) {
        if (!isMeasurement(observation))
            continue;
        const types::CE& units = observation->units;
        if (units.isEmpty()) {
            parserWarning() << what << " units is empty. Interpreted as " << defaultUnit;
            return observation->numericValue();
        }
        for (const UnitScale& scale : scales) {
            // The comparison is case-sensitive. A weight of 72500 with unit g gives 72500 / 1000 =
            // 72.5.
            if (units.identifier == QLatin1String(scale.unit) || units.alternateIdentifier == QLatin1String(scale.unit))
                return observation->numericValue() / scale.divisor;
        }
        parserWarning() << what << " units '" << units.identifier << "' is unsupported. Value ignored.";
        return 0;
    }
    return 0;
}

}

bool isBodyWeightObservation(const std::shared_ptr<OBX>& observation)
{
    return obxMatches(observation, weightCodes);
}

bool isBodyHeightObservation(const std::shared_ptr<OBX>& observation)
{
    return obxMatches(observation, heightCodes);
}

double bodyWeight(const std::vector<std::shared_ptr<OBX>>& observations)
{
    return measurement(observations, isBodyWeightObservation, {{"kg", 1}, {"g", 1000}}, QStringLiteral("Weight"),
                       QStringLiteral("kilogramm"));
}

double bodyHeight(const std::vector<std::shared_ptr<OBX>>& observations)
{
    // A height of 180 with unit cm gives 180 / 100 = 1.8.
    return measurement(observations, isBodyHeightObservation, {{"m", 1}, {"mm", 1000}, {"cm", 100}},
                       QStringLiteral("Height"), QStringLiteral("meter"));
}

}
