#include "client/pelorin/ServiceFollower.h"

#include <QApplication>

#include "client/pelorin/BusyScope.h"

namespace plx::pelorin {

namespace {

// A read that failed because the service did not answer or could not be
// reached, not one it answered with a fault: asking again may help.
bool unanswered(const std::optional<StartupFailure>& failure) {
    return failure && failure->triple.code == kApiNotReady && failure->triple.detail == kInitFailureDetail;
}

KindsWaiter* waiterOf(QWidget* modal) {
    auto* waiter = dynamic_cast<KindsWaiter*>(modal);
    return waiter && waiter->waitingForKinds() ? waiter : nullptr;
}

} // namespace

ServiceFollower::ServiceFollower(PelorinContext& context, QWidget* window, std::function<void()> reloaded)
    : context_(context), window_(window), reloaded_(std::move(reloaded)) {
    retry_.setSingleShot(true);
    retry_.setInterval(200);
    connect(&retry_, &QTimer::timeout, this, [this] { tryReload(); });
    watch_.setInterval(250);
    connect(&watch_, &QTimer::timeout, this, [this] { watchUnanswered(); });
    start();
}

void ServiceFollower::start() {
    if (started_ || !context_.state.wrapper) return;
    started_ = true;
    watch_.start();
    // Told on the bus thread: the read waits for the window's thread.
    context_.state.wrapper->onServiceStarted([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = true;
                tryReload();
            },
            Qt::QueuedConnection);
    });
}

ServiceFollower::~ServiceFollower() {
    if (started_) context_.state.wrapper->onServiceStarted({});
}

bool ServiceFollower::idle() const {
    QWidget* modal = QApplication::activeModalWidget();
    return !BusyScope::anyActive() && !context_.state.wrapper->busy() && (!modal || waiterOf(modal));
}

void ServiceFollower::watchUnanswered() {
    if (pending_ || !unanswered(context_.state.unread)) return;
    if (probe_) {
        int answer = *probe_;
        if (answer == 0) return;
        probe_.reset();
        if (answer < 0) return;
    } else {
        if (!idle()) return;
        ServiceWrapper& wrapper = *context_.state.wrapper;
        // A call answered since the read failed (a transfer went through).
        if (!wrapper.triple().ok()) {
            auto now = std::chrono::steady_clock::now();
            if (now < nextProbe_) return;
            nextProbe_ = now + kProbeInterval;
            probe_ = std::make_shared<std::atomic<int>>(0);
            wrapper.probe([probe = probe_](bool answered) { *probe = answered ? 1 : -1; });
            return;
        }
    }
    pending_ = true;
    tryReload();
}

void ServiceFollower::tryReload() {
    if (!pending_) return;
    // One call through the wrapper at a time, and no dialog holds rows of
    // the table about to be replaced.
    if (!idle()) {
        retry_.start();
        return;
    }
    pending_ = false;
    ServiceWrapper& wrapper = *context_.state.wrapper;
    TerminalRec terminal;
    DataKindTable kinds;
    std::optional<StartupFailure> failure;
    runOffThread(window_, [&] { failure = loadServiceSettings(wrapper, terminal, kinds); });
    if (failure) {
        context_.state.unread = std::move(failure);
        return;
    }
    context_.state.terminal = std::move(terminal);
    context_.state.kinds = std::move(kinds);
    context_.state.unread.reset();
    if (reloaded_) reloaded_();
    if (KindsWaiter* waiter = waiterOf(QApplication::activeModalWidget())) waiter->kindsReloaded();
}

} // namespace plx::pelorin
