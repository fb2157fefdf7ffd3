#include "client/pelorin/BusyScope.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "client/pelorin/UiServices.h"

namespace plx::pelorin {

namespace {

int activeScopes = 0;
std::function<void(QWidget*)>& closeWhileBusy() {
    static std::function<void(QWidget*)> closing;
    return closing;
}

} // namespace

bool BusyScope::anyActive() { return activeScopes > 0; }

void BusyScope::onCloseWhileBusy(std::function<void(QWidget*)> closing) { closeWhileBusy() = std::move(closing); }

void askToQuitWhenClosedBusy(UiServices& ui) {
    BusyScope::onCloseWhileBusy([&ui](QWidget* window) {
        if (ui.ask(window, QStringLiteral("Korvane PLX 終了"),
                   QStringLiteral("サービスの応答を待っています。\r\n応答を待たずにPelorinを終了しますか？")))
            // The call's worker may wait for the service forever: nothing is
            // left that needs it, so the program ends without it.
            std::_Exit(EXIT_SUCCESS);
    });
}

BusyScope::BusyScope(QWidget* window) : window_(window) {
    ++activeScopes;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (window_) {
        wasEnabled_ = window_->isEnabled();
        window_->setEnabled(false);
        window_->installEventFilter(this);
    }
}

BusyScope::~BusyScope() {
    if (window_) {
        window_->removeEventFilter(this);
        window_->setEnabled(wasEnabled_);
    }
    QApplication::restoreOverrideCursor();
    --activeScopes;
}

bool BusyScope::eventFilter(QObject* watched, QEvent* event) {
    // The call still runs: the window stays unless the program ends.
    if (watched == window_ && event->type() == QEvent::Close) {
        event->ignore();
        if (closeWhileBusy()) closeWhileBusy()(window_);
        return true;
    }
    return false;
}

void runOffThread(QWidget* window, const std::function<void()>& work) { runOffThreadUnlessLeft(window, work, {}); }

bool runOffThreadUnlessLeft(QWidget* window, std::function<void()> work, const std::function<bool()>& keepWaiting) {
    // Shared with the worker, which may outlive this call.
    struct Call {
        std::function<void()> work;
        std::exception_ptr failure;
        std::atomic<bool> done{false};
        std::atomic<bool> left{false}; // nobody waits: the worker tells nobody
        QPointer<QEventLoop> loop;     // on the window's thread only
    };
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    BusyScope busy(window);
    QEventLoop loop;
    call->loop = &loop;
    bool leave = false;
    QTimer check;
    check.setInterval(1000);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        check.stop(); // not again while keepWaiting shows a box
        if (!call->done && !keepWaiting() && !call->done) {
            leave = true;
            loop.quit();
            return;
        }
        check.start();
    });
    if (keepWaiting) check.start();
    std::thread worker([call] {
        try {
            call->work();
        } catch (...) {
            call->failure = std::current_exception();
        }
        call->done = true;
        if (call->left) return;
        QMetaObject::invokeMethod(
            qApp,
            [call] {
                if (call->loop) call->loop->quit();
            },
            Qt::QueuedConnection);
    });
    loop.exec();
    call->loop = nullptr;
    // Quitting ends every event loop at once, while the worker may still
    // wait for this thread (its box): serve it until the worker has ended.
    if (leave) {
        call->left = true;
        worker.detach();
        return false;
    }
    while (!call->done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    if (call->failure) std::rethrow_exception(call->failure);
    return true;
}

} // namespace plx::pelorin
