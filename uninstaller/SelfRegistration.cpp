/*
 * Undoes a file's registration before it is deleted, choosing what to do by the ending of its
 * name. unregisterFile first checks the file itself without following links. It then loads a
 * shared library and calls its unregister function, or runs a program with the unregister switch
 * and collects what it writes within a time limit. Failures surface as UnregisterError with a text
 * for the report.
 */
#include "uninstaller/SelfRegistration.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ChildProcess.h"
#include "platform/Utf8.h"
#include "uninstaller/FileTrust.h"
#include "uninstaller/Texts.h"

namespace plx::uninst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnregisterSwitch = "/unregserver";
constexpr const char* kUnregisterFunction = "DllUnregisterServer";

struct LibraryHandle {
    void* handle;
    // Closes the library on every way out of unregisterLibrary, including the throws.
    ~LibraryHandle() {
        if (handle) ::dlclose(handle);
    }
};

void unregisterLibrary(const fs::path& path) {
    // RTLD_NOW resolves all symbols at load, so an unresolved one fails here, with dlerror's text.
    LibraryHandle library{::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (!library.handle) throw UnregisterError(formatText(kLoadFailed, {path.string()}) + " " + ::dlerror());
    void* symbol = ::dlsym(library.handle, kUnregisterFunction);
    if (!symbol) throw UnregisterError(formatText(kNotFoundIn, {kUnregisterFunction, path.string()}));
    auto function = reinterpret_cast<long (*)()>(symbol);
    if (long result = function(); result < 0) {
        char code[16];
        // Shows the low 32 bits as eight hex digits: a result of -1 gives "FFFFFFFF".
        std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(result) & 0xFFFFFFFFul);
        throw UnregisterError(formatText(kCallFailed, {kUnregisterFunction, code}));
    }
}

// What the program wrote until it ended or the deadline passed: its last
// kKeptOutput bytes. A process it left holding the pipe does not hold us.
std::string readUntilEnd(const ChildProcess& program, std::chrono::steady_clock::time_point deadline) {
    constexpr std::size_t kKeptOutput = 2048;
    std::string text;
    // The pidfd turns readable when the program ends, which is how the loop learns of the end.
    pollfd fds[2] = {{program.output(), POLLIN, 0}, {program.pidfd(), POLLIN, 0}};
    auto append = [&] {
        char buffer[512];
        ssize_t n = ::read(fds[0].fd, buffer, sizeof buffer);
        if (n <= 0) {
            // End of file or a read error sets -1, and poll then skips this entry.
            fds[0].fd = -1;
            return;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Keeps the last 2048 bytes: after 3000 bytes, the first 952 are gone.
        if (text.size() > kKeptOutput) text.erase(0, text.size() - kKeptOutput);
    };
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Each poll waits at most 60 s; EINTR and time-outs loop back, and the deadline check
        // above ends the loop.
        int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[0].fd >= 0 && fds[0].revents != 0) append();
        if (fds[1].revents == 0) continue;
        // Ended: what is already in the pipe, and no more.
        for (pollfd drain{fds[0].fd, POLLIN, 0}; drain.fd >= 0 && ::poll(&drain, 1, 0) > 0; drain.fd = fds[0].fd)
            append();
        break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void unregisterProgram(const fs::path& path, std::chrono::milliseconds limit) {
    try {
        // Its output is its reason when it refuses, and nothing of ours otherwise.
        ChildProcess program(
            {path.string(), kUnregisterSwitch},
            ChildOptions{.input = ChildStream::null(), .output = ChildStream::pipe(), .errors = ChildStream::pipe()});
        // On deadline, readUntilEnd returns with the program possibly still running.
        std::string said = readUntilEnd(program, std::chrono::steady_clock::now() + limit);
        auto failed = [&](const std::string& how) {
            std::string text = formatText(kCallFailed, {path.string(), how});
            for (char& c : said)
                if (c == '\n') c = '\r';
            return UnregisterError(said.empty() ? text : text + "\r" + said);
        };
        // A zero wait: by now the program has ended or has outlived the deadline.
        auto status = program.waitFor(std::chrono::milliseconds(0));
        if (!status) {
            program.kill();
            throw failed("time-out");
        }
        // Any non-zero exit fails, with a reason such as "exit 1".
        if (int code = exitCodeOf(*status); code != 0) throw failed("exit " + std::to_string(code));
    } catch (const std::system_error& e) {
        throw UnregisterError(formatText(kLoadFailed, {path.string()}) + " " + e.what());
    }
}

} // namespace

RegistrationKind registrationKind(const fs::path& path) {
    std::string name = toLowerAscii(path.filename().string());
    std::string ext = toLowerAscii(path.extension().string());
    // "libfoo.so.1" has extension ".1" but contains ".so.", so it is a shared library; "TYPES.TLB"
    // is an interface file.
    if (ext == ".tlb" || ext == ".xml") return RegistrationKind::InterfaceFile;
    if (ext == ".so" || name.find(".so.") != std::string::npos) return RegistrationKind::SharedLibrary;
    return RegistrationKind::Program;
}

void unregisterFile(const fs::path& path, std::chrono::milliseconds limit) {
    // The file itself, as its age is checked: a link would run (or load)
    // whatever it points at, with the rights of this process.
    struct stat st {};
    // lstat describes a link itself, not its target. A missing path fails here for every kind.
    if (::lstat(path.c_str(), &st) != 0) throw UnregisterError(formatText(kNotFound, {path.string()}));
    RegistrationKind kind = registrationKind(path);
    // Interface files are only deleted, so the link and rights checks below do not apply to them.
    if (kind == RegistrationKind::InterfaceFile) return;
    if (S_ISLNK(st.st_mode)) throw UnregisterError(formatText(kSymbolicLink, {path.string()}));
    if (untrustedForThisProcess(st)) throw UnregisterError(formatText(kWritableByOthers, {path.string()}));
    if (kind == RegistrationKind::SharedLibrary)
        unregisterLibrary(path);
    else
        unregisterProgram(path, limit);
}

} // namespace plx::uninst
