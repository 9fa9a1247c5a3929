/*
 * Tests run a server in-process and reach its WebSocket port with ProtocolClient, with raw sockets
 * after a manual handshake, and with RawClient for plain HTTP. They check how fixed-size blocks
 * made by padBlock are rebuilt from split or joined frames, how pings are answered and paced, how
 * an upgrade is refused, and how connections close on stop. Server state is read under its lock
 * through waitUntil and locked, while log lines are awaited through server.log().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/sockets.h"
#include "net/websocket_frames.h"
#include "net/websocket_handshake.h"
#include "rules/blocks.h"
#include "server_harness.h"
#include "support/protocol_client.h"
#include "support/raw_client.h"

using dorvi::blockSize;
using dorvi::padBlock;
using dorvi::testing::connectedSlots;
using dorvi::testing::InProcessServer;
using dorvi::testing::ProtocolClient;
using dorvi::testing::RawClient;
using Transport = dorvi::testing::ProtocolClient::Transport;
using namespace std::chrono_literals;
namespace net = dorvi::net;
namespace srv = dorvi::server;

TEST(WebSocketConnections, UpgradeGreetingJoinAndBlocksInFrames) {
    InProcessServer server;
    ASSERT_TRUE(server.start());

    // The greeting split over two messages, then "join" in one message with
    // the first half of a block that never completes.
    ProtocolClient browser(server.wsPort(), Transport::WebSocket);
    ASSERT_TRUE(browser.connected()) << browser.error();
    std::string greeting = padBlock("Liis", blockSize);
    // The first 50 bytes go in one message and the rest in another, so the server must join frames
    // before it can read the name.
    browser.sendBytes(greeting.substr(0, 50));
    browser.sendBytes(greeting.substr(50));
    ASSERT_TRUE(server.log().waitFor("Liis connected", 10s)) << server.log().transcript();
    // Only the first 64 bytes of the "scard" block are sent; that partial block must stay
    // unhandled while "join" seats the player.
    browser.sendBytes(padBlock("join", blockSize) + padBlock("scard", blockSize).substr(0, 64));
    ASSERT_TRUE(server.waitUntil([](srv::Server& s) { return s.tables[0].seated == 1; }, 10s));

    // A second browser sends its greeting and "join" together in one message.
    ProtocolClient second(server.wsPort(), Transport::WebSocket);
    // Both blocks arrive in one message, so the server must split the payload into two blocks.
    second.sendBytes(padBlock("Rein", blockSize) + padBlock("join", blockSize));
    ASSERT_TRUE(server.log().waitFor("Rein connected", 10s)) << server.log().transcript();
    ASSERT_TRUE(server.waitUntil([](srv::Server& s) { return s.tables[0].seated == 2; }, 10s))
        << "both browsers are seated";
    // Seat 0 must hold the first browser, flagged as a WebSocket player.
    server.locked([](srv::Server& s) {
        EXPECT_EQ(s.tables[0].players[0]->name, "Liis");
        EXPECT_TRUE(s.tables[0].players[0]->webSocket);
        return 0;
    });

    ProtocolClient tcp1(server.port(), Transport::Tcp);
    ProtocolClient tcp2(server.port(), Transport::Tcp);
    tcp1.send("Tonu");
    tcp1.send("join");
    ASSERT_TRUE(server.waitUntil([](srv::Server& s) { return s.tables[0].seated == 3; }, 10s));
    tcp2.send("Ulle");
    tcp2.send("join");
    // The fourth join fills table 0 and starts the game.
    ASSERT_TRUE(server.log().waitFor("Game beginning", 10s)) << server.log().transcript();

    std::string block;
    ASSERT_EQ(browser.next(block), ProtocolClient::Read::Block) << browser.error();
    EXPECT_EQ(block, padBlock("name Rein", blockSize));
    // 0x82 is FIN plus the binary opcode. 0x7E is below 0x80, so there is no mask bit, and it
    // marks a 16-bit length. 0x00 0x80 gives 128 bytes, the size of one block.
    EXPECT_EQ(browser.lastFrameHeader(), std::string("\x82\x7E\x00\x80", 4)) << "one unmasked binary frame";
    ASSERT_EQ(tcp1.next(block), ProtocolClient::Read::Block) << tcp1.error();
    EXPECT_EQ(block, padBlock("name Ulle", blockSize)) << "TCP players get bare blocks";
}

TEST(WebSocketConnections, PingAnsweredAndRefusedUpgrade) {
    InProcessServer server;
    ASSERT_TRUE(server.start());

    int code = 0;
    // A raw socket lets the test send exactly the encoded frames and read the replies byte for
    // byte.
    net::SOCKET raw = net::connectSocket("127.0.0.1", server.wsPort(), code);
    ASSERT_NE(raw, net::INVALID_SOCKET);
    ASSERT_TRUE(net::clientHandshake(raw, "127.0.0.1", server.wsPort(), "/"));
    std::string greeting = net::encodeFrame(net::wsOpBinary, padBlock("Pille", blockSize), true);
    std::string ping = net::encodeFrame(net::wsOpPing, "hi", true);
    ASSERT_TRUE(net::sendAll(raw, greeting.data(), greeting.size()));
    ASSERT_TRUE(net::sendAll(raw, ping.data(), ping.size()));
    ASSERT_TRUE(server.log().waitFor("Pille connected", 10s));
    char pong[4] = {};
    net::setReceiveTimeout(raw, 10000);
    ASSERT_EQ(net::recvExact(raw, pong, 4), 1);
    // 0x8A is FIN plus the pong opcode, 0x02 is the length, and the payload "hi" is echoed back.
    EXPECT_EQ(std::string(pong, 4), "\x8A\x02hi");
    // Like a block that queues nothing, each ping holds the reading back for
    // a step (10 ms at time scale 0), so 30 at once take 29 steps at least.
    std::string pings;
    for (int i = 0; i < 30; ++i) pings += ping;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(net::sendAll(raw, pings.data(), pings.size()));
    // Each pong takes 4 bytes, so 30 of them take 120.
    std::string pongs(30 * 4, '\0');
    ASSERT_EQ(net::recvExact(raw, pongs.data(), pongs.size()), 1);
    // 30 pings need at least 29 gaps of one 10 ms step, so 290 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 29 * 10ms) << "pongs came faster than one a step";
    net::closeSocket(raw);

    RawClient plain(server.wsPort());
    ASSERT_TRUE(plain.connected());
    // A request with no Upgrade header must get a 426 reply, followed by a close frame with status
    // 1000 (0x03E8).
    plain.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    plain.waitEnd(10s);
    plain.close();
    const std::string& reply = plain.received;
    EXPECT_EQ(reply.rfind("HTTP/1.1 426", 0), 0u) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\x88\x02\x03\xE8")) << "a close frame follows the reply";
    // The Pille socket and the plain connection have both closed, so no slot stays taken.
    EXPECT_TRUE(server.waitUntil([](srv::Server& s) { return connectedSlots(s) == 0; }, 10s))
        << "both slots are free again";
    for (const std::string& line : server.log().lines()) {
        if (line.ends_with("connected")) {
            EXPECT_EQ(line, "Pille connected") << "a refused upgrade leaves no line";
        }
    }

    // A connection whose upgrade has had no reply yet is ended without a frame.
    RawClient half(server.wsPort());
    // No blank line ends the headers, so the upgrade is still unanswered while the connection
    // holds a slot.
    ASSERT_TRUE(half.send("GET / HTTP/1.1\r\nUpgrade: websocket\r\n"));
    ASSERT_TRUE(server.waitUntil([](srv::Server& s) { return connectedSlots(s) == 1; }, 10s));
    server.post(srv::msgStop);
    EXPECT_TRUE(half.waitEnd(10s));
    EXPECT_EQ(half.received, "") << "a frame before the upgrade was answered";
}

// Browsers answer the server's close frame and call the end clean only when
// the stream then ends without a reset: the server reads their answer before
// it lets the connection go, seated or not. A client that never answers is
// given a second.
TEST(WebSocketConnections, ClientsThatAnswerTheCloseFrameSeeACleanEndAfterStop) {
    InProcessServer server;
    ASSERT_TRUE(server.start());
    // This client never answers the close frame, so it holds the server's wait open for its full
    // second.
    ProtocolClient silent(server.wsPort(), Transport::WebSocket);
    silent.send("silent");
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (int i = 0; i < 20; ++i) {
        auto client = std::make_unique<ProtocolClient>(server.wsPort(), Transport::WebSocket);
        ASSERT_TRUE(client->connected()) << client->error();
        client->answerCloseFrames();
        client->send("b" + std::to_string(i));
        // Eight joins fill tables 0 and 1 with four players each; 20 clients plus the silent one
        // make 21 slots.
        if (i < 8) client->send("join");
        clients.push_back(std::move(client));
    }
    ASSERT_TRUE(server.waitUntil([](srv::Server& s) { return connectedSlots(s) == 21 && s.tables[1].seated == 4; },
                                 10s));
    const auto stopped = std::chrono::steady_clock::now();
    server.post(srv::msgStop);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ProtocolClient& client = *clients[i];
        EXPECT_TRUE(client.waitEnd(10s)) << i << ": " << client.error();
        // Each client first gets a close frame with status 1000.
        EXPECT_EQ(client.closeFrame(), std::string("\x88\x02\x03\xe8", 4)) << i;
        EXPECT_FALSE(client.wasReset()) << i;
    }
    EXPECT_TRUE(silent.waitEnd(10s)) << silent.error();
    const auto waited = std::chrono::steady_clock::now() - stopped;
    // The time is taken after every client has ended, the silent one included, so it covers the
    // one-second wait.
    EXPECT_GE(waited, 900ms) << "the server did not wait for the answer";
    EXPECT_LT(waited, 2s) << "a silent client was kept too long";
}

// Over a real network a close frame can come in pieces: the server reads on
// until it is whole and ends the connection then, not at the second.
TEST(WebSocketConnections, CloseFrameAnsweredInPiecesEndsTheWait) {
    InProcessServer server;
    ASSERT_TRUE(server.start());
    // This silent client keeps the one-second wait running. If the pieces connection ended on the
    // timeout, the silent client would also be gone by the check at the end.
    ProtocolClient silent(server.wsPort(), Transport::WebSocket);
    silent.send("silent");
    int code = 0;
    net::SOCKET pieces = net::connectSocket("127.0.0.1", server.wsPort(), code);
    ASSERT_TRUE(net::clientHandshake(pieces, "127.0.0.1", server.wsPort(), "/"));
    ProtocolClient piecesOwner(pieces, Transport::WebSocket);
    piecesOwner.send("pieces");
    ASSERT_TRUE(server.log().waitFor("silent connected", 10s) && server.log().waitFor("pieces connected", 10s));
    server.post(srv::msgStop);
    char frame[4];
    net::setReceiveTimeout(pieces, 10000);
    // Reads the server's 4-byte close frame before answering it.
    ASSERT_EQ(net::recvExact(pieces, frame, 4), 1);
    const std::string answer = net::encodeFrame(net::wsOpClose, std::string_view("\x03\xE8", 2), true);
    // The answer is 8 bytes in all: the first 2 go now and the remaining 6 after the check below.
    ASSERT_TRUE(net::sendAll(pieces, answer.data(), 2));
    net::setReceiveTimeout(pieces, 30);
    // With a 30 ms timeout, a negative result means nothing came yet, whereas 0 would mean the
    // stream had ended.
    EXPECT_LT(net::recvSome(pieces, frame, 1), 0) << "the stream ended after half a close frame";
    ASSERT_TRUE(net::sendAll(pieces, answer.data() + 2, 6));
    net::setReceiveTimeout(pieces, 10000);
    // Once the frame is whole, the server ends the stream in order, so the read returns 0.
    EXPECT_EQ(net::recvSome(pieces, frame, 1), 0);
    EXPECT_FALSE(piecesOwner.wasReset()) << "the rest of the close frame met a reset";
    EXPECT_FALSE(silent.waitEnd(1ms)) << "the pieces were not seen as a close frame: the second ran out";
}
