#pragma once

#include <QString>

// Digests of secrets that must be checked but never read back (the administrator password):
// PBKDF2-HMAC-SHA256 over the UTF-8 password with 16 random bytes of salt, stored as
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (salt and key in Base64). Every digest has a salt of
// its own, so equal passwords on two installs (or twice on one) give different digests, and the
// work factor is part of the value, so it can be raised without making stored digests unreadable.
class PasswordDigest {
public:
    static constexpr int defaultIterations = 600000;
    // The least an installation may configure: below it a digest is no longer a slow derivation.
    static constexpr int minIterations = 1000;
    // Stored values asking for more are refused: a forged value must not make one check take minutes.
    static constexpr int maxIterations = 10000000;

    // Empty only when the system has no random bytes or OpenSSL fails.
    static QString make(const QString& password, int iterations = defaultIterations);
    // Whether the value has the form above (whatever its work factor).
    static bool isDigest(const QString& stored);
    // Whether the password gives the stored digest; false for a value of another form.
    static bool matches(const QString& stored, const QString& password);

private:
    static QByteArray derive(const QString& password, const QByteArray& salt, int iterations);
};
