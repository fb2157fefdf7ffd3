/*
 * Removes what a loaded install-information record lists, in a fixed order: unregisterFirst undoes
 * the registrations of self-registering files that will go, then each file item is checked and
 * deleted through a folder descriptor that ParentFolder opens, then the registry items go, and the
 * information file goes last. Each item that stays is recorded in kept_ with a reason and a failed
 * flag, and the run's result comes from those records and from the unlink of the information file.
 * The answers to "to all", the set of paths already unregistered and the stage-mark counter are
 * shared state that run resets at its start.
 */
#include "uninstaller/UnInstall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Numbers.h"
#include "platform/Utf8.h"
#include "uninstaller/NoLinkPath.h"
#include "uninstaller/SystemTools.h"
#include "uninstaller/Texts.h"

namespace plx::uninst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShortcutExtension = ".desktop";

// The extension is lowercased first, so ".DESKTOP" counts as a shortcut too.
bool isShortcut(const fs::path& path) { return toLowerAscii(path.extension().string()) == kShortcutExtension; }

// Compares the normalised text first, then falls back to fs::equivalent with an error_code, which
// gives false rather than throwing when either path is missing.
bool samePath(const fs::path& a, const fs::path& b) {
    if (normalFolder(a) == normalFolder(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The file's age as the install step records it (mtime in whole seconds)
// matches the item's, or the item asks for no check.
bool unchangedSinceInstall(const TCVFileItem& item, const struct stat& st) {
    return item.fileTime == 0 || item.fileTime == static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// folder holds file and nothing else: each folder on the way down has one entry.
bool holdsOnly(const fs::path& folder, const fs::path& file) {
    // Example: folder /a and file /a/b/c give b/c, and the loop needs /a to hold only b and /a/b
    // to hold only c. When file equals folder, the relative path is ".", which no directory entry
    // matches, so the answer is false.
    fs::path relative = file.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return false;
    fs::path current = folder;
    std::error_code ec;
    for (const auto& name : relative) {
        fs::directory_iterator it(current, ec);
        if (ec || it == fs::directory_iterator() || it->path().filename() != name) return false;
        // A second entry means something besides the path to file lives there.
        if (++it != fs::directory_iterator()) return false;
        current /= name;
    }
    return true;
}

} // namespace

TCVUnInstall::TCVUnInstall(RegistryStore registry) : TCVInstData(std::move(registry)) {}

FolderGuard TCVUnInstall::folderGuard() const {
    std::vector<std::string> folders;
    // Every macro's folder is protected, whether or not an item names it.
    for (const auto& macro : macros.entries()) folders.push_back(macro.value);
    return FolderGuard(folders);
}

std::vector<fs::path> TCVUnInstall::expandedPaths() const {
    std::vector<fs::path> paths;
    paths.reserve(files.size());
    // Blank entries expand to empty paths but keep their slot, so paths[i] always belongs to
    // files[i].
    for (const auto& item : files) paths.emplace_back(expand(item.path));
    return paths;
}

int TCVUnInstall::run(RemovalView& view, const fs::path& infoFile, const fs::path& startedProgram) {
    // The state is reset so that a second run starts with no "to all" answer and no records from
    // the first.
    ran_ = true;
    yesToAll_ = noToAll_ = false;
    nextStageMark_ = 0;
    shortcutFolders_.clear();
    kept_.clear();
    unregistered_.clear();
    unregisterFailure_.clear();
    FolderGuard guard = folderGuard();
    std::vector<fs::path> paths = expandedPaths();

    // One step per file item and per registry item, plus one, clamped so that a huge list cannot
    // overflow int.
    view.setProgressRange(
        static_cast<int>(std::min<std::size_t>(files.size() + regs.size() + 1, std::numeric_limits<int>::max())));
    // A registration left behind would point at a deleted program: nothing
    // goes unless every one that goes with its file could be undone.
    if (!unregisterFirst(paths, startedProgram)) return kUnregisterFailed;
    showNextStageMark(view);
    showNextStageMark(view);

    bool shortcutMet = false;
    bool fontMet = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& expanded = paths[i];
        if (!shortcutMet && isShortcut(expanded)) {
            shortcutMet = true;
            showNextStageMark(view);
        }
        // The started program gets no progress step, because continue also skips stepProgress.
        if (!startedProgram.empty() && samePath(expanded, startedProgram)) continue;
        if (!expanded.empty()) {
            // A path that could lead out of what was installed is kept, whatever it names.
            if (auto path = confinedPath(expanded))
                removeItem(files[i], *path, view, guard, fontMet);
            else
                keep(expanded, kKeptOutside, true);
        }
        view.stepProgress();
        view.pause(kItemPause);
    }
    if (fontMet) refreshFontCache();
    showNextStageMark(view);
    if (!shortcutMet) showNextStageMark(view);

    for (const auto& item : regs) {
        removeRegistryItem(item);
        view.stepProgress();
        view.pause(kItemPause);
    }

    // The information file goes last, and only when everything listed went:
    // a run that stopped early, or left files, can be repeated. Inside the
    // installation, the folders it kept go with it.
    bool failed = std::any_of(kept_.begin(), kept_.end(), [](const KeptFile& k) { return k.failed; });
    // Because of the short-circuit, the information file is not even unlinked when a failure was
    // recorded.
    bool infoKept = failed || ::unlink(infoFile.c_str()) != 0;
    // The walk up from the information file stops at BaseDir, so macro folders above it are never
    // touched.
    if (!infoKept) guard.removeEmptyParents(infoFile, {baseDir()});
    forgetFoldersThatGo(guard, startedProgram, !failed && !infoKept);
    showNextStageMark(view);
    if (failed) return kFilesKept;
    return infoKept ? kInfoFileKept : kRemoved;
}

// This loop uses the same checks removeItem applies later, so only files that will surely go are
// unregistered here. A file that is missing, is a folder, changed since the install or is still
// counted keeps its registration.
bool TCVUnInstall::unregisterFirst(const std::vector<fs::path>& paths, const fs::path& startedProgram) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TCVFileItem& item = files[i];
        // A shared file goes only when the user says so, and is unregistered then.
        if (!item.selfRegistering || item.shared || paths[i].empty()) continue;
        if (!startedProgram.empty() && samePath(paths[i], startedProgram)) continue;
        auto path = confinedPath(paths[i]);
        if (!path) continue;
        ParentFolder parent = ParentFolder::open(*path, anchorOf(*path, walkRoots(item)));
        struct stat st {};
        if (!parent.opened() || ::fstatat(parent.fd(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode) || !unchangedSinceInstall(item, st) || sharedCount(*path) >= 1)
            continue; // it stays, registered
        try {
            // The first failure stops the whole run before any deletion, and the registrations
            // undone before it stay undone.
            unregisterFile(*path, kChildWaitLimit);
        } catch (const UnregisterError& e) {
            unregisterFailure_ = e.what();
            return false;
        }
        // Recorded so that removeFile does not unregister this path a second time.
        unregistered_.insert(*path);
    }
    return true;
}

void TCVUnInstall::removeItem(const TCVFileItem& item, const fs::path& path, RemovalView& view,
                              const FolderGuard& guard, bool& fontMet) {
    std::vector<std::string> roots = walkRoots(item);
    std::string anchor = anchorOf(path, roots);
    ParentFolder parent = ParentFolder::open(path, anchor);
    // ELOOP from the open means a symbolic link on the way, which counts as a failure. Any other
    // open error leaves exists false, so the item counts as gone and nothing is recorded.
    if (!parent.opened() && parent.error() == ELOOP) {
        keep(path, kKeptThroughLink, true);
        return;
    }
    struct stat st {};
    bool exists = parent.opened() && ::fstatat(parent.fd(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISDIR(st.st_mode)) {
        if (item.font) {
            fontMet = true;
            try {
                if (!item.fontValueName.empty()) registry_.deleteValue(kFontsKey, item.fontValueName);
            } catch (const std::exception&) {
                // a stale font entry harms nothing
            }
        }
        // The count is read before the decrement, and the decrement lowers the same variable.
        // Example: a shared file counted 2 goes to 1 and is kept as counted, while one counted 1
        // goes to 0, loses its value and goes after confirmation.
        long count = sharedCount(path);
        if (item.shared) decrementSharedCount(path, count);
        // The changed check comes first, so a changed shared file is kept even though its count
        // was already lowered.
        if (!unchangedSinceInstall(item, st))
            keep(path, kKeptChanged, false);
        else if (count >= 1)
            keep(path, kKeptCounted, false);
        else if (item.shared && !confirmShared(path, view))
            keep(path, kKeptAnswered, false);
        else
            removeFile(item, path, parent.fd(), parent.name());
    } else if (exists && !guard.removeIfEmpty(path, anchor)) {
        keep(path, kKeptFolder, false, true);
    }
    // Empty parents are walked only for items whose text is empty, and never above the roots of
    // this item.
    if (item.text.empty()) guard.removeEmptyParents(path, roots);
}

std::vector<std::string> TCVUnInstall::walkRoots(const TCVFileItem& item) const {
    std::vector<std::string> roots{baseDir()};
    std::string named = toLowerAscii(item.path);
    // A macro whose name appears anywhere in the raw listed path, ignoring ASCII case, adds its
    // folder. BaseDir is always the first root.
    for (const auto& macro : macros.entries())
        if (!macro.name.empty() && named.find(toLowerAscii(macro.name)) != std::string::npos)
            roots.push_back(macro.value);
    return roots;
}

void TCVUnInstall::removeFile(const TCVFileItem& item, const fs::path& path, int folder, const std::string& name) {
    if (item.selfRegistering && !unregistered_.contains(path)) {
        try {
            unregisterFile(path, kChildWaitLimit);
        } catch (const UnregisterError& e) {
            keep(path, formatText(kKeptRegistered, {e.what()}), true);
            return;
        }
    }
    // unlinkat works relative to the parent folder already opened, so the name is not looked up
    // again through the full path.
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        // errno is saved at once, because building the reason could change it.
        int error = errno;
        keep(path, formatText(kKeptUndeletable, {std::strerror(error)}), true);
        return;
    }
    if (isShortcut(path)) shortcutFolders_.push_back(path.parent_path());
    if (isJournalCatalog(path)) refreshJournalCatalog(path);
}

void TCVUnInstall::keep(const fs::path& path, std::string reason, bool failed, bool folder) {
    kept_.push_back({path.string(), std::move(reason), failed, folder});
}

void TCVUnInstall::forgetFoldersThatGo(const FolderGuard& guard, const fs::path& startedProgram, bool programGoes) {
    std::string base = baseDir();
    std::erase_if(kept_, [&](const KeptFile& k) {
        if (!k.folder) return false;
        std::error_code ec;
        // A kept folder that no longer exists, for example one removed later by an empty-parent
        // walk, is dropped.
        if (!fs::exists(fs::symlink_status(k.path, ec))) return true;
        // The program deletes itself and the empty folders above it within BaseDir.
        return programGoes && !startedProgram.empty() && !anchorOf(k.path, {base}).empty() &&
               !guard.isProtected(k.path) && holdsOnly(normalFolder(k.path), normalFolder(startedProgram));
    });
}

bool TCVUnInstall::confirmShared(const fs::path& path, RemovalView& view) {
    // "To all" answers hold for the rest of the run; run clears them.
    if (yesToAll_) return true;
    if (noToAll_) return false;
    switch (view.askRemoveSharedFile(path)) {
    case SharedFileAnswer::Yes: return true;
    case SharedFileAnswer::YesToAll: yesToAll_ = true; return true;
    case SharedFileAnswer::NoToAll: noToAll_ = true; return false;
    case SharedFileAnswer::No: return false;
    }
    // Only an answer outside the four listed values gets here, and it counts as no.
    return false;
}

long TCVUnInstall::sharedCount(const fs::path& path) const {
    try {
        auto value = registry_.readValue(kSharedDllsKey, path.string());
        // -1 stands for "no count" throughout. A stored "-1" is indistinguishable from a missing
        // value.
        if (!value) return -1;
        std::string_view text = *value;
        // One leading minus is allowed. "-5" gives -5 and "abc" gives -1, and values beyond 32
        // bits are clamped.
        bool negative = !text.empty() && text.front() == '-';
        auto digits = parseDigits(negative ? text.substr(1) : text);
        if (!digits) return -1;
        return static_cast<long>(clampToInt32(negative ? -*digits : *digits));
    } catch (const std::exception&) {
        return -1; // unreadable: treated as having no count
    }
}

void TCVUnInstall::decrementSharedCount(const fs::path& path, long& count) {
    // A missing count is neither written nor deleted.
    if (count == -1) return;
    --count;
    try {
        // A count reaching zero or below is deleted rather than stored. From 3 the value becomes
        // "2", and from 1 (or from 0) it is deleted.
        if (count <= 0)
            registry_.deleteValue(kSharedDllsKey, path.string());
        else
            registry_.writeValue(kSharedDllsKey, path.string(), std::to_string(count));
    } catch (const std::exception&) {
        // the count stays as it was; the decision uses the new one
    }
}

void TCVUnInstall::removeRegistryItem(const TCVRegItem& item) {
    auto root = registryRootName(static_cast<std::uint32_t>(item.rootKey));
    // An unknown root, an empty key or a lone backslash is skipped, so the root itself is never
    // deleted.
    if (!root || item.keyPath.empty() || item.keyPath == "\\") return;
    // Outer backslashes are stripped: "\\A\\B\\C\\" becomes "A\\B\\C".
    std::string path = item.keyPath;
    while (!path.empty() && path.front() == '\\') path.erase(0, 1);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    try {
        std::string key = registryKeyName(*root, path);
        // The whole key when asked for, else the value and the key it leaves empty.
        bool wholeKey = item.deleteKey && registry_.keyExists(key);
        // Without deleteKey, the key goes only when deleteValue succeeded and the key then holds
        // no subkeys and no values.
        if (wholeKey ||
            (registry_.deleteValue(key, item.valueName) && !registry_.hasSubkeys(key) && !registry_.hasValues(key)))
            registry_.deleteKey(key);
        // Up the parents, while each is left empty.
        for (std::size_t cut; (cut = path.rfind('\\')) != std::string::npos && cut > 0;) {
            // Tracing "A\\B\\C": "A\\B" is checked, then "A", and then rfind finds no backslash
            // and the walk ends. The first non-empty or failing parent stops it.
            path.erase(cut);
            std::string parent = registryKeyName(*root, path);
            if (!registry_.keyExists(parent) || registry_.hasSubkeys(parent) || registry_.hasValues(parent)) break;
            if (!registry_.deleteKey(parent)) break;
        }
    } catch (const std::exception&) {
        // a registry entry that stays does not stop the removal
    }
}

void TCVUnInstall::showNextStageMark(RemovalView& view) {
    // Marks beyond what the view offers are silently skipped, so the order of calls decides which
    // stage gets which mark.
    if (nextStageMark_ < view.stageMarkCount()) view.showStageMark(nextStageMark_++);
}

} // namespace plx::uninst
