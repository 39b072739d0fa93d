/*
 * Checks how a request's media type is recognised and how a login and password are read from its
 * body or its query. Both tests build requests in memory with the request helper and pass them
 * straight to hasMediaType or LoginCredentials::fromRequest, so no server or session takes part.
 * Each test walks a table, and a failing row prints its type or name.
 */
#include "api/LoginCredentials.h"
#include "api/MediaType.h"
#include "http/Request.h"

#include <gtest/gtest.h>

namespace {

Http::Request request(const QString& url, const QString& contentType = {}, const QByteArray& body = {})
{
    Http::Request request;
    request.method = QStringLiteral("POST");
    request.url = QUrl(url);
    // An empty type adds no header at all, so the "" row of the media type table tests a request
    // without a Content-Type, and so do the query rows below.
    if (!contentType.isEmpty())
        Http::Headers::add(request.headers, Http::Headers::contentType, contentType);
    request.body = body;
    return request;
}

}  // namespace

TEST(MediaTypeTest, TheMediaTypeMustMatchExactlyWithAnyParameters)
{
    const std::pair<const char*, bool> types[] = {
        {"application/json", true},
        {"Application/JSON", true},
        {"application/json; charset=utf-8", true},
        {" application/json ;charset=utf-8", true},
        {"application/jsonp", false},
        {"text/application/json", false},
        {"application/json-patch+json", false},
        {"", false},
    };
    for (const auto& [type, json] : types)
        EXPECT_EQ(hasMediaType(request("/v2/x", type), jsonMediaType), json) << type;
}

TEST(LoginCredentialsTest, CredentialsComeFromTheBodyOrElseTheQuery)
{
    struct Case {
        const char* name;
        Http::Request request;
        QString login;
        QString password;
    };
    // In the form row a+b%2Bc%21 decodes to "a b+c!": a plain + is a space there and %2B a real
    // plus. JSON members that are not strings read as empty. The body {} holds no login, yet the
    // query's q does not step in for it.
    const Case cases[] = {
        {"query", request("/v2/login?login=admin&password=Kopel864%21"), "admin", "Kopel864!"},
        {"encoded separators stay in the value", request("/v2/login?login=a%3Db&password=x%26y%3Dz"), "a=b", "x&y=z"},
        {"missing items", request("/v2/login"), "", ""},
        {"form", request("/v2/login", "application/x-www-form-urlencoded", "login=admin&password=a+b%2Bc%21"), "admin",
         "a b+c!"},
        {"json", request("/v2/login", "application/json; charset=utf-8", R"({"login":"admin","password":"p=&?"})"),
         "admin", "p=&?"},
        {"json of other types", request("/v2/login", "application/json", R"({"login":1,"password":["x"]})"), "", ""},
        {"a body replaces the query", request("/v2/login?login=q&password=q", "application/json", "{}"), "", ""},
        {"another body type keeps the query", request("/v2/login?login=q&password=p", "text/plain", "login=x"), "q",
         "p"},
    };
    for (const Case& c : cases) {
        const LoginCredentials credentials = LoginCredentials::fromRequest(c.request);
        EXPECT_EQ(credentials.login, c.login) << c.name;
        EXPECT_EQ(credentials.password, c.password) << c.name;
    }
}
