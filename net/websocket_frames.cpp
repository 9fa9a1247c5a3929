/*
 * Builds WebSocket frames and reads whole messages from a socket through a WebSocketEndpoint.
 * readMessage reads one frame after another with take. take records every received byte in the
 * endpoint's partialFrame until the frame is complete, so a read cut short leaves the started
 * frame for the owner. Pings and closes are answered through the endpoint's send callback, masked
 * as the endpoint asks. Data fragments are joined until one carries the final bit, and
 * wsMaxMessage bounds the joined size. frameSize tells from the first bytes of a frame how long
 * the whole frame is.
 */
#include "net/websocket_frames.h"

#include "net/sockets.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

namespace dorvi::net {

namespace {

// Hands a reply frame to the endpoint's writer. An endpoint built without
// one just does not answer; the read goes on as if the reply had gone out.
void sendReply(WebSocketEndpoint& endpoint, const std::string& frame)
{
    if (endpoint.send)
        endpoint.send(frame);
}

// Receives exactly `size` bytes as recvExact does, and keeps each byte in the
// endpoint's record of the frame being read, so that the owner can finish a
// frame that a read cut short.
int take(WebSocketEndpoint& endpoint, void* buffer, std::size_t size)
{
    char* next = static_cast<char*>(buffer);
    while (size > 0) {
        int received = recvSome(endpoint.socket, next, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (received < 1)
            return received;
        endpoint.partialFrame.append(next, static_cast<std::size_t>(received));
        next += received;
        size -= static_cast<std::size_t>(received);
    }
    return 1;
}

} // namespace

std::string encodeFrame(int opcode, std::string_view payload, bool mask)
{
    std::string frame;
    frame.reserve(payload.size() + 14);
    // The final bit is always set, so each encoded frame is a whole message; opcode 2, for
    // example, gives the first byte 0x82.
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));

    const unsigned char maskBit = mask ? 0x80 : 0x00;
    const std::uint64_t length = payload.size();
    // A 300-byte payload takes the 126 code followed by 0x01 0x2C, big-endian; a payload above
    // 65535 takes the 127 code and eight length bytes.
    if (length <= 125) {
        frame.push_back(static_cast<char>(maskBit | length));
    } else if (length <= 65535) {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>((length >> 8) & 0xFF));
        frame.push_back(static_cast<char>(length & 0xFF));
    } else {
        frame.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }

    if (!mask) {
        frame.append(payload);
        return frame;
    }
    std::random_device device("default");
    // Each payload byte is XORed with key byte i % 4, and the four key bytes go out ahead of the
    // masked payload.
    unsigned char key[4];
    for (unsigned char& k : key)
        k = static_cast<unsigned char>(device() & 0xFFu);
    for (unsigned char k : key)
        frame.push_back(static_cast<char>(k));
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]));
    return frame;
}

std::uint64_t frameSize(std::string_view bytes)
{
    // 0 means the header is not complete yet. For example, 0x82 0xFE 0x01 0x2C has the mask bit
    // set, so the header is 2 + 2 + 4 = 8 bytes and the frame is 308 bytes.
    if (bytes.size() < 2)
        return 0;
    const auto lengthByte = static_cast<unsigned char>(bytes[1]);
    std::uint64_t length = lengthByte & 0x7F;
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    const std::size_t header = 2 + extended + ((lengthByte & 0x80) != 0 ? 4 : 0);
    if (bytes.size() < header)
        return 0;
    if (extended > 0) {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i)
            length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
    }
    // A length near 2^64 saturates instead of wrapping to a small size.
    return length > UINT64_MAX - header ? UINT64_MAX : header + length;
}

int readMessage(WebSocketEndpoint& endpoint, std::string& out)
{
    out.clear();
    for (;;) {
        endpoint.partialFrame.clear();
        unsigned char head[2];
        int r = take(endpoint, head, 2);
        // A stream that ends or fails before the first header byte passes recvSome's result
        // through; a frame cut short later gives -1.
        if (r != 1)
            return r;
        const bool fin = (head[0] & 0x80) != 0;
        const int opcode = head[0] & 0x0F;
        const bool masked = (head[1] & 0x80) != 0;
        const int lengthCode = head[1] & 0x7F;

        std::uint64_t length = static_cast<std::uint64_t>(lengthCode);
        if (lengthCode == 126) {
            unsigned char extended[2];
            if (take(endpoint, extended, 2) != 1)
                return -1;
            length = (static_cast<std::uint64_t>(extended[0]) << 8) | extended[1];
        } else if (lengthCode == 127) {
            unsigned char extended[8];
            if (take(endpoint, extended, 8) != 1)
                return -1;
            length = 0;
            for (unsigned char byte : extended)
                length = (length << 8) | byte;
            // The length is refused here already, so the sum with out.size() below cannot wrap.
            if (length > wsMaxMessage)
                return -1;
        }
        // Checked before any payload byte is read, control frames included.
        if (length + out.size() > wsMaxMessage)
            return -1;

        unsigned char key[4] = {};
        if (masked && take(endpoint, key, 4) != 1)
            return -1;
        std::string payload(static_cast<std::size_t>(length), '\0');
        if (length > 0 && take(endpoint, payload.data(), payload.size()) != 1)
            return -1;
        // The frame is complete, so nothing is left for the owner to finish.
        endpoint.partialFrame.clear();
        if (masked) {
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]);
        }

        switch (opcode) {
        case wsOpPing:
            // Control frames may arrive between fragments; they add nothing to out, so a
            // fragmented message keeps building.
            sendReply(endpoint, encodeFrame(wsOpPong, payload, endpoint.maskOutgoing));
            if (endpoint.ended)
                return -1;
            break;
        case wsOpClose:
            // The close is answered with at most its two-byte status code, without the reason
            // text. The read then ends as the normal end of the connection.
            sendReply(endpoint,
                      encodeFrame(wsOpClose,
                                  std::string_view(payload).substr(0, std::min<std::size_t>(
                                                                          2, payload.size())),
                                  endpoint.maskOutgoing));
            return 0;
        case wsOpContinuation:
        case wsOpText:
        case wsOpBinary:
            out += payload;
            if (fin)
                return 1;
            break;
        // Unknown opcodes are dropped and reading goes on with the next frame.
        default:
            break;
        }
    }
}

} // namespace dorvi::net
