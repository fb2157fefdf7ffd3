/*
 * Drives PLRecvData end to end through TransferFixture, which runs a center simulator: offer fills
 * its outbox, and its command-line arguments inject faults. Each test receives into the fixture's
 * user folder and checks four places. These are the returned ApiResult with its name and size, the
 * user folder's files, the scratch folder, which must be empty after every outcome, and the API
 * and session logs together with the center's own log of report codes. Session records are split
 * into fields; fields 4 and 5 carry the result pair, and later fields carry the name, size,
 * compression flag and load number. A tmpfs helper and a private mount namespace let one test fill
 * the scratch folder to provoke ENOSPC.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "centerlink/SessionControl.h"
#include "platform/IniFile.h"
#include "platform/UniqueFd.h"
#include "tests/service/TransferFixture.h"

using namespace plx;
using test::readFile;
using test::splitFields;
using test::TransferFixture;
using test::TransferSetup;
using test::writeFile;
namespace fs = std::filesystem;

namespace {

// A file the center hands out next (the outbox goes in name order).
void offer(TransferFixture& f, const std::string& name, const std::string& data) {
    // create_directories makes the outbox if it is missing and does nothing otherwise.
    fs::create_directories(f.center().store() / "outbox");
    writeFile(f.center().store() / "outbox" / name, data);
}

struct Received {
    ApiResult result;
    std::string name;
    // Starts at an odd value so a call that leaves the size untouched is visible; a duplicate
    // refusal sets it to -1.
    std::int32_t size = 12345;
};

// name is a copy; PLRecvData writes the stored name into it, and r.name carries it back.
Received receive(TransferFixture& f, std::string name = "", std::int32_t resend = 0) {
    Received r;
    r.result = f.transport().PLRecvData("K001", f.userFolder().string(), name, resend, r.size);
    r.name = name;
    return r;
}

// Checks only code, detail and message; whether the call counted as failed is left to the caller.
void expectTriple(const ApiResult& r, std::int32_t code, std::int32_t detail, const std::string& message) {
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.detail, detail);
    EXPECT_EQ(r.message, message);
}

std::vector<std::string> userFiles(TransferFixture& f) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.userFolder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fields of the newest record in session log 10, where these receives are checked.
std::vector<std::string> lastSession(TransferFixture& f) { return splitFields(f.sessionLog("10").back()); }

bool reported(TransferFixture& f, int code) {
    // The trailing comma keeps a search for 3 from matching 33, and 9 from matching 99.
    return f.center().log().find("\"report_code\": " + std::to_string(code) + ",") != std::string::npos;
}

} // namespace

TEST(RecvData, ArrivesWhole_PlainAndGzip_HttpAndHttps) {
    for (bool tls : {false, true}) {
        for (const char* compress : {"0", "1"}) {
            // A fresh fixture for each of the four combinations, so logs and folders start empty
            // every time.
            TransferFixture f(TransferSetup{.tls = tls, .centerArgs = {"--compress", compress}});
            std::string data = test::sampleData(150000);
            offer(f, "in.dat", data);
            Received r = receive(f);
            ASSERT_FALSE(r.result.failed) << r.result.code << "/" << r.result.detail << " " << r.result.message;
            EXPECT_EQ(r.name, "in.dat"); // the center's name
            EXPECT_EQ(r.size, 150000);
            EXPECT_EQ(readFile(f.userFolder() / "in.dat"), data) << "tls " << tls << " compress " << compress;
            EXPECT_EQ(userFiles(f), std::vector<std::string>{"in.dat"});
            // Whatever the transfer put in scratch, nothing of it remains after success.
            EXPECT_TRUE(fs::is_empty(f.scratch()));
            ASSERT_EQ(f.apiLog("PLRecvData").size(), 1u);
            EXPECT_EQ(splitFields(f.apiLog("PLRecvData")[0])[1], "0");
            ASSERT_EQ(f.sessionLog("10").size(), 1u);
            auto fields = lastSession(f);
            // A receive record has 23 fields; the indexes below rely on that count.
            ASSERT_EQ(fields.size(), 23u);
            EXPECT_EQ(fields[4] + "/" + fields[5], "0/00");
            EXPECT_EQ(fields[15], "in.dat");
            EXPECT_EQ(fields[18], "150000"); // the real size
            EXPECT_EQ(fields[19], compress);
            // The load number the center sent is stored per kind in plgetfile.ini and must equal
            // the one in the session record.
            std::string loadNo = IniDocument::load(f.home() / "plgetfile.ini").get("K001", "fileloadno", "");
            EXPECT_FALSE(loadNo.empty());
            EXPECT_EQ(fields[21], loadNo);
        }
    }
}

TEST(RecvData, StoredUnderGivenCenterOrTemporaryName) {
    {
        TransferFixture f;
        offer(f, "in.dat", "new");
        writeFile(f.userFolder() / "mine.dat", "old and longer");
        ::chmod((f.userFolder() / "mine.dat").c_str(), 0444); // replaced even when read-only
        // With umask 0022 the expected mode is 0644; the old 0444 mode does not survive the
        // replacement.
        mode_t mask = ::umask(0022);
        Received r = receive(f, "mine.dat");
        ::umask(mask);
        EXPECT_FALSE(r.result.failed) << r.result.message;
        EXPECT_EQ(r.name, "mine.dat");
        EXPECT_EQ(readFile(f.userFolder() / "mine.dat"), "new");
        EXPECT_EQ(fs::status(f.userFolder() / "mine.dat").permissions(), fs::perms(0644));
        EXPECT_EQ(userFiles(f), std::vector<std::string>{"mine.dat"});
    }
    // Center names that are empty, climb out, contain a separator or name the folder itself are
    // all set aside in favor of a generated @zv name.
    for (const char* centerName : {"", "../x", "a/b", "."}) {
        TransferFixture f(TransferSetup{.centerArgs = {"--data-file-name", centerName}});
        offer(f, "in.dat", "data");
        Received r = receive(f);
        ASSERT_FALSE(r.result.failed) << centerName << ": " << r.result.message;
        EXPECT_EQ(r.name.rfind("@zv", 0), 0u) << r.name;
        EXPECT_EQ(userFiles(f), std::vector<std::string>{r.name});
        EXPECT_EQ(readFile(f.userFolder() / r.name), "data");
        EXPECT_FALSE(fs::exists(f.home() / "x"));
        EXPECT_TRUE(fs::is_empty(f.scratch()));
    }
}

TEST(RecvData, ArgumentsAreCheckedBeforeConnecting) {
    TransferFixture f;
    fs::create_directory(f.userFolder() / "sub");
    // Resend must be 0 or 1; 2 is refused with detail 4.
    expectTriple(receive(f, "", 2).result, 4, 4, "再送フラグが不正です");
    // A name that is an existing folder cannot be the target file.
    EXPECT_EQ(receive(f, "sub").result.code, 3);
    // Both refusals are written to the API log, yet no session began and the center saw no
    // request.
    EXPECT_EQ(f.apiLog("PLRecvData").size(), 2u);
    EXPECT_TRUE(f.sessionLog("10").empty());
    EXPECT_EQ(f.center().log().find("getfile"), std::string::npos); // no conversation began

    // Holding every slot of the named session semaphore leaves no room for a session; the slots
    // stay held until the test ends.
    CountingSemaphore everything(kSessionCount, kSessionSemaphoreName);
    ASSERT_TRUE(everything.acquire(kSessionCount, 0));
    expectTriple(receive(f).result, 1, 0, "セッション中止");
    // Unlike the argument errors, this refusal adds no API log record.
    EXPECT_EQ(f.apiLog("PLRecvData").size(), 2u);
}

TEST(RecvData, SameLoadNumberIsADuplicateUnlessResent) {
    // The center sends load number L1 and key R1 with every file, so the second receive repeats
    // the first.
    TransferFixture f(TransferSetup{.centerArgs = {"--load-no", "L1", "--record-key", "R1"}});
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) offer(f, name, name);
    EXPECT_FALSE(receive(f).result.failed);
    std::string ini = readFile(f.home() / "plgetfile.ini");

    Received again = receive(f);
    expectTriple(again.result, 5, 33, "二重転送エラー");
    EXPECT_EQ(again.size, -1);
    EXPECT_EQ(userFiles(f), std::vector<std::string>{"a.dat"});
    EXPECT_EQ(readFile(f.home() / "plgetfile.ini"), ini);
    EXPECT_TRUE(fs::exists(f.center().store() / "sent" / "b.dat")); // acknowledged all the same
    EXPECT_EQ(lastSession(f)[5], "33");

    // Resend 1 accepts the repeated load number, and the next offered file, c.dat, arrives.
    EXPECT_FALSE(receive(f, "", 1).result.failed);
    EXPECT_EQ(readFile(f.userFolder() / "c.dat"), "c.dat");
    EXPECT_TRUE(fs::is_empty(f.scratch()));
}

TEST(RecvData, EmptyLoadNumberAndKeyAreNeverADuplicate) {
    TransferFixture f(TransferSetup{.centerArgs = {"--load-no", "", "--record-key", ""}});
    writeFile(f.home() / "plgetfile.ini", "[K002]\nfileloadno=\nfilerecordkey=\n"); // left by another kind
    offer(f, "a.dat", "first");
    offer(f, "b.dat", "second");
    EXPECT_FALSE(receive(f).result.failed);
    Received r = receive(f);
    EXPECT_FALSE(r.result.failed) << r.result.message;
    EXPECT_EQ(readFile(f.userFolder() / "b.dat"), "second");
    // Empty values are not written under K001, so only the other kind's section remains and no
    // later receive counts as a duplicate.
    EXPECT_EQ(IniDocument::load(f.home() / "plgetfile.ini").sectionNames(), std::vector<std::string>{"K002"});
}

TEST(RecvData, GetFileRefusalsAreReportedBack) {
    struct Case {
        std::string fault;
        std::int32_t detail;
        std::string message;
        std::string sessionResult;
        int report;
    };
    // Center result 33 keeps its own detail, any other result such as 47 becomes detail 99, and an
    // empty outbox gives 32; the reported code is 99 except in that last case.
    for (const Case& c : {Case{"result=33@file", 33, "二重ファイル伝送", "33", 99},
                          Case{"result=47@file", 99, "電文\"ファイル受信\"がエラーコードで戻りました", "47", 99},
                          Case{"", 32, "ファイルなし", "32", 32}}) { // nothing to deliver
        TransferFixture f(TransferSetup{.centerArgs = c.fault.empty() ? std::vector<std::string>{}
                                                                      : std::vector<std::string>{"--fault", c.fault}});
        if (!c.fault.empty()) offer(f, "in.dat", "data");
        expectTriple(receive(f).result, 5, c.detail, c.message);
        auto fields = lastSession(f);
        // The session record always shows 21 followed by the center's result number.
        EXPECT_EQ(fields[4] + "/" + fields[5], "21/" + c.sessionResult);
        EXPECT_TRUE(reported(f, c.report)) << c.report;
        EXPECT_TRUE(userFiles(f).empty());
        EXPECT_TRUE(fs::is_empty(f.scratch()));
    }
}

TEST(RecvData, WrongMd5KeepsTheUsersFile) {
    for (const char* compress : {"0", "1"}) {
        TransferFixture f(TransferSetup{.centerArgs = {"--fault", "bad-md5", "--compress", compress}});
        offer(f, "in.dat", test::sampleData(5000));
        writeFile(f.userFolder() / "in.dat", "old");
        expectTriple(receive(f).result, 3, 0, "データ本体が正常に抽出できません(MD5ハッシュ値が異なります)");
        // The bad data never replaced the user's file of the same name.
        EXPECT_EQ(readFile(f.userFolder() / "in.dat"), "old");
        EXPECT_EQ(userFiles(f), std::vector<std::string>{"in.dat"});
        EXPECT_TRUE(fs::is_empty(f.scratch()));
        EXPECT_TRUE(reported(f, 99));
        auto fields = lastSession(f);
        EXPECT_EQ(fields[4] + "/" + fields[5], "21/99");
    }
}

TEST(RecvData, ANewNameThatCannotBeMadeFailsAsTheNaming) {
    PLX_SKIP_UNLESS(test::Need::Root);
    PLX_SKIP_UNLESS(test::Need::MountNamespace);
    TransferFixture f(TransferSetup{.centerArgs = {"--data-file-name", ""}});
    offer(f, "in.dat", "data");
    // The user folder's file system has no free inodes, so the generated @zv name cannot be
    // created.
    std::string outcome = test::withoutFreeInodes(f.userFolder(), [&] {
        ApiResult r = receive(f).result;
        return std::to_string(r.code) + "/" + std::to_string(r.detail) + " " + r.message;
    });
    EXPECT_EQ(outcome, "4/" + std::to_string(ENOSPC) + " ファイルの保存に失敗(保存ファイル名の決定でエラー)");
    EXPECT_TRUE(reported(f, 99));
    auto fields = lastSession(f);
    // Guards the field reads below in case the record is shorter than usual.
    ASSERT_GE(fields.size(), 6u);
    // The record carries 10/99 here, unlike the 21 of the refusals above.
    EXPECT_EQ(fields[4] + "/" + fields[5], "10/99");
}

namespace {

// Closes the service as soon as the GetFile reply is awaited.
struct StopOnReceiveProgress : ClientEvents {
    void PLSendStatus(std::int32_t, std::int32_t, std::int32_t) override {}
    // Only receive progress reacts, and setting SessionEvent is what stops the running transfer.
    void PLRecvStatus(std::int32_t, std::int32_t, std::int32_t) override { SessionEvent::set(); }
    void PLRecvRequest(std::int32_t, const std::string&) override {}
};

} // namespace

TEST(RecvData, CutShortByASilentCenterOrByClosing) {
    {
        TransferFixture f(TransferSetup{.centerArgs = {"--fault", "silent@file", "--silent-seconds", "30"}});
        offer(f, "in.dat", "data");
        // A one-second file time-out against a center that stays silent for 30 seconds ends the
        // wait with detail 1.
        writeFile(f.home() / "pltimeout.ini", "[timeout]\nfile=1\ntcp=5\nconnect=5\n");
        expectTriple(receive(f).result, 5, 1, "タイムアウトなどにより処理が中断されました。");
        auto fields = lastSession(f);
        EXPECT_EQ(fields[4] + "/" + fields[5], "21/01");
        EXPECT_TRUE(fs::is_empty(f.scratch()));
    }
    {
        TransferFixture f(TransferSetup{.centerArgs = {"--fault", "slow@file", "--slow-seconds", "3"}});
        offer(f, "in.dat", "data");
        std::ofstream(f.home() / "plconfig.ini", std::ios::app) << "[notice]\ninterval=20\n";
        StopOnReceiveProgress stopper;
        // Reset before and after, so an event left set by an earlier test cannot stop this one and
        // this test's event cannot stop the next.
        SessionEvent::reset();
        f.client().setEventSink(&stopper);
        Received r = receive(f);
        // Detaches the stopper before it goes out of scope.
        f.client().setEventSink(nullptr);
        SessionEvent::reset();
        expectTriple(r.result, 5, 1, "セッションが中止されました");
        auto fields = lastSession(f);
        // Like the time-out it logs 21/01, and field 6 adds -100 for the stop.
        EXPECT_EQ(fields[4] + "/" + fields[5] + "/" + fields[6], "21/01/-100");
        EXPECT_TRUE(userFiles(f).empty());
        EXPECT_TRUE(fs::is_empty(f.scratch()));
    }
}

// A small file system over folder, in this test process's own mount
// namespace; off again before the folder goes.
class SmallFileSystem {
public:
    // Mounts a tmpfs with the given options, such as a size limit, over folder and throws if the
    // mount fails, so no test goes on with the real folder.
    SmallFileSystem(const fs::path& folder, const char* options) : folder_(folder) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) throw std::runtime_error("mount");
    }
    // MNT_DETACH unmounts at once even while files there are still open.
    ~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }
    // Not copyable, so the folder is unmounted exactly once.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

private:
    fs::path folder_;
};

// A full temporary folder is the service's failure, told with the system
// error: not the caller's file, not a time-out.
TEST(RecvData, AFullTemporaryFolderIsReportedAsTheSystemError) {
    PLX_SKIP_UNLESS(test::Need::Root);
    PLX_SKIP_UNLESS(test::Need::MountNamespace);
    // CLONE_NEWNS also unshares filesystem attributes, which the kernel refuses once other threads
    // share them; that is why this must be the first step.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << errno; // before any thread
    // Makes every mount private in the new namespace so the tmpfs below never propagates to the
    // host.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    TransferFixture f(TransferSetup{.compressId = 1, .centerArgs = {"--fault", "entity-first@file"}});
    // Limits scratch to 256 KiB, against 1 MiB of data.
    SmallFileSystem full(f.scratch(), "size=256k");
    std::string noise(1 << 20, '\0');
    // The fixed seed gives the same pseudo-random bytes on every run, and random bytes do not
    // compress small enough to fit.
    std::mt19937 random(5);
    for (char& c : noise) c = static_cast<char>(random());

    writeFile(f.userFolder() / "out.dat", noise);
    // The send fails while copying into scratch: code 5 with ENOSPC.
    expectTriple(f.transport().PLSendData("K001", f.userFolder().string(), "out.dat"), 5, ENOSPC,
                 "一時ファイルにコピーできません");
    offer(f, "in.dat", noise);
    // The receive fails while saving the data: code 1 with ENOSPC.
    expectTriple(receive(f).result, 1, ENOSPC, "受信データの保存に失敗");

    // Not even the center's first reply can be kept: a send tells it as a send.
    {
        // Writes until no space is left; UniqueFd closes the file at the end of this block.
        UniqueFd filler(::open((f.scratch() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        while (::write(filler.get(), noise.data(), noise.size()) > 0) {
        }
        // The loop stops once write no longer succeeds, and errno must say the disk is full.
        ASSERT_EQ(errno, ENOSPC);
    }
    expectTriple(f.transport().PLSendData("K001", f.userFolder().string(), "out.dat"), 1, ENOSPC,
                 "電文解析のparseで失敗しました");
    // Once the filler is gone scratch must be empty, which shows the failed calls left nothing
    // there.
    fs::remove(f.scratch() / "filler");
    EXPECT_TRUE(userFiles(f) == std::vector<std::string>{"out.dat"});
    EXPECT_TRUE(fs::is_empty(f.scratch()));
}
