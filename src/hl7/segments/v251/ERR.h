#pragma once

#include "hl7/segments/ERR.h"

#include <QStringList>

#include <map>

namespace hl7::v251 {

// The 2.5.1 error segment: the locations of all errors in ERR-2, the code, text and severity of
// the first in ERR-3 and ERR-4.
class ERR : public hl7::ERR {
public:
    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;
    void addError(const ErrorRecord& record) override;

    std::map<int, Field> otherFields;
    // The text of ERR-3 component 9 for each error.
    QStringList errorTexts;

private:
    bool readLocations(const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool readCodes(const Field& field, ErrorRecord& error, QTextCodec* codec);
};

}
