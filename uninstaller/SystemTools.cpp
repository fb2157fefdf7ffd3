/*
 * Refreshes system caches after a removal by running fixed tools. A tool runs only if it is
 * executable; its output is discarded and its failures are ignored.
 */
#include "uninstaller/SystemTools.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/ChildProcess.h"
#include "uninstaller/SelfRegistration.h"

namespace plx::uninst {

namespace {

constexpr const char* kFontCacheTool = "/usr/bin/fc-cache";
constexpr const char* kMenuCacheTool = "/usr/bin/update-desktop-database";
constexpr const char* kJournalTool = "/usr/bin/journalctl";
constexpr std::string_view kCatalogFolder = "/usr/lib/systemd/catalog";

void runTool(const std::vector<std::string>& argv) {
    if (::access(argv[0].c_str(), X_OK) != 0) return;
    try {
        // Its chatter ("No items in catalog.") is not the uninstaller's to show.
        ChildProcess tool(
            argv,
            ChildOptions{.input = ChildStream::null(), .output = ChildStream::null(), .errors = ChildStream::null()});
        // Waits at most kChildWaitLimit, then kills the tool.
        if (!tool.waitFor(kChildWaitLimit)) tool.kill();
    } catch (const std::exception&) {
        // a cache that is not refreshed catches up by itself later
    }
}

} // namespace

void refreshFontCache() { runTool({kFontCacheTool}); }

void refreshMenuCache(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> done;
    for (const auto& folder : folders) {
        // Each folder is refreshed once; repeats are found by path equality.
        if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
        done.push_back(folder);
        std::error_code ec;
        // Folders that are missing or cannot be checked are skipped.
        if (std::filesystem::is_directory(folder, ec)) runTool({kMenuCacheTool, "-q", folder.string()});
    }
}

bool isJournalCatalog(const std::filesystem::path& path) {
    return path.extension() == ".catalog" && path.parent_path().string().ends_with(kCatalogFolder);
}

void refreshJournalCatalog(const std::filesystem::path& catalog) {
    std::string folder = catalog.parent_path().string();
    // Cutting the catalog folder off the end gives the root: "/mnt/sys/usr/lib/systemd/catalog"
    // gives "/mnt/sys", and the plain folder gives an empty root, passed as "/".
    std::string root = folder.substr(0, folder.size() - kCatalogFolder.size());
    runTool({kJournalTool, "--root=" + (root.empty() ? std::string("/") : root), "--update-catalog"});
}

} // namespace plx::uninst
