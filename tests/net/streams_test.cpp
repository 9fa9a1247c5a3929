/*
 * Checks Stream over loopback TCP and WebSocket connections. StreamLink connects a client stream
 * on a helper thread while the constructor accepts the server end on a plain socket and, for
 * WebSocket, answers or refuses the upgrade. The tests then drive the server end by hand: raw
 * bytes both ways, connect errors, frame layout and masking, message pieces, ping and pong, the
 * close echo, and the close handshake a client shutdown starts and its one-second limit.
 */
#include "loopback.h"

#include "net/streams.h"
#include "net/websocket_frames.h"
#include "net/websocket_handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace dorvi::net {
namespace {

using namespace dorvi::net::testing;

// The stream closes its socket when the test is done with it.
struct OpenStream {
    std::unique_ptr<Stream> stream;
    // A failed connect leaves the pointer empty, so there is nothing to close.
    ~OpenStream()
    {
        if (stream)
            stream->close();
    }
    Stream* operator->() const { return stream.get(); }
};

// A connected stream and the server end of its connection.
struct StreamLink {
    // Members start in this order, so the listener and its port exist before the constructor
    // starts the connector.
    Listener listener = listenLoopback();
    OpenStream client;
    OwnedSocket server;
    int error = -1;
    bool serverAccepted = false;

    // The connect runs on its own thread because a WebSocket connect waits for the upgrade reply,
    // which only this thread's serverHandshake sends.
    explicit StreamLink(bool webSocket, bool refuseUpgrade = false)
    {
        JoinedThread connector([&] {
            client.stream = webSocket ? connectWebSocket("127.0.0.1", listener.port, error)
                                      : connectTcp("127.0.0.1", listener.port, error);
        });
        server.s = acceptSocket(listener.socket.s);
        EXPECT_NE(server.s, INVALID_SOCKET);
        // A receive timeout lets a client that sends nothing fail the read instead of hanging the
        // test.
        setReceiveTimeout(server.s, receiveLimitMs);
        if (webSocket && refuseUpgrade) {
            std::string head;
            EXPECT_TRUE(readHttpHead(server.s, head));
            // Any status other than a successful upgrade must fail the client's handshake, which
            // shows as netErrorHandshakeFailed.
            const std::string refusal = "HTTP/1.1 426 Upgrade Required\r\n\r\n";
            sendBytes(server.s, refusal);
        } else if (webSocket) {
            serverAccepted = serverHandshake(server.s);
        }
    }

    std::string readFromClient(std::size_t size)
    {
        std::string buffer(size, '\0');
        int r = client->read(buffer.data(), buffer.size());
        // A read result of zero or less comes back as "<r>", so an end of stream reads as "<0>".
        return r > 0 ? buffer.substr(0, static_cast<std::size_t>(r)) : "<" + std::to_string(r) + ">";
    }
};

std::string block(char fill)
{
    // Marked first and last bytes make a shifted or cut copy compare unequal.
    std::string b(128, fill);
    b[0] = 'b';
    b[127] = 'e';
    return b;
}

TEST(Streams, TcpStreamCarriesRawBytes)
{
    StreamLink link(false);
    ASSERT_TRUE(link.client.stream) << "connectTcp failed with " << link.error;
    EXPECT_EQ(link.error, 0);

    ASSERT_TRUE(link.client->write(block('t')));
    EXPECT_EQ(receiveBytes(link.server.s, 128), block('t'));

    sendBytes(link.server.s, block('s'));
    std::string got;
    // TCP may hand the 128 bytes over in pieces, so reading goes on until the whole block is in.
    while (got.size() < 128) {
        std::string part = link.readFromClient(4096);
        ASSERT_NE(part[0], '<') << "read ended with " << part << " after " << got.size() << " bytes";
        got += part;
    }
    EXPECT_EQ(got, block('s'));

    link.client->shutdown();
    EXPECT_EQ(receiveAll(link.server.s), "") << "the client sent nothing more before its shutdown";
}

TEST(Streams, ConnectFailures)
{
    const std::uint16_t freePort = dorvi::testing::freePort();
    int error = -1;
    EXPECT_FALSE(connectTcp("127.0.0.1", freePort, error));
    EXPECT_EQ(error, 310061);
    error = -1;
    EXPECT_FALSE(connectWebSocket("127.0.0.1", freePort, error));
    EXPECT_EQ(error, 310061);

    // The .invalid top-level domain never resolves, so this name fails at lookup.
    const std::string badName = std::string(70, 'y') + ".invalid";
    error = -1;
    EXPECT_FALSE(connectTcp(badName, 1, error));
    EXPECT_EQ(error, netErrorResolveFailed);
    error = -1;
    EXPECT_FALSE(connectWebSocket(badName, 1, error));
    EXPECT_EQ(error, netErrorResolveFailed);

    StreamLink refused(true, true);
    EXPECT_FALSE(refused.client.stream);
    EXPECT_EQ(refused.error, netErrorHandshakeFailed);
    EXPECT_EQ(receiveAll(refused.server.s), "") << "the refused client closes its socket";
}

TEST(Streams, WebSocketStreamFramesAndMessages)
{
    StreamLink link(true);
    ASSERT_TRUE(link.serverAccepted);
    ASSERT_TRUE(link.client.stream) << "connectWebSocket failed with " << link.error;
    EXPECT_EQ(link.error, 0);

    ASSERT_TRUE(link.client->write(block('w')));
    // 136 bytes = 2-byte header + 2-byte extended length + 4-byte mask + 128 payload; 0x82 is a
    // final binary frame, 0xfe the mask bit with length code 126, and 0x0080 the length 128.
    const std::string frame = receiveBytes(link.server.s, 136);
    ASSERT_EQ(frame.size(), 136u);
    EXPECT_EQ(hexBytes(frame.substr(0, 4)), "82fe0080");
    std::string payload;
    for (std::size_t i = 0; i < 128; ++i)
        payload.push_back(static_cast<char>(frame[8 + i] ^ frame[4 + i % 4]));
    EXPECT_EQ(payload, block('w'));

    // A message is handed out in pieces and never mixed with the next one.
    sendBytes(link.server.s, encodeFrame(wsOpBinary, block('a'), false) +
                                 encodeFrame(wsOpBinary, "next", false));
    // Reads of 50 return 50, 50 and the last 28 bytes; only the fourth read reaches "next".
    EXPECT_EQ(link.readFromClient(50), block('a').substr(0, 50));
    EXPECT_EQ(link.readFromClient(50), block('a').substr(50, 50));
    EXPECT_EQ(link.readFromClient(50), block('a').substr(100));
    EXPECT_EQ(link.readFromClient(4096), "next");

    // An empty message does not end the session; a ping on the way is
    // answered with a masked pong.
    sendBytes(link.server.s, encodeFrame(wsOpBinary, "", false) +
                                 encodeFrame(wsOpPing, "hi", false) +
                                 encodeFrame(wsOpBinary, "", false) +
                                 encodeFrame(wsOpBinary, block('c'), false));
    EXPECT_EQ(link.readFromClient(4096), block('c'));
    // The pong is 8 bytes: 0x8a is a final pong, 0x82 the mask bit with length 2, then the 4-byte
    // mask and the two masked payload bytes.
    const std::string pong = receiveBytes(link.server.s, 8);
    ASSERT_EQ(pong.size(), 8u);
    EXPECT_EQ(hexBytes(pong.substr(0, 2)), "8a82");
    EXPECT_EQ(std::string({static_cast<char>(pong[6] ^ pong[2]), static_cast<char>(pong[7] ^ pong[3])}),
              "hi");

    // The server's close is echoed with its status, masked, and ends reading;
    // the fragment it cut off is never handed out.
    sendBytes(link.server.s, "\x02\x04open" + encodeFrame(wsOpClose, "\x03\xE8", false));
    EXPECT_EQ(link.readFromClient(4096), "<0>");
    WebSocketEndpoint serverSide{link.server.s, nullptr, false};
    std::string message;
    EXPECT_EQ(readMessage(serverSide, message), 0) << "the echo is a close frame";
    // Once reading has ended it stays ended, also after the server side shuts down.
    shutdownSocket(link.server.s);
    EXPECT_EQ(link.readFromClient(4096), "<0>");
}

TEST(Streams, WebSocketShutdownSendsCloseFirst)
{
    StreamLink link(true);
    ASSERT_TRUE(link.client.stream) << "connectWebSocket failed with " << link.error;
    link.client->shutdown();
    const std::string rest = receiveAll(link.server.s);
    // The close frame is 0x88 (final close), 0x82 (masked, length 2), the mask and the status 1000
    // as 0x03E8, masked.
    ASSERT_EQ(rest.size(), 8u) << hexBytes(rest);
    EXPECT_EQ(hexBytes(rest.substr(0, 2)), "8882");
    EXPECT_EQ(static_cast<unsigned char>(rest[6] ^ rest[2]), 0x03);
    EXPECT_EQ(static_cast<unsigned char>(rest[7] ^ rest[3]), 0xE8);
    // Only the sending side ended: the server's close frame is read, not
    // reset, and is not echoed.
    sendBytes(link.server.s, encodeFrame(wsOpClose, std::string_view("\x03\xE8", 2), false));
    EXPECT_EQ(link.readFromClient(16), "<0>");
    EXPECT_EQ(receiveAll(link.server.s), "");

    // A server that never answers still ends the read, after a second.
    StreamLink silent(true);
    ASSERT_TRUE(silent.client.stream) << "connectWebSocket failed with " << silent.error;
    const auto start = std::chrono::steady_clock::now();
    silent.client->shutdown();
    EXPECT_EQ(receiveAll(silent.server.s).size(), 8u);
    EXPECT_EQ(silent.readFromClient(16), "<0>");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The read must wait close to the one-second limit, but not much past it.
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << "the read did not wait for the server";
    EXPECT_LT(waited, std::chrono::seconds(2));

    // Nor can a server that goes on pinging and sending: what it sends is
    // dropped, and the second is counted from the close frame.
    StreamLink chatty(true);
    ASSERT_TRUE(chatty.client.stream) << "connectWebSocket failed with " << chatty.error;
    chatty.client->shutdown();
    std::atomic<bool> readEnded{false};
    std::atomic<bool> talking{true};
    JoinedThread talker([&] {
        // Frames go out every 300 ms, up to about nine seconds, so a read that ends while the
        // talker still runs shows that its traffic did not extend the wait.
        for (int i = 0; i < 30 && !readEnded; ++i) {
            sendBytes(chatty.server.s, encodeFrame(i % 2 == 0 ? wsOpPing : wsOpBinary, block('p'), false));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        talking = false;
    });
    EXPECT_EQ(chatty.readFromClient(16), "<0>");
    EXPECT_TRUE(talking) << "the read ended only when the server fell silent";
    // Stops the talker early, so that its join does not wait out the remaining frames.
    readEnded = true;
}

} // namespace
} // namespace dorvi::net
