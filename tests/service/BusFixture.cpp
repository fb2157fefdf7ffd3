/*
 * Builds the processes and files the bus-level service tests stand on: a dbus-daemon of the test's
 * own, optionally with a generated configuration; argv wrappers that run a command under other ids
 * through setpriv, or with bind-mounted passwd and group files through unshare; the service's
 * plconfig.ini and folders; and one gateway run of the center simulator. ServiceOnBus ties these
 * together: it writes the configuration into a scoped home, points PLX_BUS and TMPDIR at its own
 * bus and tmp folder, then starts the service and waits until GetAliveCount answers. RunningSend
 * registers terminal and file info, runs PLSendData on a thread of its own and returns once the
 * simulator's log shows PutFile; finish joins that thread and hands back its error text.
 */
#include "tests/service/BusFixture.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/DateText.h"

namespace plx::test {

// With both arguments empty, the daemon starts with --session and its usual configuration.
// Otherwise bus.conf in a TempDir includes the system's session.conf and then adds the service
// folder and policy, and argv[1] ("--session") becomes --config-file so the daemon reads that file
// instead; config_ keeps the folder alive for as long as the daemon runs.
PrivateBus::PrivateBus(const std::filesystem::path& serviceDir, const std::string& policy) {
    std::vector<std::string> argv{"dbus-daemon", "--session", "--nofork", "--print-address"};
    if (!serviceDir.empty() || !policy.empty()) {
        config_ = std::make_unique<TempDir>();
        // The session bus's own configuration, plus the test's services and policy.
        std::string extra;
        if (!serviceDir.empty()) extra += "  <servicedir>" + serviceDir.string() + "</servicedir>\n";
        // The blanket allow for every user is written first, and the caller's policy elements
        // follow it.
        if (!policy.empty()) extra += "  <policy context=\"default\"><allow user=\"*\"/></policy>\n" + policy + "\n";
        writeFile(*config_ / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                  "  <include>/usr/share/dbus-1/session.conf</include>\n" +
                      extra + "</busconfig>\n");
        argv[1] = "--config-file=" + (*config_ / "bus.conf").string();
    }
    daemon_ = std::make_unique<PeerProcess>(argv, true);
    // With --print-address the daemon's first output line is its address; an empty line means none
    // arrived within the wait, which is treated as a failed start.
    address_ = daemon_->readLine(10);
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

// Sets real and effective uid and gid, then either clears the supplementary groups or replaces
// them with the listed ones. For example {60502, 60512, {60520}} gives setpriv --reuid=60502
// --regid=60512 --groups=60520 followed by argv.
std::vector<std::string> as(const Identity& who, std::vector<std::string> argv) {
    std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                                 "--regid=" + std::to_string(who.gid)};
    if (who.groups.empty()) {
        out.push_back("--clear-groups");
    } else {
        std::string list;
        // Comma-joins the ids with no leading separator: {60520, 60512} becomes "60520,60512".
        for (unsigned g : who.groups) list += (list.empty() ? "" : ",") + std::to_string(g);
        out.push_back("--groups=" + list);
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// sh -c takes the argument after the script as $0, so $0 is the passwd copy and $1 the group copy.
// The script bind-mounts both over /etc in a mount namespace with private propagation, so the
// host's /etc is left alone; shift drops $1, leaving only argv in "$@" for exec.
std::vector<std::string> seeing(const std::filesystem::path& etc, const std::vector<std::string>& argv) {
    std::string script = "mount --bind \"$0\" /etc/passwd && mount --bind \"$1\" /etc/group && shift && exec \"$@\"";
    std::vector<std::string> out{"unshare",
                                 "--mount",
                                 "--propagation",
                                 "private",
                                 "sh",
                                 "-c",
                                 script,
                                 (etc / "passwd").string(),
                                 (etc / "group").string()};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// The daemon resolves users through etc's files, so it can accept connections from uids that exist
// only there; the caller reads the address line, as PrivateBus does.
std::unique_ptr<PeerProcess> startDaemonSeeing(const std::filesystem::path& config, const std::filesystem::path& etc) {
    return std::make_unique<PeerProcess>(
        seeing(etc, {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}), true);
}

// create_directory leaves a folder that already exists in place. extraConfig is appended after the
// last section, so it has to open sections of its own.
void writeServiceConfig(const std::filesystem::path& home, const std::string& extraConfig) {
    for (const char* folder : {"temp", "apilog", "sessionlog"}) std::filesystem::create_directory(home / folder);
    writeFile(home / "plconfig.ini", "[tempfile]\nlocation=" + (home / "temp").string() +
                                         "\n[apilog]\nlocation=" + (home / "apilog").string() +
                                         "\n[sessionlog]\nlocation=" + (home / "sessionlog").string() + "\n" +
                                         extraConfig);
}

// Each attempt opens a fresh client connection, because the service may not own its name yet. An
// sdbus::Error counts as "not yet"; any other exception propagates. waitFor repeats until success
// or the scaled time runs out.
bool waitForService(int seconds) {
    auto answers = [] {
        try {
            auto connection = openClientBus();
            ClientProxy client(*connection);
            client.GetAliveCount();
            return true;
        } catch (const sdbus::Error&) {
            return false;
        }
    };
    return waitFor(answers, scaled(std::chrono::seconds(seconds)));
}

std::vector<std::string> gatewayArgv(int port, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"python3", std::string(PLX_SOURCE_DIR) + "/tests/center/center_sim.py", "gateway",
                                  "--port", std::to_string(port)};
    // Fixed terminal, center and data-kind identity; the caller's args are appended after these.
    for (const char* arg : {"--terminal-id", "1001", "--center-id", "9001", "--password", "pw", "--service-no", "7",
                            "--protocol-file-name", "PF01", "--access-key", "AK0001"})
        argv.push_back(arg);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::pair<int, std::string> runGateway(int port, const std::vector<std::string>& args) {
    // --timeout 30 goes ahead of the caller's args. The summary is the process's first output
    // line, read within 60 before waiting for the exit.
    std::vector<std::string> argv = gatewayArgv(port, {"--timeout", "30"});
    argv.insert(argv.end(), args.begin(), args.end());
    PeerProcess p(argv, true);
    std::string summary = p.readLine(60);
    return {p.waitExit(60), summary};
}

std::vector<std::vector<std::string>> sessionRecords(const std::filesystem::path& home, const std::string& kind) {
    std::vector<std::vector<std::string>> out;
    // The file name comes from today's local date; if localNow gives no value, a default
    // LocalDateTime is formatted instead. A missing file yields an empty result.
    std::string name = "plsession" + formatDate(localNow().value_or(LocalDateTime{})) + ".log";
    std::ifstream in(home / "sessionlog" / name);
    for (std::string line; std::getline(in, line);)
        if (auto f = splitFields(line); f.size() > 3 && f[3] == kind) out.push_back(f);
    return out;
}

// bus_ gets no service folder, only busPolicy. home_ is declared before bus_ and so exists first.
ServiceOnBus::ServiceOnBus(const std::string& extraConfig, const std::string& termIni, const std::string& busPolicy)
    : bus_({}, busPolicy) {
    // Written before start so the service finds plterm.ini when it comes up.
    if (!termIni.empty()) writeFile(home_ / "plterm.ini", termIni);
    writeServiceConfig(home_.path(), extraConfig);
    // Set before start so both the service process and waitForService's client connections use
    // this bus; TMPDIR likewise gives the service a tmp folder inside home.
    busEnv_ = std::make_unique<ScopedEnv>("PLX_BUS", bus_.address());
    std::filesystem::create_directory(home_ / "tmp");
    tmpEnv_ = std::make_unique<ScopedEnv>("TMPDIR", (home_ / "tmp").string());
    start();
}

void ServiceOnBus::start() {
    service_ = std::make_unique<PeerProcess>(std::vector<std::string>{PLX_SERVICE_PROGRAM});
    // Throws rather than returning, so a constructor or test fails at once when the service never
    // answers.
    if (!waitForService(15)) throw std::runtime_error("the service did not come up on the bus");
}

ServiceOnBus::~ServiceOnBus() { stop(); }

void ServiceOnBus::stop() { service_.reset(); }

std::unique_ptr<sdbus::IConnection> ServiceOnBus::connect() const {
    auto connection = openClientBus();
    // The event loop runs on a background thread, so proxies on this connection get replies and
    // signals without the caller pumping; the returned connection must outlive those proxies.
    connection->enterEventLoopAsync();
    return connection;
}

// Terminal info points at the simulator's port and file info at kind K001, both set through the
// client proxy before data.dat is written into the service's home.
RunningSend::RunningSend(const ServiceOnBus& service, sdbus::IConnection& connection, const CenterSimulator& center) {
    ClientProxy client(connection);
    client.PLSetTermInfo("1001", "9001", "", "http://127.0.0.1:" + std::to_string(center.port()) + "/", "pw", "1.0", "",
                         "", "");
    client.PLSetFileInfo("K001", "kind", 7, "PF01", "AK0001", -1, 0, "");
    writeFile(service.home() / "data.dat", "payload");
    FactoryProxy factory(connection);
    // transport_ is set before the thread starts, so the thread only reads a ready pointer.
    transport_ = std::make_unique<TransportProxy>(connection, factory.CreateTransport());
    thread_ = std::thread([this, folder = service.home().string()] {
        try {
            transport_->PLSendData("K001", folder, "data.dat");
        } catch (const sdbus::Error& e) {
            // failure_ is written only by the thread and read by finish after join, which orders
            // the two.
            failure_ = e.getMessage();
        }
    });
    waitFor([&center] { return center.log().find("PutFile") != std::string::npos; });
}

RunningSend::~RunningSend() { finish(); }

std::string RunningSend::finish() {
    // The joinable guard makes a second call, and the destructor's call, return the stored text
    // without joining again.
    if (thread_.joinable()) thread_.join();
    return failure_;
}

} // namespace plx::test
