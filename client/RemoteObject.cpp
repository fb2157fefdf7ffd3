/*
 * Turns bus errors into triples and sets up the proxy of one service object; when no proxy can be
 * made, the constructor records why in unavailable_, which callWithin then answers with.
 */
#include "client/RemoteObject.h"

#include "api/BusApi.h"

namespace plx {

std::string noAnswerReason(std::chrono::seconds bound) {
    return std::to_string(bound.count()) + "秒待っても応答がありません";
}

CallStatus statusOfError(const sdbus::Error& error, sdbus::MethodReply& reply) {
    // Only errors named kErrorName carry a triple from the service; any other error is a bus or
    // library failure and keeps its name in busError.
    if (error.getName() != kErrorName) return busFailure(error.getName(), error.getMessage());
    try {
        std::string message;
        std::int32_t code = 0;
        std::int32_t detail = 0;
        // Rewinds to read the body from its start, in the order message, code, detail.
        reply.rewind(true);
        reply >> message >> code >> detail;
        return CallStatus{code, detail, message};
    } catch (const sdbus::Error&) {
        // An error of the service without a triple (a misused object).
        return CallStatus{kApiNotReady, kInitFailureDetail, error.getMessage()};
    }
}

RemoteObject::RemoteObject(std::shared_ptr<ServiceLink> link, std::string path)
    : link_(std::move(link)), path_(std::move(path)), pending_(link_->newPendingCalls()) {
    if (!link_->connection()) {
        unavailable_ = link_->status();
        return;
    }
    try {
        proxy_ = sdbus::createProxy(*link_->connection(), kBusName, path_);
    } catch (const sdbus::Error& e) {
        unavailable_ = busFailure(e.getName(), e.getMessage());
    }
}

RemoteObject::~RemoteObject() {
    // The proxy is dropped before the registry of pending calls is closed.
    proxy_.reset();
    pending_->close();
}

void RemoteObject::post(const char* interface, const char* method) {
    if (!proxy_) return;
    try {
        auto message = proxy_->createMethodCall(interface, method);
        message.dontExpectReply();
        proxy_->callMethod(message);
    } catch (const sdbus::Error&) {
        // Nothing waits for it.
    }
}

} // namespace plx
