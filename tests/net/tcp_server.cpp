/*
 * Wraps POSIX sockets for the tests: a loopback listener and the connections accepted from it,
 * each owning one descriptor, with -1 for none. Reading goes through poll and then recv against a
 * steady-clock deadline, and a time-out or a closed peer ends it with whatever has come so far.
 * Set-up and send failures throw with the errno text instead. Server and free_port() share one
 * helper that binds, listens and reports the port.
 */
#include "tcp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace net_test {

namespace {

using clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int left_ms(clock::time_point deadline) {
    // Rounds up, so 0.4 ms left waits 1 ms instead of spinning on zero waits. A passed deadline
    // gives 0, as a negative time-out would make poll wait forever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Bind a loopback listener; its port in `port`.
int listen_on(int family, int port_wanted, int& port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<std::uint16_t>(port_wanted));
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<std::uint16_t>(port_wanted));
        len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 8) != 0) {
        // close() may overwrite errno, so the cause of the failure is kept for the message.
        const int e = errno;
        ::close(fd);
        errno = e;
        fail("bind");
    }
    // With port 0 the kernel chooses at bind, so the number has to be asked for. len is reset to
    // the full buffer size because getsockname reads it first.
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

}  // namespace

Conn::~Conn() { close(); }
// The source is left with -1, so its destructor does not close the descriptor that moved.
Conn::Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
Conn& Conn::operator=(Conn&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void Conn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Conn::send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part: after 4096 of 10000 bytes the next call offers the remaining
        // 5904. MSG_NOSIGNAL turns a closed peer into an error here, not a SIGPIPE that ends the
        // test program.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("send");
        done += static_cast<std::size_t>(n);
    }
}

Bytes Conn::read(std::size_t count, std::chrono::milliseconds limit) {
    Bytes out;
    const auto deadline = clock::now() + limit;
    while (out.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) break;
        std::uint8_t buf[4096];
        // Asks for no more than is still missing, so later bytes stay in the socket for the next
        // read: with count 5000 and 4096 in, it asks for 904.
        const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes Conn::read_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    Bytes out;
    const auto deadline = clock::now() + limit;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // Each arrival starts a new quiet period, cut short by the overall deadline: quiet 50 ms
        // with 20 ms left waits 20.
        const int wait = std::min(static_cast<int>(quiet.count()), left_ms(deadline));
        if (::poll(&p, 1, wait) <= 0) break;
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool Conn::closed_within(std::chrono::milliseconds limit) {
    const auto deadline = clock::now() + limit;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Zero is an orderly close; an error such as a reset counts as closed too. Received data
        // just goes round again.
        if (n == 0 || (n < 0 && errno != EINTR)) return true;
    }
}

Server::Server(int family) { fd_ = listen_on(family, 0, port_); }
Server::~Server() { close(); }

void Server::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Conn Server::accept(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return Conn{};
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) fail("accept");
    return Conn{c};
}

int free_port() {
    int port = 0;
    // The port is free only at this moment: nothing reserves it after the close, so the caller
    // should bind it soon.
    const int fd = listen_on(AF_INET, 0, port);
    ::close(fd);
    return port;
}

bool have_ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // A socket of the family can exist on a machine without the ::1 address, so only a bind tells.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace net_test
