#pragma once

#include <QString>

// Where the AMQP broker is and how to log in, from the exchange settings.
struct AmqpConnectionParams {
    QString host;
    int port = 0;
    int channel = 1;
    QString virtualHost;
    QString user;
    QString password;

    // Read afresh from the settings (their defaults where nothing is stored).
    static AmqpConnectionParams fromSettings();
};
