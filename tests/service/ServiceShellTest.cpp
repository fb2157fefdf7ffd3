/*
 * Checks the service program's shell. This covers how its command line is read, and how
 * registration writes and removes its unit, activation, policy and interface files and registry
 * entries. It also covers how a running instance starts, refuses a second copy, listens on its
 * gateway port and shuts down. Most tests run the real program as a child process through
 * PeerProcess or ServiceOnBus on a private bus, then talk to it over that bus with proxies.
 * Environment overrides for the install root, registry, bus, home and temporary folder keep these
 * runs inside temporary folders.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "platform/IniFile.h"
#include "platform/UniqueFd.h"
#include "service/shell/CommandLine.h"
#include "service/shell/Registration.h"
#include "tests/IniProfile.h"
#include "tests/service/BusFixture.h"

using namespace plx;
using test::PeerProcess;
using test::ScopedEnv;
using test::ServiceOnBus;
using test::TempDir;

namespace {

ServiceSwitch parse(std::vector<const char*> args) {
    // Supplies the program name as argv[0], so args hold only what follows it.
    args.insert(args.begin(), "plserv");
    return parseServiceSwitch(static_cast<int>(args.size()), args.data());
}

int runService(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PLX_SERVICE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // Runs the service program with args as a child and returns what waitExit gives after a wait
    // of 30.
    PeerProcess p(argv);
    return p.waitExit(30);
}

// As root the program would write into read-only folders anyway; without
// that right a read-only folder is read-only to it too.
std::vector<std::string> withoutRootOverride(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    // setpriv drops the two capabilities that bypass file permissions from both the inheritable
    // and bounding sets, then runs argv.
    std::vector<std::string> wrapped = {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                        "--bounding-set=-dac_override,-dac_read_search"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool closeService() {
    auto c = openClientBus();
    ServiceProxy service(*c);
    // Close with true; the close test below shows this form also ends a running transfer.
    return service.Close(true);
}

bool listening(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True only if something accepts a connection on that loopback port.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

} // namespace

TEST(ServiceShell, SwitchesAreTheWholeRestOfTheLine) {
    // Either prefix is accepted, in any case.
    EXPECT_EQ(parse({"-regserver"}), ServiceSwitch::RegServer);
    EXPECT_EQ(parse({"/RegServer"}), ServiceSwitch::RegServer);
    EXPECT_EQ(parse({"/SERVICE"}), ServiceSwitch::Service);
    // A switch only has to end the line, so an unknown argument before it does not hide it.
    EXPECT_EQ(parse({"-x", "/Service"}), ServiceSwitch::Service);
    EXPECT_EQ(parse({"-UnregServer"}), ServiceSwitch::UnregServer);
    EXPECT_EQ(parse({"/RegServer", "extra"}), ServiceSwitch::Unknown); // followed by more text: refused
    // Without - or / the word is not a switch.
    EXPECT_EQ(parse({"RegServer"}), ServiceSwitch::Unknown);
    EXPECT_EQ(parse({"--help"}), ServiceSwitch::Help);
    // No arguments at all gives None, which is distinct from Unknown.
    EXPECT_EQ(parse({}), ServiceSwitch::None);
}

TEST(ServiceShell, NothingAfterADoubleDashIsASwitch) {
    // After --, even a well-formed switch gives Unknown.
    EXPECT_EQ(parse({"--", "-Service"}), ServiceSwitch::Unknown);
    EXPECT_EQ(parse({"--", "/UnregServer"}), ServiceSwitch::Unknown);
}

TEST(ServiceShell, RegistrationWritesAndRemovesItsFiles) {
    TempDir root;
    ScopedEnv installRoot("PLX_INSTALL_ROOT", root.path().string());
    ScopedEnv registry("PLX_REGISTRY", (root / "registry.ini").string());
    // Paths come from the install root set above, so the child writes where the test looks.
    InstallLayout layout = installLayout();

    ASSERT_EQ(runService({"/Service"}), 0);
    EXPECT_TRUE(std::filesystem::exists(layout.unit));
    EXPECT_NE(test::readFile(layout.systemActivation).find("SystemdService=plserv.service"), std::string::npos);
    EXPECT_NE(test::readFile(layout.interfaceFile).find("com.korvane.PelorinIO.Transport"), std::string::npos);
    EXPECT_TRUE(registeredAsService());
    // The registry store records the switch the service is started with.
    EXPECT_EQ(getProfileString(registryStorePath(), kAppIdSection, "ServiceParameters"), "-Service");
    EXPECT_EQ(getProfileString(registryStorePath(), "HKEY_CLASSES_ROOT\\PelorinIO.Client", "CurVer"),
              "PelorinIO.Client.1");

    // Registering again without the service leaves no service behind.
    ASSERT_EQ(runService({"-RegServer"}), 0);
    EXPECT_FALSE(std::filesystem::exists(layout.unit));
    EXPECT_FALSE(registeredAsService());
    EXPECT_EQ(test::readFile(layout.systemActivation).find("SystemdService"), std::string::npos);
    // A plain registration keeps the session activation file.
    EXPECT_TRUE(std::filesystem::exists(layout.sessionActivation));

    ASSERT_EQ(runService({"-unregserver"}), 0);
    for (const auto& path :
         {layout.unit, layout.sessionActivation, layout.systemActivation, layout.policy, layout.interfaceFile})
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    // Unregistering also leaves the registry store with no sections.
    EXPECT_TRUE(getProfileSectionNames(registryStorePath()).empty());
    EXPECT_EQ(runService({"-UnregServer"}), 0); // nothing left to remove is no failure
}

TEST(ServiceShell, AStartWithoutSettingsFailsVisibly) {
    test::ScopedHome home;
    test::PrivateBus bus;
    ScopedEnv busEnv("PLX_BUS", bus.address());
    // With no settings file at all, the start exits 1.
    EXPECT_EQ(runService({}), 1);
    std::filesystem::create_directory(home / "temp");
    test::writeFile(home / "plconfig.ini", "[tempfile]\nlocation=" + (home / "temp").string() + "\n");
    EXPECT_EQ(runService({}), 1); // no log folders
}

TEST(ServiceShell, OneInstanceAtATime) {
    ServiceOnBus service;
    {
        // The second copy uses the first one's home.
        ScopedEnv home("PLX_HOME", service.home().string());
        EXPECT_EQ(runService({}), 0); // the second ends at once
    }
    auto c = service.connect();
    ClientProxy client(*c);
    EXPECT_EQ(client.GetAliveCount(), 0); // the first still serves
}

TEST(ServiceShell, CloseWithNothingRunningEndsTheService) {
    ServiceOnBus service;
    auto c = service.connect();
    ServiceProxy serviceObject(*c);
    EXPECT_EQ(serviceObject.WindowClass(), "Korvane/PLX_Class");
    EXPECT_EQ(serviceObject.WindowTitle(), "Korvane/PLX");
    // With nothing running, Close(false) succeeds without asking, and the process then exits 0.
    EXPECT_TRUE(serviceObject.Close(false));
    EXPECT_EQ(service.waitExit(20), 0);
}

TEST(ServiceShell, StopSignalEndsTheServiceCleanly) {
    ServiceOnBus service;
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.waitExit(20), 0);
}

TEST(ServiceShell, TheGatewayListensOnlyWhenAsked) {
    int port = test::freeLoopbackPort();
    {
        // The first service ends with this block, which frees the port before the quiet one
        // starts.
        ServiceOnBus service("[http]\ndaemon=yes\nterminalport=" + std::to_string(port) + "\n");
        EXPECT_TRUE(test::waitForPort(port, 10));
    }
    ServiceOnBus quiet("[http]\ndaemon=no\nterminalport=" + std::to_string(port) + "\n");
    // Gives the quiet service time to open the port, had it meant to.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(listening(port));
}

TEST(ServiceShell, CloseAsksWhileATransferRunsAndStopsItWhenConfirmed) {
    test::CenterSimulator center({"--fault", "slow@file", "--slow-seconds", "20"});
    // compulsion=no makes Close(false) refuse while a transfer runs.
    ServiceOnBus service("[shutdown]\ncompulsion=no\n");
    auto c = service.connect();
    ServiceProxy serviceObject(*c);
    test::RunningSend send(service, *c, center);
    EXPECT_FALSE(serviceObject.Close(false)); // the caller must ask its user first
    // An immediate wait returning -1 shows the process is still alive.
    EXPECT_EQ(service.waitExit(0), -1);
    EXPECT_TRUE(serviceObject.Close(true));
    EXPECT_EQ(send.finish(), "セッションが中止されました");
    EXPECT_EQ(service.waitExit(20), 0);
}

// The start reads the register; it writes it only to repair a row, so a
// program folder the service cannot write stops nothing else.
TEST(ServiceShell, AReadOnlyProgramFolderStartsUnlessTheRegisterNeedsARepair) {
    test::ScopedHome home;
    test::PrivateBus bus;
    ScopedEnv busEnv("PLX_BUS", bus.address());
    test::writeServiceConfig(home.path());
    for (const char* folder : {"tmp", ".run"}) std::filesystem::create_directory(home / folder);
    ScopedEnv tmp("TMPDIR", (home / "tmp").string());
    test::writeFile(home / "temp" / "@zvA1.tmp", "delivered");
    test::writeFile(home / "temp" / "@zvB2.tmp", "fetched");
    // Two rows with status 2, one for each direction, which the start leaves alone.
    const std::string done = "[K001," + (home / "temp" / "@zvA1.tmp").string() +
                             "]\nsvdatafilename=a.dat\nlimit=0\nstatus=2\nsendrecvflag=2\n"
                             "[K001," +
                             (home / "temp" / "@zvB2.tmp").string() +
                             "]\nsvdatafilename=\nlimit=3\nstatus=2\nsendrecvflag=1\n";
    test::writeFile(home / "plcenter.ini", done);
    // Makes home read-only, so the service cannot create or replace files there.
    std::filesystem::permissions(home.path(), std::filesystem::perms(0555));
    {
        // Run as root, the override is dropped first so the read-only folder binds the service
        // too.
        PeerProcess service(withoutRootOverride({PLX_SERVICE_PROGRAM}));
        ASSERT_TRUE(test::waitForService(15));
        EXPECT_TRUE(closeService());
        EXPECT_EQ(service.waitExit(20), 0);
    }
    // The register is byte for byte as it was written.
    EXPECT_EQ(test::readFile(home / "plcenter.ini"), done);

    // A row left in progress must be repaired, and the folder refuses the write.
    std::filesystem::permissions(home.path(), std::filesystem::perms(0755));
    test::writeFile(home / "plcenter.ini",
                    done + "[K001," + (home / "temp" / "@zvC3.tmp").string() + "]\nstatus=3\nsendrecvflag=1\n");
    std::filesystem::permissions(home.path(), std::filesystem::perms(0555));
    PeerProcess failing(withoutRootOverride({PLX_SERVICE_PROGRAM}), false, true);
    // Reads the child's output for up to 20, so the error text can be searched for the register's
    // name.
    std::string output = failing.readAll(20);
    EXPECT_EQ(failing.waitExit(20), 1) << output; // a clean failure, never an abort
    EXPECT_NE(output.find("plcenter.ini"), std::string::npos) << output;
    // The row that could not be repaired remains at status 3.
    EXPECT_NE(test::readFile(home / "plcenter.ini").find("status=3"), std::string::npos);
    // Made writable again so the scoped home can be removed.
    std::filesystem::permissions(home.path(), std::filesystem::perms(0755));
}

// Closing ends a transfer that waits for the center's reply at once, not
// at its time-out: the process is gone within the close's own waits.
TEST(ServiceShell, CloseEndsATransferWaitingForTheCenter) {
    // The center stays silent on the file request for 120, far longer than the close's own waits.
    test::CenterSimulator center({"--fault", "silent@file", "--silent-seconds", "120"});
    auto service = std::make_unique<ServiceOnBus>();
    std::filesystem::path home = service->home();
    auto c = service->connect();
    ClientProxy client(*c);
    client.PLSetTermInfo("1001", "9001", "", "http://127.0.0.1:" + std::to_string(center.port()) + "/", "pw", "1.0", "",
                         "", "");
    client.PLSetFileInfo("K001", "kind", 7, "PF01", "AK0001", -1, 0, "");
    test::writeFile(home / "data.dat", "payload");
    FactoryProxy factory(*c);
    TransportProxy transport(*c, factory.CreateTransport());

    std::string failure;
    // The send blocks while it waits for the center, so it runs on its own thread, and the abort
    // comes back as a bus error.
    std::thread send([&] {
        try {
            transport.PLSendData("K001", home.string(), "data.dat");
        } catch (const sdbus::Error& e) {
            failure = e.getMessage();
        }
    });
    // Closes only once the center has seen the PutFile request, so the transfer is waiting for the
    // reply.
    EXPECT_TRUE(test::waitFor([&] { return center.log().find("PutFile") != std::string::npos; }));
    EXPECT_TRUE(closeService());
    int exited = service->waitExit(test::kCloseSeconds);
    EXPECT_EQ(exited, 0);
    if (exited != 0) service->stop(); // do not wait out the center's silence
    send.join();
    EXPECT_EQ(failure, "セッションが中止されました");
    // Session log 20 holds the send records, and exactly one was written.
    auto records = test::sessionRecords(home, "20");
    ASSERT_EQ(records.size(), 1u);
    const auto& f = records[0];
    EXPECT_EQ(f[0] + "/" + f[4] + "/" + f[5] + "/" + f[6], "2/21/01/-100"); // stopped while waiting for the reply

    // The next start is not refused as a second instance.
    ScopedEnv sameHome("PLX_HOME", home.string());
    PeerProcess again({PLX_SERVICE_PROGRAM});
    EXPECT_TRUE(test::waitForService(15));
    EXPECT_TRUE(closeService());
    EXPECT_EQ(again.waitExit(20), 0);
}

// A hand start of the registered service falls back to a local server on
// the session bus, and so does the start by session activation.
TEST(ServiceShell, OnlySystemdStartsTheRegisteredServiceAsAService) {
    TempDir root;
    ScopedEnv installRoot("PLX_INSTALL_ROOT", root.path().string());
    ScopedEnv registry("PLX_REGISTRY", (root / "registry.ini").string());
    ASSERT_EQ(runService({"/Service"}), 0);
    ASSERT_TRUE(registeredAsService());
    // The unit lets only the main process send notifications to systemd.
    EXPECT_NE(test::readFile(installLayout().unit).find("NotifyAccess=main"), std::string::npos);

    test::ScopedHome home;
    test::writeServiceConfig(home.path());
    std::filesystem::create_directory(home / "tmp");
    ScopedEnv tmp("TMPDIR", (home / "tmp").string());
    ScopedEnv defaultBus("PLX_BUS", ""); // the run mode chooses the bus
    // Clears NOTIFY_SOCKET so the child sees no systemd notification channel.
    ScopedEnv noNotify("NOTIFY_SOCKET", "");
    {
        test::PrivateBus session;
        ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", session.address());
        PeerProcess byHand({PLX_SERVICE_PROGRAM});
        ASSERT_TRUE(test::waitForService(15));
        EXPECT_TRUE(closeService());
        EXPECT_EQ(byHand.waitExit(20), 0);
    }
    // The session bus starts the program through the activation file that
    // registration wrote; it must come up there, not head for the system bus.
    test::PrivateBus activating(installLayout().sessionActivation.parent_path());
    ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", activating.address());
    // The test starts no process here; the service comes up only through activation.
    ASSERT_TRUE(test::waitForService(20));
    EXPECT_TRUE(closeService());
}
