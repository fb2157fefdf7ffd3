/*
 * Runs the built uninstaller program end to end against a scratch installation and checks its exit
 * codes, its error output and which files survive. Each test starts from the fixture, which copies
 * the program into inst/bin beside two data files and an info file. The fixture also points the
 * temporary folder, runtime folder, registry and home into the scratch tree through scoped
 * environment variables, with the offscreen platform and the scripted answer "ok" so that no
 * dialog waits for a user. Tests run the program either through runToTheEnd or as a ChildProcess
 * they can signal. The /proc helpers find the second stage and wait until it has a handler for a
 * signal.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/IniFile.h"
#include "tests/IniProfile.h"
#include "tests/uninstaller/ProgramRun.h"
#include "tests/uninstaller/UninstallFixture.h"
#include "uninstaller/Flow.h"
#include "uninstaller/TwoStage.h"
#include "uninstaller/UnInstall.h"

using namespace plx;
using namespace plx::uninst;
using test::FileEntry;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

// CVUninst installed with two files of its own in a tree under a scratch
// folder, with a temporary folder, lock folder and registry of its own.
class FlowTest : public ::testing::Test {
protected:
    FlowTest() {
        // Builds inst/bin, inst/data and tmp; tmp is where TMPDIR points, so stage copies land
        // there.
        fs::create_directories(dir_ / "inst/bin");
        fs::create_directories(dir_ / "inst/data");
        fs::create_directories(dir_ / "tmp");
        // The copy becomes inst/bin/CVUninst, the program the first stage starts from; 0755 lets
        // the tests execute it.
        fs::copy_file(PLX_UNINSTALLER_PROGRAM, program_);
        ::chmod(program_.c_str(), 0755);
        test::writeFile(dir_ / "inst/bin/b.txt", "b");
        test::writeFile(dir_ / "inst/data/a.txt", "a");
        writeInfo("");
    }
    // Rewrites the info file listing the program, b.txt and a.txt under the base inst. extraHeader
    // adds header lines such as a bad InstallerType or FileCount. sharedData marks a.txt as
    // shared, so the registry test can show its count going down while the file stays.
    void writeInfo(const std::string& extraHeader, bool sharedData = false) {
        test::writeFile(info_, test::infoText((dir_ / "inst").string(),
                                              {{program_.string()},
                                               {(dir_ / "inst/bin/b.txt").string()},
                                               {(dir_ / "inst/data/a.txt").string(), sharedData}},
                                              {}, extraHeader));
    }
    // True only when all four installed files still exist; tests that expect nothing removed check
    // this.
    bool installationIntact() const {
        return fs::exists(program_) && fs::exists(info_) && fs::exists(dir_ / "inst/bin/b.txt") &&
               fs::exists(dir_ / "inst/data/a.txt");
    }
    // Copies of the program left in the temporary folder.
    int stageCopies() const {
        // Counts entries in tmp whose name starts with ~cu, as in ~cu1234ABCD.tmp; rfind at
        // position 0 is a prefix test. Zero after a run means any copy made was deleted again.
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir_ / "tmp"))
            if (entry.path().filename().string().rfind("~cu", 0) == 0) ++n;
        return n;
    }

    // Declared first: the members below are initialised from dir_ in declaration order, so it must
    // exist before them.
    TempDir dir_;
    fs::path program_ = dir_ / "inst/bin/CVUninst";
    fs::path info_ = dir_ / "inst/bin/CVUninst.wqi";
    // Each ScopedEnv sets its variable for the fixture's lifetime, so every run the tests start
    // inherits the scratch folders.
    ScopedEnv tmp_{"TMPDIR", (dir_ / "tmp").string()};
    ScopedEnv runtime_{"PLX_RUNTIME_DIR", (dir_ / "run").string()};
    ScopedEnv registry_{"PLX_REGISTRY", (dir_ / "registry.ini").string()};
    ScopedEnv home_{"PLX_HOME", ""};
    ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    // With PLX_UNINST_SCRIPT set, prepareScreen forces the offscreen platform and the prompts
    // answer from the script. Tests that want an attended run unset it.
    ScopedEnv script_{"PLX_UNINST_SCRIPT", "ok"};
};

// pid's handler for signal is in place.
bool catches(pid_t pid, int signal) {
    // SigCgt holds a hex mask of caught signals in which bit signal-1 stands for the signal; for
    // SIGTERM (15) the value is shifted right by 14 and the low bit tested. A missing process or
    // line gives false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    return false;
}

// The process pid started last, once it is there (0 after the ceiling).
pid_t childOf(pid_t pid) {
    // Polls the children list of pid's main thread up to 2000 times at 10 ms, about 20 seconds,
    // and returns the first number read; an empty file keeps the loop going.
    for (int i = 0; i < 2000; ++i) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        if (children >> child) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace

TEST_F(FlowTest, WithoutAnArgumentTheWqiBesideTheProgramIsUsed) {
    // No argument, so runUninstaller falls back to defaultInfoFile(program); no CVUnInstaller:
    // line in err means nothing was told.
    auto run = test::runToTheEnd({program_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("CVUnInstaller:"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "inst")); // the program the user started went last, with its folders
    EXPECT_TRUE(fs::exists(dir_.path()));
    EXPECT_EQ(stageCopies(), 0); // the second stage deleted itself
}

TEST_F(FlowTest, TheCopyUsesTheRegistryOfTheStartedProgramsFolder) {
    // With PLX_REGISTRY cleared, the store is taken from the started program's folder. The second
    // stage runs from tmp yet still uses inst/bin/registry.ini, because runSecondStage derives it
    // from the started path among its arguments.
    ScopedEnv registry("PLX_REGISTRY", "");
    fs::path store = dir_ / "inst/bin/registry.ini";
    std::string data = (dir_ / "inst/data/a.txt").string();
    writeProfileString(store, kSharedDllsKey, data, "2");
    writeInfo("", /*sharedData=*/true);
    auto run = test::runToTheEnd({program_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(data));
    // The count goes from 2 to 1 and the shared file stays in place.
    EXPECT_EQ(getProfileString(store, kSharedDllsKey, data), "1");
    EXPECT_FALSE(fs::exists(program_));
}

TEST_F(FlowTest, ASecondInstanceShowsTheMessageAndRemovesNothing) {
    // The title matches the info file's header title, so InstanceLock::take in runFirstStage
    // returns nothing. The stage copy made just before is removed again by ScopedFileRemoval,
    // which stageCopies confirms.
    auto first = InstanceLock::take("Test/App", "Test/App アンインストール");
    ASSERT_TRUE(first);
    auto run = test::runToTheEnd({program_.string(), info_.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("CVUnInstaller: 既に Test/App アンインストール が起動しています。\n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(installationIntact());
    EXPECT_EQ(stageCopies(), 0);
}

TEST_F(FlowTest, AMissingInfoFileEndsWithTheMessage) {
    // A named info file that does not exist is caught in runUninstaller, before either stage runs.
    auto run = test::runToTheEnd({program_.string(), (dir_ / "other.wqi").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("CVUnInstaller: インストール情報ファイルが見つかりません\nアンインストールは中断します\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(installationIntact());
    EXPECT_EQ(stageCopies(), 0);
}

TEST_F(FlowTest, AnInfoFileThatCannotBeLoadedEndsWithAMessage) {
    // A non-numeric InstallerType makes load throw InstDataError; loadInfo tells its text and
    // returns 1.
    writeInfo("InstallerType=two\n");
    auto run = test::runToTheEnd({program_.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.err.find("CVUnInstaller: インストール情報ファイルを読み込めません\nInstallerType が数値ではありません\n"
                     "アンインストールは中断します\n"),
        std::string::npos)
        << run.err;
    EXPECT_TRUE(installationIntact());
    EXPECT_EQ(stageCopies(), 0);
}

TEST_F(FlowTest, ASecondStageThatCannotGoOnStillDeletesItself) {
    // Starts a second stage directly: a file named like a stage copy in tmp, given the info file,
    // the started program and a fourth argument. Its info file is missing, yet the
    // ScopedFileRemoval in runUninstaller still deletes the copy when it returns.
    fs::path copy = dir_ / "tmp/~cu1234ABCD.tmp";
    fs::copy_file(program_, copy);
    auto run = test::runToTheEnd({copy.string(), (dir_ / "gone.wqi").string(), program_.string(), "$1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("インストール情報ファイルが見つかりません"), std::string::npos) << run.err;
    EXPECT_EQ(stageCopies(), 0);
    EXPECT_TRUE(installationIntact());
}

// A script tells a cancel from a removal, and a word the program does not
// know from either.
TEST_F(FlowTest, ACancelAndAnUnknownAnswerEndWithTheirOwnCodes) {
    {
        // cancel: the dialog ends without the engine running, so runSecondStage returns
        // kExitCancelled and the first stage passes it on.
        ScopedEnv cancel("PLX_UNINST_SCRIPT", "cancel");
        auto run = test::runToTheEnd({program_.string(), info_.string()});
        EXPECT_EQ(run.exitCode, kExitCancelled) << run.err;
    }
    // Matching is exact: a different case, an empty value and an extra word are all refused by
    // unknownScriptAnswer before QApplication is created.
    for (const char* answer : {"OK", "yes", "", "ok,maybe"}) {
        ScopedEnv script("PLX_UNINST_SCRIPT", answer);
        auto run = test::runToTheEnd({program_.string(), info_.string()});
        EXPECT_EQ(run.exitCode, kExitUsage) << answer;
        EXPECT_NE(run.err.find("PLX_UNINST_SCRIPT に使えない答えです"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(installationIntact());
    EXPECT_EQ(stageCopies(), 0);
}

// A mistyped path costs nothing.
TEST_F(FlowTest, AFileThatIsNotAnInstallInfoFileIsRefused) {
    fs::path notes = dir_ / "notes/important.txt";
    fs::create_directories(notes.parent_path());
    // A text file with a Ver= line loads but fails isInstallInfo, so loadInfo returns
    // kExitNotInstallInfo; the content is compared afterwards to show it was left as it was.
    test::writeFile(notes, "meeting at ten\nVer=x\n");
    auto run = test::runToTheEnd({program_.string(), notes.string()});
    EXPECT_EQ(run.exitCode, kExitNotInstallInfo);
    EXPECT_NE(run.err.find("CVUnInstaller: インストール情報ファイルが不正です: " + notes.string() + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(test::readFile(notes), "meeting at ten\nVer=x\n");
    EXPECT_TRUE(installationIntact());
    EXPECT_EQ(stageCopies(), 0);
}

TEST_F(FlowTest, ANegativeCountIsNotAnInstallInfoFile) {
    // A negative FileCount gives kExitNotInstallInfo, not the load-error exit of 1.
    writeInfo("FileCount=-5\n");
    auto run = test::runToTheEnd({program_.string(), info_.string()});
    EXPECT_EQ(run.exitCode, kExitNotInstallInfo) << run.err;
    EXPECT_TRUE(installationIntact());
}

TEST_F(FlowTest, AnArgumentBeyondTheInfoFileIsAUsageError) {
    // Only the first stage limits its arguments to one; this is refused before any screen or copy
    // is prepared.
    auto run = test::runToTheEnd({program_.string(), info_.string(), "extra"});
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.err.find("使い方: CVUninst [インストール情報ファイル]"), std::string::npos) << run.err;
    EXPECT_TRUE(installationIntact());
    EXPECT_EQ(stageCopies(), 0);
}

// Listed before their files, the folders are not empty yet; the run's end takes them.
TEST_F(FlowTest, FoldersThatGoByTheEndAreNotNamedAsKept) {
    // inst and inst/bin come before the program and b.txt; inst must be gone and err must have no
    // kept-files line.
    test::writeFile(info_, test::infoText((dir_ / "inst").string(), {{(dir_ / "inst").string()},
                                                                     {(dir_ / "inst/bin").string()},
                                                                     {program_.string()},
                                                                     {(dir_ / "inst/bin/b.txt").string()},
                                                                     {(dir_ / "inst/data/a.txt").string()}}));
    auto run = test::runToTheEnd({program_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "inst"));
    EXPECT_EQ(run.err.find("残したファイル"), std::string::npos) << run.err;
}

TEST_F(FlowTest, AHelpersChatterStaysOutOfTheOutput) {
    // A systemd catalog file inside the installation; run.err must stay empty, so nothing a helper
    // prints while it goes may reach the output.
    fs::path catalog = dir_ / "inst/usr/lib/systemd/catalog/app.catalog";
    fs::create_directories(catalog.parent_path());
    test::writeFile(catalog, "");
    test::writeFile(info_, test::infoText((dir_ / "inst").string(), {{catalog.string()}, {program_.string()}}));
    auto run = test::runToTheEnd({program_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// A registration that cannot be undone would be left pointing at a deleted
// program: nothing goes, and the run can be repeated.
TEST_F(FlowTest, AFailedUnregistrationRemovesNothing) {
    fs::path service = dir_ / "inst/bin/plserv";
    // A self-registering script that fails with exit 1. The run ends with kUnregisterFailed, and
    // the message names the script and its exit status. Every file stays, the script included.
    test::writeFile(service, "#!/bin/sh\necho 'cannot remove the unit' >&2\nexit 1\n");
    ::chmod(service.c_str(), 0755);
    test::writeFile(info_,
                    test::infoText((dir_ / "inst").string(), {{(dir_ / "inst/bin/b.txt").string()},
                                                              {service.string(), false, /*isSelfRegistering=*/true},
                                                              {(dir_ / "inst/data/a.txt").string()},
                                                              {program_.string()}}));
    auto run = test::runToTheEnd({program_.string(), info_.string()});
    EXPECT_EQ(run.exitCode, TCVUnInstall::kUnregisterFailed);
    EXPECT_NE(
        run.err.find("CVUnInstaller: 登録を解除できないため、アンインストールを中止しました。何も削除していません。\n" +
                     service.string() + "が失敗しました。(exit 1)\n"),
        std::string::npos)
        << run.err;
    EXPECT_TRUE(installationIntact());
    EXPECT_TRUE(fs::exists(service));
    EXPECT_EQ(stageCopies(), 0);
}

TEST_F(FlowTest, AProgramOutsideTheInstallationGoesButNotItsFolder) {
    // A copy outside inst is deleted at the end, but removeEmptyParents is bounded by the base
    // folder, so tools remains though empty.
    fs::path elsewhere = dir_ / "tools/CVUninst";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(program_, elsewhere);
    auto run = test::runToTheEnd({elsewhere.string(), info_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "inst"));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(dir_ / "tools")); // emptied, but outside the installation
    EXPECT_EQ(stageCopies(), 0);
}

// The caller of the program it started learns that files stayed, and which.
TEST_F(FlowTest, AFileThatStaysEndsTheStartedProgramWithThree) {
    fs::path stays = dir_ / "inst/data/a.txt";
    // Undeletable keeps a.txt from going where the host allows it; otherwise the test is skipped.
    test::Undeletable keep(stays);
    if (!keep.active()) GTEST_SKIP() << "no way to keep a file here";
    auto run = test::runToTheEnd({program_.string(), info_.string()});
    // With kFilesKept, runSecondStage does not delete the started program, so it stays with the
    // info file, while b.txt is gone.
    EXPECT_EQ(run.exitCode, TCVUnInstall::kFilesKept) << run.err;
    EXPECT_NE(run.err.find("CVUnInstaller: 残したファイル: " + stays.string() + "（削除できません: "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(info_)); // the run can be repeated, by the same program
    EXPECT_TRUE(fs::exists(program_));
    EXPECT_FALSE(fs::exists(dir_ / "inst/bin/b.txt"));
    EXPECT_EQ(stageCopies(), 0);
}

// A headless host: unattended, the run needs no screen; attended, it says
// how to run unattended and removes nothing.
TEST_F(FlowTest, WithoutAScreenOnlyAnUnattendedRunRemoves) {
    // With these three emptied and no script set, prepareScreen finds nothing to draw on.
    ScopedEnv platform("QT_QPA_PLATFORM", "");
    ScopedEnv display("DISPLAY", "");
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    {
        // ScopedEnv restores the variable afterwards; unsetenv removes it meanwhile, since
        // prepareScreen tests getenv for null and an empty value would still count as a script.
        ScopedEnv script("PLX_UNINST_SCRIPT", "");
        ::unsetenv("PLX_UNINST_SCRIPT");
        auto run = test::runToTheEnd({program_.string(), info_.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("PLX_UNINST_SCRIPT=ok"), std::string::npos) << run.err;
        // A display named but not answering: the same, not a core dump.
        ScopedEnv silent("DISPLAY", ":77");
        run = test::runToTheEnd({program_.string(), info_.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("PLX_UNINST_SCRIPT=ok"), std::string::npos) << run.err;
        EXPECT_TRUE(installationIntact());
        EXPECT_EQ(stageCopies(), 0);
    }
    // Outside the block the fixture's "ok" is back, and the run removes everything with no screen
    // at all.
    auto run = test::runToTheEnd({program_.string(), info_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "inst"));
    EXPECT_EQ(stageCopies(), 0);
}

// The caller's answer comes when the removal is over: whatever it ran next
// finds the installation gone, and nothing left running.
TEST_F(FlowTest, TheStartedProgramEndsAfterTheRemoval) {
    // The first stage waits on the second stage's pidfd before returning, so by its own exit inst
    // must be gone and no copy left.
    ChildProcess first({program_.string(), info_.string()});
    auto status = first.waitFor(std::chrono::seconds(120));
    ASSERT_TRUE(status);
    EXPECT_EQ(exitCodeOf(*status), 0);
    EXPECT_FALSE(fs::exists(dir_ / "inst"));
    EXPECT_EQ(stageCopies(), 0);
}

// A signal to the program the user started ends the run it stands for, and
// its exit code comes when that has ended.
TEST_F(FlowTest, ASignalToTheFirstStageEndsTheSecond) {
    ScopedEnv script("PLX_UNINST_SCRIPT", "");
    ::unsetenv("PLX_UNINST_SCRIPT"); // attended: the dialog waits for its user
    ChildProcess first({program_.string(), info_.string()});
    // The loop then waits up to about 10 s for the second stage to catch SIGTERM, so the signal
    // does not arrive before its handler is in place.
    pid_t second = childOf(first.pid());
    ASSERT_NE(second, 0);
    for (int i = 0; i < 1000 && !catches(second, SIGTERM); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(first.pid(), SIGTERM);
    auto status = first.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    // The first stage forwards SIGTERM through signalPidfd and returns exitCodeOf the second
    // stage's status, expected here as 128 + SIGTERM.
    EXPECT_EQ(exitCodeOf(*status), 128 + SIGTERM);
    EXPECT_EQ(stageCopies(), 0); // the second stage had ended
    EXPECT_TRUE(installationIntact());
    // Cleanup only: a second stage still running with its copy present is killed so it does not
    // outlive the test.
    if (::kill(second, 0) == 0 && stageCopies() != 0) ::kill(second, SIGKILL); // a dialog left behind
}

TEST_F(FlowTest, ASecondStageEndedByASignalDeletesItself) {
    ScopedEnv script("PLX_UNINST_SCRIPT", "");
    ::unsetenv("PLX_UNINST_SCRIPT"); // attended: the dialog waits for its user
    // The same copy path serves both signals, so each round must leave tmp empty; otherwise
    // copy_file throws on the existing file.
    fs::path copy = dir_ / "tmp/~cu1234ABCD.tmp";
    for (int signal : {SIGTERM, SIGINT}) {
        fs::copy_file(program_, copy);
        ChildProcess stage({copy.string(), info_.string(), program_.string(), "$1"});
        // Waits until the copy catches the signal, then sends it. The stage must die of that very
        // signal and still delete its copy.
        ASSERT_TRUE(test::waitFor([&] { return catches(stage.pid(), signal); }));
        ::kill(stage.pid(), signal);
        // hangCeiling bounds the wait so that a stage that ignores the signal fails the test
        // instead of hanging it.
        auto status = stage.waitFor(test::hangCeiling());
        ASSERT_TRUE(status) << "still running after signal " << signal;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
        EXPECT_EQ(stageCopies(), 0) << signal;
    }
    EXPECT_TRUE(installationIntact());
}
