#pragma once
// The gateway's connections before their turn. Each one's TLS handshake and
// opening request are read on a thread of its own while a conversation runs;
// only once that request is in (or its reading has failed) does the
// connection wait in line for the one conversation. A peer that sends
// nothing so holds its own place only, never the line.
//
// A connection whose request never came whole (its deadline passed, it
// sent no request) is closed at once and waits in line only to report it.
//
// Places are limited in all and per peer address. A newcomer beyond either
// limit pushes out, within that scope, the oldest such closed connection,
// else the oldest still being read, else the oldest waiting in line;
// pushed-out connections are closed and never reach the conversation.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "centerlink/Connection.h"
#include "centerlink/HttpReceiver.h"
#include "common/Settings.h"
#include "platform/TempFile.h"
#include "platform/UniqueFd.h"

namespace plx {

// What was read of a connection before its turn.
struct OpeningRead {
    bool ready = false;                       // false: nothing for the conversation (a TLS handshake that failed)
    ReceivedMessage request;                  // the opening request, or how reading it failed
    ScopedFileRemoval body;                   // the request's body until someone takes it
    std::shared_ptr<const Settings> settings; // as read at the accept; null when unreadable
};

// A connection whose turn has come.
struct Arrival {
    Connection connection;
    OpeningRead opening;
};

class GatewayLobby {
public:
    struct Limits {
        std::size_t total;
        std::size_t perAddress;
    };
    // Reads a connection's opening; runs on the connection's own thread and
    // ends when the connection is shut down. Must not throw.
    using Opener = std::function<OpeningRead(Connection&)>;

    GatewayLobby(Limits limits, Opener opener);
    ~GatewayLobby(); // stops
    GatewayLobby(const GatewayLobby&) = delete;
    GatewayLobby& operator=(const GatewayLobby&) = delete;

    // Takes an accepted connection from a peer (its IPv4 address). A
    // connection that cannot get a thread, or comes after stop(), is closed.
    void admit(UniqueFd fd, std::uint32_t address);
    // The next connection in line, waiting for one; nullopt once stopped.
    std::optional<Arrival> next();
    // Shuts every connection down, wakes next() and waits for every thread.
    void stop();

private:
    struct Entry;
    using Entries = std::list<std::unique_ptr<Entry>>;
    void readOpening(Entry& entry);
    // Called with the mutex held.
    void makeRoom(std::uint32_t address);
    void dropOldest(const std::function<bool(const Entry&)>& within);
    Entries takeDropped();

    Limits limits_;
    Opener opener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Entries entries_; // in order of arrival
    std::uint64_t linedUp_ = 0;
    bool stopping_ = false;
};

} // namespace plx
