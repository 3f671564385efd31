/*
 * Polls without waiting; a failed or timed-out poll counts as present.
 */
#include "pty_presence.h"

#include <poll.h>

namespace sim {

std::function<bool()> pty_presence(int master) {
    return [master] {
        pollfd p{master, POLLIN, 0};
        return !(::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0);
    };
}

}  // namespace sim
