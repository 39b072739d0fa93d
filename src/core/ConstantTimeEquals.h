#pragma once

#include <QByteArray>

// Whether two byte strings are equal, taking the same time wherever they differ, so that a
// secret (a digest, a session id, a cookie) can't be guessed byte by byte from answer times.
// Only the length may show.
bool constantTimeEquals(const QByteArray& left, const QByteArray& right);
