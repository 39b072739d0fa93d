/*
 * Pins down how Http::Headers stores, orders, merges and formats header entries, along with the
 * MIME version header and the status helpers. Most header cases turn on one rule: values are split
 * at commas, and the entry added last comes first.
 */
#include "HeaderLines.h"

#include "http/Headers.h"
#include "http/HttpStatus.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::Headers;

TEST(HttpHeaders, ValuesAreSplitAtCommasAndKeptNewestFirst)
{
    struct Case {
        HeaderLines lines;
        QString name;
        QString newest;
        QStringList all;
    };
    // Lines whose names differ only in case share one list: "a, b" and then "c" give c, b, a. An
    // empty value is still one entry, while a missing name has none, though value() is empty for
    // both. Dates are split as well, so value() returns only the part after the comma.
    const QList<Case> cases{
        {{{"Accept", "a, b"}}, "accept", "b", {"b", "a"}},
        {{{"Accept", "a,b"}}, "ACCEPT", "b", {"b", "a"}},
        {{{"X-Empty", ""}}, "x-empty", "", {""}},
        {{{"Via", "a, b"}, {"via", "c"}}, "Via", "c", {"c", "b", "a"}},
        {{{"Date", "Tue, 01 Jan"}}, "date", "01 Jan", {"01 Jan", "Tue"}},
        {{{"X-List", "a,,b"}}, "x-list", "b", {"b", "", "a"}},
        {{}, "missing", "", {}},
    };
    for (const Case& c : cases) {
        const Headers headers = headersFrom(c.lines);
        EXPECT_EQ(Headers::value(headers, c.name), c.newest) << c.name.toStdString();
        EXPECT_EQ(Headers::values(headers, c.name), c.all) << c.name.toStdString();
    }
}

TEST(HttpHeaders, NamesAreStoredLowerCaseAndFormattedInNameOrder)
{
    Headers headers;
    Headers::add(headers, "Content-Type", "text/plain");
    Headers::add(headers, "Allow", "GET, POST");
    // Each entry gets a line of its own, and within a name the newest comes first, so POST
    // precedes GET.
    EXPECT_EQ(Http::formatHeaders(headers), QByteArray("allow: POST\r\nallow: GET\r\ncontent-type: text/plain\r\n"));
    EXPECT_TRUE(Http::formatHeaders({}).isEmpty());
}

TEST(HttpHeaders, UniteKeepsTheOrderOfEntriesOfOneName)
{
    Headers target;
    Headers::add(target, "to", "x");
    Headers other;
    Headers::add(other, "to", "a, b");
    Headers::unite(target, other);
    // The united entries go ahead of the target's own x and keep their order, b before a.
    EXPECT_EQ(Headers::values(target, "to"), QStringList({"b", "a", "x"}));
}

TEST(HttpHeaders, MimeVersionReplacesOnlyItsOwnName)
{
    // A plain QMap tells upper from lower case, unlike Headers, so the two spellings are separate
    // keys and only the exact one changes.
    QMap<QString, QString> headers{{"MIME-Version", "0.9"}, {"mime-version", "x"}};
    setMimeVersionHeader(headers);
    EXPECT_EQ(headers.value("MIME-Version"), "1.0");
    EXPECT_EQ(headers.value("mime-version"), "x");
}

TEST(HttpStatus, TextsAndClasses)
{
    // A code without a known text, here 418, yields the bare number.
    const QList<QPair<int, QString>> texts{{200, "200 OK"},
                                           {206, "206 Partial Content"},
                                           {405, "405 Method Not Allowed"},
                                           {413, "413 Payload Too Large"},
                                           {416, "416 Range Not Satisfiable"},
                                           {250, "250 Requested MailAction Ok"},
                                           {418, "418"}};
    for (const auto& t : texts)
        EXPECT_EQ(Http::statusText(t.first), t.second);
    // Codes outside 100 to 599 fall into class 1, so 99 and 600 mark both edges.
    const QList<QPair<int, int>> classes{{99, 1}, {100, 1}, {250, 2}, {404, 4}, {599, 5}, {600, 1}};
    for (const auto& c : classes)
        EXPECT_EQ(statusClass(c.first), c.second) << c.first;
}
