#pragma once

#include <QString>

class QTextCodec;

namespace hl7 {

// The codec names a host gives for its messages: the one for messages without MSH-18, and the
// one that the MSH-18 value "unicode" stands for.
struct HostCharsets {
    QString encoding = QStringLiteral("UTF-8");
    QString unicodeInterpreter = QStringLiteral("UTF-8");
};

// The codec of an MSH-18 charset (the host's encoding when it is empty): a code of HL7 table 0211
// ("UNICODE UTF-8", "8859/1", ...) or a codec name; none when no codec of that name is registered,
// or for UTF-16 and UTF-32, which the single-byte separators of a frame cannot carry.
QTextCodec* codecForCharset(const QString& charset, const HostCharsets& host);

}
