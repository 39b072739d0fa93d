#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

#include <QString>

#include <initializer_list>

// The pieces of the result datasets built from worklist and UPS records. Every text goes in
// UTF-8, the one character set those datasets declare, whatever its VR.
namespace ResponseDatasetParts {

inline const QString utf8 = QStringLiteral("ISO_IR 192");

struct TextValue {
    DcmTagKey tag;
    const QString& value;
};

void putTexts(DcmItem& item, std::initializer_list<TextValue> values);
// Only the values that are not empty.
void putGivenTexts(DcmItem& item, std::initializer_list<TextValue> values);

// A new item appended to the sequence; null when it cannot be made.
DcmItem* newItem(DcmItem& parent, const DcmTagKey& sequence);

struct Code {
    const QString& meaning;
    const QString& value;
    const QString& designator;
    const QString& version;
};

// Which members of a code item are written: all four, or only those with a value.
enum class CodeMembers { All, Given };

// One new item of the code sequence.
void putCode(DcmItem& parent, const DcmTagKey& sequence, const Code& code, CodeMembers members = CodeMembers::All);

}
