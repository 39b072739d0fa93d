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

// The codec of an MSH-18 charset (the host's encoding when it is empty); none when no codec of
// that name is registered.
QTextCodec* codecForCharset(const QString& charset, const HostCharsets& host);

}
