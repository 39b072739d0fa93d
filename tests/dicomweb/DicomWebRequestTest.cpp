#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MediaType.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/QidoParameters.h"
#include "dicomweb/WadoRightsCheckerMiddleware.h"
#include "dicom/records/AETitle.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

const QStringList searchTypes{QStringLiteral("application/dicom+json"), QStringLiteral("application/dicom+xml")};
const QStringList imageTypes{QStringLiteral("image/png"), QStringLiteral("image/jpeg")};

Http::Request requestWith(const QStringList& acceptLines, const QString& url = QStringLiteral("/studies"))
{
    Http::Request request;
    request.method = QStringLiteral("GET");
    request.url = QUrl(url);
    for (const QString& line : acceptLines)
        Http::Headers::add(request.headers, Http::Headers::accept, line);
    return request;
}

QidoParameters parametersOf(const QString& query)
{
    return QidoParameters::fromQuery(QUrlQuery(query).queryItems(QUrl::FullyDecoded));
}

}  // namespace

TEST(MediaTypeTest, RangesAreParsedWithTheirTypeParametersAndWeight)
{
    const QVector<MediaType> ranges = MediaType::parseList(QStringLiteral(
        "multipart/related; type=\"application/dicom\"; transfer-syntax=1.2.840.10008.1.2.4.50, image/png;q=0.5"));
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_TRUE(ranges[0].multipart);
    EXPECT_EQ(ranges[0].typeAndSubtype(), QStringLiteral("application/dicom"));
    EXPECT_EQ(ranges[0].parameters.value(QStringLiteral("transfer-syntax")), QStringLiteral("1.2.840.10008.1.2.4.50"));
    EXPECT_FALSE(ranges[0].parameters.contains(QStringLiteral("type")));
    EXPECT_FALSE(ranges[1].multipart);
    EXPECT_FLOAT_EQ(ranges[1].q, 0.5f);
    // A range naming its charset twice is left out; the next one still counts.
    const QVector<MediaType> repeated
        = MediaType::parseList(QStringLiteral("text/plain;charset=a;charset=b, application/dicom+json"));
    ASSERT_EQ(repeated.size(), 1);
    EXPECT_EQ(repeated[0].typeAndSubtype(), QStringLiteral("application/dicom+json"));
    EXPECT_TRUE(MediaType::parseList(QString()).isEmpty());
}

TEST(MediaTypeTest, SelectionTakesTheHeaviestOfferedRangeElseTheDefault)
{
    struct Case {
        const char* accepted;
        QStringList offered;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"image/png;q=0.5,image/jpeg", imageTypes, "image/jpeg"},
        {"image/png,image/jpeg", imageTypes, "image/png"},
        {"image/gif", imageTypes, "image/png"},
        {"*/*", searchTypes, "application/dicom+json"},
        {"application/json", searchTypes, "application/dicom+json"},
        {"multipart/related; type=\"application/dicom+xml\"", searchTypes, "application/dicom+xml"},
        {"application/dicom+xml", searchTypes, "application/dicom+xml"},
        {"", searchTypes, "application/dicom+json"},
        // Weight 0 refuses a type; names are case-insensitive.
        {"image/png;q=0", imageTypes, "image/jpeg"},
        {"image/png;q=0,image/jpeg;q=0.1", imageTypes, "image/jpeg"},
        {"image/png;q=0.0,*/*", imageTypes, "image/jpeg"},
        {"image/png;Q=0", imageTypes, "image/jpeg"},
        {"image/*;q=0,application/dicom+json", searchTypes, "application/dicom+json"},
        {"image/jpeg;q=0", {QStringLiteral("image/jpeg"), QStringLiteral("image/png")}, "image/png"},
        // Every offered type refused: nothing is acceptable (406).
        {"*/*;q=0", imageTypes, ""},
        {"image/png;q=0, image/jpeg;q=0", imageTypes, ""},
        {"image/*;q=0", imageTypes, ""},
        {"application/dicom+json;q=0,application/dicom+xml;q=0.0", searchTypes, ""},
        {"image/png;q=0, image/jpeg;q=0, image/gif", imageTypes, ""},
        {"IMAGE/PNG", imageTypes, "image/png"},
        {"Image/Jpeg;q=0.5, image/PNG;q=0.4", imageTypes, "image/jpeg"},
        {"Multipart/Related; Type=\"Application/Dicom+XML\"", searchTypes, "application/dicom+xml"},
    };
    for (const Case& c : cases) {
        const QString defaultType = c.offered.first();
        const std::optional<MediaType> selected
            = MediaType::choose(defaultType, c.offered, MediaType::byWeight(QLatin1String(c.accepted)));
        EXPECT_EQ(selected ? selected->typeAndSubtype() : QString(), QLatin1String(c.expected)) << c.accepted;
    }
}

TEST(MediaTypeTest, NegotiationReadsEveryListedRangeAndDefaultsAMissingAccept)
{
    const auto negotiated = [](const QStringList& lines) {
        return DicomWebRequest::negotiate(requestWith(lines), searchTypes.first(), searchTypes).value_or(MediaType());
    };
    // The header map holds "a, b" as two entries, last first: every one of them counts, in order.
    EXPECT_EQ(negotiated({QStringLiteral("application/dicom+xml, application/dicom+json")}).typeAndSubtype(),
              QStringLiteral("application/dicom+xml"));
    EXPECT_EQ(negotiated({QStringLiteral("text/html, application/dicom+xml;q=0.9, */*;q=0.1")}).typeAndSubtype(),
              QStringLiteral("application/dicom+xml"));
    EXPECT_EQ(negotiated({QStringLiteral("text/html"), QStringLiteral("application/dicom+xml")}).typeAndSubtype(),
              QStringLiteral("application/dicom+xml"));
    // Without an Accept header (or with an empty one) anything is acceptable: the default.
    EXPECT_EQ(negotiated({}).typeAndSubtype(), QStringLiteral("application/dicom+json"));
    EXPECT_EQ(negotiated({QString()}).typeAndSubtype(), QStringLiteral("application/dicom+json"));
}

// The "accept" query parameter's ranges come before the header's; a refusal in either counts.
TEST(MediaTypeTest, QueryAcceptGoesFirstAndRefusalsOfBothCount)
{
    struct Case {
        const char* query;
        QStringList lines;
        const char* expected;  // empty: nothing acceptable
    };
    const std::vector<Case> cases{
        {"image/png", {QStringLiteral("image/jpeg")}, "image/png"},
        {"image/png;q=0", {QStringLiteral("image/png")}, "image/png"},
        {"image/png;q=0", {}, "image/jpeg"},
        {"", {QStringLiteral("image/png;q=0"), QStringLiteral("image/jpeg;q=0")}, ""},
        {"image/jpeg;q=0", {QStringLiteral("image/png;q=0")}, ""},
        {"image/gif", {QStringLiteral("*/*;q=0")}, ""},
        {"", {}, "image/jpeg"},
    };
    const QStringList offered{QStringLiteral("image/jpeg"), QStringLiteral("image/png")};
    for (const Case& c : cases) {
        const std::optional<MediaType> chosen
            = DicomWebRequest::negotiate(requestWith(c.lines), offered.first(), offered, QLatin1String(c.query));
        EXPECT_EQ(chosen ? chosen->typeAndSubtype() : QString(), QLatin1String(c.expected))
            << c.query << " " << c.lines.join(QLatin1Char(',')).toStdString();
    }
    const Http::ResponseData refusal = DicomWebRequest::notAcceptable(offered);
    EXPECT_EQ(refusal.status, 406);
}

TEST(MediaTypeTest, MultipartBoundariesAreRandomTwelveAlphanumerics)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString boundary = MultipartBoundary::make();
        EXPECT_TRUE(shape.match(boundary).hasMatch()) << boundary.toStdString();
        seen.insert(boundary);
    }
    EXPECT_EQ(seen.size(), 200);  // made within the same second, yet all different
    EXPECT_EQ(MultipartBoundary::contentType(QStringLiteral("application/dicom+xml"), QStringLiteral("Ab3dE5gH7jK9")),
              QStringLiteral("multipart/related; type=application/dicom+xml; boundary=Ab3dE5gH7jK9"));
    EXPECT_EQ(MultipartBoundary::contentType(QStringLiteral("image/png"), QString()),
              QStringLiteral("multipart/related; type=image/png"));
}

TEST(QidoParametersTest, ValuesFallBackInsteadOfFailing)
{
    constexpr quint32 unlimited = 0xFFFFFFFFu;
    struct Case {
        const char* query;
        quint32 limit;
        quint32 offset;
        bool fuzzy;
    };
    const std::vector<Case> cases{
        {"", unlimited, 0, false},
        {"limit=10&offset=5", 10, 5, false},
        {"limit=0", 0, 0, false},
        {"limit=abc", unlimited, 0, false},
        {"limit=", unlimited, 0, false},
        {"limit=-1", unlimited, 0, false},
        {"limit=4294967296", unlimited, 0, false},
        {"limits=7&offset=5x", 7, 0, false},
        {"fuzzymatching=true", unlimited, 0, true},
        {"fuzzymatching=TRUE", unlimited, 0, false},
        {"fuzzymatching=1", unlimited, 0, false},
    };
    for (const Case& c : cases) {
        const QidoParameters parameters = parametersOf(QLatin1String(c.query));
        EXPECT_EQ(parameters.limit, c.limit) << c.query;
        EXPECT_EQ(parameters.offset, c.offset) << c.query;
        EXPECT_EQ(parameters.fuzzymatch, c.fuzzy) << c.query;
    }
    EXPECT_EQ(parametersOf(QStringLiteral("includefield=PatientAge&includefield=00100020,PatientSex")).includefield,
              (QStringList{QStringLiteral("PatientAge"), QStringLiteral("00100020,PatientSex")}));
}

TEST(DicomWebRequestTest, BaseUrlIsTheAuthorityTheClientReached)
{
    Http::Request request = requestWith({});
    request.localAuthority = QStringLiteral("127.0.0.1:8042");
    EXPECT_EQ(DicomWebRequest::baseUrl(request), QStringLiteral("http://127.0.0.1:8042"));
    Http::Headers::add(request.headers, QStringLiteral("Host"), QStringLiteral("10.0.0.5:8010"));
    EXPECT_EQ(DicomWebRequest::baseUrl(request), QStringLiteral("http://10.0.0.5:8010"));
}

TEST(WadoRightsTest, EachRequestNeedsTheRightOfItsKind)
{
    using Rights = WadoRightsCheckerMiddleware;
    struct Case {
        const char* method;
        const char* path;
        int right;
    };
    const std::vector<Case> cases{
        {"GET", "/studies", AERights::Find},
        {"get", "/studies/1.2/series", AERights::Find},
        {"GET", "/studies/1.2/series/3.4/instances", AERights::Find},
        {"GET", "/instances", AERights::Find},
        {"GET", "/studies/1.2", AERights::Get},
        {"GET", "/studies/1.2/metadata", AERights::Get},
        {"GET", "/studies/", AERights::Get},
        {"GET", "/", AERights::Get},
        {"GET", "/workitems", AERights::Get},
        {"POST", "/studies", AERights::Store},
        {"POST", "/workitems/1.2/cancelrequest", AERights::Store},
        {"PUT", "/workitems/1.2/state", AERights::Store},
        {"OPTIONS", "/studies", Rights::noRight},
        {"DELETE", "/studies", Rights::neverAllowed},
        {"PATCH", "/studies", Rights::neverAllowed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rights::requiredWebRight(QLatin1String(c.method), QLatin1String(c.path)), c.right)
            << c.method << " " << c.path;
}
