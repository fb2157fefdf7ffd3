#include "service/shell/BusCallers.h"

#include <cerrno>
#include <cstdint>
#include <grp.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

#include "api/BusApi.h"

namespace plx {

namespace {

std::optional<gid_t> groupNamed(const char* name) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    while (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return found->gr_gid;
}

} // namespace

BusCallers::BusCallers(sdbus::IConnection& connection)
    : driver_(sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus")), ownUser_(::geteuid()),
      operators_(groupNamed(kOperatorsGroup)) {}

void BusCallers::note(const std::string& sender) {
    if (!sender.empty()) identity(sender);
}

// Root and the operators' group may use the service, as the bus policy
// says; on a session bus the service's own user is its only caller.
bool BusCallers::mayUseService(const Credentials& who) const {
    return who.uid == 0 || who.uid == ownUser_ || (operators_ && who.inGroup(*operators_));
}

// What its process holds now, so rights it gave up since it connected are
// not lent back: nothing at all once it is not the process of the user
// that connected.
Caller BusCallers::admit(const std::string& sender) {
    const Identity who = identity(sender);
    std::optional<Credentials> held;
    if (who.known && who.started) held = processCredentials(who.pid, who.uid, who.started);
    if (!held || !mayUseService(*held)) throw sdbus::Error(kAccessDeniedError, accessDeniedText());
    return Caller::withCredentials(std::move(*held));
}

void BusCallers::forget(const std::string& sender) {
    std::lock_guard lock(mutex_);
    known_.erase(sender);
}

BusCallers::Identity BusCallers::identity(const std::string& sender) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = known_.find(sender); it != known_.end()) return it->second;
    }
    Identity who = ask(sender);
    std::lock_guard lock(mutex_);
    return known_.try_emplace(sender, who).first->second;
}

// The bus knows the connection's user and process from the socket.
BusCallers::Identity BusCallers::ask(const std::string& sender) {
    std::map<std::string, sdbus::Variant> found;
    try {
        driver_->callMethod("GetConnectionCredentials")
            .onInterface("org.freedesktop.DBus")
            .withArguments(sender)
            .storeResultsTo(found);
    } catch (const sdbus::Error&) {
        return {};
    }
    auto uid = found.find("UnixUserID");
    if (uid == found.end()) return {};
    Identity who;
    who.known = true;
    who.uid = static_cast<uid_t>(uid->second.get<std::uint32_t>());
    if (auto pid = found.find("ProcessID"); pid != found.end()) {
        who.pid = static_cast<pid_t>(pid->second.get<std::uint32_t>());
        who.started = processStartTime(who.pid);
    }
    return who;
}

} // namespace plx
