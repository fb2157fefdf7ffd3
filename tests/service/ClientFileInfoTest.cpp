/*
 * Tests the Client's store of file kinds in plfile.ini under a fresh scoped home. PLSetFileInfo
 * writes a kind, and PLDeleteFileInfo removes one. PLGetFileInfo filters the complete kinds and
 * keeps the matches inside the Client, and PLGetFileInfoAt reads them back by index. Because those
 * results belong to the Client, any later search on the same Client replaces what an index would
 * read, and each set runs such a search of its own. The tests cover where a write lands, argument
 * checks and their detail numbers, limits on stored values, index bounds, the lock shared between
 * processes, and concurrent rewrites.
 */
#include "service/classes/Client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/IniLocks.h"
#include "platform/IniFile.h"
#include "tests/TestSupport.h"

using namespace plx;
namespace fs = std::filesystem;

namespace {

// Joins unit to itself times times, and gives an empty string for zero. The limits count
// characters, not bytes: repeat("名", 65) is one character over the 64 allowed for a data name.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Arguments for a valid PLSetFileInfo call. Each test overrides only the field under test with
// designated initializers, so every other argument stays valid.
struct Kind {
    std::string fileType = "AB01";
    std::string dataName = "売上データ";
    std::int32_t serviceNo = 1;
    std::string protocolFilename = "SALES";
    std::string accessKey = "KEY001";
    std::int32_t recordLength = 128;
    std::int32_t compressId = 0;
    std::string userData = "";
};

// Search filters whose defaults filter nothing. An empty Search lists all four complete kinds of
// kMixedKinds, K002 among them even though it stores a compressid of 1.
struct Search {
    std::string fileType = "";
    std::int32_t serviceNo = 0;
    std::string protocolFilename = "";
    std::string accessKey = "";
    std::int32_t recordLength = 0;
    std::int32_t compressId = 0;
};

using Types = std::vector<std::string>;

// Ten kinds, four of them complete.
const char* kMixedKinds =
    "[K001]\ndataname=固定長\nserviceno=1\nprotocolfilename=PA\naccesskey=A1\nrecordlength=128\ncompressid=0\n"
    "[K002]\ndataname=可変長\nserviceno=2\nprotocolfilename=PB\naccesskey=B1\nrecordlength=-1\ncompressid=1\nuserdata="
    "u\n"
    "[K003]\ndataname=可変長２\nserviceno=1\nprotocolfilename=PA\naccesskey=A2\nrecordlength=-1\ncompressid=0\n"
    "[K004]\ndataname=no service\nprotocolfilename=PD\naccesskey=D1\n"
    "[K005]\ndataname=no protocol name\nserviceno=1\naccesskey=E1\n"
    "[K006]\ndataname=no access key\nserviceno=1\nprotocolfilename=PF\n"
    "[K007]\nserviceno=1a\nprotocolfilename=PG\naccesskey=G1\n"
    "[K008]\nserviceno=1\nprotocolfilename=PH\naccesskey=H1\nrecordlength=abc\n"
    "[K009]\nserviceno=1\nprotocolfilename=PI\naccesskey=I1\ncompressid=x\n"
    "[K010]\ndataname=数値なし\nserviceno=3\nprotocolfilename=PJ\naccesskey=J1\n";

// Members are built in declaration order, so noLog can use home's path, and the Client is built
// once the home and environment are in place.
class ClientFileInfoTest : public ::testing::Test {
protected:
    test::ScopedHome home;
    // Failure records would go to the journal; these tests do not read the log.
    test::ScopedEnv noLog{"PLX_PLLOG_LIBRARY", (home / "absent-libPLlog.so").string()};
    Client client;

    // The tests write and read this file directly, beside the API, to set up and check what is
    // stored.
    fs::path fileIni() const { return home / "plfile.ini"; }

    // Takes the Client explicitly so a thread can drive its own Client instead of the fixture's.
    static ApiResult set(Client& c, const Kind& k) {
        return c.PLSetFileInfo(k.fileType, k.dataName, k.serviceNo, k.protocolFilename, k.accessKey, k.recordLength,
                               k.compressId, k.userData);
    }
    ApiResult set(const Kind& k) { return set(client, k); }

    // count is an out-parameter, and the matches stay inside c for PLGetFileInfoAt.
    static ApiResult search(Client& c, const Search& s, std::int32_t& count) {
        return c.PLGetFileInfo(s.fileType, s.serviceNo, s.protocolFilename, s.accessKey, s.recordLength, s.compressId,
                               count);
    }

    // What a search finds, read back one by one.
    std::vector<FileRec> found(const Search& s) {
        // Starting at -1 means a search that never sets count still gives an empty vector, through
        // max(count, 0).
        std::int32_t count = -1;
        ApiResult result = search(client, s, count);
        EXPECT_FALSE(result.failed) << result.message;
        std::vector<FileRec> recs(static_cast<std::size_t>(std::max(count, 0)));
        // Reads from the Client's current results, so no other search on this Client may run
        // between the search and these reads.
        for (std::int32_t i = 0; i < count; ++i) EXPECT_FALSE(client.PLGetFileInfoAt(i, recs[i]).failed);
        return recs;
    }
    // Keeps only the FileType of each match, in the order the search found them.
    Types listed(const Search& s) {
        Types types;
        for (const FileRec& rec : found(s)) types.push_back(rec.FileType);
        return types;
    }

    // Code, detail and message are read from the triple that the Client holds after the failed
    // call.
    void expectFailure(const ApiResult& result, std::int32_t code, std::int32_t detail, const std::string& message) {
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(client.triple().code(), code);
        EXPECT_EQ(client.triple().detail(), detail);
        EXPECT_EQ(client.triple().message(), message);
    }
};

// --- writing ---

TEST_F(ClientFileInfoTest, SameProtocolNameAndKeyMovesTheKindToTheEnd) {
    ASSERT_FALSE(set(Kind{}).failed) << client.triple().message();
    ASSERT_FALSE(set(Kind{.fileType = "CD02", .protocolFilename = "STOCK"}).failed);
    // Adds a key outside the API to show whether a later write keeps the section or replaces it.
    updateProfile(fileIni(), [](IniDocument& doc) { doc.set("AB01", "extra", "1"); });

    // Same protocol file name and access key as the stored AB01, so the section is written anew at
    // the end: extra is gone and AB01 follows CD02.
    ASSERT_FALSE(set(Kind{.dataName = "新名称", .recordLength = -1, .compressId = 1, .userData = "run %f"}).failed);
    EXPECT_EQ(test::readFile(fileIni()),
              "[CD02]\ndataname=売上データ\nserviceno=1\nprotocolfilename=STOCK\naccesskey=KEY001\n"
              "recordlength=128\ncompressid=0\nuserdata=\n"
              "[AB01]\ndataname=新名称\nserviceno=1\nprotocolfilename=SALES\naccesskey=KEY001\n"
              "recordlength=-1\ncompressid=1\nuserdata=run %f\n");
}

TEST_F(ClientFileInfoTest, OtherProtocolNameOrKeyOverwritesTheKindInPlace) {
    ASSERT_FALSE(set(Kind{}).failed);
    ASSERT_FALSE(set(Kind{.fileType = "CD02", .protocolFilename = "STOCK"}).failed);
    updateProfile(fileIni(), [](IniDocument& doc) { doc.set("AB01", "extra", "1"); });

    // SALES2 differs from the stored SALES, so AB01 is overwritten where it stands.
    ASSERT_FALSE(set(Kind{.protocolFilename = "SALES2"}).failed);
    // The name now matches the stored SALES2, but the key differs, so this write also stays in
    // place and extra=1 survives both.
    ASSERT_FALSE(set(Kind{.protocolFilename = "SALES2", .accessKey = "OTHER"}).failed);
    EXPECT_NE(test::readFile(fileIni()).find("extra=1"), std::string::npos);
    std::vector<FileRec> recs = found({});
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].FileType, "AB01");
    EXPECT_EQ(recs[0].AccessKey, "OTHER");
}

// Section names are case-blind, and only an exact FileType moves the kind:
// a case variant lands in the existing section, in place, under its first name.
TEST_F(ClientFileInfoTest, FileTypeDifferingOnlyInCaseIsWrittenInPlace) {
    ASSERT_FALSE(set(Kind{}).failed);
    ASSERT_FALSE(set(Kind{.fileType = "CD02", .protocolFilename = "STOCK"}).failed);
    // Identical name and key, but the file type differs in case. Only an exact FileType moves the
    // kind, so the section keeps its place and its name AB01.
    ASSERT_FALSE(set(Kind{.fileType = "ab01", .dataName = "小文字"}).failed); // same name and key
    ASSERT_FALSE(set(Kind{.fileType = "Ab01", .dataName = "混在", .protocolFilename = "NEW"}).failed);
    EXPECT_EQ(test::readFile(fileIni()),
              "[AB01]\ndataname=混在\nserviceno=1\nprotocolfilename=NEW\naccesskey=KEY001\n"
              "recordlength=128\ncompressid=0\nuserdata=\n"
              "[CD02]\ndataname=売上データ\nserviceno=1\nprotocolfilename=STOCK\naccesskey=KEY001\n"
              "recordlength=128\ncompressid=0\nuserdata=\n");
    EXPECT_EQ(listed({}), (Types{"AB01", "CD02"})); // first-match look-ups still find it first
}

// Each case has to be refused before anything is written. A case with several bad arguments
// reports only the first one checked.
TEST_F(ClientFileInfoTest, SetChecksArgumentsInOrder) {
    struct Refused {
        Kind kind;
        std::int32_t detail;
        const char* message;
    };
    // The detail is the argument's position: file type 1, data name 2, service number 3, protocol
    // name 4, key 5, record length 6, compress id 7, user data 8. Record length passes from -1 to
    // 4096, and compress id only as 0 or 1.
    const std::vector<Refused> cases = {
        {{.fileType = "ABCDE"}, 1, "ファイル種別が4桁を超えました"},
        {{.fileType = ""}, 1, "ファイル種別が未入力です"},
        {{.dataName = repeat("名", 65)}, 2, "ファイル名称が64桁を超えました"},
        {{.dataName = ""}, 2, "ファイル名称が未入力です"},
        {{.serviceNo = -1}, 3, "不正な業務番号です"},
        {{.protocolFilename = repeat("P", 17)}, 4, "プロトコル上ファイル名が16桁を超えました"},
        {{.protocolFilename = ""}, 4, "プロトコル上ファイル名が未入力です"},
        {{.accessKey = "1234567"}, 5, "ファイルアクセスキーが6桁を超えました"},
        {{.accessKey = ""}, 5, "ファイルアクセスキーが未入力です"},
        {{.recordLength = -2}, 6, "不正なレコード長です"},
        {{.recordLength = 4097}, 6, "不正なレコード長です"},
        {{.compressId = 2}, 7, "不正な圧縮区分です"},
        {{.userData = repeat("u", 65)}, 8, "アプリケーション利用領域が64桁を超えました"},
        {{.fileType = "", .serviceNo = -1, .compressId = 5}, 1, "ファイル種別が未入力です"},
        {{.dataName = "", .recordLength = 5000}, 2, "ファイル名称が未入力です"},
        // What plfile.ini cannot carry is the argument's fault, not the store's.
        {{.fileType = "A]1"}, 1, "管理ファイルに書き込めない文字が含まれています"},
        {{.fileType = "A\n1"}, 1, "管理ファイルに書き込めない文字が含まれています"},
        {{.dataName = "名\r称"}, 2, "管理ファイルに書き込めない文字が含まれています"},
        {{.protocolFilename = "P\nF"}, 4, "管理ファイルに書き込めない文字が含まれています"},
        {{.accessKey = "K\r"}, 5, "管理ファイルに書き込めない文字が含まれています"},
        {{.userData = "run\n[AB01]"}, 8, "管理ファイルに書き込めない文字が含まれています"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        expectFailure(set(cases[i].kind), kApiBadArgument, cases[i].detail, cases[i].message);
        // No set in the loop succeeds, so plfile.ini must not exist after any of them.
        EXPECT_FALSE(fs::exists(fileIni()));
    }
    // "]" is only a section name's end: as a value it is stored and read back.
    EXPECT_FALSE(set(Kind{.fileType = "Z1", .dataName = "[x]", .userData = "a]b"}).failed);
    EXPECT_EQ(found({.fileType = "Z1"}).at(0).UserData, "a]b");
    // The edges themselves pass, record length 0 included.
    EXPECT_FALSE(set(Kind{.fileType = "種別名四", .serviceNo = 0, .recordLength = 0, .compressId = 1}).failed);
    EXPECT_FALSE(set(Kind{.fileType = "R", .protocolFilename = "P4", .recordLength = 4096}).failed);
    // Only R stores 4096, so a search with that length filter finds R first.
    EXPECT_EQ(found({.recordLength = 4096}).at(0).FileType, "R");
}

// Each text sits at its character limit: 64 for the data name (192 bytes in UTF-8), 16 for the
// protocol name, 6 for the key, and 21×3+1 = 64 for the user data.
TEST_F(ClientFileInfoTest, LongJapaneseTextsAreFoundAgain) {
    Kind kind{.dataName = repeat("売上", 32),
              .protocolFilename = repeat("送", 16),
              .accessKey = "鍵鍵鍵鍵鍵鍵",
              .userData = repeat("後処理", 21) + "x"};
    ASSERT_FALSE(set(kind).failed) << client.triple().message();
    // The second set runs its own search over the stored values, which must accept the same
    // lengths.
    ASSERT_FALSE(set(kind).failed) << client.triple().message(); // its own search reads them too
    std::vector<FileRec> recs = found({});
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].DataName, kind.dataName);
    EXPECT_EQ(recs[0].ProtocolFilename, kind.protocolFilename);
    EXPECT_EQ(recs[0].AccessKey, kind.accessKey);
    EXPECT_EQ(recs[0].UserData, kind.userData);
}

TEST_F(ClientFileInfoTest, SetRunsItsOwnSearchOnTheSharedResults) {
    test::writeFile(fileIni(), kMixedKinds);
    ASSERT_EQ(listed({}).size(), 4u);
    // The set's own search leaves the Client's results empty, so the four kinds listed just before
    // can no longer be read by index.
    ASSERT_FALSE(set(Kind{.protocolFilename = "UNIQUE"}).failed);
    FileRec rec;
    expectFailure(client.PLGetFileInfoAt(0, rec), kApiSystemError, 0, "不正なインデックスです：index=0");

    // A search that fails stops the write.
    test::writeFile(fileIni(), "[LONG5]\nserviceno=1\nprotocolfilename=P\naccesskey=K\n");
    ApiResult result = set(Kind{});
    EXPECT_EQ(result.code, kApiSystemError);
    EXPECT_EQ(result.message, "ファイル管理ファイルへのアクセス中にエラー発生");
    EXPECT_FALSE(IniDocument::load(fileIni()).hasSection("AB01"));
}

// --- searching ---

TEST_F(ClientFileInfoTest, SearchFiltersTheCompleteKinds) {
    test::writeFile(fileIni(), kMixedKinds);
    EXPECT_EQ(listed({}), (Types{"K001", "K002", "K003", "K010"}));
    // K010 stores no record length, so it passes any length filter. K002 and K003 store -1.
    EXPECT_EQ(listed({.recordLength = -1}), (Types{"K002", "K003", "K010"})); // no length stored: not filtered
    EXPECT_EQ(listed({.recordLength = 128}), (Types{"K001", "K010"}));
    EXPECT_EQ(listed({.serviceNo = 1}), (Types{"K001", "K003"}));
    EXPECT_EQ(listed({.protocolFilename = "PA"}), (Types{"K001", "K003"}));
    // Protocol file names compare with case, unlike file types (see k002 below).
    EXPECT_EQ(listed({.protocolFilename = "pa"}), Types{});
    EXPECT_EQ(listed({.accessKey = "A2"}), (Types{"K003"}));
    // K010 stores no compress id, so it matches any compress filter.
    EXPECT_EQ(listed({.compressId = 1}), (Types{"K002", "K010"}));
    EXPECT_EQ(listed({.serviceNo = 1, .protocolFilename = "PA", .recordLength = -1}), (Types{"K003"}));
    EXPECT_EQ(listed({.fileType = "k002"}).size(), 1u);
    // K004 has no service number, which makes it incomplete, so it is never listed even by its own
    // name.
    EXPECT_EQ(listed({.fileType = "K004"}), Types{});

    FileRec rec;
    // A stale value shows that PLGetFileInfoAt overwrites every field, including the ones it
    // leaves empty.
    rec.SvDataFilename = "stale";
    ASSERT_EQ(listed({.fileType = "K002"}).size(), 1u);
    ASSERT_FALSE(client.PLGetFileInfoAt(0, rec).failed);
    // The fields after the user data come back empty or zero.
    EXPECT_EQ(rec, (FileRec{"K002", "可変長", 2, "PB", "B1", -1, 1, "u", "", "", "", 0, "", "", "", 0}));
}

TEST_F(ClientFileInfoTest, SearchChecksArgumentsInOrderAndNeedsNoFile) {
    std::int32_t count = -1;
    EXPECT_FALSE(search(client, {}, count).failed); // no plfile.ini: nothing found
    EXPECT_EQ(count, 0);
    expectFailure(search(client, {.fileType = "ABCDE"}, count), kApiBadArgument, 1, "ファイル種別が4桁を超えました");
    expectFailure(search(client, {.serviceNo = -1}, count), kApiBadArgument, 2, "不正な業務番号です");
    expectFailure(search(client, {.protocolFilename = repeat("名", 17)}, count), kApiBadArgument, 3,
                  "プロトコル上ファイル名が16桁を超えました");
    expectFailure(search(client, {.accessKey = "1234567"}, count), kApiBadArgument, 4,
                  "ファイルアクセスキーが6桁を超えました");
    // The compress id is checked before the record length, even though its detail number is 6 and
    // the length's is 5.
    expectFailure(search(client, {.recordLength = 5000, .compressId = 2}, count), kApiBadArgument, 6,
                  "不正な圧縮区分です"); // before the record length
    expectFailure(search(client, {.recordLength = -2}, count), kApiBadArgument, 5, "レコード長が不正です");
}

TEST_F(ClientFileInfoTest, SearchFailsOnAStoredValueOverItsLimit) {
    const std::string good = "serviceno=1\nprotocolfilename=P\naccesskey=K\n";
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"[LONG5]\n" + good, "ファイル管理ファイル中にファイル種別が4桁を超えて設定されているデータがあります"},
        {"[B3]\n" + good + "dataname=" + repeat("名", 65) + "\n",
         "ファイル管理ファイル中にファイル名称が64桁を超えて設定されているデータがあります"},
    };
    for (const auto& [section, message] : cases) {
        SCOPED_TRACE(message);
        // A good kind comes before the bad one, and the whole search still fails.
        test::writeFile(fileIni(), "[OK1]\n" + good + section);
        std::int32_t count = -1;
        expectFailure(search(client, {}, count), kApiSystemError, 0, message);
        // A failed search sets count to 0 and keeps no results.
        EXPECT_EQ(count, 0);
        FileRec rec;
        EXPECT_TRUE(client.PLGetFileInfoAt(0, rec).failed);     // nothing kept from the failed search
        // Filtering by file type skips the bad kind before its lengths are checked, so OK1 is
        // found alone.
        EXPECT_EQ(listed({.fileType = "OK1"}), (Types{"OK1"})); // the bad kind is not read
    }
    // Skipped for its missing service number before its long name is seen.
    test::writeFile(fileIni(), "[K1]\nprotocolfilename=" + repeat("p", 17) + "\naccesskey=K\n");
    EXPECT_EQ(listed({}), Types{});
}

TEST_F(ClientFileInfoTest, GetAtRefusesAnIndexOutsideTheResults) {
    test::writeFile(fileIni(), kMixedKinds);
    ASSERT_EQ(listed({.serviceNo = 99}), Types{});
    FileRec rec;
    rec.FileType = "stale";
    expectFailure(client.PLGetFileInfoAt(0, rec), kApiSystemError, 0, "不正なインデックスです：index=0");
    // A refused index resets rec to a default FileRec.
    EXPECT_EQ(rec, FileRec{});
    ASSERT_EQ(listed({.serviceNo = 1}).size(), 2u);
    // Valid indices run from 0 to count-1. With two results, index 2 is one past the end, and -1
    // is refused as well.
    expectFailure(client.PLGetFileInfoAt(2, rec), kApiSystemError, 0, "不正なインデックスです：index=2");
    expectFailure(client.PLGetFileInfoAt(-1, rec), kApiSystemError, 0, "不正なインデックスです：index=-1");
}

TEST_F(ClientFileInfoTest, GetAtGivesUpWhileAnotherProcessHoldsTheLock) {
    test::writeFile(fileIni(), kMixedKinds);
    ASSERT_EQ(listed({}).size(), 4u);
    // locked tells the parent that the child holds the lock. The child blocks on release until the
    // parent closes its write end, and then its read returns end of file.
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(locked[0]);
        ::close(release[1]);
        // The lock is taken in another process, so the parent's refusal proves that fileIniMutex
        // works across processes.
        fileIniMutex().lock();
        char byte = 'L';
        // Exit codes 2 and 3 set a failed pipe step apart from the clean exit 0 checked below.
        if (::write(locked[1], &byte, 1) != 1) ::_exit(2);
        if (::read(release[0], &byte, 1) < 0) ::_exit(3); // returns when the parent closes its end
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);

    FileRec rec;
    // While the lock is held elsewhere, PLGetFileInfoAt fails at once with this message instead of
    // waiting.
    expectFailure(client.PLGetFileInfoAt(0, rec), kApiSystemError, 0, "検索結果が上書きされました");

    ::close(release[1]);
    int status = 0;
    // The child's exit releases the lock before the next read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(locked[0]);
    // The results of the search made before the fork are still there at index 0.
    EXPECT_FALSE(client.PLGetFileInfoAt(0, rec).failed);
    EXPECT_EQ(rec.FileType, "K001");
}

// One writer and three readers run at once. A miss by either reader would show AB01 absent at some
// moment during a move. A writer failure would show that set's own search was disturbed by the
// other search on the same Client.
TEST_F(ClientFileInfoTest, RewritingAKindNeverHidesItNorLosesItsOwnResults) {
    ASSERT_FALSE(set(Kind{}).failed);
    ASSERT_FALSE(set(Kind{.fileType = "CD02", .protocolFilename = "STOCK"}).failed);
    std::atomic<bool> done{false};
    std::atomic<int> writerFailures{0}, lockedMisses{0}, fileMisses{0};
    std::thread writer([&] {
        // Record lengths 0 to 59 all fall within the allowed range.
        for (int i = 0; i < 60; ++i) // moves AB01 to the end each time
            if (set(Kind{.recordLength = i}).failed) ++writerFailures;
        done = true;
    });
    std::thread sharedSearcher([&] { // empties the shared results the writer reads from
        while (!done) {
            std::int32_t count = 0;
            // Its result is ignored: this thread is there only to keep replacing the shared
            // results.
            search(client, {.fileType = "ZZZZ"}, count);
        }
    });
    std::thread lockedReader([&] {
        Client own;
        while (!done) {
            std::int32_t count = 0;
            // Uses its own Client and must find AB01 exactly once each time.
            if (search(own, {.fileType = "AB01"}, count).failed || count != 1) ++lockedMisses;
        }
    });
    std::thread fileReader([&] { // a reader of the file alone, without the lock
        // Loads the file without taking the lock, so a half-rewritten file would show up here.
        while (!done)
            if (!IniDocument::load(fileIni()).hasSection("AB01")) ++fileMisses;
    });
    for (std::thread* t : {&writer, &sharedSearcher, &lockedReader, &fileReader}) t->join();
    EXPECT_EQ(writerFailures, 0);
    EXPECT_EQ(lockedMisses, 0);
    EXPECT_EQ(fileMisses, 0);
    // The last move leaves AB01 after CD02.
    EXPECT_EQ(listed({}), (Types{"CD02", "AB01"}));
}

// --- deleting ---

TEST_F(ClientFileInfoTest, DeleteRemovesOnlyThatKind) {
    ASSERT_FALSE(set(Kind{}).failed);
    ASSERT_FALSE(set(Kind{.fileType = "CD02", .protocolFilename = "STOCK"}).failed);
    // The file type is matched without case, so ab01 removes AB01.
    ASSERT_FALSE(client.PLDeleteFileInfo("ab01").failed);
    EXPECT_EQ(listed({}), (Types{"CD02"}));
    EXPECT_FALSE(IniDocument::load(fileIni()).hasSection("AB01"));
}

TEST_F(ClientFileInfoTest, DeleteRefusesWhatIsNotThere) {
    expectFailure(client.PLDeleteFileInfo(""), kApiBadArgument, 1, "ファイル種別が未入力です");
    expectFailure(client.PLDeleteFileInfo("ABCDE"), kApiBadArgument, 1, "ファイル種別が4桁を超えました");
    // With no plfile.ini at all, the delete fails as a system error whose detail is ENOENT.
    expectFailure(client.PLDeleteFileInfo("AB01"), kApiSystemError, ENOENT,
                  "ファイル管理ファイルへのアクセス中にエラー発生");

    // A section holding only a comment counts as absent, just like a missing one.
    test::writeFile(fileIni(), "[CD02]\nserviceno=1\n[EMPT]\n; only a comment\n");
    std::string before = test::readFile(fileIni());
    expectFailure(client.PLDeleteFileInfo("AB01"), kApiSystemError, 0, "指定したファイル種別が存在しません");
    expectFailure(client.PLDeleteFileInfo("EMPT"), kApiSystemError, 0, "指定したファイル種別が存在しません");
    // Failed deletes leave the file byte for byte as it was.
    EXPECT_EQ(test::readFile(fileIni()), before);

    // A system failure (here: no lock folder) says which file and why.
    test::ScopedEnv noLockFolder("PLX_RUNTIME_DIR", (fileIni() / "run").string());
    expectFailure(client.PLDeleteFileInfo("CD02"), kApiSystemError, ENOTDIR,
                  "ファイル管理ファイルへのアクセス中にエラー発生");
    EXPECT_EQ(test::readFile(fileIni()), before);
}

} // namespace
