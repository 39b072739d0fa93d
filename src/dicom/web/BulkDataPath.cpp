/*
 * Converts a bulk data path from and to its dotted text, and follows it through a dataset. Parsing
 * accepts either case and leading zeros in an index, while writing gives one spelling. The search
 * goes down one item per step and gives up at the first sequence or item that isn't there.
 */
#include "dicom/web/BulkDataPath.h"

#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QRegularExpression>
#include <QStringList>

namespace {

std::optional<AttributeTag> parsedTag(const QString& text)
{
    static const QRegularExpression hexTag(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!hexTag.match(text).hasMatch())
        return std::nullopt;
    // The first four digits are the group, the last four the element: "7fe00010" gives 0x7fe0 and
    // 0x0010.
    return AttributeTag{quint16(text.leftRef(4).toUInt(nullptr, 16)), quint16(text.rightRef(4).toUInt(nullptr, 16))};
}

std::optional<unsigned long> parsedIndex(const QString& text)
{
    // Nine digits stay below 2^32, so the conversion can't overflow even where unsigned long has
    // 32 bits.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toULong();
}

QString tagText(const AttributeTag& tag)
{
    return QStringLiteral("%1%2").arg(tag.group, 4, 16, QLatin1Char('0')).arg(tag.element, 4, 16, QLatin1Char('0'));
}

}  // namespace

std::optional<BulkDataPath> BulkDataPath::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Pairs of tag and index and then one tag make an odd number of parts: "00880200.0.7fe00010"
    // has three.
    if (parts.size() % 2 == 0)
        return std::nullopt;
    std::vector<Step> steps;
    for (int at = 0; at + 1 < parts.size(); at += 2) {
        const std::optional<AttributeTag> sequence = parsedTag(parts.at(at));
        const std::optional<unsigned long> item = parsedIndex(parts.at(at + 1));
        if (!sequence || !item)
            return std::nullopt;
        steps.push_back({*sequence, *item});
    }
    const std::optional<AttributeTag> tag = parsedTag(parts.last());
    if (!tag)
        return std::nullopt;
    return BulkDataPath(std::move(steps), *tag);
}

QString BulkDataPath::text() const
{
    QString text;
    for (const Step& step : m_steps)
        text += tagText(step.sequence) + QLatin1Char('.') + QString::number(step.item) + QLatin1Char('.');
    return text + tagText(m_tag);
}

DcmElement* BulkDataPath::find(DcmItem& dataset) const
{
    DcmItem* item = &dataset;
    for (const Step& step : m_steps) {
        DcmSequenceOfItems* sequence = nullptr;
        // An index at or past the end stops here, before getItem() is asked for it.
        if (item->findAndGetSequence(DcmTagKey(step.sequence.group, step.sequence.element), sequence).bad() || !sequence
            || step.item >= sequence->card())
            return nullptr;
        item = sequence->getItem(step.item);
    }
    DcmElement* element = nullptr;
    if (item->findAndGetElement(DcmTagKey(m_tag.group, m_tag.element), element).bad())
        return nullptr;
    // The element still belongs to the dataset, so the pointer must not outlive it.
    return element;
}
