/*
 * Builds the error triple for an unreachable service, with any reason appended in full-width
 * parentheses, a bus-failure variant that also records the error's name, and the CR LF failure box
 * text.
 */
#include "client/CallStatus.h"

namespace plx {

CallStatus unreachableStatus(std::string_view reason) {
    std::string message = "サービスに接続できません";
    // An empty reason adds no parentheses, so the message is the bare sentence.
    if (!reason.empty()) message += "（" + std::string(reason) + "）";
    return CallStatus{kApiNotReady, kInitFailureDetail, std::move(message)};
}

CallStatus busFailure(const std::string& errorName, std::string_view text) {
    CallStatus status = unreachableStatus(text.empty() ? errorName : errorName + "：" + std::string(text));
    status.busError = errorName;
    return status;
}

std::string failureBoxText(std::string_view firstLine, const CallStatus& triple) {
    return std::string(firstLine) + "\r\nコード：　" + std::to_string(triple.code) + "\r\n内容：　" + triple.message +
           "\r\n詳細コード：　" + std::to_string(triple.detail);
}

} // namespace plx
