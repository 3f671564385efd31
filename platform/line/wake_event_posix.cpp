// The event's descriptor: an eventfd, written to only while a waiter polls
// it.
#include "wake_event.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pc {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::signal_descriptor() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::drain_descriptor() {
    std::uint64_t count = 0;
    (void)!::read(fd_, &count, sizeof count);
}

}  // namespace pc
