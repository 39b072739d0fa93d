#pragma once

#include <cstddef>

namespace Dicom {

// How much of a connection's first message has come, as far as its buffered bytes tell: an
// association request (PDU type 1, its length in bytes 2-5) or, on a TLS port, the first handshake
// record (type 22, its length in bytes 3-4). A peer sends either at once, so a connection whose
// first message is incomplete and gets no further has stalled. Anything else counts as whole, for
// the reader to refuse.
struct RequestArrival {
    // A first message this long counts as whole once this much of it came: far more than a socket's
    // receive buffer may hold back, and a peer that sent that much speaks.
    static constexpr std::size_t wholeEnough = 32 * 1024;

    // Bytes of it buffered on the socket so far.
    std::size_t received = 0;
    bool whole = true;
    // Its head announces a length no such message has (an association request shorter than its
    // fixed fields or longer than the toolkit reads, an empty or oversized TLS record): refused at
    // once, as the reader would refuse it, without waiting for the rest.
    bool refused = false;
    // Its length in all, as its head announces it; 0 while the head is incomplete.
    std::size_t announced = 0;

    // Peeks at the socket's buffered bytes: none yet is no part; whole when the peer closed or the
    // socket failed, for its holder to find out.
    static RequestArrival of(int socket);
    // Of the first bytes a TLS connection decrypted: its association request, which it sends once
    // its handshake is done. None yet is no part.
    static RequestArrival ofDecrypted(const unsigned char* bytes, std::size_t size);
};

}
