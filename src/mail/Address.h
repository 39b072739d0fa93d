#pragma once

#include <QString>

namespace Email {

// A mailbox: the address and the display name written in front of it (either may be empty).
struct Address {
    QString address;
    QString name;
};

}
