/*
 * Declares the visit segment shared by the versions: reading and writing are common, while a
 * subclass chooses the concrete data types and the accepted patient classes.
 */
#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/CX.h"
#include "hl7/types/XCN.h"

#include <QSet>
#include <QStringList>

#include <map>

namespace hl7 {

// Patient visit: class, referring doctors, ambulatory status and visit number.
class PV1 : public Segment {
public:
    PV1();

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    virtual std::shared_ptr<types::XCN> makeXcn() const = 0;
    virtual std::shared_ptr<types::CX> makeCx() const = 0;
    virtual const QSet<QString>& patientClassCodes() const = 0;

    int setId = 0;
    // Parsing adds only non-empty codes found in the status table, in message order.
    QStringList ambulatoryStatus;
    std::vector<std::shared_ptr<types::XCN>> referringDoctors;
    // Null until a PV1-19 with a repetition is read; an empty number is not written.
    std::shared_ptr<types::CX> visitNumber;
    // Non-empty fields without a member of their own, by 1-based position.
    std::map<int, Field> otherFields;
    QString patientClass;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool readDoctors(const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool readAmbulatoryStatus(const Field& field, ErrorRecord& error, QTextCodec* codec);
    int fieldCount() const;
};

}
