/*
 * Turns a request's Range header into an offset and a limit for a list query, then describes the
 * delivered rows in the answer. The constructor does the reading and the other methods use what it
 * stored. It stores positions even for a range that refusal() turns down, so a caller asks
 * refusal() before it uses offset() and limit().
 */
#include "http/ItemsRangePaging.h"

#include "http/HttpStatus.h"
#include "http/Range.h"
#include "http/Request.h"

namespace Http {

ItemsRangePaging::ItemsRangePaging(const Request& request)
{
    const Range range = Range::parse(Headers::value(request.headers, Headers::range));
    // Without a range the defaults stand: offset 0, noLimit and valid, which means the whole list.
    if (!range.isPresent())
        return;
    m_bytes = range.isBytes();
    m_valid = range.isValid();
    // Positions beyond what a list can hold are cut to its largest size, so that the database is
    // never handed a count that wraps.
    m_offset = range.noStart() ? 0 : qMin(range.start(), noLimit);
    m_limited = !range.noEnd();
    // The end is inclusive, hence the + 1: items 10 to 19 give offset 10 and limit 19 + 1 - 10 =
    // 10.
    if (m_limited)
        m_limit = qMin(range.end() + 1 - m_offset, noLimit);
}

std::optional<ResponseData> ItemsRangePaging::refusal() const
{
    // A "bytes" range is refused even when well formed, and its answer names the unit that would
    // work.
    if (!m_bytes && m_valid)
        return std::nullopt;
    ResponseData answer = ResponseData::rangeNotSatisfiable();
    if (m_bytes)
        Headers::add(answer.headers, QStringLiteral("accept-ranges"), QStringLiteral("items"));
    return answer;
}

ResponseData ItemsRangePaging::answer(const QJsonArray& rows, qint64 total) const
{
    ResponseData answer = ResponseData::jsonArray(rows);
    // Handled first, because the first-last form below would put the last item before the first:
    // offset 10 with no rows would read "10-9".
    if (rows.isEmpty()) {
        Headers::add(answer.headers, Headers::contentRange, QStringLiteral("items 0/%1").arg(total));
        return answer;
    }
    // The last position comes from the rows delivered, not from the limit: offset 10 with 5 rows
    // of 15 gives "items 10-14/15". A range that names an end is answered with 206 even when the
    // rows are the whole list.
    if (m_offset > 0 || m_limited) {
        answer.status = Status::partialContent;
        Headers::add(answer.headers, Headers::contentRange,
                     QStringLiteral("items %1-%2/%3").arg(m_offset).arg(m_offset + rows.size() - 1).arg(total));
        return answer;
    }
    Headers::add(answer.headers, Headers::contentRange, QStringLiteral("items */%1").arg(total));
    return answer;
}

ResponseData ItemsRangePaging::wholeList(const QJsonArray& rows)
{
    ResponseData answer = ResponseData::jsonArray(rows);
    Headers::add(answer.headers, Headers::contentRange, QStringLiteral("items */%1").arg(rows.size()));
    return answer;
}
}
