#pragma once
// Follows the service through a late start, a restart or a hang: when its
// name gets an owner, or when it answers again while the last read found it
// not answering (a call succeeded, or a probe sent while the window is idle
// was answered), the terminal information and the data kinds are read again
// (the start-up load's reads) once the window is idle, with no dialog open
// that works on the old table; the window and a dialog waiting for the kinds
// are told. A read that fails leaves the state as it was and keeps its
// failure in state.unread.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "client/pelorin/PelorinContext.h"

namespace plx::pelorin {

// A dialog that may stay open across a reload because it shows no kinds,
// only why they could not be read; told when they have been.
class KindsWaiter {
public:
    virtual bool waitingForKinds() const = 0;
    virtual void kindsReloaded() = 0;

protected:
    ~KindsWaiter() = default;
};

class ServiceFollower final : public QObject {
public:
    // How often a service that did not answer is asked again.
    static constexpr std::chrono::seconds kProbeInterval{3};

    // reloaded runs on the window's thread after each successful read.
    // Follows at once when the state has its wrapper, else from start().
    ServiceFollower(PelorinContext& context, QWidget* window, std::function<void()> reloaded);
    ~ServiceFollower() override; // stops following

    // Follows the state's wrapper, once it has one; again does nothing.
    void start();

private:
    void tryReload();
    void watchUnanswered();
    bool idle() const;

    PelorinContext& context_;
    QPointer<QWidget> window_;
    std::function<void()> reloaded_;
    bool pending_ = false;
    bool started_ = false;
    QTimer retry_; // while the window is busy or a dialog is open
    QTimer watch_; // while the service did not answer the last read
    // The probe on its way, set on the bus thread: 0 waiting, 1 answered, -1 not.
    std::shared_ptr<std::atomic<int>> probe_;
    std::chrono::steady_clock::time_point nextProbe_;
};

} // namespace plx::pelorin
