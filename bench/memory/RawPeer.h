#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A DICOM peer written at the upper layer, byte by byte: it sends what it is told, however large,
// from a buffer of one PDU, so that what the server holds is never the peer's own memory.
class RawPeer {
public:
    struct Context {
        uint8_t id;
        std::string abstractSyntax;
        std::string transferSyntax;
        // Asks to take the SCP role for this (storage) class: a C-GET's objects come on it.
        bool storageScp = false;
    };

    explicit RawPeer(const std::string& fromAddress = "127.0.0.1");
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Connects to the loopback port and asks for the contexts; true when the server accepted the
    // association (each context is then taken as accepted).
    bool associate(uint16_t port, const std::string& calling, const std::string& called,
                   const std::vector<Context>& contexts);
    // Sends the bytes as PDV fragments of at most 16,000 bytes; `last` sets the last fragment's bit.
    bool send(uint8_t context, bool command, const std::string& bytes, bool last = true);
    // Sends a value of `length` bytes of `fill` after `head`, as data set (or command) fragments,
    // the last one marked last when `last`; false once the server refused (the send failed).
    bool stream(uint8_t context, bool command, const std::string& head, uint64_t length, bool last);
    // The status of the next final response (pending C-FIND responses are read past); none when
    // the association ended first (an abort or a close) or nothing came within the time.
    std::optional<uint16_t> finalStatus(int timeoutSeconds);
    // Waits until the server ends the association; true when it did within the time.
    bool waitForEnd(int timeoutSeconds);
    // Reads the next PDU whole and drops it: false when the connection ended or nothing came.
    bool skipPdu(int timeoutSeconds);
    // Reads at most `most` bytes of whatever comes: how many; 0 once the connection ended, none when
    // nothing came within the time.
    std::optional<size_t> readSome(size_t most, int timeoutSeconds);
    // A send that finds no room for this long fails (the server stopped reading); after associate().
    void setSendTimeout(int seconds);
    // Ends the connection at once, waking a send or read blocked on it on another thread.
    void cut();
    void release();
    uint64_t bytesSent() const { return m_sent; }

    // An implicit VR little endian element.
    static std::string element(uint16_t group, uint16_t element, const std::string& value);
    static std::string elementHead(uint16_t group, uint16_t element, uint32_t length);
    static std::string u16(uint16_t value);
    // A command set of the elements with its group length in front.
    static std::string commandSet(const std::string& elements);

private:
    bool sendAll(const std::string& bytes);
    bool readExactly(std::string& into, size_t length, int timeoutSeconds);
    // The next PDU: its type and body; false when the connection ended or nothing came.
    bool readPdu(uint8_t& type, std::string& body, int timeoutSeconds);

    std::string m_from;
    int m_socket = -1;
    uint64_t m_sent = 0;
};
