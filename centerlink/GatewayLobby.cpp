#include "centerlink/GatewayLobby.h"

#include <algorithm>
#include <sys/socket.h>
#include <thread>

namespace plx {

struct GatewayLobby::Entry {
    enum class State { Reading, InLine, Dropped };

    Entry(std::uint32_t address, UniqueFd fd) : address(address), connection(std::move(fd)) {}

    // Wakes a read of the connection's thread; the descriptor stays open
    // until the entry goes, so no reused number is ever touched.
    void drop() {
        state = State::Dropped;
        ::shutdown(connection.fd(), SHUT_RDWR);
    }

    std::uint32_t address;
    Connection connection;
    OpeningRead opening;
    State state = State::Reading;
    bool failed = false; // in line only to report a request that never came whole
    bool readerDone = false;
    std::uint64_t lineOrder = 0;
    std::jthread reader; // last: joined before the rest goes
};

GatewayLobby::GatewayLobby(Limits limits, Opener opener) : limits_(limits), opener_(std::move(opener)) {}

GatewayLobby::~GatewayLobby() { stop(); }

void GatewayLobby::admit(UniqueFd fd, std::uint32_t address) {
    Entries dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        dropped = takeDropped();
        makeRoom(address);
        entries_.push_back(std::make_unique<Entry>(address, std::move(fd)));
        Entry& entry = *entries_.back();
        try {
            entry.reader = std::jthread([this, &entry] { readOpening(entry); });
        } catch (...) {
            entry.drop();
            entry.readerDone = true;
        }
    }
    // Closed here, outside the lock: their threads have ended or are ending.
}

std::optional<Arrival> GatewayLobby::next() {
    for (;;) {
        Entries dropped;
        Entries taken;
        {
            std::unique_lock lock(mutex_);
            auto inLine = [](const auto& e) { return e->state == Entry::State::InLine; };
            auto isDone = [](const auto& e) { return e->state == Entry::State::Dropped && e->readerDone; };
            changed_.wait(lock, [&] {
                return stopping_ || std::any_of(entries_.begin(), entries_.end(), inLine) ||
                       std::any_of(entries_.begin(), entries_.end(), isDone);
            });
            if (stopping_) return std::nullopt;
            dropped = takeDropped();
            auto first = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (inLine(*it) && (first == entries_.end() || (*it)->lineOrder < (*first)->lineOrder)) first = it;
            if (first != entries_.end()) taken.splice(taken.begin(), entries_, first);
        }
        if (taken.empty()) continue;
        Entry& entry = *taken.front();
        entry.reader.join();
        return Arrival{std::move(entry.connection), std::move(entry.opening)};
    }
}

void GatewayLobby::stop() {
    Entries all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& entry : entries_)
            if (entry->state != Entry::State::Dropped) entry->drop();
        all.splice(all.end(), entries_);
    }
    changed_.notify_all();
    // Each entry joins its thread as it goes.
}

void GatewayLobby::readOpening(Entry& entry) {
    OpeningRead read = opener_(entry.connection);
    std::lock_guard lock(mutex_);
    entry.readerDone = true;
    if (entry.state == Entry::State::Reading && read.ready) {
        // The peer sees its deadline's close now, not after a running conversation.
        entry.failed = read.request.status != ReceiveStatus::Complete;
        if (entry.failed) ::shutdown(entry.connection.fd(), SHUT_RDWR);
        entry.opening = std::move(read);
        entry.state = Entry::State::InLine;
        entry.lineOrder = ++linedUp_;
    } else if (entry.state != Entry::State::Dropped) {
        entry.drop(); // the peer sees the close now, not at the next turn
    }
    changed_.notify_all();
}

void GatewayLobby::makeRoom(std::uint32_t address) {
    auto live = [](const Entry& e) { return e.state != Entry::State::Dropped; };
    auto fromPeer = [&](const Entry& e) { return live(e) && e.address == address; };
    auto count = [&](const std::function<bool(const Entry&)>& within) {
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return within(*e); }));
    };
    if (count(fromPeer) >= limits_.perAddress) dropOldest(fromPeer);
    if (count(live) >= limits_.total) dropOldest(live);
}

// A connection already closed for a request that never came has nothing
// left to lose; then who is still being read has sent the least.
void GatewayLobby::dropOldest(const std::function<bool(const Entry&)>& within) {
    using State = Entry::State;
    const std::function<bool(const Entry&)> order[] = {
        [](const Entry& e) { return e.state == State::InLine && e.failed; },
        [](const Entry& e) { return e.state == State::Reading; },
        [](const Entry& e) { return e.state == State::InLine; },
    };
    for (const auto& first : order) {
        for (auto& entry : entries_) {
            if (first(*entry) && within(*entry)) {
                entry->drop();
                return;
            }
        }
    }
}

GatewayLobby::Entries GatewayLobby::takeDropped() {
    Entries done;
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto here = it++;
        if ((*here)->state == Entry::State::Dropped && (*here)->readerDone) done.splice(done.end(), entries_, here);
    }
    return done;
}

} // namespace plx
