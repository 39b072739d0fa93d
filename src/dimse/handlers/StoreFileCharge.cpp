/*
 * Charges the growing file of an incoming C-STORE data set against the bytes kept for peers.
 * charge() takes the file's whole size so far, not an increment, and reserves what is not yet
 * held; sizes up to freeBytes cost nothing. When no room is given, it notes the fault, drops the
 * reservation and empties the file.
 */
#include "dimse/handlers/StoreFileCharge.h"

#include "core/PeerBytes.h"
#include "core/PeerPace.h"
#include "dimse/PeerSocket.h"
#include "pipeline/LargeDataSetPlaces.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

StoreFileCharge::StoreFileCharge(T_ASC_Association* association, QString folder)
    : m_association(association), m_folder(std::move(folder))
{
}

void StoreFileCharge::charge(const char* filePath, std::uint64_t bytes)
{
    if (!kept()) {
        ::truncate(filePath, 0);
        return;
    }
    if (bytes <= freeBytes)
        return;
    if (!m_room) {
        const DcmNativeSocketType socket = Dicom::PeerSocket::of(m_association);
        m_room = RoomHolding(PeerBytes::fittedTo(m_folder), Dicom::PeerSocket::host(socket),
                             PeerPace::giveWayWhenStalled(socket, PeerPace::Side::Sends,
                                                          QStringLiteral("A C-STORE's data set coming"),
                                                          [socket, arrived = m_arrived] {
                                                              // Once the data set has arrived, the connection is
                                                              // left alone and false is returned.
                                                              if (*arrived)
                                                                  return false;
                                                              ::shutdown(socket, SHUT_RDWR);
                                                              return true;
                                                          }));
    }
    // Capped at the whole budget, as a larger demand could not be met. With 8 MB held and 10 MB
    // charged, only 2 MB more are taken.
    const std::uint64_t charged = std::min(bytes, PeerBytes::process().total());
    const std::uint64_t held = m_room.bytes();
    if (charged <= held)
        return;
    if (m_room.take(charged - held, LargeDataSetPlaces::longestWait(),
                    [association = m_association] { return Dicom::PeerSocket::readingEnded(association); }))
        return;
    // The reason is read before m_room is replaced, since the new holding knows nothing of it.
    m_fault = m_room.gaveWay() ? QStringLiteral("its bytes in the temporary folder gave way to an address holding less")
                               : QStringLiteral("the bytes kept for peers had no room for it");
    m_room = RoomHolding();
    ::truncate(filePath, 0);
}
