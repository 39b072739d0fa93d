/*
 * Tables of inputs and expected results for two helpers: Http::clientAddress, which picks the
 * client's address from the peer, the forwarding headers and the trusted proxies, and
 * Http::localAuthority, which joins an address and a port.
 */
#include "HeaderLines.h"

#include "http/ClientAddress.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using Http::Headers;

TEST(HttpClientAddress, ForwardingHeadersCountOnlyFromTrustedProxies)
{
    struct Case {
        HeaderLines lines;
        QString peer;
        QString trusted;
        QString expected;
    };
    const QList<Case> cases{
        {{}, "192.0.2.7", "", "192.0.2.7"},
        {{{"X-Forwarded-For", "10.0.0.1"}}, "192.0.2.7", "", "192.0.2.7"},
        {{{"X-Forwarded-For", "10.0.0.1"}}, "192.0.2.7", "192.0.2.8", "192.0.2.7"},
        {{{"X-Forwarded-For", "10.0.0.1"}}, "192.0.2.7", "192.0.2.7", "10.0.0.1"},
        {{{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}}, "192.0.2.7", "192.0.2.7", "10.0.0.2"},
        {{{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}}, "192.0.2.7", "192.0.2.7, 10.0.0.2", "10.0.0.1"},
        {{{"X-Forwarded-For", ""}, {"Forwarded", "for=192.0.2.60;proto=http"}}, "127.0.0.1", "127.0.0.1", "192.0.2.60"},
        {{{"Forwarded", "for=\"[2001:db8::1]:4711\""}}, "127.0.0.1", "127.0.0.1", "2001:db8::1"},
        {{{"Forwarded", "for=198.51.100.1:80, for=unknown"}}, "127.0.0.1", "127.0.0.1", "198.51.100.1"},
        {{{"X-Forwarded-For", "not-an-address"}}, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {{{"X-Forwarded-For", "10.0.0.1"}}, "::ffff:127.0.0.1", "127.0.0.1", "10.0.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Http::clientAddress(headersFrom(c.lines), QHostAddress(c.peer), Http::parseAddressList(c.trusted)),
                  c.expected)
            << c.peer.toStdString() << " trusted " << c.trusted.toStdString();
    }
}

TEST(HttpClientAddress, TheLocalAuthorityIsWrittenAsAUrlHasIt)
{
    EXPECT_EQ(Http::localAuthority(QHostAddress("127.0.0.1"), 8042), "127.0.0.1:8042");
    // A mapped address loses its prefix; a real IPv6 one needs brackets to set its colons apart
    // from the port's.
    EXPECT_EQ(Http::localAuthority(QHostAddress("::ffff:10.1.2.3"), 80), "10.1.2.3:80");
    EXPECT_EQ(Http::localAuthority(QHostAddress("::1"), 8042), "[::1]:8042");
}
