/*
 * Checks every change first (the terminal definition, each file definition, the ini texts, and
 * that both ini files can be written), so a bad value stops the save before anything is written.
 * The writes then go in a fixed order: terminal info through the wrapper, the file definitions
 * (the saved ones deleted, then the new ones set), the application ini, and the log settings. The
 * first failure ends the save, and SaveOutcome's flags record how far it got. keepSaved copies
 * only the saved parts into AppState, and savedPartsText lists the saved and unsaved parts for the
 * failure box.
 */
#include "client/pelorin/SettingsSave.h"

#include "api/FileDefinitionRules.h"
#include "api/TermDefinitionRules.h"
#include "client/SystemErrorText.h"

namespace plx::pelorin {

namespace {

// A delete that fails because the service no longer has that file type counts as done, so
// replaceDefinitions goes on to the next one.
bool alreadyGone(const CallStatus& triple) {
    return triple.code == kApiSystemError && triple.message == kFileTypeNotFoundText;
}

// One step on an ini file; its failure as the box shows it.
template <typename Step>
std::optional<SaveFailure> iniStep(const char* firstLine, Step step) {
    // Only ClientIniError is turned into a failure, with the system error number in the position
    // slot and no SettingsPlace because no field is at fault; any other exception passes to the
    // caller.
    try {
        step();
    } catch (const ClientIniError& error) {
        std::string why = error.file().string() + "に書き込めません：" + systemErrorText(error.code().value());
        return SaveFailure{firstLine, CallStatus{kApiSystemError, error.code().value(), why}, std::nullopt};
    }
    return std::nullopt;
}

constexpr const char* kTermWriteFailed = "端末情報の書込みが異常終了しました。";
constexpr const char* kKindWriteFailed = "ファイル情報の書込みが異常終了しました。";
constexpr const char* kAppWriteFailed = "アプリケーション情報の書込みが異常終了しました。";
constexpr const char* kLogWriteFailed = "ログ設定の書込みが異常終了しました。";

// The place's first number picks the section as used in this file (0 terminal, 1 file kinds, 2 log
// settings), and the second number the entry within it.
SaveFailure refusal(const char* firstLine, std::int32_t position, std::string_view message, SettingsPlace place) {
    return {firstLine, CallStatus{kApiBadArgument, position, std::string(message)}, place};
}

// The pair's texts, then the log settings: what the ini files must carry.
std::optional<SaveFailure> refusedIniValue(const SettingsChanges& changes) {
    for (std::size_t i = 0; i < changes.kinds.size(); ++i) {
        const AppIniPair& app = changes.kinds[i].app;
        if (!fitsIniValue(app.clientFileName) || !fitsIniValue(app.direction))
            return refusal(kAppWriteFailed, 0, kUnstorableText, {1, i});
    }
    const LogSettings& logs = changes.logs;
    // The order here is the index given in the place: 0 API log location, 1 API log days, 2
    // session log location, 3 session log days.
    const std::string* texts[] = {&logs.apiLogLocation, &logs.apiLogDays, &logs.sessionLogLocation,
                                  &logs.sessionLogDays};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        if (!fitsIniValue(*texts[i])) return refusal(kLogWriteFailed, 0, kUnstorableText, {2, i});
    }
    return std::nullopt;
}

// Everything the save will write, checked before the first write: the
// values, and that the ini files can be replaced.
std::optional<SaveFailure> refusedChange(const SettingsChanges& changes) {
    // The checker's position counts from 1 and the place index from 0, so a fault at position 3
    // points at entry 2.
    if (auto fault = checkTermDefinition(changes.terminal))
        return refusal(kTermWriteFailed, fault->position, fault->message,
                       {0, static_cast<std::size_t>(fault->position - 1)});
    for (std::size_t i = 0; i < changes.kinds.size(); ++i) {
        if (auto fault = checkFileDefinition(changes.kinds[i].file))
            return refusal(kKindWriteFailed, fault->position, fault->message, {1, i});
    }
    // Value checks come before the writability checks, so a bad text is reported at its field even
    // when an ini file also could not be written.
    if (auto fault = refusedIniValue(changes)) return fault;
    if (auto fault = iniStep(kAppWriteFailed, [&] { checkAppIniWritable(changes.kinds); })) return fault;
    return iniStep(kLogWriteFailed, [] { checkLogSettingsWritable(); });
}

// All old definitions are deleted before any new one is set, so a failure part-way leaves the
// service with only some of them.
std::optional<SaveFailure> replaceDefinitions(ServiceWrapper& wrapper, const DataKindTable& saved,
                                              const DataKindTable& kinds) {
    for (const DataKind& old : saved) {
        wrapper.DeleteFileInfo(old.file.FileType);
        if (wrapper.LastErrorCd() != 0 && !alreadyGone(wrapper.triple()))
            return SaveFailure{"ファイル情報の削除が異常終了しました。", wrapper.triple(), std::nullopt};
    }
    for (const DataKind& entry : kinds) {
        wrapper.SetFileInfo(entry.file);
        if (wrapper.LastErrorCd() != 0) return SaveFailure{kKindWriteFailed, wrapper.triple(), std::nullopt};
    }
    return std::nullopt;
}

} // namespace

SaveOutcome saveSettings(ServiceWrapper& wrapper, const DataKindTable& saved, const SettingsChanges& changes) {
    SaveOutcome outcome;
    if ((outcome.failure = refusedChange(changes))) return outcome;
    wrapper.SetTermInfo(changes.terminal);
    if (wrapper.LastErrorCd() != 0) {
        outcome.failure = SaveFailure{kTermWriteFailed, wrapper.triple(), std::nullopt};
        return outcome;
    }
    outcome.terminalSaved = true;

    // After a failed replace, the service's table is loaded again so the caller can show what the
    // service holds now; kindsNow is filled only on the result loadDataKinds gives here.
    if ((outcome.failure = replaceDefinitions(wrapper, saved, changes.kinds))) {
        DataKindTable now;
        if (!loadDataKinds(wrapper, now)) outcome.kindsNow = std::move(now);
        return outcome;
    }
    outcome.kindsSaved = true;

    // The ini writes come after the service writes; a failure here leaves the terminal and file
    // definitions already saved.
    if ((outcome.failure = iniStep(kAppWriteFailed, [&] { writeAppIni(changes.kinds); }))) return outcome;
    outcome.appSaved = true;
    if ((outcome.failure = iniStep(kLogWriteFailed, [&] { writeLogSettings(changes.logs); }))) return outcome;
    outcome.logsSaved = true;
    return outcome;
}

void keepSaved(AppState& state, const SettingsChanges& changes, SaveOutcome& outcome) {
    if (outcome.terminalSaved) state.terminal = changes.terminal;
    if (outcome.kindsSaved) {
        state.kinds = changes.kinds;
        // The file definitions are saved but the application ini is not, so state takes its client
        // names and directions from the ini as it still is.
        if (!outcome.appSaved) readAppIni(state.kinds); // the pairs plxapp.ini still holds
    } else if (outcome.kindsNow) {
        state.kinds = std::move(*outcome.kindsNow);
    }
    if (outcome.logsSaved) state.logSettings = changes.logs;
}

std::string savedPartsText(const SaveOutcome& outcome) {
    // The terminal info is written first, so if it failed nothing was saved and no list is shown.
    if (!outcome.terminalSaved) return {};
    const std::pair<bool, const char*> parts[] = {{outcome.terminalSaved, "端末情報"},
                                                  {outcome.kindsSaved, "ファイル情報"},
                                                  {outcome.appSaved, "アプリケーション情報"},
                                                  {outcome.logsSaved, "ログ設定"}};
    std::string saved;
    std::string unsaved;
    // Each name goes to the saved or unsaved list, joined by "、". If the application ini write
    // fails, the saved list holds the terminal and file info, and the unsaved list holds the
    // application info and the log settings.
    for (auto [done, name] : parts) {
        std::string& list = done ? saved : unsaved;
        list += (list.empty() ? "" : "、") + std::string(name);
    }
    return "\r\n保存済み：　" + saved + "\r\n未保存：　" + unsaved;
}

} // namespace plx::pelorin
