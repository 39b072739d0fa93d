#include "core/ConstantTimeEquals.h"

bool constantTimeEquals(const QByteArray& left, const QByteArray& right)
{
    if (left.size() != right.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    // volatile keeps the compiler from cutting the loop short once a difference is found.
    volatile unsigned char result = difference;
    return result == 0;
}
