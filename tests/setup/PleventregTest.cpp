/*
 * Runs the installed pleventreg against an install root of the test's own. It checks the catalog
 * file it writes, what journalctl lists after compiling that catalog, and the exit code 255 with a
 * one-line message when the catalog cannot be created, written or compiled. Registration bundles
 * the root, the environment override that points the program at it, the catalog's path and a
 * second folder for empty library files. Its members depend on root, so their declaration order
 * matters.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pllog/EventLog.h"
#include "tests/setup/InstalledTree.h"

using namespace plx;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;

namespace fs = std::filesystem;

namespace {

// pleventreg from the installed tree, installing under a root of the test's own.
struct Registration {
    // Declared first: installRoot and catalog are initialised from root, and members are built in
    // declaration order.
    TempDir root;
    ScopedEnv installRoot{"PLX_INSTALL_ROOT", root.path().string()};
    fs::path catalog = root / "usr/lib/systemd/catalog/korvane-plx.catalog";
    TempDir libraries;

    // The installed program's path comes first, then args unchanged; the program finds the root
    // through the PLX_INSTALL_ROOT override held by this object.
    test::ProgramRun run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{(test::installedTree() / "bin/pleventreg").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runCaptured(argv);
    }
    // A library file at relative in a folder of the test's own; its path.
    std::string library(const std::string& relative) const {
        fs::path path = libraries / relative;
        fs::create_directories(path.parent_path());
        test::writeFile(path, "");
        return path.string();
    }
    // The journal's own view of the compiled catalog.
    std::string listed() const {
        // --root makes journalctl read the catalog database compiled under the test's root instead
        // of the system's.
        return test::runCaptured({"/usr/bin/journalctl", "--root=" + root.path().string(), "--list-catalog"}).out;
    }
};

std::string installedLibrary() { return (test::installedTree() / "bin/libPLlog.so").string(); }

} // namespace

TEST(Pleventreg, InstallsTheCategoryTextsAndTheJournalCompilesThem) {
    Registration reg;
    // A folder name with a space and non-ASCII text checks that the path is recorded verbatim.
    std::string library = reg.library("製品 PLX/bin/libPLlog.so");
    auto run = reg.run({library});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    std::string catalog = readFile(reg.catalog);
    // The header records the same library as event and category message file, with TypeSupported=7
    // and CategoryCount=4, one count for each of the four category texts checked below.
    EXPECT_NE(catalog.find("# EventMessageFile=" + library + "\n# TypeSupported=7\n# CategoryCount=4\n" +
                           "# CategoryMessageFile=" + library + "\n"),
              std::string::npos);
    std::string listed = reg.listed();
    for (const char* text : {"サービスプログラム内", "APIログ", "通信ログ", "プロセス情報"}) {
        EXPECT_NE(catalog.find(std::string("\nSubject: ") + text + "\n"), std::string::npos) << text;
        EXPECT_NE(listed.find(std::string(" Korvane/PLX: ") + text + "\n"), std::string::npos) << text;
    }
    // The ids the library writes its events with are the ones compiled.
    for (const EventCategory& category : kEventCategories)
        EXPECT_NE(listed.find(std::string(category.messageId) + " Korvane/PLX: " + category.text), std::string::npos);
}

// The second run must leave only the new path: no trace of "/old/" and exactly one entry in the
// catalog folder.
TEST(Pleventreg, ARerunReplacesTheRegistration) {
    Registration reg;
    ASSERT_EQ(reg.run({reg.library("old/libPLlog.so")}).exitCode, 0);
    std::string library = reg.library("new/libPLlog.so");
    auto again = reg.run({library});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "");
    std::string catalog = readFile(reg.catalog);
    EXPECT_NE(catalog.find("# EventMessageFile=" + library + "\n"), std::string::npos);
    EXPECT_EQ(catalog.find("/old/"), std::string::npos);
    // Nothing but the one catalog is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(reg.catalog.parent_path()), {}), 1);
}

TEST(Pleventreg, TheWholeCommandLineIsTheMessageFile) {
    Registration reg;
    // The arguments are joined with single spaces: {".../a", "b", "c.so"} becomes ".../a b c.so",
    // the file created here.
    std::string library = reg.library("a b c.so");
    ASSERT_EQ(reg.run({(reg.libraries / "a").string(), "b", "c.so"}).exitCode, 0);
    EXPECT_NE(readFile(reg.catalog).find("# EventMessageFile=" + library + "\n"), std::string::npos);
    // With no arguments the program still succeeds and records an empty message file.
    ASSERT_EQ(reg.run({}).exitCode, 0);
    EXPECT_NE(readFile(reg.catalog).find("# EventMessageFile=\n"), std::string::npos);
}

TEST(Pleventreg, ACatalogThatCannotBeCreatedIsUnableToCreateKey) {
    TempDir dir;
    test::writeFile(dir / "file", "");
    // Under a regular file no folder can be made, whoever asks.
    ScopedEnv installRoot("PLX_INSTALL_ROOT", (dir / "file").string());
    auto run = test::runCaptured({(test::installedTree() / "bin/pleventreg").string(), installedLibrary()});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, "Unable to create key\n");
}

// Run as nobody in a folder of root's.
TEST(Pleventreg, WithoutAdministratorRightsTheKeyCannotBeCreated) {
    // Switching to uid and gid 65534 through setpriv needs root; the root folder is left at 0755,
    // so that user can read it but not create the catalog there.
    PLX_SKIP_UNLESS(test::Need::Root);
    Registration reg;
    fs::create_directories(reg.catalog.parent_path());
    fs::permissions(reg.root.path(), fs::perms(0755));
    auto run = test::runCaptured({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  test::reachableByAll(test::installedTree() / "bin/pleventreg").string(),
                                  test::reachableByAll(installedLibrary()).string()});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, "Unable to create key\n");
    // A refused registration must leave no partial catalog behind.
    EXPECT_TRUE(fs::is_empty(reg.catalog.parent_path()));
}

TEST(Pleventreg, ACatalogThatCannotBeWrittenOrCompiledIsUnableToAddValue) {
    {
        Registration reg;
        // A regular file named var blocks the journal's database under root, so compiling fails
        // after the catalog is written.
        test::writeFile(reg.root / "var", ""); // the journal's database cannot be written
        auto run = reg.run({installedLibrary()});
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out, "Unable to add value to key\n");
    }
    {
        Registration reg;
        auto run =
            reg.run({reg.library("plx\n-- 00000000000000000000000000000000")}); // a line break cannot be recorded
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out, "Unable to add value to key\n");
        EXPECT_FALSE(fs::exists(reg.catalog));
    }
}
