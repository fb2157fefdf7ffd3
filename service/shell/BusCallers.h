#pragma once
// The callers on the bus and who they are now: asked of the bus once per
// connection, at its first message (its user and process), then judged on
// every call by what that process holds at that moment, so a connection
// outlives neither its process nor the user it was opened as.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>

#include "service/classes/CallerFiles.h"

namespace plx {

class BusCallers {
public:
    // The operators' group is looked up here, once.
    explicit BusCallers(sdbus::IConnection& connection);

    // Called on the bus thread for every message that arrives, before it
    // is served: the first of a connection fixes which process it is.
    void note(const std::string& sender);
    // The caller behind a unique bus name with what its process holds now,
    // when it may use the service: root, the service's own user or a member
    // of the operators' group. Throws sdbus::Error kAccessDeniedError
    // (accessDeniedText()) when it is none of them, or its process is gone,
    // runs as another user than the one that connected, or cannot be looked
    // at (a /proc mounted with hidepid). Called on the bus thread while one
    // of sender's calls is served.
    Caller admit(const std::string& sender);
    // sender left the bus.
    void forget(const std::string& sender);

private:
    // What the bus knows of a connection: fixed for its life.
    struct Identity {
        bool known = false;
        uid_t uid = 0;
        pid_t pid = 0;                        // 0: the bus did not say
        std::optional<std::uint64_t> started; // of pid, so a later process given it is not taken for it
    };
    // Noted once per connection.
    Identity identity(const std::string& sender);
    Identity ask(const std::string& sender);
    bool mayUseService(const Credentials& who) const;

    std::unique_ptr<sdbus::IProxy> driver_;
    const uid_t ownUser_;
    const std::optional<gid_t> operators_; // none where the group does not exist
    std::mutex mutex_;
    std::map<std::string, Identity> known_;
};

} // namespace plx
