#include "dimse/SocketHandOver.h"

#include "dcmtk/dcmnet/dul.h"

#include <unistd.h>

namespace Dicom {

namespace {

std::mutex& handOverMutex()
{
    static std::mutex mutex;
    return mutex;
}

constexpr DcmNativeSocketType noSocket = -1;

// The socket this thread is handing over while it holds the mutex, and whether DCMTK took it.
thread_local DcmNativeSocketType handing = noSocket;
thread_local bool tookIt = false;

void endHandOver()
{
    dcmExternalSocketHandle.set(noSocket);
    handing = noSocket;
    handOverMutex().unlock();
}

}

OFCondition SocketHandOver::receive(DcmNativeSocketType socket, const std::function<OFCondition()>& receive)
{
    handOverMutex().lock();
    handing = socket;
    tookIt = false;
    dcmExternalSocketHandle.set(socket);
    OFCondition condition = EC_IllegalCall;
    try {
        condition = receive();
    } catch (...) {
        if (handing != noSocket)
            endHandOver();
        throw;
    }
    // DCMTK failed before it made the connection (its peer address was gone, say): it left the
    // socket open and never looked at it again.
    if (handing != noSocket)
        endHandOver();
    if (!tookIt)
        ::close(socket);
    return condition;
}

void SocketHandOver::taken(DcmNativeSocketType socket)
{
    if (handing == noSocket || handing != socket)
        return;
    tookIt = true;
    endHandOver();
}

std::unique_lock<std::mutex> SocketHandOver::holdOff()
{
    return std::unique_lock<std::mutex>(handOverMutex());
}

}
