/*
 * Seating, phase stepping, match reset and the full-table checks for the server's tables, plus the
 * table thread that drives one match. The thread is started when a table's first player sits and
 * runs with the server mutex held, releasing it only inside pause and the play. It steps by phase:
 * 0 waits for four seats, 1 sends names, deals and prompts the first bid, 2 prompts bids, 3 plays
 * tricks and scores. It owns the table only while `active` holds and `epoch` equals its start
 * epoch. abortTable raises the epoch, so an older thread returns at its next check.
 */
#include "server/table.h"

#include "server/player.h"
#include "server/server.h"

namespace dorvi::server {

// Seats fill in order, so players[0] to players[seated-1] are the non-null ones; abortTable's stop
// at the first null relies on this.
void DorviTable::seatPlayer(DorviPlayer* player) {
    if (player == nullptr || seated >= 4) return;
    players[seated] = player;
    player->table = this;
    seated += 1;
    active = true;
}

// The phase only moves at a full table, so a table missing a seat stays in its phase.
void DorviTable::nextPhase() {
    if (!full()) return;
    phase += 1;
}

// Play goes on while both scores are at most 11: 11 and 9 continue, while 12 ends the match.
bool DorviTable::matchGoesOn() const { return scoreA <= 11 && scoreB <= 11; }

// Scores, seats and epoch are kept, so the same thread starts the next deal from phase 0.
void DorviTable::newDeal() {
    maker = 0;
    phase = 0;
    current = 0;
    passes = 0;
    prompts = 0;
    active = true;
    for (auto& card : hands) card = 0;
    for (DorviPlayer* player : players) {
        if (player == nullptr) continue;
        player->promptArmed = true;
        player->inBidding = true;
    }
}

void DorviTable::abortTable() {
    for (DorviPlayer*& player : players) {
        if (player == nullptr) break;
        // Resets the slot and sends a WebSocket player its close frame (or
        // shuts a TCP socket down); the player's connection thread ends the
        // connection.
        player->drop();
        player = nullptr;
    }
    // The new epoch makes a running thread of this table return at its next check, even if it is
    // reseated before that.
    epoch += 1;
    scoreA = 0;
    scoreB = 0;
    maker = 0;
    seated = 0;
    phase = 0;
    current = 0;
    passes = 0;
    prompts = 0;
    active = false;
    for (auto& card : hands) card = 0;
}

void DorviTable::broadcast(std::string_view text) {
    if (!full()) return;
    for (DorviPlayer* player : players) player->sendBlock(text);
}

bool DorviTable::full() const {
    if (seated != 4) return false;
    for (const DorviPlayer* player : players) {
        if (player == nullptr) return false;
    }
    return true;
}

bool DorviTable::takesBids() const { return full() && phase == 2 && passes < 4; }

bool DorviTable::takesCards() const { return full() && phase == 3; }

// The table may be stopped, aborted or reseated while the lock is released in pause or in the
// play, so each step is followed by a recheck of active and epoch.
void Server::runTable(DorviTable& table, uint64_t startEpoch) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!table.active || table.epoch != startEpoch) return;
    for (;;) {
        pause(lock, 200);
        if (!table.active || table.epoch != startEpoch) return;
        switch (table.phase) {
        case 0:
            if (table.seated == 4) {
                table.nextPhase();
                log("Game beginning");
            }
            break;
        case 1:
            table.sendNames();
            table.deal(rng);
            table.nextPhase();
            table.promptBid();
            break;
        case 2:
            table.promptBid();
            break;
        case 3: {
            int points = playTricks(lock, table, startEpoch);
            // A negative result means the table ended during the play, so nothing is scored.
            if (points < 0) return;
            table.addDealScore(points);
            table.sendPoints(points);
            if (table.matchGoesOn()) {
                table.newDeal();
            } else {
                table.abortTable();
            }
            break;
        }
        default:
            // Trump choices raise the phase only from the bidding, so it
            // never passes the play.
            break;
        }
        if (!table.active || table.epoch != startEpoch) return;
    }
}

}  // namespace dorvi::server
