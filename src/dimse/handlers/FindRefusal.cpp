/*
 * Checks whether a find identifier can be searched and words the reason when it can't. The checks
 * return a comment, empty for an identifier that passes, and detail() turns a comment into the
 * dataset that carries it.
 */
#include "dimse/handlers/FindRefusal.h"

#include "db/SqlConditionBuilder.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/ElementValues.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcstack.h"

#include <memory>

namespace {

// An Error Comment holds 64 characters.
constexpr int findRefusalCommentLength = 64;

QString findRefusalTagName(const DcmTagKey& tag)
{
    return QString::fromLatin1(DcmTag(tag).getTagName());
}

}  // namespace

QString FindRefusal::holdingNul(const DcmTagKey& tag)
{
    return QStringLiteral("Invalid %1: holds a NUL character").arg(findRefusalTagName(tag));
}

QString FindRefusal::unmatchableValue(DcmDataset& identifier, const AttributeMap& conditions)
{
    if (DcmElement* element = firstValueHoldingNul(identifier))
        return holdingNul(element->getTag());
    // A negative key means that every condition can be compared.
    const int key = SqlConditionBuilder::forConfiguredDriver().firstUnmatchableKey(conditions, false);
    if (key < 0)
        return QString();
    const AttributeTag tag = identifierKeyTag(key);
    // Both texts go in by one arg() call, so a %1 inside the peer's value stays as it is. The cut
    // comes last and covers the whole comment.
    return QStringLiteral("Invalid %1: %2")
        .arg(findRefusalTagName(DcmTagKey(tag.group, tag.element)), conditions.value(key).toString())
        .left(findRefusalCommentLength);
}

QString FindRefusal::tooManyKeys(DcmItem& identifier)
{
    // Each object reached from the one before: counting by index would cost the square of them.
    DcmStack stack;
    unsigned long keys = 0;
    // Stops at key 1001, however many follow; exactly 1000 keys run out with the count at 1000 and
    // pass.
    while (keys <= maxKeys && identifier.nextObject(stack, OFTrue).good())
        ++keys;
    if (keys <= maxKeys)
        return QString();
    return QStringLiteral("The identifier names more than %1 keys").arg(maxKeys);
}

DcmDataset* FindRefusal::detail(const QString& comment)
{
    if (comment.isEmpty())
        return nullptr;
    auto detail = std::make_unique<DcmDataset>();
    detail->putAndInsertString(DCM_ErrorComment, comment.left(findRefusalCommentLength).toLatin1().constData());
    return detail.release();
}
