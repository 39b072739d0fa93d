#pragma once

#include <QByteArray>
#include <QString>

// Stored passwords (SMTP, AMQP broker) are kept scrambled in the SETTINGS table so that they do
// not stand there as plain text. The key is read once from MARVESSA_SCRAMBLE_KEY (environment or
// the system-wide INI file; base64) and falls back to the built-in key. It must never change
// while scrambled values are stored: values scrambled with another key can't be read back.

QByteArray scrambleKey();

// Combines each UTF-16 unit with the key byte at its position (modulo the key length) by
// exclusive or. Symmetric: applied to its own result it gives the input back.
QString scramblePassword(const QString& text);
