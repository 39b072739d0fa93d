#include "dicomweb/FrameNumbers.h"
#include "dicomweb/RenderedParameters.h"
#include "dicomweb/WadoUriParameters.h"

#include <gtest/gtest.h>

namespace {

Http::Request requestFor(const QString& query)
{
    Http::Request request;
    request.method = QStringLiteral("GET");
    request.url = QUrl(QStringLiteral("/rendered?") + query);
    return request;
}

}  // namespace

TEST(FrameNumbersTest, ListsAreAscendingAndCountFromOne)
{
    struct Case {
        const char* text;
        std::optional<QVector<int>> numbers;
    };
    const std::vector<Case> cases{
        {"1", QVector<int>{1}},   {"1,1,2", QVector<int>{1, 1, 2}},
        {"a,2", QVector<int>{2}}, {"3,1", std::nullopt},
        {"x", std::nullopt},      {"", std::nullopt},
        {"0,1", std::nullopt},    {"-1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameNumbers::parse(QLatin1String(c.text)), c.numbers) << c.text;
}

TEST(RenderedParametersTest, QueryValuesThatDontParseAreIgnored)
{
    struct Case {
        const char* query;
        std::optional<QSize> size;
        double center;
        double width;
        RenderedParameters::WindowFunction function;
        ImageAnnotation::Kind annotation;
        int quality;
    };
    using F = RenderedParameters::WindowFunction;
    using A = ImageAnnotation::Kind;
    const std::vector<Case> cases{
        {"", QSize(150, 150), -1, -1, F::None, A::None, 100},
        {"viewport=300,200&window=40,400,sigmoid", QSize(200, 300), 40, 400, F::Sigmoid, A::None, 100},
        {"viewport=512&window=40,400", QSize(150, 150), -1, -1, F::None, A::None, 100},
        {"viewport=512,abc&window=40.5,400.25,linear", QSize(150, 150), 40.5, 400.25, F::Linear, A::None, 100},
        {"window=abc,400,linear", QSize(150, 150), -1, -1, F::None, A::None, 100},
        {"window=40,inf,linear", QSize(150, 150), -1, -1, F::None, A::None, 100},
        {"viewport=512,&window=0,400,linear", QSize(0, 512), 0, 400, F::Linear, A::None, 100},
        {"viewport=1,2,3,4,5,6&annotation=technique&quality=0", QSize(2, 1), -1, -1, F::None, A::Technique, 0},
        {"annotation=patient,technique&quality=abc", QSize(150, 150), -1, -1, F::None, A::None, 100},
        {"viewport=4097,100", std::nullopt, -1, -1, F::None, A::None, 100},
        {"viewport=-1,100&annotation=patient", std::nullopt, -1, -1, F::None, A::Patient, 100},
    };
    for (const Case& c : cases) {
        const RenderedParameters parameters = RenderedParameters::parse(requestFor(QLatin1String(c.query)));
        EXPECT_EQ(parameters.canvasSize(), c.size) << c.query;
        EXPECT_DOUBLE_EQ(parameters.windowCenter, c.center) << c.query;
        EXPECT_DOUBLE_EQ(parameters.windowWidth, c.width) << c.query;
        EXPECT_EQ(parameters.windowFunction, c.function) << c.query;
        EXPECT_EQ(parameters.annotation, c.annotation) << c.query;
        EXPECT_EQ(parameters.quality, c.quality) << c.query;
    }
}

TEST(WadoUriParametersTest, KeysAreMatchedByTheirBeginningAndRegionsMustBeOrdered)
{
    const WadoUriParameters full = WadoUriParameters::parse(requestFor(QStringLiteral(
        "requestType=WADO&studyUID=1.2&seriesUID=1.2.3&objectUID=1.2.3.4&rowsX=100&columns=200&frameNumber=2"
        "&windowCenter=0&windowWidth=400&region=0.25,0.25,0.75,0.75&annotation=technique&quality=80")));
    EXPECT_EQ(full.requestType, QStringLiteral("WADO"));
    EXPECT_EQ(full.objectUid, QStringLiteral("1.2.3.4"));
    EXPECT_EQ(full.rows, 100);
    EXPECT_EQ(full.columns, 200);
    EXPECT_EQ(full.frameNumber, 2);
    EXPECT_EQ(full.windowCenter, std::optional<double>(0.0));
    EXPECT_EQ(full.windowWidth, std::optional<double>(400.0));
    EXPECT_EQ(full.region, std::optional<QRectF>(QRectF(QPointF(0.25, 0.25), QPointF(0.75, 0.75))));
    EXPECT_EQ(full.annotation, ImageAnnotation::Kind::Technique);
    EXPECT_EQ(full.quality, 80);
    EXPECT_FALSE(full.malformed);

    struct Case {
        const char* query;
        int rows;
        int columns;
        bool region;
        bool malformed;
    };
    const std::vector<Case> cases{
        {"requestType=wado", 0, 0, false, false},      {"viewport=100,200", 100, 200, false, false},
        {"rows=5&viewport=100,x", 0, 0, false, false}, {"viewport=100,200,1", 0, 0, false, false},
        {"region=0.5,0,0.25,1", 0, 0, false, false},   {"region=0,0,1.5,1", 0, 0, false, false},
        {"region=0,0,1", 0, 0, false, false},          {"frameNumber=x", 0, 0, false, true},
        {"windowWidth=wide", 0, 0, false, true},
    };
    for (const Case& c : cases) {
        const WadoUriParameters parameters = WadoUriParameters::parse(requestFor(QLatin1String(c.query)));
        EXPECT_TRUE(parameters.requestType.isEmpty()) << c.query;
        EXPECT_EQ(parameters.rows, c.rows) << c.query;
        EXPECT_EQ(parameters.columns, c.columns) << c.query;
        EXPECT_EQ(parameters.region.has_value(), c.region) << c.query;
        EXPECT_EQ(parameters.malformed, c.malformed) << c.query;
    }
}
