#pragma once

#include "dicom/records/AttributeMap.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

// Why a find identifier is refused, told to the peer as the Error Comment of the final response.
// The retrieve services refuse keys holding a NUL character with the same comment and status.
class FindRefusal {
public:
    // The Error Comment of a key whose value holds a NUL character, which no stored value can.
    static QString holdingNul(const DcmTagKey& tag);

    // The Error Comment of an identifier with a value no search can match: a value holding a NUL
    // character, or one the index can't compare (a date that is no date); empty when every value
    // can be matched. `conditions` are the identifier's search keys.
    static QString unmatchableValue(DcmDataset& identifier, const AttributeMap& conditions);

    // An identifier names at most this many keys and items, nested ones counted: real queries name
    // tens, and answering one costs, for each match, in proportion to its keys or more.
    static constexpr unsigned long maxKeys = 1000;
    // The Error Comment of an identifier naming more than that; empty when it names fewer.
    static QString tooManyKeys(DcmItem& identifier);

    // The status detail of a final response carrying the comment (DIMSE_findProvider moves its
    // elements into the response and deletes it); null for an empty comment.
    static DcmDataset* detail(const QString& comment);
};
