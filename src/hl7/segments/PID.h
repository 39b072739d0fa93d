#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/CE.h"
#include "hl7/types/CX.h"
#include "hl7/types/XPN.h"

#include <QDateTime>

#include <map>

namespace hl7 {

// PID-8; None stands for an empty PID-8.
enum class Sex { F, M, O, U, A, N, None };

// Patient identification. The versions differ in the sex codes, data types, field count and the
// choice of the identifier in force.
class PID : public Segment {
public:
    PID();

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    // Sets sex for the empty text or a code of the version; false for any other text.
    virtual bool sexFromCode(const QString& code);
    virtual std::shared_ptr<types::XPN> makeXpn() const = 0;
    virtual std::shared_ptr<types::CX> makeCx() const = 0;
    virtual int maxFieldCount() const = 0;
    // The identifier in force, or none.
    virtual std::shared_ptr<types::CX> patientId() const;
    // family^given^middle^prefix^suffix of the first legal name (the last name without one).
    QString dicomPersonName() const;

    int setId = 0;
    QDateTime dateTimeOfBirth;
    Sex sex = Sex::U;
    std::map<int, Field> otherFields;
    std::shared_ptr<types::CX> externalPatientId;
    std::vector<std::shared_ptr<types::CX>> patientIdentifierList;
    std::vector<std::shared_ptr<types::XPN>> patientNames;
    std::shared_ptr<types::XPN> mothersMaidenName;
    std::shared_ptr<types::CE> veteransMilitaryStatus;

protected:
    // Whether the 2.5.1 codes A and N are taken.
    virtual bool acceptsExtendedSex() const = 0;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool readIdentifiers(const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool writesAfter(int position) const;
};

}
