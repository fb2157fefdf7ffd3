/*
 * Works out how long a transfer may go without word from the service: the connect time-out plus
 * the longest of its other time-outs. It runs the send or receive on a worker while polling
 * keepWaiting, which asks the user after each such silent stretch. It then shows the result box
 * unless the user stopped waiting.
 */
#include "client/pelorin/TransferRun.h"

#include <algorithm>
#include <memory>

#include "client/pelorin/BusyScope.h"

namespace plx::pelorin {

// For example, connect 30 and a longest time-out of 120 give 150 seconds. A negative connect time
// counts as 0, and a longest of 0 or less counts as 1.
std::chrono::seconds quietBound(const Settings& t) {
    std::int32_t longest = std::max({t.authTimeout, t.fileTimeout, t.reportTimeout, t.centerAuthTimeout,
                                     t.centerFileTimeout, t.centerReportTimeout, t.tcpTimeout, t.registTimeout, 0});
    return std::chrono::seconds(std::max(t.connectTimeout, 0)) + std::chrono::seconds(std::max(longest, 1));
}

namespace {

std::chrono::seconds quietBoundNow() {
    std::unique_ptr<Settings> settings = loadSettings();
    // When the time-out settings cannot be loaded, a default Settings gives the bound.
    return quietBound(settings ? *settings : Settings{});
}

} // namespace

bool runTransfer(QWidget* window, ServiceWrapper& wrapper, UiServices& ui, const TransferOrder& order) {
    const FileRec& file = order.kind.file;
    ClientFilePath path = splitClientFileName(order.kind.app.clientFileName);
    std::string label = file.DataName + (order.send ? "の送信" : "の受信");
    // The worker may outlive this call: it keeps copies.
    auto work = [&wrapper, send = order.send, flag = order.resendFlag, type = file.FileType, path,
                 followUp = file.UserData] {
        if (send) {
            wrapper.SendData(type, path.folder, path.fileName, followUp);
        } else {
            std::string name = path.fileName;
            wrapper.RecvData(type, path.folder, name, flag, followUp);
        }
    };
    const std::chrono::seconds bound = quietBoundNow();
    auto heardAt = std::chrono::steady_clock::now();
    auto keepWaiting = [&] {
        auto now = std::chrono::steady_clock::now();
        // heardAt is the later of the last progress event and the last time the user was asked, so
        // each question comes a full bound after either.
        heardAt = std::max(heardAt, wrapper.lastProgress());
        if (now - heardAt < bound) return true;
        heardAt = now; // asked again after another bound
        QString text = QString::fromStdString(label + "の応答がありません（サービスから" +
                                              std::to_string(bound.count()) + "秒間連絡がありません）。") +
                       QStringLiteral("\r\nこの送受信を待つのをやめますか？\r\n"
                                      "（送受信の結果は、届いたときにログに記録されます）");
        // Answering yes returns false, which stops the waiting.
        return !ui.ask(window, QString::fromUtf8(kTransferWaitTitle), text);
    };
    // A false return means the user stopped waiting: no result box is shown, and the worker goes
    // on.
    if (!runOffThreadUnlessLeft(window, work, keepWaiting)) return false;
    const CallStatus& triple = wrapper.triple();
    std::string text =
        triple.ok() ? label + "が正常終了しました。" : failureBoxText(label + "が異常終了しました。", triple);
    ui.message(window, QString::fromUtf8(kTransferResultTitle), QString::fromStdString(text),
               UiServices::Icon::Information);
    return true;
}

} // namespace plx::pelorin
