#include "settings/PasswordScrambler.h"

#include "core/ProgramConfiguration.h"
#include "core/logging/LogStream.h"

namespace {

// Every byte lies in 0x80-0x9F, the C1 control codes that no password contains, so a scrambled
// text never holds the code unit 0 (which PostgreSQL can't store in a text column).
const char* const builtInKey
    = "lI+IkIuZlJ+Zn4KfmIGShZSEmYyLlZuKlpSRkoGZk4CDiYOXnpiSjpaJnZyUnpyMi4uDgY2Zk5GNnIqagJmGiw==";

QByteArray decodedKey()
{
    const QString configured = ProgramConfiguration::value(QStringLiteral("MARVESSA_SCRAMBLE_KEY"), QString());
    if (!configured.isEmpty()) {
        const auto decoded
            = QByteArray::fromBase64Encoding(configured.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            return decoded.decoded;
        logError() << "MARVESSA_SCRAMBLE_KEY is not a base64 text; the built-in key is used";
    }
    return QByteArray::fromBase64(builtInKey);
}

}  // namespace

QByteArray scrambleKey()
{
    static const QByteArray key = decodedKey();
    return key;
}

QString scramblePassword(const QString& text)
{
    const QByteArray key = scrambleKey();
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const auto keyByte = static_cast<ushort>(static_cast<uchar>(key.at(i % key.size())));
        result.append(QChar(static_cast<ushort>(text.at(i).unicode() ^ keyByte)));
    }
    return result;
}
