#pragma once

#include <QThread>

namespace Http {

// Ends a thread's event loop and waits for it before deleting the thread object.
struct GracefulThreadDeleter {
    void operator()(QThread* thread) const
    {
        thread->quit();
        thread->wait();
        delete thread;
    }
};

}
