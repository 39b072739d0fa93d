/*
 * Holds a second descriptor of a socket, so that a shutdown through it reaches the connection even
 * after the first descriptor was closed. The object owns it: the destructor and move assignment
 * close it, and a moved-from object holds -1, for which closing and shutting down are skipped.
 */
#include "dimse/transport/SocketDuplicate.h"

#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dicom {

// Closed on exec, so that a program started from this process does not keep the connection open.
SocketDuplicate::SocketDuplicate(DcmNativeSocketType socket) : m_socket(::fcntl(socket, F_DUPFD_CLOEXEC, 0))
{
}

SocketDuplicate::~SocketDuplicate()
{
    if (valid())
        ::close(m_socket);
}

SocketDuplicate::SocketDuplicate(SocketDuplicate&& other) noexcept : m_socket(std::exchange(other.m_socket, -1))
{
}

SocketDuplicate& SocketDuplicate::operator=(SocketDuplicate&& other) noexcept
{
    if (this != &other) {
        if (valid())
            ::close(m_socket);
        m_socket = std::exchange(other.m_socket, -1);
    }
    return *this;
}

void SocketDuplicate::stopReading() const
{
    if (valid())
        stopReading(m_socket);
}

void SocketDuplicate::shutDown() const
{
    if (valid())
        ::shutdown(m_socket, SHUT_RDWR);
}

void SocketDuplicate::stopReading(DcmNativeSocketType socket)
{
    ::shutdown(socket, SHUT_RD);
}

unsigned long SocketDuplicate::identity(DcmNativeSocketType socket)
{
    struct stat status { };
    return ::fstat(socket, &status) == 0 ? static_cast<unsigned long>(status.st_ino) : 0;
}

}
