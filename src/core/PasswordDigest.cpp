/*
 * Turns a password into a text value that describes its own derivation, and checks a password
 * against such a value. make() and matches() both go through derive(); matches() takes salt and
 * work factor from the stored value, so it repeats the derivation that made it.
 */
#include "core/PasswordDigest.h"

#include "core/ConstantTimeEquals.h"

#include <QStringList>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const QString passwordDigestScheme = QStringLiteral("pbkdf2-sha256");
constexpr int passwordDigestSaltBytes = 16;
constexpr int passwordDigestKeyBytes = 32;

}  // namespace

QByteArray PasswordDigest::derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray key(passwordDigestKeyBytes, '\0');
    const int derived = PKCS5_PBKDF2_HMAC(
        utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
        iterations, EVP_sha256(), key.size(), reinterpret_cast<unsigned char*>(key.data()));
    // OpenSSL returns 1 on success; an empty array tells both callers of a failure.
    return derived == 1 ? key : QByteArray();
}

QString PasswordDigest::make(const QString& password, int iterations)
{
    QByteArray salt(passwordDigestSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt.size()) != 1)
        return QString();
    const QByteArray key = derive(password, salt, iterations);
    if (key.isEmpty())
        return QString();
    // Base64 has no '$', so the value splits back into exactly four parts; 16 bytes of salt become
    // 24 characters, 32 of key 44.
    return QStringList{passwordDigestScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

// Looks at the prefix alone; matches() checks the rest.
bool PasswordDigest::isDigest(const QString& stored)
{
    return stored.startsWith(passwordDigestScheme + QLatin1Char('$'));
}

bool PasswordDigest::matches(const QString& stored, const QString& password)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != passwordDigestScheme)
        return false;
    bool number = false;
    const int iterations = parts[1].toInt(&number);
    // Checked before deriving, since the stored count sets the cost: 1 to 10,000,000 pass; 0,
    // 10,000,001 or text do not.
    if (!number || iterations < 1 || iterations > maxIterations)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.isEmpty())
        return false;
    const QByteArray key = derive(password, salt, iterations);
    // A failed derivation must not count as a match.
    return !key.isEmpty() && constantTimeEquals(key, expected);
}
