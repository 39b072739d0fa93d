/*
 * Judges how much of an association request has come, moving its bytes from the socket into the
 * connection's buffer only once enough have arrived.
 */
#include "dimse/transport/PlainRequestWait.h"

#include "dimse/transport/RequestBuffer.h"

#include <memory>

namespace Dicom {

RequestArrival PlainRequestWait::arrival(WaitingConnection& waiting, AdmissionRoom& room)
{
    ArrivedConnection& connection = waiting.connection;
    const auto expected = RequestArrival::Expected::AssociationRequest;
    if (connection.taken == nullptr) {
        const RequestArrival arrival = RequestArrival::of(connection.socket, expected);
        if (arrival.whole || arrival.received < RequestArrival::takenInFrom)
            return arrival;
        connection.taken = std::make_shared<RequestBuffer>(waiting.holder(room));
    }
    // Counts what earlier calls took as well, since those bytes are no longer in the socket.
    const RequestArrival before = RequestArrival::of(connection.socket, expected, connection.taken->bytes());
    if (before.whole)
        return before;
    // Taking moves bytes into the buffer, so the arrival is worked out afresh afterwards.
    connection.taken->takeFrom(connection.socket, before.announced);
    return RequestArrival::of(connection.socket, expected, connection.taken->bytes());
}

}
