/*
 * Speaks the DICOM upper layer over one blocking TCP socket, composing and parsing PDUs by hand.
 * associate() has to come first, as it opens the socket the other calls share. After it, send()
 * and stream() cut bytes into fragments that pdvPdu() wraps and sendAll() writes, while
 * finalStatus(), waitForEnd() and skipPdu() take whole PDUs through readPdu(). readSome() ignores
 * PDU borders, so a PDU reader called after it may start in the middle of one. Lengths of the
 * protocol are big endian, those of data elements little endian.
 */
#include "memory/RawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t fragmentBytes = 16000;
constexpr uint8_t associateAccept = 0x02;
constexpr uint8_t dataPdu = 0x04;
constexpr uint16_t pendingStatus = 0xFF00;
constexpr uint16_t pendingWithWarning = 0xFF01;

// Most significant byte first: bigEndian(4, 4) gives 00 00 00 04. A value too large for `bytes`
// loses its high bytes, and `bytes` may not exceed 4.
std::string bigEndian(uint32_t value, int bytes)
{
    std::string out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
    return out;
}

std::string little(uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
    return out;
}

// Type, a reserved zero byte, a 2-byte length and the content, which therefore has to stay within
// 65,535 bytes.
std::string item(char type, const std::string& content)
{
    return std::string(1, type) + std::string(1, '\0') + bigEndian(uint32_t(content.size()), 2) + content;
}

// The field is 16 bytes wide whatever the text, so a longer title is cut and a shorter one filled
// with spaces; otherwise the fields after it would shift.
std::string title(const std::string& text)
{
    std::string padded = text.substr(0, 16);
    padded.resize(16, ' ');
    return padded;
}

std::string pdvPdu(uint8_t context, uint8_t control, const char* value, size_t length)
{
    std::string pdu = "\x04";
    pdu.push_back('\0');
    // The PDV length counts the context and control bytes, the PDU length also the PDV's own
    // 4-byte length: 16,000 bytes of value give 16,002 and 16,006.
    pdu += bigEndian(uint32_t(length + 6), 4) + bigEndian(uint32_t(length + 2), 4);
    pdu.push_back(char(context));
    pdu.push_back(char(control));
    pdu.append(value, length);
    return pdu;
}

// The value of (0000,0900) in an implicit VR little endian command set.
std::optional<uint16_t> statusOf(const std::string& command)
{
    size_t at = 0;
    while (at + 8 <= command.size()) {
        const auto byte = [&command](size_t i) { return uint32_t(uint8_t(command[i])); };
        // Group and element are each little endian, the group in the upper half: the bytes 00 00
        // 00 09 read as 0x00000900.
        const uint32_t tag = (byte(at) | byte(at + 1) << 8) << 16 | (byte(at + 2) | byte(at + 3) << 8);
        const uint32_t length = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
        if (tag == 0x00000900 && length == 2 && at + 10 <= command.size())
            return uint16_t(byte(at + 8) | byte(at + 9) << 8);
        at += 8 + length;
    }
    return std::nullopt;
}

}  // namespace

RawPeer::RawPeer(const std::string& fromAddress) : m_from(fromAddress)
{
}

RawPeer::~RawPeer()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool RawPeer::associate(uint16_t port, const std::string& calling, const std::string& called,
                        const std::vector<Context>& contexts)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding before connecting makes the server see the connection come from m_from; the port
    // left at zero lets the system choose one.
    inet_pton(AF_INET, m_from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    const int one = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0
        || ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0)
        return false;
    std::string items = item('\x10', "1.2.840.10008.3.1.1.1");
    for (const Context& context : contexts) {
        // One transfer syntax is proposed per context, so an accepted context leaves no doubt
        // about its encoding.
        const std::string content = std::string(1, char(context.id)) + std::string(3, '\0')
            + item('\x30', context.abstractSyntax) + item('\x40', context.transferSyntax);
        items += item('\x20', content);
    }
    std::string roles;
    for (const Context& context : contexts) {
        // UID length, UID, then 0 for the SCU role and 1 for the SCP role. The explicit size 2
        // keeps the leading zero byte, which would otherwise end the string.
        if (context.storageScp)
            roles += item('\x54',
                          bigEndian(uint32_t(context.abstractSyntax.size()), 2) + context.abstractSyntax
                              + std::string("\x00\x01", 2));
    }
    items += item('\x50', item('\x51', bigEndian(16384, 4)) + item('\x52', "1.2.826.0.1.3680043.2.1125.98") + roles);
    const std::string body
        = bigEndian(1, 2) + std::string(2, '\0') + title(called) + title(calling) + std::string(32, '\0') + items;
    if (!sendAll(std::string("\x01\x00", 2) + bigEndian(uint32_t(body.size()), 4) + body))
        return false;
    uint8_t type = 0;
    std::string answer;
    // A rejection, an abort, a closed connection or ten seconds of silence all give false.
    return readPdu(type, answer, 10) && type == associateAccept;
}

bool RawPeer::send(uint8_t context, bool command, const std::string& bytes, bool last)
{
    size_t at = 0;
    // The body runs once even for empty bytes, which go out as one empty fragment. 40,000 bytes go
    // as 16,000, 16,000 and 8,000, and just the third can carry the last bit.
    do {
        const size_t count = std::min(fragmentBytes, bytes.size() - at);
        const bool final = last && at + count == bytes.size();
        const uint8_t control = uint8_t((command ? 1 : 0) | (final ? 2 : 0));
        if (!sendAll(pdvPdu(context, control, bytes.data() + at, count)))
            return false;
        at += count;
    } while (at < bytes.size());
    return true;
}

bool RawPeer::stream(uint8_t context, bool command, const std::string& head, uint64_t length, bool last)
{
    if (!send(context, command, head, false))
        return false;
    const std::string fill(fragmentBytes, 'v');
    for (uint64_t left = length; left > 0;) {
        const size_t count = size_t(std::min<uint64_t>(left, fragmentBytes));
        // Subtracted before the control byte is made, so that zero left marks the final piece.
        left -= count;
        const uint8_t control = uint8_t((command ? 1 : 0) | (last && left == 0 ? 2 : 0));
        if (!sendAll(pdvPdu(context, control, fill.data(), count)))
            return false;
    }
    return true;
}

std::optional<uint16_t> RawPeer::finalStatus(int timeoutSeconds)
{
    std::string command;
    for (;;) {
        uint8_t type = 0;
        std::string body;
        if (!readPdu(type, body, timeoutSeconds) || type != dataPdu)
            return std::nullopt;
        // A PDU may hold several PDVs, and a command may span several PDUs, which is why `command`
        // lives outside both loops.
        for (size_t at = 0; at + 6 <= body.size();) {
            const uint32_t length = uint32_t(uint8_t(body[at])) << 24 | uint32_t(uint8_t(body[at + 1])) << 16
                | uint32_t(uint8_t(body[at + 2])) << 8 | uint32_t(uint8_t(body[at + 3]));
            const uint8_t control = uint8_t(body[at + 5]);
            if (control & 1)
                command.append(body, at + 6, length - 2);
            at += 4 + length;
            // Goes on until both bits are set, the last fragment of a command; data set fragments
            // are stepped over.
            if ((control & 3) != 3)
                continue;
            const std::optional<uint16_t> status = statusOf(command);
            command.clear();
            if (status && *status != pendingStatus && *status != pendingWithWarning)
                return status;
        }
    }
}

bool RawPeer::waitForEnd(int timeoutSeconds)
{
    for (;;) {
        pollfd readable{m_socket, POLLIN, 0};
        // readPdu() gives false for silence as well as for a closed connection, so this poll tells
        // a quiet server apart first. Each PDU dropped here starts the wait anew.
        if (::poll(&readable, 1, timeoutSeconds * 1000) != 1)
            return false;
        uint8_t type = 0;
        std::string body;
        if (!readPdu(type, body, timeoutSeconds))
            return true;
        if (type == 0x07)
            return true;
    }
}

bool RawPeer::skipPdu(int timeoutSeconds)
{
    uint8_t type = 0;
    std::string body;
    return readPdu(type, body, timeoutSeconds);
}

std::optional<size_t> RawPeer::readSome(size_t most, int timeoutSeconds)
{
    pollfd readable{m_socket, POLLIN, 0};
    if (::poll(&readable, 1, timeoutSeconds * 1000) != 1)
        return std::nullopt;
    std::string into(most, '\0');
    const ssize_t count = ::recv(m_socket, &into[0], most, 0);
    // A receive error counts as an ended connection, like an orderly close.
    return count <= 0 ? 0 : size_t(count);
}

void RawPeer::setSendTimeout(int seconds)
{
    const timeval timeout{seconds, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

void RawPeer::cut()
{
    ::shutdown(m_socket, SHUT_RDWR);
}

void RawPeer::release()
{
    // The answer is awaited but its type is not looked at; the socket stays open until the
    // destructor.
    sendAll(std::string("\x05\x00", 2) + bigEndian(4, 4) + std::string(4, '\0'));
    uint8_t type = 0;
    std::string body;
    readPdu(type, body, 10);
}

bool RawPeer::sendAll(const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t count = ::send(m_socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        at += size_t(count);
        // Counted per partial write, so bytesSent() includes PDU headers and what went out before
        // a failure.
        m_sent += uint64_t(count);
    }
    return true;
}

bool RawPeer::readExactly(std::string& into, size_t length, int timeoutSeconds)
{
    into.resize(length);
    size_t at = 0;
    while (at < length) {
        pollfd readable{m_socket, POLLIN, 0};
        // The timeout covers one wait, not the whole read: every arrival of bytes starts it again.
        if (::poll(&readable, 1, timeoutSeconds * 1000) != 1)
            return false;
        const ssize_t count = ::recv(m_socket, &into[at], length - at, 0);
        if (count <= 0)
            return false;
        at += size_t(count);
    }
    return true;
}

bool RawPeer::readPdu(uint8_t& type, std::string& body, int timeoutSeconds)
{
    std::string head;
    if (!readExactly(head, 6, timeoutSeconds))
        return false;
    type = uint8_t(head[0]);
    const uint32_t length = uint32_t(uint8_t(head[2])) << 24 | uint32_t(uint8_t(head[3])) << 16
        | uint32_t(uint8_t(head[4])) << 8 | uint32_t(uint8_t(head[5]));
    return readExactly(body, length, timeoutSeconds);
}

std::string RawPeer::element(uint16_t group, uint16_t element, const std::string& value)
{
    return elementHead(group, element, uint32_t(value.size())) + value;
}

// Separate from element() so that a caller can announce a length and let stream() supply the
// value.
std::string RawPeer::elementHead(uint16_t group, uint16_t element, uint32_t length)
{
    return little(group, 2) + little(element, 2) + little(length, 4);
}

std::string RawPeer::u16(uint16_t value)
{
    return little(value, 2);
}

std::string RawPeer::commandSet(const std::string& elements)
{
    // The group length counts the bytes after its own element: a lone 10-byte status element gives
    // 10.
    return element(0x0000, 0x0000, little(uint32_t(elements.size()), 4)) + elements;
}
