#pragma once
// The records as the journal gets them. More people read the journal than
// the log folders (on Debian the groups adm and systemd-journal), so its
// copy carries every password masked; the daily files keep them where their
// layouts put them.

#include <string>
#include <string_view>

#include "pllog/ApiRecord.h"
#include "pllog/SessionRecord.h"

namespace plx {

// What stands in the journal for a password that is not empty.
inline constexpr std::string_view kMaskedPassword = "****";

// formatApiRecord with the password and the proxy password among
// PLSetTermInfo's arguments masked; when a comma within an argument leaves
// them unplaceable, its whole argument line.
std::string journalApiRecord(std::string_view stamp, const ApiCall& call);

// formatSessionRecord with the terminal's password masked.
std::string journalSessionRecord(const SessionSummary& session);

} // namespace plx
