#pragma once

#include <cstddef>
#include <string>

namespace Dicom {

// How much of a connection's first message has come, as far as its buffered bytes tell: an
// association request (PDU type 1, its length in bytes 2-5) or, on a TLS port, the first handshake
// record (type 22, its length in bytes 3-4). A peer sends either at once, so a connection whose
// first message is incomplete and gets no further has stalled. A first byte that begins neither
// message the port expects is foreign: nothing the reader would take.
struct RequestArrival {
    // What a port's connections begin with: on a plain port an association request, on a TLS port
    // a handshake record.
    enum class Expected : unsigned char { AssociationRequest = 0x01, TlsRecord = 0x16 };
    // A request this far come but not whole is taken off its socket (RequestBuffer): a socket holds
    // back no more than its receive buffer, and its peer would never send the rest.
    static constexpr std::size_t takenInFrom = 32 * 1024;

    // Bytes of it buffered on the socket so far.
    std::size_t received = 0;
    bool whole = true;
    // Its head announces a length no such message has (an association request shorter than its
    // fixed fields or longer than the toolkit reads, an empty or oversized TLS record): refused at
    // once, as the reader would refuse it, without waiting for the rest.
    bool refused = false;
    // Its length in all, as its head announces it; 0 while the head is incomplete.
    std::size_t announced = 0;
    // Its first byte begins no message of the kind expected (whole then): answered at once, never
    // read.
    bool foreign = false;

    // Peeks at the socket's buffered bytes, which follow those of the message taken off it already
    // (`taken`): none yet is no part; whole when the peer closed or the socket failed, for its
    // holder to find out.
    static RequestArrival of(int socket, Expected expected, const std::string& taken = {});
    // Of the first bytes a TLS connection decrypted: its association request, which it sends once
    // its handshake is done. None yet is no part.
    static RequestArrival ofDecrypted(const unsigned char* bytes, std::size_t size);
};

}
