#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/CE.h"
#include "hl7/types/ED.h"
#include "hl7/types/RP.h"
#include "hl7/types/TQ.h"

#include <QDate>
#include <QDateTime>

#include <map>
#include <variant>

namespace hl7 {

// One OBX-5 value; the value type decides the alternative, unknown types keep the repetition.
using ObservationValue = std::variant<QString, types::TQ, QByteArray, QDateTime, QDate, std::shared_ptr<types::ED>,
                                      double, types::RP, Repetition>;

// An observation. The versions differ in the field count and the encapsulated data.
class OBX : public Segment {
public:
    OBX();

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;
    virtual int fieldCount() const = 0;
    virtual std::shared_ptr<types::ED> makeEd() const = 0;

    // The first value as a number; std::bad_variant_access when it is none.
    double numericValue() const;

    int setId = 0;
    QString valueType;
    types::CE observationId;
    std::vector<ObservationValue> values;
    types::CE units;
    std::map<int, Field> otherFields;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool parseValue(const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool readValue(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
};

// Whether an observation names the body weight or height by one of the known codes.
bool isBodyWeightObservation(const std::shared_ptr<OBX>& observation);
bool isBodyHeightObservation(const std::shared_ptr<OBX>& observation);
// The first weight in kilograms, or height in metres; 0 without one or with unknown units.
// Throws std::bad_variant_access when the chosen value is no number.
double bodyWeight(const std::vector<std::shared_ptr<OBX>>& observations);
double bodyHeight(const std::vector<std::shared_ptr<OBX>>& observations);

}
