/*
 * Tests call Server::handle directly with hand-built messages while holding the server's mutex,
 * and check what each message type does to the queue, the quit flag, the player slots and the
 * tables. Each test gets its own server from leakedServer, with the log written to a string
 * stream. claim marks slots as connected without any socket, and message builds the input. Joins
 * fill tables four seats at a time in join order. Stop empties every table and leaves each claimed
 * player disconnected.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/server.h"

namespace srv = dorvi::server;

namespace {

// Table threads are detached and may outlive a test, so these servers are
// never freed.
srv::Server& leakedServer(std::ostream& log) {
    // The pointers are kept in a heap vector that is never destroyed, so every server stays
    // reachable for as long as the process runs.
    static auto* kept = new std::vector<srv::Server*>;
    srv::ServerConfig config;
    config.seedSet = true;
    kept->push_back(new srv::Server(config, log));
    return *kept->back();
}

// With no player, playerId stays 0, which is how a console message looks; the join at the first
// check of the second test relies on this.
srv::DorviMsg message(int16_t type, srv::DorviPlayer* player = nullptr, int32_t value = 0) {
    srv::DorviMsg msg;
    msg.type = type;
    msg.value = value;
    msg.player = player;
    // Copying the player's current id makes the message match its slot; a test overrides it to
    // imitate a message from an earlier connection.
    msg.playerId = player != nullptr ? player->id : 0;
    return msg;
}

// Returns a pointer into server.slots, so a test can compare it directly with table seats and
// players[i]->table.
srv::DorviPlayer* claim(srv::Server& server, std::size_t slot, uint64_t id) {
    srv::DorviPlayer* player = &server.slots[slot];
    player->connected = true;
    player->id = id;
    return player;
}

}  // namespace

TEST(MessageSwitch, PrintResetAndQuit) {
    std::ostringstream out;
    srv::Server& server = leakedServer(out);
    // handle takes the lock itself, and the quit check below confirms it still owns the lock
    // afterwards.
    std::unique_lock<std::mutex> lock(server.mutex);

    srv::DorviMsg print = message(srv::msgPrint);
    print.text = "hello";
    server.handle(lock, print);
    EXPECT_EQ(out.str(), "hello\n");

    server.log("queued earlier");
    // Reset appends stop and then start behind entries already queued, so one logged line plus
    // reset gives three entries.
    server.handle(lock, message(srv::msgReset));
    ASSERT_EQ(server.queue.size(), 3u);
    EXPECT_EQ(server.queue[0].text, "queued earlier") << "reset queues behind what is waiting";
    EXPECT_EQ(server.queue[1].type, srv::msgStop);
    EXPECT_EQ(server.queue[2].type, srv::msgStart);

    EXPECT_FALSE(server.quit);
    server.handle(lock, message(srv::msgQuit));
    EXPECT_TRUE(server.quit);
    EXPECT_TRUE(lock.owns_lock());
}

TEST(MessageSwitch, JoinSeatsInOrderAndIgnoresStaleOrRepeatedJoins) {
    std::ostringstream out;
    srv::Server& server = leakedServer(out);
    std::unique_lock<std::mutex> lock(server.mutex);

    std::vector<srv::DorviPlayer*> players;
    // Six players, with ids 10 to 15, in slots 0 to 5.
    for (std::size_t i = 0; i < 6; ++i) players.push_back(claim(server, i, 10 + i));

    server.handle(lock, message(srv::msgJoin));
    EXPECT_EQ(server.tables[0].seated, 0) << "a console join has no player";

    srv::DorviMsg stale = message(srv::msgJoin, players[0]);
    // Id 3 does not match slot 0's current id 10, so handle drops the join and the player stays
    // unseated.
    stale.playerId = 3;
    server.handle(lock, stale);
    EXPECT_EQ(players[0]->table, nullptr) << "a message from an earlier connection of the slot";

    for (srv::DorviPlayer* p : players) server.handle(lock, message(srv::msgJoin, p));
    // players[1] already holds seat 1, so the counts stay at 4 and 2.
    server.handle(lock, message(srv::msgJoin, players[1]));
    EXPECT_EQ(server.tables[0].seated, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(server.tables[0].players[i], players[i]) << "seat " << i;
        EXPECT_EQ(players[i]->table, &server.tables[0]);
    }
    EXPECT_EQ(server.tables[1].seated, 2) << "the repeated join of a seated player is ignored";
    EXPECT_TRUE(server.tables[0].active);
    EXPECT_TRUE(server.tables[1].active);

    // A bid at a table that still waits for players must not reach its empty seats.
    server.handle(lock, message(srv::msgBid, players[4], 0));
    // A card of 42 and a next of 2 also go to table 1, which has only two players; phase stays 0
    // and the player is still bidding.
    server.handle(lock, message(srv::msgCard, players[4], 42));
    srv::DorviMsg next = message(srv::msgNext, players[4], 2);
    next.text = "next 2";
    server.handle(lock, next);
    EXPECT_EQ(server.tables[1].phase, 0);
    EXPECT_TRUE(players[4]->inBidding);

    // Table 0 lost while three wait at table 1: the next joiner makes their four.
    players.push_back(claim(server, 6, 16));
    players.push_back(claim(server, 7, 17));
    server.handle(lock, message(srv::msgJoin, players[6]));
    server.tables[0].abortTable();
    // Table 0 is emptied by abortTable while players 4, 5 and 6 wait at table 1; player 7 goes to
    // table 1 and not to the lower empty table.
    server.handle(lock, message(srv::msgJoin, players[7]));
    EXPECT_EQ(server.tables[1].seated, 4) << "a player waits alone at the emptied table 0";
    EXPECT_EQ(server.tables[0].seated, 0);

    players[5]->connected = false;
    server.handle(lock, message(srv::msgJoin, players[5]));
    // Stop empties both tables, including the seat of slot 5, which had been marked disconnected,
    // and leaves "Server closed" as the last queued entry.
    server.stop();
    EXPECT_EQ(server.tables[0].seated, 0);
    EXPECT_EQ(server.tables[1].seated, 0);
    for (srv::DorviPlayer* p : players) {
        EXPECT_FALSE(p->connected);
        EXPECT_EQ(p->table, nullptr);
    }
    ASSERT_FALSE(server.queue.empty());
    EXPECT_EQ(server.queue.back().text, "Server closed");
}

TEST(MessageSwitch, FullTableTakesAStrayJoinAtTheNextTable) {
    std::ostringstream out;
    srv::Server& server = leakedServer(out);
    std::unique_lock<std::mutex> lock(server.mutex);
    for (std::size_t i = 0; i < srv::playerSlotCount; ++i) {
        // Ids i + 1 start at 1, so no id is 0.
        server.handle(lock, message(srv::msgJoin, claim(server, i, i + 1)));
    }
    for (const srv::DorviTable& table : server.tables) EXPECT_EQ(table.seated, 4);
    // A 53rd player (a slot freed and claimed again) finds no seat and keeps its slot.
    srv::DorviPlayer extra;
    extra.connected = true;
    extra.id = 999;
    server.handle(lock, message(srv::msgJoin, &extra));
    EXPECT_EQ(extra.table, nullptr);
    EXPECT_TRUE(extra.connected);
    server.stop();
}
