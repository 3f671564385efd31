// The network line's sockets on a POSIX system: non-blocking descriptors,
// poll() with an eventfd to wake the I/O thread, the Linux keep-alive
// options, strerror() for the reasons.
#include "line_tcp_socket.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line_tcp.h"

namespace pc::tcp {

namespace {

// Keep-alive: a server that vanishes without a word (power cut, cable) is
// noticed after about kKeepIdle + kKeepCount * kKeepInterval seconds idle;
// data that stays unacknowledged ends the connection after kUserTimeout.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
// With these values a peer that vanishes on an idle line is noticed after about 5 + 3 * 2 = 11
// seconds.
constexpr int kKeepCount = 3;
// Unlike the keep-alive values, which are ints in seconds, TCP_USER_TIMEOUT takes an unsigned int
// in milliseconds.
constexpr unsigned kUserTimeoutMs = 15'000;

// The kernel completes waiting connections itself, so a further client sees its connect succeed
// and then hears nothing until accept_within() takes it.
constexpr int kBacklog = 4;

int fd_of(const Socket& s) { return static_cast<int>(s.get()); }

std::string lower(std::string text) {
    // The cast comes first because tolower() is undefined for negative values, which a plain char
    // above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string errno_words(int e) { return lower(std::strerror(e)); }

// Both reset errors must carry exactly kResetReason: TcpLine::closed_locked() compares the reason
// with it to recognise a busy server that resets at once. The kind matters too, since send_some()
// and recv_some() turn LineLoss::closed into Io::closed and the rest into Io::failed.
LineLost loss_of(int e) {
    switch (e) {
        case ECONNRESET:
        case EPIPE: return {LineLoss::closed, kResetReason};
        case ETIMEDOUT: return {LineLoss::failed, "the server stopped answering (connection timed out)"};
        default: return {LineLoss::failed, errno_words(e)};
    }
}

// One address, non-blocking, until `deadline`.
Connected connect_one(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
    // Non-blocking, so connect() returns at once with EINPROGRESS and the wait happens in poll(),
    // where the deadline can limit it.
    Socket fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
    if (fd.get() < 0) return {Socket{}, {LineLoss::failed, errno_words(errno)}};
    if (::connect(fd_of(fd), ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int e = errno;
        return {Socket{}, {e == ECONNREFUSED ? LineLoss::refused : LineLoss::failed, errno_words(e)}};
    }
    for (;;) {
        // Computed anew on each turn, so a signal does not extend the wait. Rounded up, because
        // 0.4 ms left would otherwise become 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_of(fd), POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        int error = 0;
        socklen_t len = sizeof error;
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        if (::getsockopt(fd_of(fd), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error == 0) return {std::move(fd), {}};
        return {Socket{}, {error == ECONNREFUSED ? LineLoss::refused : LineLoss::failed,
                           errno_words(error)}};
    }
    // The text names the whole budget, although this address may have had less of it: the deadline
    // is shared by all addresses of the host.
    return {Socket{}, {LineLoss::failed, "no answer within " +
                                             std::to_string(kTcpConnectTimeout.count()) + " seconds"}};
}

}  // namespace

void Socket::reset() {
    // The marker set afterwards makes a second reset() do nothing; closing the same number twice
    // could hit a descriptor opened in between.
    if (s_ != kNoSocket) ::close(static_cast<int>(s_));
    s_ = kNoSocket;
}

// Tries the addresses in the resolver's order and returns the first that connects, else the
// failure of the last one tried. The time limit starts after the name lookup.
Connected connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (g != 0) {
        std::string why;
        switch (g) {
            case EAI_NONAME:
#ifdef EAI_NODATA
            case EAI_NODATA:
#endif
                why = "host not found";
                break;
            case EAI_AGAIN: why = "host not found (no name server answered)"; break;
            // The hints do not demand a numeric port, so a service name is looked up too and can
            // be unknown.
            case EAI_SERVICE: why = "no such port \"" + port + "\""; break;
            case EAI_SYSTEM: why = errno_words(errno); break;
            default: why = lower(::gai_strerror(g)); break;
        }
        return {Socket{}, {LineLoss::failed, why}};
    }
    // Takes ownership only after the error check, since a failed lookup leaves no list to free.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    const auto deadline = std::chrono::steady_clock::now() + kTcpConnectTimeout;
    Connected last{Socket{}, {LineLoss::failed, "host not found"}};
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        last = connect_one(*ai, deadline);
        if (last.socket.valid()) break;
        // Without time left, another attempt would only replace this address's reason with a
        // timeout.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return last;
}

void tune(const Socket& socket) {
    const int fd = fd_of(socket);
    // TcpLine flushes after each byte it queues; TCP_NODELAY keeps such small pieces from waiting
    // for the acknowledgement of earlier ones. The results are ignored: a refused option leaves
    // the system's default and the connection still works.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

IoResult send_some(const Socket& socket, const std::uint8_t* data, std::size_t size) {
    for (;;) {
        // The caller holds the line's mutex, so this must not block. MSG_NOSIGNAL turns a write to
        // a closed connection into EPIPE instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) return {Io::done, static_cast<std::size_t>(n), {}};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Io::would_block, 0, {}};
        // A return of 0 sets no errno and counts as EPIPE; reported as done with 0 bytes it would
        // keep flush_locked() looping.
        const LineLost loss = loss_of(n < 0 ? errno : EPIPE);
        return {loss.kind == LineLoss::closed ? Io::closed : Io::failed, 0, loss};
    }
}

IoResult recv_some(const Socket& socket, std::uint8_t* data, std::size_t size) {
    const ssize_t n = ::recv(fd_of(socket), data, size, MSG_DONTWAIT);
    if (n > 0) return {Io::done, static_cast<std::size_t>(n), {}};
    if (n == 0) return {Io::closed, 0, {LineLoss::closed, "connection closed by the server"}};
    // An interrupted read needs no retry here: poll() reports the same data again on the I/O
    // thread's next turn.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return {Io::would_block, 0, {}};
    const LineLost loss = loss_of(errno);
    return {loss.kind == LineLoss::closed ? Io::closed : Io::failed, 0, loss};
}

void shutdown_both(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

std::string peer_name(const Socket& socket) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getpeername(fd_of(socket), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV);
    std::string name = host;
    if (ss.ss_family == AF_INET6) name = std::string("[").append(host).append("]");
    return name.append(":").append(port);
}

struct Waiter::State {
    // Only the number, not ownership: the Socket must outlive the Waiter. TcpLine declares socket_
    // before waiter_ for this.
    int socket;
    Socket poke;  // an eventfd
};

Waiter::Waiter(const Socket& socket)
    : state_(std::make_unique<State>(State{fd_of(socket), Socket(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))})) {}

Waiter::~Waiter() = default;

// The eventfd adds up pokes, so one sent before wait() is not lost, and three in a row cause one
// wake. A write refused because the counter is full can be ignored, as a wake is then already
// pending.
void Waiter::poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto r = ::write(fd_of(state_->poke), &one, sizeof one);
}

Waiter::Ready Waiter::wait(bool want_read, bool want_write) {
    short events = 0;
    if (want_read) events |= POLLIN;
    if (want_write) events |= POLLOUT;
    pollfd fds[2] = {{fd_of(state_->poke), POLLIN, 0}, {state_->socket, events, 0}};
    // poll() reports POLLHUP and POLLERR even when no events are asked for. A dead socket left in
    // the set would make it return at once, over and over, so with nothing wanted only the eventfd
    // is watched.
    const nfds_t count = events != 0 ? 2 : 1;
    int r;
    do r = ::poll(fds, count, -1);
    while (r < 0 && errno == EINTR);
    Ready ready;
    if (r < 0) {
        ready.failed = true;
        return ready;
    }
    // Reading sets the counter back to 0; otherwise the next poll() would return immediately.
    // After a poke alone both ready flags stay false, and run() works out anew what it wants.
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] const auto n = ::read(fd_of(state_->poke), &value, sizeof value);
    }
    if (count == 2) {
        ready.writable = (fds[1].revents & POLLOUT) != 0;
        // Hang-up and error count as readable so that recv_some() is called and finds out how the
        // connection ended.
        ready.readable = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    return ready;
}

// Listens on the first address that can be bound. `bound` is written only on success, while
// `reason` may hold text even then, so callers must go by the socket's valid().
Socket listen_on(const std::string& address, int port, int& bound, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int g = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &list);
    if (g != 0) {
        reason = g == EAI_NONAME ? "host not found" : lower(::gai_strerror(g));
        return Socket{};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    reason = "no address to listen on";
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        Socket fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (fd.get() < 0) {
            reason = errno_words(errno);
            continue;
        }
        // Lets a restarted listener bind while old connections of the port are still in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd_of(fd), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd_of(fd), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd_of(fd), kBacklog) != 0) {
            reason = errno_words(errno);
            continue;
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(fd_of(fd), reinterpret_cast<sockaddr*>(&ss), &len);
        // For port 0 this is how the system's choice becomes known. The field is in network byte
        // order: without ntohs(), 2217 (0x08A9) would read as 43272 (0xA908) on a little-endian
        // machine.
        bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        return fd;
    }
    return Socket{};
}

// An invalid Socket covers a timeout, a failed poll() and a failed accept alike.
Socket accept_within(const Socket& listener, std::chrono::milliseconds timeout) {
    pollfd p{fd_of(listener), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
    if (r <= 0) return Socket{};
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // given here.
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? Socket{} : Socket(fd);
}

}  // namespace pc::tcp
