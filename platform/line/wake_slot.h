#pragma once
// Pieces the backends share: the installed wake-up and the lost state.
#include <functional>
#include <mutex>
#include <utility>
#include "line.h"

namespace pc {

// The wake-up a backend calls. set() waits for a call in progress, so that
// the old function is never called once set() has returned.
class WakeSlot {
public:
    void set(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }
    void call() {
        std::lock_guard lock(mutex_);
        if (wake_) wake_();
    }
    bool installed() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(wake_);
    }

private:
    std::mutex mutex_;
    std::function<void()> wake_;
};

// Lost once, lost for good: the first reason stays.
class LostState {
public:
    // True when this call lost the line (it was working before).
    bool set(LineLoss kind, std::string reason) {
        std::lock_guard lock(mutex_);
        if (lost_.kind != LineLoss::none) return false;
        lost_ = LineLost{kind, std::move(reason)};
        return true;
    }
    LineLost get() const {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    bool is_lost() const {
        std::lock_guard lock(mutex_);
        return lost_.kind != LineLoss::none;
    }

private:
    mutable std::mutex mutex_;
    LineLost lost_;
};

}  // namespace pc
