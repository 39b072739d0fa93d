#pragma once

#include "dicom/records/AttributeKey.h"
#include "dicom/records/AttributeTag.h"
#include "dicom/records/RecordMember.h"

// How a record's value is written into a C-FIND response.
enum class ResponseEncoding : int {
    None,  // never answered
    CharacterSet,  // text encoded in the response's Specific Character Set
    Local,  // text that is plain ASCII by its VR, in the local 8-bit encoding
};

// What a row of an attribute table takes part in; a row names any combination.
namespace AttributeUse {
enum Use : unsigned {
    // The dataset reader puts the element's value (absent or empty gives nothing) under the key
    // into the level's map.
    Read = 1u << 0,
    // The record builder sets the member from the key's value, when the map holds one.
    Build = 1u << 1,
    // The key belongs to the level's searches (AttributeMap::keysOfLevel) and is compared in the
    // column.
    Match = 1u << 2,
    // The row readers set the member from the column.
    Store = 1u << 3,
    // The response writer writes the member's value under the tag.
    Answer = 1u << 4,
    // The same, but only a value that is not empty: an empty one leaves the tag to the next record
    // (the UID of the record's owner, whose own record answers first when there is one).
    AnswerWhenKnown = 1u << 5,
};
}

// One row of a record level's attribute table: the correspondence between a DICOM tag, its
// AttributeKey, the record member, the SQL column and the response encoding, from which the dataset
// reader, the record builder, the SQL column lookup, the row readers and the response writer are
// all derived. The tables are StudyAttributes, SeriesAttributes and ObjectAttributes.
//
// A new row needs no change in any of those (only the DAOs' inserts and updates name their columns
// themselves); a new kind of refinement (a search column of its own, a canonical form to compare)
// is one more field here with its default, read where it matters (RecordKeys gathers the search
// facts by key for SqlConditionBuilder).
template <typename Record>
struct RecordAttribute {
    AttributeTag tag;  // null: the attribute has no element (a row id)
    int key = -1;  // AttributeKey; -1: none (a value only answered or only stored)
    int valueKind = AttributeValueKind::Text;  // how the database binds and compares the key's value
    // The column of the level's table (DICOM_STUDIES, DICOM_SERIES, DICOM_OBJECTS); null: none.
    // Constant text, never taken from input.
    const char* column = nullptr;
    ResponseEncoding encoding = ResponseEncoding::None;
    RecordMember<Record> member;
    unsigned uses = 0;  // AttributeUse flags

    // Refinements, left at their defaults by most rows.

    // Read: the element is looked for anywhere inside this top-level sequence (the first match,
    // depth first) instead of at the top level; nothing when the sequence is absent or empty.
    AttributeTag sequence;
    // Match: only the first characters of the column are compared (0: the whole value).
    int compareLength = 0;
    // Match: a date or time is compared in this column of the same table, which holds the value's
    // canonical form (DicomDateTime) or NULL; null: in the column itself, as text.
    const char* canonicalColumn = nullptr;
    // Build: a longer value is cut to this many characters (0: kept whole).
    int builtLength = 0;
    // The column holds the text member as an integer: text conditions compare numbers.
    bool storedAsInteger = false;
    // The member is a decimal text that some selects read as an integer (the decimal text of the
    // column's integer value, "0" for anything else).
    bool numberText = false;

    // An attribute of the record itself: read, built, matched, stored and, with an encoding,
    // answered; Text unless refined.
    static RecordAttribute own(AttributeTag tag, int key, const char* column, ResponseEncoding encoding,
                               RecordMember<Record> member)
    {
        RecordAttribute row;
        row.tag = tag;
        row.key = key;
        row.column = column;
        row.encoding = encoding;
        row.member = member;
        using namespace AttributeUse;
        row.uses = Read | Build | Match | Store | (encoding == ResponseEncoding::None ? 0u : unsigned(Answer));
        return row;
    }

    bool has(unsigned use) const { return (uses & use) != 0; }
    bool isRead() const { return has(AttributeUse::Read) && !tag.isNull() && key >= 0; }
    bool isBuilt() const { return has(AttributeUse::Build) && key >= 0 && member.canSet(); }
    bool isMatched() const { return has(AttributeUse::Match) && key >= 0; }
    bool isStored() const { return has(AttributeUse::Store) && column && member.canSet(); }
    bool isAnswered() const
    {
        return has(AttributeUse::Answer | AttributeUse::AnswerWhenKnown) && !tag.isNull()
            && encoding != ResponseEncoding::None && member.canGet();
    }

    // Fluent refinements for the tables.
    RecordAttribute ofKind(int kind) const { return with(&RecordAttribute::valueKind, kind); }
    RecordAttribute insideSequence(AttributeTag parent) const { return with(&RecordAttribute::sequence, parent); }
    RecordAttribute comparingFirst(int characters) const { return with(&RecordAttribute::compareLength, characters); }
    RecordAttribute comparedIn(const char* canonical) const
    {
        return with(&RecordAttribute::canonicalColumn, canonical);
    }
    RecordAttribute builtCutTo(int characters) const { return with(&RecordAttribute::builtLength, characters); }
    RecordAttribute asNumberText(bool inIntegerColumn) const
    {
        return with(&RecordAttribute::numberText, true).with(&RecordAttribute::storedAsInteger, inIntegerColumn);
    }
    RecordAttribute without(unsigned dropped) const { return with(&RecordAttribute::uses, uses & ~dropped); }

private:
    template <typename Field, typename Value>
    RecordAttribute with(Field RecordAttribute::*field, Value value) const
    {
        RecordAttribute copy = *this;
        copy.*field = value;
        return copy;
    }
};
