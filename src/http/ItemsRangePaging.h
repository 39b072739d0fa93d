#pragma once

#include "http/ResponseData.h"

#include <QJsonArray>

#include <optional>

namespace Http {

struct Request;

// Paging of administration lists by a Range header in "items": reads the page asked for and
// shapes the answer with its "content-range" ("items first-last/total", "items */total" or
// "items 0/total"). A "bytes" range or a malformed one is refused with 416.
class ItemsRangePaging {
public:
    static constexpr qint64 noLimit = 2147483647;

    explicit ItemsRangePaging(const Request& request);

    // The 416 answer when the Range header can't page a list.
    std::optional<ResponseData> refusal() const;
    // Both fit in an int.
    qint64 offset() const { return m_offset; }
    qint64 limit() const { return m_limit; }

    // The answer for the page's rows out of `total` matching rows.
    ResponseData answer(const QJsonArray& rows, qint64 total) const;
    // The answer of a list that is never paged: every row, "items */<count>".
    static ResponseData wholeList(const QJsonArray& rows);

private:
    bool m_bytes = false;
    bool m_valid = true;
    bool m_limited = false;  // the range names a last item
    qint64 m_offset = 0;
    qint64 m_limit = noLimit;
};

}
