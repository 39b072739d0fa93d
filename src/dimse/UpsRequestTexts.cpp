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
    if (!holdingNul)
        return QString();
    return QStringLiteral("%1 holds a NUL character").arg(QLatin1String(DcmTag(holdingNul->getTag()).getTagName()));
}

QString upsOverlongRefusal(const std::optional<UpsTextColumns::Overlong>& overlong)
{
    if (!overlong)
        return QString();
    return QStringLiteral("%1 is longer than its column's %2").arg(overlong->attribute, overlong->room);
}

}  // namespace

QString UpsRequestTexts::refusal(DcmItem& dataset, const UnifiedProceduresWorklist& workitem)
{
    const QString nul = upsNulRefusal(dataset);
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
    if (dataset.findAndGetElement(DCM_TransactionUID, element).bad() || !element)
        return QString();
    const QString uid = wholeText(*element);
    const QString attribute = QLatin1String(DcmTag(DCM_TransactionUID).getTagName());
    if (uid.contains(QChar::Null))
        return QStringLiteral("%1 holds a NUL character").arg(attribute);
    if (uid.trimmed().size() <= BoundedTextColumns::uid)
        return QString();
    return upsOverlongRefusal(
        UpsTextColumns::Overlong{attribute, QStringLiteral("%1 characters").arg(BoundedTextColumns::uid)});
}

std::unique_ptr<DcmDataset> UpsRequestTexts::statusDetail(const QString& refusal)
{
    auto detail = std::make_unique<DcmDataset>();
    detail->putAndInsertString(DCM_ErrorComment, refusal.left(upsErrorCommentLength).toLatin1().constData());
    return detail;
}
