/*
 * Finds texts in a UPS request that the database can't hold and words the refusal. An empty string
 * means nothing to refuse; otherwise statusDetail() can wrap the words in a data set for the
 * response. NUL characters are looked for in the request's data set, excess length in the record
 * or reason read from it.
 */
#include "dimse/UpsRequestTexts.h"

#include "db/BoundedTextColumns.h"
#include "db/UpsTextColumns.h"
#include "dicom/datasets/ElementValues.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <optional>

namespace {

// An Error Comment holds 64 characters.
constexpr int upsErrorCommentLength = 64;

QString upsNulRefusal(DcmItem& dataset)
{
    DcmElement* holdingNul = firstValueHoldingNul(dataset);
    return holdingNul ? UpsRequestTexts::nulRefusal(holdingNul->getTag()) : QString();
}

QString upsOverlongRefusal(const std::optional<UpsTextColumns::Overlong>& overlong)
{
    if (!overlong)
        return QString();
    // Both values go in through one arg() call, so a "%2" inside the first would not be replaced.
    return QStringLiteral("%1 is longer than its column's %2").arg(overlong->attribute, overlong->room);
}

}  // namespace

QString UpsRequestTexts::refusal(DcmItem& dataset, const UnifiedProceduresWorklist& workitem)
{
    const QString nul = upsNulRefusal(dataset);
    // A NUL goes first; lengths are checked only when there is none.
    return nul.isEmpty() ? upsOverlongRefusal(UpsTextColumns::firstOverlong(workitem)) : nul;
}

QString UpsRequestTexts::refusal(DcmItem& dataset, const UpsCancelReason& reason)
{
    const QString nul = upsNulRefusal(dataset);
    return nul.isEmpty() ? upsOverlongRefusal(UpsTextColumns::firstOverlong(reason)) : nul;
}

QString UpsRequestTexts::transactionUidRefusal(DcmItem& dataset)
{
    DcmElement* element = nullptr;
    // An absent UID is no matter of text, so it passes here.
    if (dataset.findAndGetElement(DCM_TransactionUID, element).bad() || !element)
        return QString();
    if (holdsNulInside(*element))
        return nulRefusal(DCM_TransactionUID);
    // Measured without surrounding white space, so padding alone never causes a refusal.
    if (wholeText(*element).trimmed().size() <= BoundedTextColumns::uid)
        return QString();
    return upsOverlongRefusal(UpsTextColumns::Overlong{QLatin1String(DcmTag(DCM_TransactionUID).getTagName()),
                                                       QStringLiteral("%1 characters").arg(BoundedTextColumns::uid)});
}

QString UpsRequestTexts::nulRefusal(const DcmTagKey& tag)
{
    return QStringLiteral("%1 holds a NUL character").arg(QLatin1String(DcmTag(tag).getTagName()));
}

std::unique_ptr<DcmDataset> UpsRequestTexts::statusDetail(const QString& refusal)
{
    auto detail = std::make_unique<DcmDataset>();
    // Cut to fit the attribute; "TransactionUID holds a NUL character" has 36 characters and stays
    // whole.
    detail->putAndInsertString(DCM_ErrorComment, refusal.left(upsErrorCommentLength).toLatin1().constData());
    return detail;
}
