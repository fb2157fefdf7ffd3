/*
 * Builds the journal's copy of API and session records. For a PLSetTermInfo call, the comma-joined
 * argument line is split, the arguments at positions 4 and 8 are replaced by the mask when they
 * are not empty, and the pieces are joined again. A session record's terminal password is masked
 * on a copy of the terminal record, and the copy is what gets formatted. Records of every other
 * call go to the formatters unchanged.
 */
#include "pllog/JournalCopy.h"

#include <array>
#include <cstddef>
#include <vector>

#include "common/PLlogAbi.h"

namespace plx {

namespace {

constexpr std::string_view kSetTermInfo = "PLSetTermInfo";
// Its arguments: TerminalID, CenterID, CenterHost, CenterURL, Password,
// ProtocolVersion, ProxyServer, ProxyUser, ProxyPassword.
constexpr std::size_t kSetTermInfoArguments = 9;
// Zero-based positions: with nine pieces, index 4 is Password and index 8 is ProxyPassword.
constexpr std::array<std::size_t, 2> kSecretArguments{4, 8};

// An empty password stays empty, so the journal still shows that none was set.
std::string_view masked(std::string_view secret) { return secret.empty() ? secret : kMaskedPassword; }

std::string maskedTermArguments(std::string_view line) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t comma = line.find(',', start);
        pieces.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Any other count means a comma inside some argument has shifted the positions, for example
    // ten pieces. In that case the whole line is replaced by the mask.
    if (pieces.size() != kSetTermInfoArguments) return std::string(kMaskedPassword);
    for (std::size_t i : kSecretArguments) pieces[i] = masked(pieces[i]);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ',';
        out += pieces[i];
    }
    return out;
}

} // namespace

std::string journalApiRecord(std::string_view stamp, const ApiCall& call) {
    if (call.apiName != kSetTermInfo) return formatApiRecord(stamp, call);
    std::string arguments = maskedTermArguments(call.argumentLine);
    ApiCall copy = call;
    copy.argumentLine = arguments;
    return formatApiRecord(stamp, copy);
}

std::string journalSessionRecord(const SessionSummary& session) {
    if (!session.term || !session.term->Password) return formatSessionRecord(session);
    PLlogTerminalRec term = *session.term;
    std::string password(masked(session.term->Password));
    // password is a local that lives until formatSessionRecord returns, so the pointer stays valid
    // for that call.
    term.Password = password.c_str();
    SessionSummary copy = session;
    copy.term = &term;
    return formatSessionRecord(copy);
}

} // namespace plx
