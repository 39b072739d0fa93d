#include "api/PeerMoveAnswer.h"

#include "api/QueryFilter.h"
#include "dimse/AETitlesCache.h"
#include "dimse/PeerMove.h"

#include <QUrlQuery>

using Http::ResponseData;

namespace {

ResponseData moveAnswer(bool success, const QString& message)
{
    return ResponseData::jsonObject({{QStringLiteral("success"), success}, {QStringLiteral("message"), message}});
}

}  // namespace

std::optional<int> PeerMoveAnswer::peerId(const Http::Request& request)
{
    bool numeric = false;
    const int id = QueryFilter::value(QUrlQuery(request.url), "aetitle-id").toInt(&numeric, 10);
    return numeric ? std::optional<int>(id) : std::nullopt;
}

ResponseData PeerMoveAnswer::send(const AETitlesCache& peers, int peerId, int level, int id)
{
    const QSharedPointer<AETitle> peer = peers.aeTitleById(peerId);
    if (!peer)
        return ResponseData::notFound();
    const PeerMove::Result result = PeerMove::send(*peer, level, id);
    switch (result.outcome) {
    case PeerMove::Outcome::Unreachable:
        return moveAnswer(false, result.echoMessage);
    case PeerMove::Outcome::NothingToSend:
        return ResponseData::internalServerError();
    case PeerMove::Outcome::Done:
        break;
    }
    // Success only when every object arrived: none failed and none was left unsent.
    return moveAnswer(result.failed == 0 && result.remaining == 0,
                      QStringLiteral("Completed images: %1, Failed images: %2, Remaining images: %3")
                          .arg(result.completed)
                          .arg(result.failed)
                          .arg(result.remaining));
}
