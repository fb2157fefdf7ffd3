#pragma once
// One transfer started by hand, from the send and receive dialog or as the
// re-run of a logged session: the call through the wrapper off the
// window's thread with the window busy, then the result box. A transfer
// the service tells nothing of for longer than its own time-outs allow
// is asked about: the user may stop waiting for it.

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <string>

#include "client/DataKinds.h"
#include "client/ServiceWrapper.h"
#include "client/pelorin/UiServices.h"
#include "common/Settings.h"

namespace plx::pelorin {

inline constexpr const char* kTransferResultTitle = "Korvane PLX 送受信結果";
inline constexpr const char* kTransferWaitTitle = "Korvane PLX 送受信";

struct TransferOrder {
    const DataKind& kind;
    bool send = true;
    std::int32_t resendFlag = 0; // a receive's PLRecvData flag
};

// The longest a working service keeps a transfer without a progress event:
// it connects to the center, then waits for it no longer than the longest of
// its time-outs (pltimeout.ini).
std::chrono::seconds quietBound(const Settings& timeouts);

// Sends or receives the kind's client file (plxapp.ini name split at its
// last "/") with its follow-up program, and shows "<DataName>の送信" or
// "<DataName>の受信" followed by "が正常終了しました。", or by
// "が異常終了しました。" and the wrapper's triple. After each quietBound
// (of pltimeout.ini as it is now) without progress the user is asked
// whether to stop waiting; false when they did: the transfer goes on
// unseen (the service logs its result) and no box is shown.
bool runTransfer(QWidget* window, ServiceWrapper& wrapper, UiServices& ui, const TransferOrder& order);

} // namespace plx::pelorin
