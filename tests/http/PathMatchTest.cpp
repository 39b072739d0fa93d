/*
 * Matches path templates against paths and checks both the verdict and the values picked up by the
 * placeholders, once as a map by name and once as a list by position.
 */
#include "http/PathMatch.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::PathMatch;

TEST(HttpPathMatch, TemplatesAgainstPaths)
{
    struct Case {
        QString pathTemplate;
        QString path;
        PathMatch expected;
        QMap<QString, QString> parameters;
    };
    // An empty segment matches between two slashes but not at the end of the path. Values can be
    // left behind by a match that fails, such as id 42 for /v2/studies/42/series, so callers have
    // to go by the verdict and not by the map.
    const QList<Case> cases{
        {"/v2/studies/{id}", "/v2/studies/42", PathMatch::Exact, {{"id", "42"}}},
        {"/v2/studies/{id}", "/v2/studies/", PathMatch::None, {}},
        {"/v2/studies/{id}", "/v2/studies/42/series", PathMatch::None, {{"id", "42"}}},
        {"/v2/studies/{id}/series", "/v2/studies//series", PathMatch::Exact, {{"id", ""}}},
        {"/v2/studies/{id}/series/{sid}", "/v2/studies/1/series/2", PathMatch::Exact, {{"id", "1"}, {"sid", "2"}}},
        {"/v2/*", "/v2/", PathMatch::Wildcard, {}},
        {"/v2/*", "/v2/a/b", PathMatch::Wildcard, {}},
        {"/v2/*", "/v2", PathMatch::None, {}},
        {"/v2/Studies", "/v2/studies", PathMatch::None, {}},
        {"/v2/{id", "/v2/1", PathMatch::None, {}},
        {"/a/{x}b", "/a/1b", PathMatch::None, {{"x", "1b"}}},
        {"/", "/", PathMatch::Exact, {}},
        {"", "", PathMatch::Exact, {}},
    };
    for (const Case& c : cases) {
        QMap<QString, QString> parameters;
        EXPECT_EQ(Http::matchPath(c.pathTemplate, c.path, parameters), c.expected)
            << c.pathTemplate.toStdString() << " vs " << c.path.toStdString();
        EXPECT_EQ(parameters, c.parameters) << c.pathTemplate.toStdString() << " vs " << c.path.toStdString();
    }
}

TEST(HttpPathMatch, ListFormCollectsValuesInOrder)
{
    QStringList values;
    // A map would keep one value for the repeated name; the list keeps both.
    EXPECT_EQ(Http::matchPath("/{a}/{a}/x", "/1/2/x", values), PathMatch::Exact);
    EXPECT_EQ(values, QStringList({"1", "2"}));
}
