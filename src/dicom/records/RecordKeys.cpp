/*
 * Answers questions about an attribute key from an array indexed by that key, so no lookup
 * searches the tables. The array is filled once, on the first lookup, from the study, series and
 * object tables in that order, which decides whose row counts when a key occurs in several. Every
 * lookup goes through factsOf, and a key outside the array gets the same answer as one inside it
 * that no table holds.
 */
#include "dicom/records/RecordKeys.h"

#include "dicom/records/ObjectAttributes.h"
#include "dicom/records/SeriesAttributes.h"
#include "dicom/records/StudyAttributes.h"

#include <array>

namespace {

// The defaults serve twice: gather takes them as "not set yet", and lookups return them for a key
// without a row.
struct KeyFacts {
    AttributeTag tag;
    int matchLevel = -1;
    int valueKind = -1;
    const char* column = nullptr;
    int compareLength = 0;
    const char* canonicalColumn = nullptr;
    bool storedAsInteger = false;
};

// UpsFinishTime has to stay the highest key: gather skips a larger one and the lookups don't know
// it.
constexpr int keyCount = AttributeKey::UpsFinishTime + 1;
using Facts = std::array<KeyFacts, keyCount>;

// The first row holding a key gives its kind, the first with a column its column; the matching
// row gives its level.
template <typename Row>
void gather(const std::vector<Row>& rows, int level, Facts& facts)
{
    for (const Row& row : rows) {
        // Rows that are only answered carry the key -1, which must not be used as an index.
        if (row.key < 0 || row.key >= keyCount)
            continue;
        KeyFacts& key = facts[row.key];
        if (key.valueKind < 0)
            key.valueKind = row.valueKind;
        if (key.tag.isNull())
            key.tag = row.tag;
        // Unlike the other facts, a later matching row replaces the level. The series table also
        // holds StudyInstanceUid, but without Match, so that row leaves the level alone.
        if (row.isMatched())
            key.matchLevel = level;
        // The refinements are taken from the row that gives the column, because they describe how
        // that very column is compared.
        if (row.column && !key.column) {
            key.column = row.column;
            key.compareLength = row.compareLength;
            key.canonicalColumn = row.canonicalColumn;
            key.storedAsInteger = row.storedAsInteger;
        }
    }
}

const KeyFacts* factsOf(int key)
{
    static const Facts facts = [] {
        Facts gathered;
        gather(StudyAttributes::rows(), AttributeLevel::Study, gathered);
        gather(SeriesAttributes::rows(), AttributeLevel::Series, gathered);
        gather(ObjectAttributes::rows(), AttributeLevel::Object, gathered);
        return gathered;
    }();
    return key >= 0 && key < keyCount ? &facts[key] : nullptr;
}

}  // namespace

AttributeTag RecordKeys::tag(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts ? facts->tag : AttributeTag();
}

int RecordKeys::matchLevel(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts ? facts->matchLevel : -1;
}

int RecordKeys::valueKind(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts ? facts->valueKind : -1;
}

const char* RecordKeys::column(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts ? facts->column : nullptr;
}

int RecordKeys::compareLength(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts ? facts->compareLength : 0;
}

const char* RecordKeys::canonicalColumn(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts ? facts->canonicalColumn : nullptr;
}

bool RecordKeys::storedAsInteger(int key)
{
    const KeyFacts* facts = factsOf(key);
    return facts && facts->storedAsInteger;
}
