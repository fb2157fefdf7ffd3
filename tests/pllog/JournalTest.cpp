#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/LogBridge.h"
#include "common/PLlogAbi.h"
#include "platform/UniqueFd.h"
#include "pllog/EventCatalog.h"
#include "pllog/EventLog.h"
#include "tests/pllog/LogFolders.h"

using namespace plx;
using test::LogFolders;

namespace {

std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

void logWithEvents() {
    EXPECT_EQ(callLogAPI(kEventError, 2, 5, "m", "s", "PLSendData", "x"), 1);
    EXPECT_EQ(callLogAPI(kEventWarning, 2, 5, "m", "s", "PLSendData", "x"), 1);
    EXPECT_EQ(callSessionAPI({.type = kEventError,
                              .level = 1,
                              .start = "a",
                              .end = "b",
                              .transferKind = 20,
                              .phase = 31,
                              .resultCode = 1,
                              .detail = 4,
                              .sessionId = "s"}),
              1);
    // The service never prints; other programs call the export itself.
    static auto logPrint =
        reinterpret_cast<PLlogLogPrintFn>(::dlsym(::dlopen(logLibraryPath().c_str(), RTLD_NOW), "logPrint"));
    ASSERT_NE(logPrint, nullptr);
    logPrint("プロセス開始");
}

// What records() sends to the journal: the datagrams that reach a socket of
// the test's own, bound where the journal's is in a mount namespace of the
// child that writes them. Empty when that cannot be set up.
std::vector<std::string> journalOf(const std::function<void()>& records) {
    test::TempDir run;
    std::filesystem::create_directory(run / "journal");
    UniqueFd journal(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (run / "journal/socket").string();
    if (!journal || path.size() >= sizeof address.sun_path) return {};
    path.copy(address.sun_path, path.size());
    if (::bind(journal.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(1);
        // A machine without systemd running has no /run/systemd to bind over.
        std::error_code absent;
        if (!std::filesystem::is_directory("/run/systemd", absent) &&
            (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || ::mkdir("/run/systemd", 0755) != 0))
            ::_exit(1);
        if (::mount(run.path().c_str(), "/run/systemd", nullptr, MS_BIND, nullptr) != 0) ::_exit(1);
        records();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<std::string> datagrams;
    std::string buffer(1 << 16, '\0');
    for (ssize_t n; (n = ::recv(journal.get(), buffer.data(), buffer.size(), 0)) > 0;)
        datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    return datagrams;
}

} // namespace

// The terminal password reached the journal, which more people read than
// the log folders; the daily files keep it where their layouts put it.
TEST(PllogJournal, TheJournalCopyCarriesNoPassword) {
    PLX_SKIP_UNLESS(test::Need::Root);
    PLX_SKIP_UNLESS(test::Need::MountNamespace); // the journal's socket is one of the test's own
    LogFolders logs;
    TerminalRec term;
    term.CenterID = "9001";
    term.Password = "pw0secret";
    std::vector<std::string> journal = journalOf([&] {
        callLogAPI(kEventError, 4, 1, "m", "", "PLSetTermInfo", "1001,9001,h,,pw0secret,1.0,p:8080,u,px0secret");
        callLogAPI(kEventError, 4, 1, "m", "", "PLSetTermInfo", "1,0,0,9001,h,,pw0secret,1.0,,,");
        callSessionAPI({.type = kEventError, .level = 2, .resultCode = 15, .sessionId = "s", .terminal = &term});
    });
    ASSERT_EQ(journal.size(), 3u);
    for (const std::string& entry : journal) {
        EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
        EXPECT_NE(entry.find("****"), std::string::npos) << entry;
    }
    std::vector<std::string> api = logs.apiLines();
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(test::splitFields(api[0]).at(10), "pw0secret");
    EXPECT_EQ(test::splitFields(api[0]).at(14), "px0secret");
    EXPECT_EQ(test::onlyRecord(logs.sessionLines()).at(10), "pw0secret");
}

// Whether or not a journal listens, events never cost the record, and the
// library leaves no descriptor behind after being unloaded.
TEST(PllogJournal, EventsNeverCostTheRecordOrADescriptor) {
    LogFolders logs;
    logWithEvents();
    std::size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i) logWithEvents();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(logs.apiLines().size(), 42u);
    EXPECT_EQ(logs.sessionLines().size(), 21u);
}

TEST(PllogJournal, CatalogDescribesEveryCategoryTheLibraryWrites) {
    std::string catalog = eventCatalog("/opt/plx/bin/libPLlog.so");
    const char* texts[] = {"サービスプログラム内", "APIログ", "通信ログ", "プロセス情報"};
    ASSERT_EQ(std::size(kEventCategories), std::size(texts));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const EventCategory& category = kEventCategories[i];
        EXPECT_EQ(category.id, static_cast<int>(i + 1));
        EXPECT_STREQ(category.text, texts[i]);
        ids.insert(category.messageId);
        std::string entry = std::string("\n-- ") + category.messageId + "\nSubject: " + texts[i] +
                            "\nDefined-By: Korvane/PLX\n\n@MESSAGE@\n";
        EXPECT_NE(catalog.find(entry), std::string::npos) << texts[i];
    }
    EXPECT_EQ(ids.size(), std::size(texts));
    EXPECT_NE(catalog.find("\n# EventMessageFile=/opt/plx/bin/libPLlog.so\n# TypeSupported=7\n# CategoryCount=4\n"
                           "# CategoryMessageFile=/opt/plx/bin/libPLlog.so\n"),
              std::string::npos);
    // The records' categories are entries of the catalog.
    for (const EventCategory& used : {kApiLogCategory, kSessionLogCategory, kProcessInfoCategory})
        EXPECT_NE(catalog.find(std::string("-- ") + used.messageId + "\nSubject: " + used.text), std::string::npos);
    EXPECT_THROW(eventCatalog("a\nb"), std::invalid_argument);
}
