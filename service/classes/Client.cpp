/*
 * Implements the terminal and file-definition API methods on one process-wide Client. Each method
 * writes its arguments into an argument line for the record, then runs its body through
 * runApiMethod with triple_ and returns that result; the body reports a failure by throwing.
 * PLGetFileInfo keeps its matches per caller in fileInfoResults_, and PLGetFileInfoAt hands them
 * out by index, so a search must come before its reads. Searches, reads, writes and deletes of
 * file definitions all hold fileIniMutex. The wiring members let transfer code forward events to
 * one sink and count subscribers, guarded by wiringMutex_.
 */
#include "service/classes/Client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/IniLocks.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "platform/IniFile.h"
#include "platform/Utf8.h"
#include "service/classes/FileInfoStore.h"
#include "service/classes/TermInfoStore.h"

namespace plx {

namespace {

constexpr const char* kTermIniAccessText = "端末管理ファイルへのアクセス中にエラー発生";
constexpr const char* kTermIniMissingText = "端末管理ファイル(plterm.ini)が見つかりません";
// How long PLGetFileInfoAt waits for the file-definition lock before it reports its results as
// overwritten.
constexpr auto kResultsWait = std::chrono::milliseconds(3000);

// A search criterion may be empty: it then matches anything.
void checkLength(const std::string& value, std::size_t limit, std::int32_t position, std::string_view text) {
    // Only a length limit and its message are passed; the third member of the rule is left empty.
    checkArgument(position, value, {limit, text, {}});
}

// A value the ini format cannot carry (a line break) is a write failure of
// the store, not a crash of the method.
template <typename Write>
void writeIni(Write&& write) {
    try {
        write();
    } catch (const IniFormatError&) {
        // Only IniFormatError is translated; any other exception passes through unchanged.
        throw PLException(kApiSystemError, EINVAL, "");
    }
}

} // namespace

Client::Client() = default;

std::shared_ptr<Client> Client::instance() {
    // A function-local static is created once on the first call, with thread-safe initialization,
    // and every caller then shares the same object.
    static const std::shared_ptr<Client> client = std::make_shared<Client>();
    return client;
}

ApiResult Client::PLSetTermInfo(const std::string& TerminalID, const std::string& CenterID,
                                const std::string& CenterHost, const std::string& CenterURL,
                                const std::string& Password, const std::string& ProtocolVersion,
                                const std::string& ProxyServer, const std::string& ProxyUser,
                                const std::string& ProxyPassword) {
    TerminalRec rec{TerminalID,      CenterID,    CenterHost, CenterURL,    Password,
                    ProtocolVersion, ProxyServer, ProxyUser,  ProxyPassword};
    ArgumentLine line;
    // The arguments go in parameter order, which is the order JournalCopy counts when it masks
    // positions 4 and 8. Password and ProxyPassword appear here in clear.
    line << TerminalID << CenterID << CenterHost << CenterURL << Password << ProtocolVersion << ProxyServer << ProxyUser
         << ProxyPassword;
    ApiMethod method{.name = "PLSetTermInfo", .argumentLine = line.text(), .defaultMessage = kTermIniAccessText};
    return runApiMethod(triple_, method, [&] {
        // The definition is checked before anything is written; the fault carries the argument's
        // position and message.
        if (auto fault = checkTermDefinition(rec)) throw argumentError(fault->position, std::string(fault->message));
        writeIni([&] { saveTermInfo(rec); });
    });
}

ApiResult Client::PLGetTermInfo(TerminalRec& out, std::optional<CenterRoute>* route) {
    // Cleared first, so a failure never leaves an earlier record in out.
    out = TerminalRec{};
    ApiMethod method{.name = "PLGetTermInfo", .argumentLine = "", .defaultMessage = kTermIniAccessText};
    return runApiMethod(triple_, method, [&] {
        auto doc = loadTermIni();
        // Not set up yet (first start) is a failure like any other: never code 0.
        if (!doc) throw PLException(kApiSystemError, kNoTermInfoDetail, kTermIniMissingText, PLException::kExact);
        // The route is filled before the keys are checked, so a caller gets it even when a stored
        // value is faulty.
        if (route) *route = centerRouteOf(*doc);
        // Every key is read, the faulty one too, so that a caller can show the record for repair.
        std::string_view fault;
        for (const TermKey& key : termKeys()) {
            std::string value = termValue(*doc, key.name);
            // Length is counted in UTF-8 characters, not bytes. Only the first fault is kept: a
            // key that is too long followed by an empty key reports the too-long text.
            if (fault.empty() && utf8Length(value) > key.limit) fault = key.storedTooLongText;
            if (fault.empty() && !key.storedEmptyText.empty() && value.empty()) fault = key.storedEmptyText;
            out.*key.field = std::move(value);
        }
        // Detail 0 because no system call failed; out already holds every value read.
        if (!fault.empty()) throw PLException(kApiSystemError, 0, std::string(fault), PLException::kExact);
    });
}

ApiResult Client::PLSetFileInfo(const std::string& FileType, const std::string& DataName, std::int32_t ServiceNo,
                                const std::string& ProtocolFilename, const std::string& AccessKey,
                                std::int32_t RecordLength, std::int32_t CompressID, const std::string& UserData) {
    ArgumentLine line;
    line << FileType << DataName << ServiceNo << ProtocolFilename << AccessKey << RecordLength << CompressID
         << UserData;
    ApiMethod method{.name = "PLSetFileInfo", .argumentLine = line.text(), .defaultMessage = kFileIniAccessText};
    return runApiMethod(triple_, method, [&] {
        FileRec definition;
        definition.FileType = FileType;
        definition.DataName = DataName;
        definition.ServiceNo = ServiceNo;
        definition.ProtocolFilename = ProtocolFilename;
        definition.AccessKey = AccessKey;
        definition.RecordLength = RecordLength;
        definition.CompressID = CompressID;
        definition.UserData = UserData;
        // Checked before the lock is taken, so a bad argument never waits for it.
        if (auto fault = checkFileDefinition(definition))
            throw argumentError(fault->position, std::string(fault->message));

        // Held (recursively) from the search to the rewrite, so nobody
        // sees the kind missing or this search's results replaced.
        std::lock_guard lock(fileIniMutex());
        std::int32_t count = 0;
        // Searches only by ProtocolFilename and AccessKey (empty FileType, zeros elsewhere). The
        // call locks fileIniMutex again, which the recursive hold allows, and it replaces the
        // default caller's kept results.
        if (ApiResult search = PLGetFileInfo("", 0, ProtocolFilename, AccessKey, 0, 0, count); !search)
            throw PLException(search.code, search.detail, kFileIniAccessText);
        // Stays false when no match has exactly the same FileType, for example when only a case
        // variant matched.
        bool moveToEnd = false;
        for (std::int32_t i = 0; i < count; ++i) {
            FileRec match;
            if (ApiResult read = PLGetFileInfoAt(i, match); !read)
                throw PLException(read.code, read.detail, read.message);
            if (match.FileType == FileType) moveToEnd = true; // exact: a case variant is written in place
        }
        writeIni([&] { saveFileInfo(definition, moveToEnd); });
    });
}

ApiResult Client::PLGetFileInfo(const std::string& FileType, std::int32_t ServiceNo,
                                const std::string& ProtocolFilename, const std::string& AccessKey,
                                std::int32_t RecordLength, std::int32_t CompressID, std::int32_t& count,
                                const std::string& caller) {
    // Zeroed first, so any failure reports no matches.
    count = 0;
    ArgumentLine line;
    line << FileType << ServiceNo << ProtocolFilename << AccessKey << RecordLength << CompressID;
    ApiMethod method{.name = "PLGetFileInfo", .argumentLine = line.text(), .defaultMessage = kFileIniAccessText};
    return runApiMethod(triple_, method, [&] {
        std::lock_guard lock(fileIniMutex());
        // A failed search leaves nothing for PLGetFileInfoAt to hand out.
        replaceResults(caller, {});
        // Argument positions 1 to 6 follow the parameter order; RecordLength (position 5) is
        // checked last.
        checkLength(FileType, kFileTypeLimit, 1, kFileTypeRule.tooLongText);
        if (ServiceNo < 0) throw argumentError(2, kBadServiceNoText);
        checkLength(ProtocolFilename, kProtocolFilenameLimit, 3, kProtocolFilenameTooLongText);
        checkLength(AccessKey, kAccessKeyLimit, 4, kAccessKeyTooLongText);
        // CompressID must be 0 or 1, and RecordLength must be from -1 through 4096.
        if (CompressID != 0 && CompressID != 1) throw argumentError(6, kBadCompressIdText);
        if (RecordLength < -1 || RecordLength > 4096) throw argumentError(5, "レコード長が不正です");

        auto doc = loadFileIni();
        // With no file-definition ini the body returns normally, with count 0 and nothing kept.
        if (!doc) return;
        FileInfoQuery filter{FileType, ServiceNo, ProtocolFilename, AccessKey, RecordLength, CompressID};
        std::vector<FileRec> found = findFileInfo(*doc, filter);
        // The size is read before found is moved into the store. count is set only after the
        // results are kept, so a nonzero count always has results behind it.
        auto kept = static_cast<std::int32_t>(found.size());
        replaceResults(caller, std::move(found));
        count = kept;
    });
}

ApiResult Client::PLGetFileInfoAt(std::int32_t index, FileRec& out, const std::string& caller) {
    out = FileRec{};
    ArgumentLine line;
    line << index;
    ApiMethod method{.name = "PLGetFileInfoAt", .argumentLine = line.text(), .defaultMessage = kFileIniAccessText};
    return runApiMethod(triple_, method, [&] {
        // No system call fails on these paths, so the detail stays 0.
        std::unique_lock lock(fileIniMutex(), std::defer_lock);
        // Waits up to kResultsWait (3000 ms) for a running search or rewrite to finish; a timeout
        // is reported as overwritten results.
        if (!lock.try_lock_for(kResultsWait))
            throw PLException(kApiSystemError, 0, "検索結果が上書きされました", PLException::kExact);
        // resultsMutex_ is taken after fileIniMutex, the same order replaceResults follows when it
        // is called under a search's lock.
        std::lock_guard guard(resultsMutex_);
        auto results = fileInfoResults_.find(caller);
        // A negative index, an unknown caller and an index at or past the count all fail the same
        // way. For example, with 3 results kept, index 3 fails.
        if (index < 0 || results == fileInfoResults_.end() || static_cast<std::size_t>(index) >= results->second.size())
            throw PLException(kApiSystemError, 0, "不正なインデックスです：index=" + std::to_string(index),
                              PLException::kExact);
        const FileRec& kept = results->second[static_cast<std::size_t>(index)];
        // Copied field by field into the cleared out, so any FileRec member not listed stays at
        // its default.
        out.FileType = kept.FileType;
        out.DataName = kept.DataName;
        out.ServiceNo = kept.ServiceNo;
        out.ProtocolFilename = kept.ProtocolFilename;
        out.AccessKey = kept.AccessKey;
        out.RecordLength = kept.RecordLength;
        out.CompressID = kept.CompressID;
        out.UserData = kept.UserData;
    });
}

ApiResult Client::PLDeleteFileInfo(const std::string& FileType) {
    ArgumentLine line;
    line << FileType;
    // Empty default message: each failure below supplies its own text.
    ApiMethod method{.name = "PLDeleteFileInfo", .argumentLine = line.text(), .defaultMessage = ""};
    return runApiMethod(triple_, method, [&] {
        checkArgument(1, FileType, kFileTypeRule);
        try {
            // Under the lock so a search never reads half a delete and the
            // check below still holds when the section goes.
            std::lock_guard lock(fileIniMutex());
            auto path = findIniFile(kFileIni);
            // A missing file reports ENOENT; a FileType that has no section reports detail 0.
            if (!path) throw PLException(kApiSystemError, ENOENT, kFileIniAccessText, PLException::kExact);
            if (!removeFileInfo(*path, FileType))
                throw PLException(kApiSystemError, 0, kFileTypeNotFoundText, PLException::kExact);
        } catch (const PLException&) {
            // A PLException raised above passes through unchanged; only other exceptions are
            // translated.
            throw;
        } catch (const std::system_error& e) {
            // The lock or the rewrite refused (an immutable file, a full disk): say so.
            throw PLException(kApiSystemError, e.code().value(), kFileIniAccessText, PLException::kExact);
        } catch (...) {
            // Anything else becomes kApiNotReady with no detail.
            throw PLException(kApiNotReady, 0, "", PLException::kExact);
        }
    });
}

void Client::replaceResults(const std::string& caller, std::vector<FileRec> results) {
    std::lock_guard guard(resultsMutex_);
    // An empty set erases the caller's entry instead of storing an empty vector, so
    // PLGetFileInfoAt then finds nothing for that caller.
    if (results.empty())
        fileInfoResults_.erase(caller);
    else
        fileInfoResults_[caller] = std::move(results);
}

// Same as replacing the caller's results with an empty set.
void Client::forgetCaller(const std::string& caller) { replaceResults(caller, {}); }

void Client::fire(const std::function<void(ClientEvents&)>& call) noexcept {
    try {
        // A shared lock lets events fire from several threads at once, while setEventSink waits
        // until no call is in progress.
        std::shared_lock lock(wiringMutex_);
        if (sink_) call(*sink_);
    } catch (...) {
        // A listener's failure must never reach the transfer that reported.
    }
}

void Client::innerPLRecvRequest(std::int32_t eventCode, const std::string& fileType) {
    fire([&](ClientEvents& sink) { sink.PLRecvRequest(eventCode, fileType); });
}

std::int32_t Client::GetAliveCount() {
    try {
        std::shared_lock lock(wiringMutex_);
        // With no counter wired the subscriber count is 0; the count is also kept in aliveCount_.
        std::int32_t count = subscriberCounter_ ? subscriberCounter_() : 0;
        aliveCount_ = count;
        return count;
    } catch (...) {
        return 0;
    }
}

void Client::inSendStatus(std::int32_t totalBytes, std::int32_t sentByte, std::int32_t passedTime) {
    fire([&](ClientEvents& sink) { sink.PLSendStatus(totalBytes, sentByte, passedTime); });
}

void Client::inRecvStatus(std::int32_t totalByte, std::int32_t recvByte, std::int32_t passedTime) {
    fire([&](ClientEvents& sink) { sink.PLRecvStatus(totalByte, recvByte, passedTime); });
}

void Client::setEventSink(ClientEvents* sink) {
    std::unique_lock lock(wiringMutex_);
    // Exclusive, so no fire call is still running on the old sink when the sink changes.
    sink_ = sink;
}

void Client::setSubscriberCounter(std::function<std::int32_t()> counter) {
    std::unique_lock lock(wiringMutex_);
    subscriberCounter_ = std::move(counter);
}

} // namespace plx
