/*
 * Checks the tree an install produces and how its programs behave there. The first test lists the
 * programs, library, documents, default settings and empty folders, and bars test, bench and demo
 * files from bin. The service test starts plserv from a patched copy with a private bus and
 * runtime folder, then finds its API log in the copy's logs folder. Two tests run the build's
 * cmake install step over a prefix that already holds edited settings or a folder with its own
 * mode. The last test gives every installed program --help and two unknown options, and requires
 * the service, settings and scratch folders to stay untouched.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "platform/IniFile.h"
#include "tests/IniProfile.h"
#include "tests/centerlink/TestPeers.h"
#include "tests/service/BusFixture.h"
#include "tests/setup/InstalledTree.h"

using namespace plx;
using test::CopiedTree;
using test::ScopedEnv;
using test::TempDir;

namespace fs = std::filesystem;

TEST(InstalledTree, HoldsTheProgramsTheLibraryTheSettingsAndEmptyFolders) {
    fs::path tree = test::installedTree();
    // Each program must be a regular file that the running user may execute, since access with
    // X_OK returns 0 only then.
    for (const char* program : {"plserv", "inipatch", "pleventreg", "killplx", "plbat1", "plbatwrap",
                                "PLSearchReceivedCmd", "PLSendDataCmd"}) {
        EXPECT_TRUE(fs::is_regular_file(tree / "bin" / program)) << program;
        EXPECT_EQ(::access((tree / "bin" / program).c_str(), X_OK), 0) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(tree / "bin/libPLlog.so"));
    // The operator's guide beside the programs, where the README links to it.
    EXPECT_TRUE(fs::is_regular_file(tree / "README.md"));
    EXPECT_TRUE(fs::is_regular_file(tree / "docs/operating.md"));
    // temp, logs and data must exist but hold nothing, so no run's leftovers ship with the tree.
    for (const char* folder : {"temp", "logs", "data"}) {
        EXPECT_TRUE(fs::is_directory(tree / folder)) << folder;
        EXPECT_TRUE(fs::is_empty(tree / folder)) << folder;
    }
    // Settings with their defaults; never the center's password, never a test program.
    EXPECT_EQ(getProfileString(tree / "bin/plconfig.ini", "tempfile", "location", "none"), "");
    EXPECT_EQ(getProfileString(tree / "bin/plconfig.ini", "http", "daemon"), "no");
    // -1 as the fallback tells a missing key apart from the expected 300.
    EXPECT_EQ(IniDocument::load(tree / "bin/pltimeout.ini").getInt("timeout", "file", -1), 300);
    // The service creates plterm.ini beside itself at run time, as the service test checks, so the
    // installed tree must not carry one.
    EXPECT_FALSE(fs::exists(tree / "bin/plterm.ini"));
    // The substring checks are case-sensitive, so only lower-case test, bench or demo in a file
    // name fails them.
    for (const auto& entry : fs::directory_iterator(tree / "bin")) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("test"), std::string::npos) << name;
        EXPECT_EQ(name.find("bench"), std::string::npos) << name;
        EXPECT_EQ(name.find("demo"), std::string::npos) << name;
    }
}

TEST(InstalledTree, TheServiceRunsFromThePatchedTreeAndLogsThroughItsLibrary) {
    CopiedTree tree;
    // inipatch must succeed on the copy before plserv is started from it.
    ASSERT_EQ(tree.run("inipatch").exitCode, 0);

    test::PrivateBus bus;
    TempDir runtime;
    // The bus, home, lock folder and temporary folder all point at the test's own values, so the
    // log's location can come only from the tree.
    ScopedEnv busEnv("PLX_BUS", bus.address());
    ScopedEnv home("PLX_HOME", "");
    ScopedEnv locks("PLX_RUNTIME_DIR", runtime.path().string());
    ScopedEnv tmp("TMPDIR", runtime.path().string());
    test::PeerProcess service({(tree.bin() / "plserv").string()});
    ASSERT_TRUE(test::waitForService(15));

    auto connection = openClientBus();
    ClientProxy client(*connection);
    // The call's result is not checked: it is made only so the service writes an API log line.
    client.PLSetTermInfo("1001", "9001", "", "http://127.0.0.1:9/", "pw", "1.0", "", "", "");
    // The API log line lands in the tree's logs folder: plconfig.ini was
    // found beside plserv and libPLlog.so loaded from there.
    std::time_t now = std::time(nullptr);
    char day[16];
    // The log's name is plapi plus the eight-digit local date, read from the clock after the call.
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    fs::path log = tree.root() / "logs" / (std::string("plapi") + day + ".log");
    // Polled, because the line may reach the file after the call returns.
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(log); }));
    EXPECT_NE(test::readFile(log).find("PLSetTermInfo"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(tree.bin() / "plterm.ini")); // the service's own store, beside it
}

TEST(InstalledTree, AReinstallKeepsTheOperatorsSettings) {
    TempDir prefix;
    fs::create_directories(prefix / "bin");
    // An operator's edit that differs from the shipped default; the install must leave it byte for
    // byte while still adding the files the prefix lacks.
    test::writeFile(prefix / "bin/plconfig.ini", "[http]\ndaemon=yes\n");
    auto run = test::runCaptured({PLX_CMAKE, "--install", PLX_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(test::readFile(prefix / "bin/plconfig.ini"), "[http]\ndaemon=yes\n");
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin/pltimeout.ini"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin/plserv"));
}

TEST(InstalledTree, AReinstallKeepsTheFoldersModes) {
    TempDir prefix;
    fs::create_directories(prefix / "data");
    ::chmod((prefix / "data").c_str(), 02770);
    auto run = test::runCaptured({PLX_CMAKE, "--install", PLX_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::status(prefix / "data").permissions(), fs::perms(02770));
    EXPECT_TRUE(fs::is_directory(prefix / "logs"));
}

// --help, and options no program takes, where each program would find
// something to change: a running service, edited settings, a writable root.
TEST(InstalledTree, EveryProgramAnswersHelpAndRefusesWhatItDoesNotTakeBeforeDoingAnything) {
    // A running service, so a program that stopped it or changed its files would show below.
    test::ServiceOnBus service;
    TempDir root, work;
    // Install root, registry and log folder all lie inside root, so any write by a program leaves
    // root non-empty.
    ScopedEnv installRoot("PLX_INSTALL_ROOT", root.path().string());
    ScopedEnv registry("PLX_REGISTRY", (root / "registry.ini").string());
    ScopedEnv logs("PLX_LOG_DIR", (root / "log").string());
    const std::string apps = "[K1]\nclfilename=/edited/k1.dat\n";
    // Known settings content is written first, and plconfig.ini is read as a baseline, so that
    // edits by any program can be detected.
    test::writeFile(service.home() / "plxapp.ini", apps);
    const std::string config = test::readFile(service.home() / "plconfig.ini");
    // Each program runs with work as its current folder, so stray files it writes land there.
    auto run = [&](const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), (test::installedTree() / "bin" / program).string());
        return test::runCaptured(args, work.path());
    };

    // For each program, --help must print exactly its usage line to stdout and exit 0; -x and
    // --version must print the same line to stderr, print nothing on stdout and exit 2.
    const std::pair<const char*, const char*> usages[] = {
        {"plserv", "使用法: plserv [-RegServer | -Service | -UnregServer]"},
        {"inipatch", "使用法: inipatch"},
        {"pleventreg", "使用法: pleventreg ライブラリのパス"},
        {"killplx", "使用法: killplx"},
        {"plbat1", "使用法: plbat1 データ名称"},
        {"plbatwrap", "使用法: plbatwrap データ名称"},
        {"PLSearchReceivedCmd", "使用法: PLSearchReceivedCmd"},
        {"PLSendDataCmd", "使用法: PLSendDataCmd ファイル種別 フォルダ ファイル名"},
    };
    for (const auto& [program, usage] : usages) {
        test::ProgramRun help = run(program, {"--help"});
        EXPECT_EQ(help.exitCode, 0) << program;
        EXPECT_EQ(help.out, std::string(usage) + "\n") << program;
        EXPECT_EQ(help.err, "") << program;
        for (const char* option : {"-x", "--version"}) {
            test::ProgramRun refused = run(program, {option});
            EXPECT_EQ(refused.exitCode, 2) << program << " " << option;
            EXPECT_EQ(refused.out, "") << program << " " << option;
            EXPECT_EQ(refused.err, std::string(usage) + "\n") << program << " " << option;
        }
    }
    // A library path that does not exist is refused with exit 2 and a message naming the path and
    // the system's error text.
    test::ProgramRun missing = run("pleventreg", {"/nonexistent/lib.so"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "pleventreg: /nonexistent/lib.so: No such file or directory\n");

    // The service still serves; no setting, catalog, registration, log,
    // result file or marker was touched.
    EXPECT_EQ(service.waitExit(0), -1);
    // Checked again after the runs, so a program that had stopped the service would fail here.
    EXPECT_TRUE(test::waitForService(15));
    EXPECT_EQ(test::readFile(service.home() / "plconfig.ini"), config);
    EXPECT_EQ(test::readFile(service.home() / "plxapp.ini"), apps);
    EXPECT_TRUE(fs::is_empty(root.path()));
    EXPECT_TRUE(fs::is_empty(work.path()));
}
