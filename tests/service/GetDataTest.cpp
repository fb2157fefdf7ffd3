/*
 * Exercises the fetch calls PLGetDataA, PLGetData and PLGetDataAt against a center register and
 * data files that each test builds in a scoped home folder. SetUp writes a plconfig.ini that
 * points the temporary, API log and session log locations into that home. add writes one data file
 * plus its register row, so every test drives the calls only through files on disk. Results are
 * checked three ways: the files in the user folder, the statuses read back from the register, and
 * the code, detail and message of each failing ApiResult. Most tests start from addFixture, and
 * after() restates its unchanged statuses as the baseline.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

#include "common/CenterRegister.h"
#include "common/FileControl.h"
#include "service/classes/Transport.h"
#include "tests/TestSupport.h"

using namespace plx;
namespace fs = std::filesystem;

namespace {

// One register row plus the content of its data file; direction and status go straight into
// sendRecvFlag and status of the CenterRecord.
struct Entry {
    std::string kind;
    std::int32_t direction;
    std::int32_t status;
    std::string sv;
    std::string content;
    int day = 1; // of March 2024, for the file time
};

class GetDataTest : public ::testing::Test {
protected:
    // Declared first because noLog and user are built from it, and members are constructed in
    // declaration order.
    test::ScopedHome home;
    // For the life of each test, points the log library variable at a file that is never created.
    test::ScopedEnv noLog{"PLX_PLLOG_LIBRARY", (home / "absent-libPLlog.so").string()};
    Transport transport{std::make_shared<Client>()};
    fs::path user = home / "user";

    void SetUp() override {
        for (auto f : {"temp", "apilog", "sessionlog", "user"}) fs::create_directory(home / f);
        test::writeFile(home / "plconfig.ini", "[tempfile]\nlocation=" + (home / "temp").string() +
                                                   "\n[apilog]\nlocation=" + (home / "apilog").string() +
                                                   "\n[sessionlog]\nlocation=" + (home / "sessionlog").string() + "\n");
    }

    // Writes e.content to data (a new file in home/temp when none is given), stamps its times,
    // then registers a row keyed by kind and that path; returns the path so tests can remove or
    // read the file.
    fs::path add(const Entry& e, fs::path data = {}) {
        if (data.empty()) data = test::makeTempFile(home / "temp");
        test::writeFile(data, e.content);
        // Access and modification times are both the same base plus e.day whole days of 86400
        // seconds, so a larger day makes a newer file; day 2, for example, lies 172800 seconds
        // past the base.
        timespec t[2] = {{1709251200 + e.day * 86400, 0}, {1709251200 + e.day * 86400, 0}};
        ::utimensat(AT_FDCWD, data.c_str(), t, 0);
        CenterRecord r;
        r.sectionName = makeSectionName(e.kind, data.string());
        r.svDataFilename = e.sv;
        r.status = e.status;
        r.sendRecvFlag = e.direction;
        writeCenterRecord(r);
        return data;
    }

    // Send and receive entries of two kinds, statuses 1 to 4.
    void addFixture() {
        // Rows go in this order, so one.dat is the first K001 delivery and seven.dat, at day 7,
        // the newest; other.dat is the only K002 row and staged the only send row.
        add({"K001", 2, 2, "one.dat", "AAAA", 1});
        add({"K001", 1, 1, "staged", "SEND", 1});
        add({"K001", 2, 2, "two.dat", "BBBBBB", 2});
        add({"K001", 2, 3, "three.dat", "CC", 3});
        add({"K001", 2, 4, "four.dat", "DDDD", 4});
        add({"K002", 2, 2, "other.dat", "OO", 5});
        add({"K001", 2, 2, "seven.dat", "GGG", 7});
    }

    std::map<std::string, int> statuses() {
        std::map<std::string, int> out;
        // Keyed by center name, so two rows with the same name would collapse into whichever is
        // read last.
        for (auto& r : loadCenterRecords()) out[r.svDataFilename] = r.status;
        return out;
    }
    std::map<std::string, int> after(std::map<std::string, int> changes) {
        // The statuses addFixture writes, before any call has changed them.
        std::map<std::string, int> expected = {{"one.dat", 2},  {"staged", 1},    {"two.dat", 2},  {"three.dat", 3},
                                               {"four.dat", 4}, {"other.dat", 2}, {"seven.dat", 2}};
        for (auto& [k, v] : changes) expected[k] = v;
        return expected;
    }

    std::vector<std::string> files(const fs::path& folder) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::int32_t get(const std::string& kind, std::int32_t status, std::int32_t option, const std::string& name,
                     const std::string& to = "") {
        // Starts at -1 so a call that never writes the count shows up in the returned value.
        std::int32_t n = -1;
        ApiResult r = transport.PLGetData(kind, "", "", to, 0, status, option, user.string(), name, n);
        // A non-fatal check, so the count is still returned after a failed call and the caller's
        // own expectation shows the effect.
        EXPECT_TRUE(r) << r.message;
        return n;
    }

    // Checks every part of a refusal; r converting to false means the call failed.
    void expectFailure(const ApiResult& r, int code, int detail, const std::string& message) {
        EXPECT_FALSE(r);
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.detail, detail);
        EXPECT_EQ(r.message, message);
    }
};

using Names = std::vector<std::string>;

TEST_F(GetDataTest, GetDataAReplacesOrAppendsAndMarks) {
    fs::path one = add({"K001", 2, 2, "one.dat", "AAAA"});
    fs::path blank = add({"K001", 2, 2, "", "EEE"});
    fs::path hostile = add({"K001", 2, 2, "../escape.dat", "HHH"});
    test::writeFile(user / "dest.txt", "OLDOLD");
    std::string upper = one.filename().string();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper); // the name matches without case

    std::string name = "dest.txt";
    ASSERT_TRUE(transport.PLGetDataA("K001", upper, user.string(), name, 0));
    EXPECT_EQ(test::readFile(user / "dest.txt"), "AAAA");
    // one.dat is the first row registered, so index 0 is its row, now marked 4.
    EXPECT_EQ(loadCenterRecords()[0].status, 4);
    ASSERT_TRUE(transport.PLGetDataA("K001", upper, user.string(), name, 1)); // picked up, copied again
    // Flag 1 appends rather than replaces, so the four bytes now appear twice.
    EXPECT_EQ(test::readFile(user / "dest.txt"), "AAAAAAAA");
    name = "";
    // An empty name is filled in with the row's center name, and the copy goes under that name.
    ASSERT_TRUE(transport.PLGetDataA("K001", upper, user.string(), name, 0));
    EXPECT_EQ(name, "one.dat");
    EXPECT_EQ(test::readFile(user / "one.dat"), "AAAA");

    for (const fs::path& data : {blank, hostile}) {
        name = "";
        ASSERT_TRUE(transport.PLGetDataA("K001", data.filename().string(), user.string(), name, 0));
        // Neither a blank nor a path-like center name is used as given; the copy gets a fresh name
        // that starts with @zv.
        EXPECT_EQ(name.substr(0, 3), "@zv");
        EXPECT_EQ(test::readFile(user / name), test::readFile(data));
    }
    // home/user/../escape.dat would resolve to home/escape.dat, so its absence shows the center
    // name never became part of the path.
    EXPECT_FALSE(fs::exists(home / "escape.dat"));
}

TEST_F(GetDataTest, GetDataAFailuresLeaveTheUserFileAndTheEntry) {
    fs::path gone = add({"K001", 2, 2, "gone.dat", "X"});
    fs::path busy = add({"K001", 2, 3, "busy.dat", "half"});
    add({"K002", 2, 2, "other.dat", "O"});
    fs::remove(gone);
    test::writeFile(user / "dest.txt", "KEEP");
    std::string before = test::readFile(home / "plcenter.ini");
    std::string name = "dest.txt";
    // A data file removed from disk is refused the same way whether the flag asks to replace or to
    // append.
    for (int flag : {0, 1})
        expectFailure(transport.PLGetDataA("K001", gone.filename().string(), user.string(), name, flag), 2, ENOENT,
                      "受信ファイルが存在しません");
    // A status 3 row is still in progress, so it is refused with EBUSY as detail instead of being
    // copied.
    expectFailure(transport.PLGetDataA("K001", busy.filename().string(), user.string(), name, 0), 2, EBUSY,
                  "受信ファイルが存在しません");
    // Kind and name each exist, never together: nothing to copy, no error.
    EXPECT_TRUE(transport.PLGetDataA("K002", busy.filename().string(), user.string(), name, 0));
    // None of the refusals touched the user's file, the register or the user folder.
    EXPECT_EQ(test::readFile(user / "dest.txt"), "KEEP");
    EXPECT_EQ(test::readFile(home / "plcenter.ini"), before);
    EXPECT_EQ(files(user), Names{"dest.txt"});

    // The kind must match exactly, even though the data file name matched regardless of case in
    // the first test.
    expectFailure(transport.PLGetDataA("k001", busy.filename().string(), user.string(), name, 0), 4, 1,
                  "ファイル種別が不正です");
    expectFailure(transport.PLGetDataA("K001", "@zvNONE.tmp", user.string(), name, 0), 4, 2,
                  "一時ファイル名が不正です");
    // A five-character kind is refused in the same way as the lower-case one.
    expectFailure(transport.PLGetDataA("K0011", "x", user.string(), name, 0), 4, 1, "ファイル種別が不正です");

    fs::remove(home / "plcenter.ini"); // the flag is checked before the register is read
    expectFailure(transport.PLGetDataA("K001", "x", user.string(), name, 2), 4, 5, "作成フラグの指定が不正です");
    // Recreates the register with a single send row, so no receive row named x exists and the call
    // fails with detail 2.
    add({"K001", 1, 1, "", "S"});
    expectFailure(transport.PLGetDataA("K001", "x", user.string(), name, 0), 4, 2, "受信ファイルが存在しません");
}

TEST_F(GetDataTest, GetDataFirstOrReplacingOptions) {
    addFixture();
    // Option 0 with status 1 copies only the first matching delivery, under its center name, and
    // reports one file.
    EXPECT_EQ(get("K001", 1, 0, ""), 1);
    EXPECT_EQ(files(user), Names{"one.dat"});
    EXPECT_EQ(test::readFile(user / "one.dat"), "AAAA");
    EXPECT_EQ(statuses(), after({{"one.dat", 4}}));
    FileRec rec;
    ASSERT_TRUE(transport.PLGetDataAt(0, rec));
    EXPECT_EQ(rec.FileType, "K001");
    EXPECT_EQ(rec.SvDataFilename, "one.dat");
    EXPECT_EQ(rec.FileSize, 4);
    // The listed record keeps the status the row had before this call marked it 4.
    EXPECT_EQ(rec.Status, 2);
    // Only one record was listed, so index 1 is out of range.
    expectFailure(transport.PLGetDataAt(1, rec), 4, 1, "index値が有効範囲外です");

    test::writeFile(user / "mine.txt", "previous content");
    // one.dat is now status 4 and no longer matches status 1, so option 1 replaces mine.txt with
    // two.dat.
    EXPECT_EQ(get("K001", 1, 1, "mine.txt"), 1);
    EXPECT_EQ(test::readFile(user / "mine.txt"), "BBBBBB");
    EXPECT_EQ(statuses(), after({{"one.dat", 4}, {"two.dat", 4}}));
}

TEST_F(GetDataTest, GetDataNewestMarksOlderDeliveriesOnly) {
    addFixture();
    // Option 2 copies the newest delivery not past the To bound: two.dat, because seven.dat lies
    // past it, three.dat is in progress and four.dat no longer matches status 1.
    EXPECT_EQ(get("K001", 1, 2, "", "20240306000000"), 1);
    EXPECT_EQ(files(user), Names{"two.dat"});
    EXPECT_EQ(test::readFile(user / "two.dat"), "BBBBBB");
    // The staged send entry and the later delivery stay as they were.
    EXPECT_EQ(statuses(), after({{"one.dat", 4}, {"two.dat", 4}}));
}

TEST_F(GetDataTest, GetDataAppendAllOrEachUnderItsCenterName) {
    addFixture();
    test::writeFile(user / "all.txt", "XX");
    // Status 0 also takes four.dat, which was already fetched, so four files are appended in
    // register order after the existing XX; three.dat and the K002 row are skipped.
    EXPECT_EQ(get("K001", 0, 3, "all.txt"), 4);
    EXPECT_EQ(test::readFile(user / "all.txt"), "XXAAAABBBBBBDDDDGGG"); // in progress never copied
    // four.dat was already 4 and three.dat stays 3, so only three rows change.
    EXPECT_EQ(statuses(), after({{"one.dat", 4}, {"two.dat", 4}, {"seven.dat", 4}}));

    // Clears the register so addFixture can start over with new data files.
    fs::remove(home / "plcenter.ini");
    addFixture();
    // Option 4 ignores the given name and writes each status 1 match under its own center name:
    // one, two and seven.
    EXPECT_EQ(get("K001", 1, 4, "ignored.txt"), 3);
    EXPECT_EQ(files(user), (Names{"all.txt", "one.dat", "seven.dat", "two.dat"}));
    EXPECT_EQ(test::readFile(user / "seven.dat"), "GGG");
    EXPECT_EQ(statuses(), after({{"one.dat", 4}, {"two.dat", 4}, {"seven.dat", 4}}));

    // An unknown kind copies nothing, is not a failure and leaves no stray file in home.
    EXPECT_EQ(get("K009", 0, 3, ""), 0);
    EXPECT_EQ(files(user).size(), 4u);
    EXPECT_EQ(files(home.path()),
              (Names{".run", "apilog", "plcenter.ini", "plconfig.ini", "sessionlog", "temp", "user"}));
}

TEST_F(GetDataTest, GetDataFailureRestoresEverything) {
    add({"K001", 2, 2, "new.dat", "NEW"});
    add({"K001", 2, 2, "old.dat", "B"});
    // The third row is left without a data file, which makes both calls below fail.
    fs::remove(add({"K001", 2, 2, "c.dat", "C"}));
    test::writeFile(user / "old.dat", "OLD");
    ::chmod((user / "old.dat").c_str(), 0640);
    test::writeFile(user / "old.dat.rlbk", "MINE"); // the user's own file of that name
    test::writeFile(user / "all.txt", "XX");
    std::string before = test::readFile(home / "plcenter.ini");

    // Option 4 writes each file under its center name and option 3 appends all of them to all.txt;
    // in both cases the whole call is undone.
    for (auto [option, name] : {std::pair{4, ""}, std::pair{3, "all.txt"}}) {
        std::int32_t n = 0;
        expectFailure(transport.PLGetData("K001", "", "", "", 0, 1, option, user.string(), name, n), 1, ENOENT,
                      "保存元のクライアントファイル名が不正です");
        // new.dat is gone again and old.dat holds its earlier content, so anything written before
        // the failure was rolled back.
        EXPECT_EQ(files(user), (Names{"all.txt", "old.dat", "old.dat.rlbk"}));
        EXPECT_EQ(test::readFile(user / "old.dat"), "OLD");
        EXPECT_EQ(test::readFile(user / "old.dat.rlbk"), "MINE");
        EXPECT_EQ(test::readFile(user / "all.txt"), "XX");
        struct stat st {};
        ::stat((user / "old.dat").c_str(), &st);
        // The replaced file also got its permission bits back.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(test::readFile(home / "plcenter.ini"), before);
        EXPECT_EQ(files(home.path()).size(), 7u); // no copy of the register left
    }
}

TEST_F(GetDataTest, GetDataWithoutANewNameFailsAsTheTargetNotMade) {
    PLX_SKIP_UNLESS(test::Need::Root);
    PLX_SKIP_UNLESS(test::Need::MountNamespace);
    add({"K001", 2, 2, "", "EEE"}); // no center name: the target is a new "@zv" file
    std::string before = test::readFile(home / "plcenter.ini");
    // Runs the call while the user folder's file system has no free inodes, so no new file can be
    // created there.
    std::string outcome = test::withoutFreeInodes(user, [&] {
        std::int32_t n = 0;
        ApiResult r = transport.PLGetData("K001", "", "", "", 0, 1, 0, user.string(), "", n);
        return std::to_string(r.code) + "/" + std::to_string(r.detail) + " " + r.message;
    });
    // Reported as a service-side failure, with the system error as detail.
    EXPECT_EQ(outcome, "4/" + std::to_string(ENOSPC) + " 保存先のクライアントファイルが生成できませんでした");
    // Failing to make the target leaves the row unmarked.
    EXPECT_EQ(test::readFile(home / "plcenter.ini"), before);
}

TEST_F(GetDataTest, GetDataUsesTheRegisteredPathAndSafeNames) {
    fs::create_directory(home / "oldtemp"); // the data file outlived a move of the temporary folder
    // The row's path points into oldtemp, not the configured temp folder, and the copy still finds
    // the file.
    add({"K001", 2, 2, "moved.dat", "MOVED"}, home / "oldtemp" / "@zv0001.tmp");
    add({"K001", 2, 2, "../escape.dat", "HOSTILE"});
    std::int32_t n = 0;
    // With an empty folder argument the copies go to the configured temp folder, as the checks
    // below show.
    ASSERT_TRUE(transport.PLGetData("K001", "", "", "", 0, 1, 4, "", "", n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(test::readFile(home / "temp" / "moved.dat"), "MOVED");
    // The ../ name is not joined to home/temp, so nothing appears one level up.
    EXPECT_FALSE(fs::exists(home / "escape.dat"));
    FileRec rec;
    // Both copied rows are listed, so index 1 is valid.
    ASSERT_TRUE(transport.PLGetDataAt(1, rec));
    EXPECT_EQ(statuses(), (std::map<std::string, int>{{"moved.dat", 4}, {"../escape.dat", 4}}));
}

TEST_F(GetDataTest, GetDataArgumentsSettingsAndIndex) {
    FileRec rec;
    // Nothing is listed before any PLGetData call, so even index 0 is out of range.
    expectFailure(transport.PLGetDataAt(-1, rec), 4, 1, "index値が有効範囲外です");
    expectFailure(transport.PLGetDataAt(0, rec), 4, 1, "index値が有効範囲外です");
    std::int32_t n = 0;
    auto call = [&](std::string kind, std::string sv, std::string from, std::string to, int size, int status,
                    int option, std::string dir, std::string name) {
        return transport.PLGetData(kind, sv, from, to, size, status, option, dir, name, n);
    };
    std::string u = user.string();
    // A From value one digit short is refused with detail 3.
    expectFailure(call("K001", "", "2024030100000", "", 0, 0, 0, u, ""), 4, 3, "受信日付(From)の指定が不正です");
    // A To value of full length is still refused as invalid, with detail 4.
    expectFailure(call("K001", "", "", "20240230000000", 0, 0, 0, u, ""), 4, 4, "受信日付(To)の指定が不正です");
    // Status 3 is outside the accepted values and is refused with detail 6.
    expectFailure(call("K001", "", "", "", 0, 3, 0, u, ""), 4, 6, "受信ステータスの指定が不正です");
    expectFailure(call("K001", "", "", "", 0, 0, 0, u + "/missing", ""), 4, 8,
                  "受信データ保存ディレクトリが存在しないか、読み取り専用属性です");
    // With the settings file gone, otherwise well-formed arguments fail with code 2 and detail 2.
    fs::remove(home / "plconfig.ini");
    expectFailure(call("K001", "", "", "", 0, 0, 0, u, ""), 2, 2, "設定管理ファイル(plconfig.ini)が見つかりません");
}

} // namespace
