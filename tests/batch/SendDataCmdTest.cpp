// PLSendDataCmd as a program: a send through the real service to the center
// simulator, its marker beside the data file and its daily log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/ChildProcess.h"
#include "tests/batch/ToolFixture.h"
#include "tools/batch/CommandLog.h"

using namespace plx;
using test::readFile;
using test::ToolTerminal;
using test::writeFile;
namespace fs = std::filesystem;

namespace {

struct LogLine {
    char type;
    std::string pid;
    std::string text;
    friend bool operator==(const LogLine&, const LogLine&) = default;
    friend std::ostream& operator<<(std::ostream& os, const LogLine& l) {
        return os << l.type << "-" << l.pid << " " << l.text;
    }
};

// "yyyy/MM/dd H:mm:ss <T-pid> text", every line from one process.
std::vector<LogLine> parseLog(const std::vector<std::string>& lines) {
    // Group 1 is the hour (0 to 23, with no leading zero), so the type, pid and text are groups 2,
    // 3 and 4. The pid must be a positive number with no leading zero.
    static const std::regex layout(R"(^\d{4}/\d{2}/\d{2} (1?\d|2[0-3]):[0-5]\d:[0-5]\d <([IE])-([1-9]\d*)> (.*)$)");
    std::vector<LogLine> out;
    for (const std::string& line : lines) {
        std::smatch m;
        // A line that does not fit the layout is reported as a failure and skipped, so callers
        // that check the count also see it.
        if (!std::regex_match(line, m, layout)) {
            ADD_FAILURE() << line;
            continue;
        }
        out.push_back({m[2].str()[0], m[3].str(), m[4].str()});
    }
    return out;
}

// The data folder has a non-ASCII name with a space in it, and kind K001 is registered so that a
// send with it can succeed.
struct SendTerminal : ToolTerminal {
    explicit SendTerminal(const std::vector<std::string>& centerArgs = {}) : ToolTerminal(centerArgs) {
        fs::create_directory(user);
        addKind("K001", "kind");
    }
    // Passes the three arguments in the order the tool expects them: file type, absolute folder,
    // bare file name.
    test::ProgramRun send(const std::string& fileType, const std::string& fileName) {
        return run("PLSendDataCmd", {fileType, user.string(), fileName});
    }
    // Only .sendok and .sendng files count; the data files are left out. The order follows the
    // directory listing, so the tests compare it only where at most one marker can exist.
    std::vector<std::string> markers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(user))
            if (e.path().extension() == ".sendok" || e.path().extension() == ".sendng")
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path user = work / "データ dir";
};

} // namespace

TEST(SendDataCmd, ASendLeavesSendokAndLogsWithItsPid) {
    SendTerminal t;
    // The CRLF inside the data checks that the file's bytes reach the center unchanged.
    writeFile(t.user / "売上.dat", "sales\r\nfigures");
    test::ProgramRun run = t.send("K001", "売上.dat");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A success marker holds only a line end; a failure marker holds its code before one.
    EXPECT_EQ(readFile(t.user / "売上.dat.sendok"), "\r\n");
    EXPECT_EQ(t.markers(), std::vector<std::string>{"売上.dat.sendok"});
    EXPECT_EQ(t.receivedAtCenter(), std::vector<std::string>{"sales\r\nfigures"});
    std::vector<LogLine> log = parseLog(t.logLines("PLSendDataCmd_"));
    ASSERT_EQ(log.size(), 2u);
    // The expected pid is taken from the parsed line itself, so both lines must share one pid,
    // whatever its value.
    EXPECT_EQ(log[0], (LogLine{'I', log[0].pid, "fileType:K001, path:" + t.user.string() + ", fileName:売上.dat"}));
    EXPECT_EQ(log[1], (LogLine{'I', log[0].pid, "Success"}));
    // The tool runs as its own process, so its pid differs from the test's.
    EXPECT_NE(log[0].pid, std::to_string(::getpid()));
}

TEST(SendDataCmd, ACenterRefusalLeavesSendngWithTheCodeAndTheTablesMessage) {
    // Asks the center simulator to answer the auth step with result 14.
    SendTerminal t({"--fault", "result=14@auth"});
    writeFile(t.user / "a.dat", "x");
    test::ProgramRun run = t.send("K001", "a.dat");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(readFile(t.user / "a.dat.sendng"), "14\r\n");
    EXPECT_EQ(t.markers(), std::vector<std::string>{"a.dat.sendng"});
    std::vector<LogLine> log = parseLog(t.logLines("PLSendDataCmd_"));
    ASSERT_EQ(log.size(), 2u);
    // On failure the line with the arguments is logged with type E as well.
    EXPECT_EQ(log[0], (LogLine{'E', log[0].pid, "fileType:K001, path:" + t.user.string() + ", fileName:a.dat"}));
    // rfind from position 0 is a prefix test: the center's 14 appears as detail 14 under error
    // code 5.
    EXPECT_EQ(log[1].text.rfind("ErrCd:5, Detail:14, Msg:Not in Service, ErrMsg:", 0), 0u) << log[1];
    // The caller sees the same, and the service's own text, at once.
    EXPECT_EQ(run.err, "PLSendDataCmd: " + log[1].text + "\n");
    // Longer than the prefix means the service's own message follows ErrMsg.
    EXPECT_GT(log[1].text.size(), std::string("ErrCd:5, Detail:14, Msg:Not in Service, ErrMsg:").size());

    // A name the bus cannot carry is the caller's error, not the service's.
    run = t.send("K001", "a\xff.dat");
    // Exit 2 rather than 1, because the argument itself is refused.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "PLSendDataCmd: 引数が UTF-8 ではありません\n");
    // The count is still the earlier two, so the refused name added no log line.
    EXPECT_EQ(parseLog(t.logLines("PLSendDataCmd_")).size(), 2u);
}

TEST(SendDataCmd, OtherFailuresAreNoCenterCodes) {
    SendTerminal t;
    writeFile(t.user / "a.dat", "x");
    // An argument error: detail 1 is the argument's number, no "Transmission Obstacled".
    EXPECT_EQ(t.send("K0001", "a.dat").exitCode, 1);
    // The five-character kind fails as argument 1, and that detail, not a center code, goes into
    // the marker.
    EXPECT_EQ(readFile(t.user / "a.dat.sendng"), "1\r\n");
    std::vector<LogLine> log = parseLog(t.logLines("PLSendDataCmd_"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].text.rfind("ErrCd:4, Detail:1, Msg:Other Error, ErrMsg:", 0), 0u) << log[1].text;
    // The argument error stops the tool before anything is sent.
    EXPECT_TRUE(t.receivedAtCenter().empty());
}

TEST(SendDataCmd, WithoutTheServiceTheSendFailsWith99) {
    // Without the service the result is 99, still with exit 1 and a sendng marker.
    test::NoService none;
    writeFile(none.work / "a.dat", "x");
    test::ProgramRun run = none.run("PLSendDataCmd", {"K001", none.work.path().string(), "a.dat"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(readFile(none.work / "a.dat.sendng"), "99\r\n");
    EXPECT_FALSE(fs::exists(none.work / "a.dat.sendok"));
}

TEST(SendDataCmd, ANameWhoseMarkerJustFitsGetsItsMarker) {
    test::NoService none;
    // 248 characters plus the 7 of ".sendng" make 255, so the marker's name fits exactly.
    std::string name(248, 'n'); // with ".sendng" the longest name a folder holds
    writeFile(none.work / name, "x");
    test::ProgramRun run = none.run("PLSendDataCmd", {"K001", none.work.path().string(), name});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(readFile(none.work / (name + ".sendng")), "99\r\n") << run.err;
}

// Any user of the shared log folder may put a FIFO where the day's log goes.
TEST(SendDataCmd, AFifoInPlaceOfTheDaysLogIsNeitherWaitedForNorWritten) {
    test::NoService none;
    // The FIFO takes the exact name of today's log, so the tool meets it when it opens the log.
    fs::path fifo = none.logs / commandLogFileName("PLSendDataCmd_", localNow().value());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    writeFile(none.work / "a.dat", "x");
    // Started directly with a time limit rather than through run, so a tool blocked on the FIFO
    // fails this check instead of hanging the suite.
    ChildProcess tool({test::toolPath("PLSendDataCmd").string(), "K001", none.work.path().string(), "a.dat"},
                      ChildOptions{.errors = ChildStream::toFile(none.work / "err")});
    // nullopt means the tool was still running after 60 s.
    std::optional<int> status = tool.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "held by the FIFO";
    EXPECT_EQ(exitCodeOf(*status), 1);
    EXPECT_EQ(readFile(none.work / "a.dat.sendng"), "99\r\n");
    // The message names the FIFO's path and says it is not a regular file, while the send itself
    // still fails with 99 because no service runs.
    EXPECT_NE(readFile(none.work / "err")
                  .find("ログファイルに書き込めません: " + fifo.string() + ": 通常のファイルではありません\n"),
              std::string::npos)
        << readFile(none.work / "err");
}

TEST(SendDataCmd, FewerThanThreeArgumentsSendNothingAndMarkNothing) {
    SendTerminal t;
    writeFile(t.user / "a.dat", "x");
    // No arguments, one, and two: each falls short of the folder or the file name.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"K001"}, {"K001", t.user.string()}}) {
        test::ProgramRun run = t.run("PLSendDataCmd", args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "使用法: PLSendDataCmd ファイル種別 フォルダ ファイル名\n");
    }
    // Usage errors happen before any marker, log line or send.
    EXPECT_TRUE(t.markers().empty());
    EXPECT_TRUE(t.logLines("PLSendDataCmd_").empty());
    EXPECT_TRUE(t.receivedAtCenter().empty());
}

TEST(SendDataCmd, ANameThatLeavesTheFolderIsRefusedAndMarkersNeverStandTogether) {
    SendTerminal t;
    writeFile(t.work / "a.dat", "outside the folder");
    // A parent step, a subfolder, the parent itself and an empty name each point outside the
    // folder or at no file.
    for (const char* name : {"../a.dat", "sub/a.dat", "..", ""}) {
        test::ProgramRun run = t.send("K001", name);
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_EQ(run.err, std::string("PLSendDataCmd: ファイル名の指定が不正です: ") + name + "\n");
    }
    // A relative folder would put the marker beside wherever the tool was started.
    test::ProgramRun relative = t.run("PLSendDataCmd", {"K001", ".", "a.dat"});
    EXPECT_EQ(relative.exitCode, 2);
    EXPECT_EQ(relative.err, "PLSendDataCmd: ディレクトリの指定が不正です: .\n");
    // No sendng appears beside the a.dat in the work folder either.
    EXPECT_FALSE(fs::exists(t.work / "a.dat.sendng"));
    EXPECT_TRUE(t.markers().empty());
    // Refused names and folders log nothing.
    EXPECT_TRUE(t.logLines("PLSendDataCmd_").empty());

    // Each try's marker replaces the other kind an earlier one left.
    writeFile(t.user / "b.dat", "x");
    // A stale failure marker left by an earlier try.
    writeFile(t.user / "b.dat.sendng", "14\r\n");
    EXPECT_EQ(t.send("K001", "b.dat").exitCode, 0);
    EXPECT_EQ(t.markers(), std::vector<std::string>{"b.dat.sendok"});
    // The failing kind then swaps the sendok for a sendng; only the first send reached the center.
    EXPECT_EQ(t.send("K0001", "b.dat").exitCode, 1);
    EXPECT_EQ(t.markers(), std::vector<std::string>{"b.dat.sendng"});
    EXPECT_EQ(t.receivedAtCenter(), std::vector<std::string>{"x"});
}

TEST(SendDataCmd, ASuccessMarkerThatCannotBeWrittenNeverBecomesSendng) {
    SendTerminal t;
    writeFile(t.user / "a.dat", "sent anyway");
    // A directory in the marker's place makes the success marker impossible to write after the
    // data has already gone out.
    fs::create_directory(t.user / "a.dat.sendok");
    test::ProgramRun run = t.send("K001", "a.dat");
    // Exit 3 marks a marker that could not be written, which is kept apart from a failed send's
    // exit 1.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "PLSendDataCmd: " + (t.user / "a.dat.sendok").string() + ": Is a directory\n");
    EXPECT_FALSE(fs::exists(t.user / "a.dat.sendng"));
    EXPECT_EQ(t.receivedAtCenter(), std::vector<std::string>{"sent anyway"});
    // The log still records the send as a success.
    EXPECT_EQ(parseLog(t.logLines("PLSendDataCmd_")).back().text, "Success");
}

TEST(SendDataCmd, ALogThatCannotBeWrittenNeverStopsTheSend) {
    SendTerminal t;
    // With a plain file at the log folder's path the log cannot be opened; the send goes on, and
    // only a warning reaches stderr.
    writeFile(t.logs / "plx", ""); // a file where the log folder should be
    writeFile(t.user / "a.dat", "x");
    test::ProgramRun run = t.send("K001", "a.dat");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readFile(t.user / "a.dat.sendok"), "\r\n");
    EXPECT_NE(run.err.find("ログファイルに書き込めません"), std::string::npos) << run.err;
}

// Two users of the tools' group, each with a umask that would keep the other
// out: the first makes the log folder and the day's file, the second appends.
TEST(SendDataCmd, EveryUserOfTheGroupAppendsToTheSharedDailyLog) {
    // setpriv can only change the real uid and gid as root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
    test::NoService none;
    test::TempDir shared;
    // The parent folder is open to all, so either user can create the log folder in it.
    fs::permissions(shared.path(), fs::perms::all);
    // Points the tool's log at the shared folder while the test runs.
    test::ScopedEnv logDir("PLX_LOG_DIR", (shared / "log").string());
    auto sendAs = [&](std::vector<std::string> ids) {
        std::vector<std::string> argv{"/usr/bin/setpriv"};
        argv.insert(argv.end(), ids.begin(), ids.end());
        // sh sets umask 077 and then execs the tool. With -c, the first word after the script
        // becomes $0 and the rest $@, so the tool path and its three arguments pass through
        // unchanged.
        for (const char* a : {"--", "/bin/sh", "-c", "umask 077; exec \"$0\" \"$@\""}) argv.emplace_back(a);
        for (const std::string& a : {test::reachableByAll(test::toolPath("PLSendDataCmd")).string(),
                                     std::string("K001"), shared.path().string(), std::string("a.dat")})
            argv.push_back(a);
        return test::runCaptured(argv);
    };
    // The first user has gid 40000 as its own group; the second belongs to it only as a
    // supplementary group, so its writes depend on the group access the first run left.
    test::ProgramRun first = sendAs({"--reuid=40001", "--regid=40000", "--clear-groups"});
    test::ProgramRun second = sendAs({"--reuid=40002", "--regid=40002", "--groups=40000"});
    // No service runs, so the send fails, but the run still writes its log lines.
    EXPECT_EQ(first.exitCode, 1) << first.err;
    EXPECT_EQ(second.err.find("ログファイルに書き込めません"), std::string::npos) << second.err;
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(shared / "log")) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::vector<LogLine> log = parseLog(lines);
    // Two lines come from each run; log[0] and log[2] open the two runs, so their pids differ.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].pid, log[2].pid);
}

// The one slow test: the center takes longer than the bus's usual 25 s
// reply time-out to answer the file.
TEST(SendDataCmd, ACenterSlowerThanThirtySecondsStillSucceeds) {
    // The simulator delays the file step by 32 s, past the 25 s time-out, so the tool must keep
    // waiting beyond it.
    SendTerminal t({"--fault", "slow@file", "--slow-seconds", "32"});
    writeFile(t.user / "a.dat", "slowly");
    test::ProgramRun run = t.send("K001", "a.dat");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(t.user / "a.dat.sendok"), "\r\n");
    EXPECT_EQ(t.receivedAtCenter(), std::vector<std::string>{"slowly"});
}
