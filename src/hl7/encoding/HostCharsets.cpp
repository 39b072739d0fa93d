#include "hl7/encoding/HostCharsets.h"

#include <QTextCodec>

namespace hl7 {

QTextCodec* codecForCharset(const QString& charset, const HostCharsets& host)
{
    if (charset.isEmpty())
        return QTextCodec::codecForName(host.encoding.toLatin1());
    QString name = charset.toLower();
    if (name == QLatin1String("unicode"))
        name = host.unicodeInterpreter;
    return QTextCodec::codecForName(name.toLatin1());
}

}
