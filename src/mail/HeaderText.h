#pragma once

#include <QString>

// Texts that go into mail header lines and the SMTP envelope.
namespace Email {

// False for a text with CR, LF, "<" or ">": written into a header or an envelope command, such a
// text could end the line or the address and add lines of its own.
bool isSafeAddressText(const QString& text);

// The text itself when it is printable ASCII; otherwise one RFC 2047 encoded word ("=?utf-8?B?...?=")
// holding its UTF-8 bytes, so neither non-ASCII letters nor line breaks reach the header raw.
QString encodedHeaderText(const QString& text);

}
