/*
 * Decides whether a workitem's answer satisfies the keys a query gave, and pads the answer with
 * the keys it lacks. The label is compared first, then the sequences of matchedSequences() one at
 * a time, and the first mismatch ends the check. For a sequence, valuedKeys() reduces the asked
 * item to pairs of tag and text, which itemMatches() tries on the held items through
 * valueMatches(). Matching only reads the two data sets, while addAskedKeys() inserts into the
 * answer.
 */
#include "dicom/datasets/UpsQueryMatch.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A sequence key and the keys of its item that are matched here; none listed: all of them.
struct SequenceKeys {
    DcmTagKey sequence;
    std::vector<DcmTagKey> keys;
};

// Other keys asked inside the Referenced Request item are ignored here and do not narrow the
// result.
const std::vector<SequenceKeys>& matchedSequences()
{
    static const std::vector<SequenceKeys> sequences{
        {DCM_ScheduledWorkitemCodeSequence, {}},
        {DCM_ScheduledStationNameCodeSequence, {}},
        {DCM_ScheduledStationClassCodeSequence, {}},
        {DCM_ScheduledStationGeographicLocationCodeSequence, {}},
        {DCM_ReferencedRequestSequence, {DCM_RequestedProcedureID}},
    };
    return sequences;
}

QString elementText(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    // An absent element reads as an empty text: as a key it asks for nothing, as a held value it
    // fails any plain text asked for.
    if (item.findAndGetOFStringArray(tag, value, OFFalse).bad())
        return QString();
    // Both sides are taken as UTF-8, so a text in another character set would compare wrongly.
    return QString::fromUtf8(value.c_str()).trimmed();
}

bool singleValueMatches(const QString& wanted, const QString& held)
{
    if (!wanted.contains(QLatin1Char('*')) && !wanted.contains(QLatin1Char('?')))
        return wanted == held;
    // Escaping first keeps characters such as "." or "(" literal; the escaped wildcards are then
    // turned back, so "CT.1*" becomes "CT\.1.*", which matches "CT.12" but not "CTA12".
    QString pattern = QRegularExpression::escape(wanted);
    pattern.replace(QStringLiteral("\\*"), QStringLiteral(".*")).replace(QStringLiteral("\\?"), QStringLiteral("."));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(held).hasMatch();
}

// Whether any value the key asks for matches any value held; an empty or "*" key matches all.
bool valueMatches(const QString& wanted, const QString& held)
{
    if (wanted.isEmpty() || wanted == QLatin1String("*"))
        return true;
    // Splitting an empty held text still gives one empty candidate, so the loop below runs once
    // for it.
    const QStringList heldValues = held.split(QLatin1Char('\\'));
    for (const QString& value : wanted.split(QLatin1Char('\\'))) {
        for (const QString& candidate : heldValues) {
            if (singleValueMatches(value.trimmed(), candidate.trimmed()))
                return true;
        }
    }
    return false;
}

// The item's keys that carry a value to match, of those listed (all when none are).
std::vector<std::pair<DcmTagKey, QString>> valuedKeys(DcmItem& item, const std::vector<DcmTagKey>& listed)
{
    std::vector<std::pair<DcmTagKey, QString>> keys;
    // Each element reached from the one before: getElement(i) counts from the first.
    for (DcmObject* element = item.nextInContainer(nullptr); element; element = item.nextInContainer(element)) {
        const DcmTagKey tag = element->getTag();
        const bool wanted = listed.empty() || std::find(listed.begin(), listed.end(), tag) != listed.end();
        const QString value = wanted ? elementText(item, tag) : QString();
        if (!value.isEmpty() && value != QLatin1String("*"))
            keys.emplace_back(tag, value);
    }
    return keys;
}

bool itemMatches(DcmItem& held, const std::vector<std::pair<DcmTagKey, QString>>& keys)
{
    for (const auto& [tag, wanted] : keys) {
        if (!valueMatches(wanted, elementText(held, tag)))
            return false;
    }
    return true;
}

bool sequenceMatches(DcmItem& identifier, DcmItem& answer, const SequenceKeys& sequence)
{
    DcmItem* asked = nullptr;
    // Only the first item of the asked sequence is read; without one the sequence restricts
    // nothing.
    if (identifier.findAndGetSequenceItem(sequence.sequence, asked, 0).bad() || !asked)
        return true;
    const std::vector<std::pair<DcmTagKey, QString>> keys = valuedKeys(*asked, sequence.keys);
    if (keys.empty())
        return true;
    DcmSequenceOfItems* held = nullptr;
    if (answer.findAndGetSequence(sequence.sequence, held).bad() || !held)
        return false;
    // One held item has to satisfy all the keys: asking for value 110 with scheme A fails on the
    // items (110, B) and (200, A).
    for (unsigned long index = 0; index < held->card(); ++index) {
        if (itemMatches(*held->getItem(index), keys))
            return true;
    }
    return false;
}

}  // namespace

bool UpsQueryMatch::matches(DcmItem& identifier, DcmItem& answer)
{
    if (!valueMatches(elementText(identifier, DCM_WorklistLabel), elementText(answer, DCM_WorklistLabel)))
        return false;
    for (const SequenceKeys& sequence : matchedSequences()) {
        if (!sequenceMatches(identifier, answer, sequence))
            return false;
    }
    return true;
}

void UpsQueryMatch::addAskedKeys(DcmItem& identifier, DcmItem& answer)
{
    for (DcmObject* element = identifier.nextInContainer(nullptr); element;
         element = identifier.nextInContainer(element)) {
        // The whole tag is taken, not just its key, because its VR decides which kind of empty
        // element is inserted.
        const DcmTag tag = element->getTag();
        if (!answer.tagExists(tag))
            answer.insertEmptyElement(tag);
    }
}
