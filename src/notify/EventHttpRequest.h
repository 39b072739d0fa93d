#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <memory>

// The HTTP rendering of an event: a request without URL, its method code and its body.
struct EventHttpRequest {
    // The method code of every rendering: a POST.
    static constexpr quint8 postMethod = 2;

    std::unique_ptr<QNetworkRequest> request = std::make_unique<QNetworkRequest>();
    quint8 method = postMethod;
    QByteArray body;
};
