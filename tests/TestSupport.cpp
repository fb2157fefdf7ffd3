/*
 * Test helpers shared by the suites. Waits are stretched by a factor read once from the
 * environment. Capability probes for root and namespaces run in a forked child and are cached per
 * process. The file include scratch folders that remove themselves, environment overrides through
 * a replaceable writer, program runs with captured output, and a child process that sees a folder
 * with no free inode. Small file and line helpers sit at the end.
 */
#include "tests/TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/FileControl.h"
#include "platform/ChildProcess.h"
#include "platform/TempFile.h"

namespace plx::test {

namespace fs = std::filesystem;

double timeFactor() {
    // Computed once per process. strtod must consume the whole text and yield at least 1: "2.5"
    // gives 2.5, but "0.5", "3x" or an unset variable (end stays null) give 5.
    static const double factor = [] {
        const char* text = std::getenv("PLX_TEST_TIME_FACTOR");
        char* end = nullptr;
        double value = text ? std::strtod(text, &end) : 0;
        return end && end != text && *end == '\0' && value >= 1 ? value : 5.0;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds duration) {
    // The product has a double representation and is truncated to whole milliseconds: 30 s at
    // factor 5 gives 150000 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration * timeFactor());
}

std::chrono::milliseconds hangCeiling() { return scaled(std::chrono::seconds(30)); }

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds ceiling) {
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    // ready is checked before the deadline, so a condition already true returns true even with a
    // zero ceiling; it is polled every 10 ms.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// True when a child that tries it can enter a namespace of kind; a mount
// namespace must also keep its mounts to itself, which fails where / is
// no mount point (a chroot's).
bool childCanUnshare(int kind) {
    // The probe runs in a child so that this process's namespaces stay as they are; a failed fork
    // (pid -1) counts as cannot.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::unshare(kind) == 0 &&
                        (kind != CLONE_NEWNS || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                    ? 0
                    : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string whyNot(Need need) {
    switch (need) {
    case Need::Root: return ::geteuid() == 0 ? "" : "needs root";
    case Need::MountNamespace: {
        // Each static probes once per process and reuses the answer.
        static const bool can = childCanUnshare(CLONE_NEWNS);
        return can ? "" : "no mount namespace here (needs root outside a restricted container)";
    }
    case Need::UserNamespace: {
        static const bool can = childCanUnshare(CLONE_NEWUSER);
        return can ? "" : "no user namespace here (the machine, or a chroot, refuses one)";
    }
    }
    // Reached only by a value outside the enum.
    return "unknown need";
}

namespace {

// True when every uid may enter each folder above path and read and run it.
bool everyoneReaches(const fs::path& path) {
    struct stat st {};
    // The target itself needs read and execute for others; a missing path fails here.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
    for (fs::path folder = fs::absolute(path).parent_path();; folder = folder.parent_path()) {
        // Each folder above only needs search (execute) for others, up to and including the root.
        if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (folder == folder.root_path()) return true;
    }
}

} // namespace

fs::path reachableByAll(const fs::path& program) {
    if (everyoneReaches(program)) return program;
    static std::mutex lock;
    // Kept until the process exits, so each TempDir stays alive and its copies stay usable for
    // later runs.
    static std::map<fs::path, std::unique_ptr<TempDir>> copies; // by the folder copied from
    std::lock_guard<std::mutex> hold(lock);
    auto& copy = copies[program.parent_path()];
    if (!copy) {
        copy = std::make_unique<TempDir>("/tmp");
        // mkdtemp makes the folder 0700, which would shut out the other uids.
        fs::permissions(copy->path(), fs::perms(0755));
    }
    for (const fs::path& from : {program, program.parent_path() / "libPLlog.so"}) {
        fs::path to = *copy / from.filename().string();
        // Files copied once are not refreshed, and a missing libPLlog.so is simply skipped.
        if (fs::exists(from) && !fs::exists(to)) {
            fs::copy_file(from, to);
            fs::permissions(to, fs::perms(0755));
        }
    }
    return *copy / program.filename().string();
}

namespace {

// True when each thread of pid is stopped (or gone).
bool allThreadsStopped(int pid) {
    std::error_code error;
    // A missing task folder yields false, so stopProcess goes on polling until its ceiling.
    fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return false;
    for (const auto& task : tasks) {
        std::string stat;
        try {
            stat = readFile(task.path() / "stat");
        } catch (const std::runtime_error&) {
            continue; // the thread ended meanwhile
        }
        auto close = stat.rfind(')'); // the state follows the command's name, which may hold anything
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        // Two bytes past the last ')' skip the space: T or t is stopped, Z or X is gone.
        char state = stat[close + 2];
        if (state != 'T' && state != 't' && state != 'Z' && state != 'X') return false;
    }
    return true;
}

} // namespace

bool stopProcess(int pid) {
    // If the signal cannot be sent, the function fails at once without waiting.
    if (::kill(pid, SIGSTOP) != 0) return false;
    return waitFor([pid] { return allThreadsStopped(pid); });
}

TempDir::TempDir(const fs::path& parent) {
    std::string pattern = ((parent.empty() ? fs::temp_directory_path() : parent) / "plxtest-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place and makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only entries left by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

namespace {

EnvironmentWriter& environmentWriter() {
    // The third argument of setenv, 1, overwrites an existing value.
    static EnvironmentWriter writer{[](const char* name, const char* value) { ::setenv(name, value, 1); },
                                    [](const char* name) { ::unsetenv(name); }};
    return writer;
}

} // namespace

// Later sets and unsets, including the restore of an already-live ScopedEnv, use the writer
// current at that moment.
void useEnvironmentWriter(EnvironmentWriter writer) { environmentWriter() = writer; }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        hadValue_ = true;
        // Copied before the set, since the set may change what getenv's pointer points at.
        // hadValue_ keeps a variable set to "" apart from one that was unset.
        oldValue_ = old;
    }
    environmentWriter().set(name_.c_str(), value.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (hadValue_)
        environmentWriter().set(name_.c_str(), oldValue_.c_str());
    else
        environmentWriter().unset(name_.c_str());
}

ScopedHome::ScopedHome()
    : home_("PLX_HOME", dir_.path().string()), runtime_("PLX_RUNTIME_DIR", (dir_.path() / ".run").string()) {}

ProgramRun runCaptured(const std::vector<std::string>& argv, const fs::path& workingFolder) {
    TempDir outputs;
    fs::path outPath = outputs / "out", errPath = outputs / "err";
    ProgramRun run;
    try {
        // Standard input is null and both outputs go to files in a scratch folder, which is
        // removed on return.
        ChildProcess child(argv, ChildOptions{.input = ChildStream::null(),
                                              .output = ChildStream::toFile(outPath),
                                              .errors = ChildStream::toFile(errPath),
                                              .workingFolder = workingFolder});
        std::optional<int> status = child.wait();
        // A missing status or an end by signal both give -1.
        run.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    } catch (const std::system_error&) {
        // A child that could not start leaves exitCode -1 and out and err empty.
        return run;
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

namespace {

[[noreturn]] void runWithoutFreeInodes(const fs::path& folder, const std::function<std::string()>& body, int out) {
    std::string text = "no mount namespace";
    try {
        // Private propagation keeps the tmpfs mount inside this child's namespace; if any step
        // fails, the text stays "no mount namespace".
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "nr_inodes=1,size=64k") == 0)
            text = body();
    } catch (const std::exception& e) {
        // An exception's text goes back through the pipe in place of body's answer.
        text = e.what();
    }
    (void)!::write(out, text.data(), text.size());
    ::_exit(0);
}

} // namespace

std::string withoutFreeInodes(const fs::path& folder, const std::function<std::string()>& body) {
    int pipe[2];
    // O_CLOEXEC keeps the pipe out of any program the body starts.
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_t pid = ::fork();
    if (pid == 0) runWithoutFreeInodes(folder, body, pipe[1]);
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return text;
}

void writeFile(const fs::path& path, std::string_view content) {
    // Binary mode with truncation writes the bytes exactly as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::filesystem::path makeTempFile(const std::filesystem::path& folder) {
    try {
        return createUniqueFile(folder.empty() ? systemTempFolder() : folder, kTempPrefix);
    } catch (...) {
        return {};
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads the whole file, NUL bytes included.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (std::size_t comma; (comma = line.find(',', begin)) != std::string_view::npos; begin = comma + 1)
        fields.emplace_back(line.substr(begin, comma - begin));
    // "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}, and "" gives {""}.
    fields.emplace_back(line.substr(begin));
    return fields;
}

} // namespace plx::test
