// The test server on Winsock (the POSIX one: tcp_server.cpp).
#include "tcp_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace net_test {

namespace {

using clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::to_string(::WSAGetLastError()));
}

// Milliseconds to the deadline, rounded up so that a fraction still waits; 0 once it has passed,
// because WSAPoll takes a negative time-out as no limit.
int left_ms(clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Bind a loopback listener; its port in `port`.
int listen_on(int family, int port_wanted, int& port) {
    // Winsock must be started before any socket call. The static runs this once per process, on
    // the first listener, and keeps the outcome for later calls.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) fail("WSAStartup");
    // SOCKET is unsigned; INVALID_SOCKET, all ones, becomes -1 in an int, so the same "below zero"
    // test and the -1 for "none" work here.
    const int fd = static_cast<int>(::socket(family, SOCK_STREAM, 0));
    if (fd < 0) fail("socket");
    // SO_REUSEADDR is not set, unlike on POSIX: on Winsock it would let a second socket bind a
    // port already in use.
    sockaddr_storage ss{};
    int len;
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
        // closesocket() may replace the last error, so it is saved and put back for fail() to
        // report. The "bind" message also covers a failed listen.
        const int e = ::WSAGetLastError();
        ::closesocket(fd);
        ::WSASetLastError(e);
        fail("bind");
    }
    // The buffer is reused for the address actually bound, which is where a port chosen by the
    // system shows up; len must again state its full size.
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

}  // namespace

Conn::~Conn() { close(); }
// Ownership moves with the handle: the source keeps -1 and closes nothing.
Conn::Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
Conn& Conn::operator=(Conn&& o) noexcept {
    // Without this check a self-assignment would close the socket it is meant to keep.
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void Conn::close() {
    if (fd_ >= 0) ::closesocket(fd_);
    // Makes a second close harmless, so an explicit close() followed by the destructor is fine.
    fd_ = -1;
}

void Conn::send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops because a call may accept only part of the data. Windows has no SIGPIPE, so no
        // flag is needed for a closed peer; it comes back as an error and throws.
        const int n = ::send(fd_, reinterpret_cast<const char*>(bytes.data() + done), static_cast<int>(bytes.size() - done), 0);
        if (n < 0 && ::WSAGetLastError() == WSAEINTR) continue;
        if (n <= 0) fail("send");
        done += static_cast<std::size_t>(n);
    }
}

Bytes Conn::read(std::size_t count, std::chrono::milliseconds limit) {
    Bytes out;
    const auto deadline = clock::now() + limit;
    while (out.size() < count) {
        WSAPOLLFD p{static_cast<SOCKET>(fd_), POLLIN, 0};
        if (::WSAPoll(&p, 1, left_ms(deadline)) <= 0) break;
        std::uint8_t buf[4096];
        // Capped at the missing count, so what follows is left for the next read: with count 10
        // and 6 in, at most 4 are taken.
        const int n = ::recv(fd_, reinterpret_cast<char*>(buf), static_cast<int>(std::min(sizeof buf, count - out.size())), 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes Conn::read_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    Bytes out;
    const auto deadline = clock::now() + limit;
    for (;;) {
        WSAPOLLFD p{static_cast<SOCKET>(fd_), POLLIN, 0};
        // The silence allowed restarts after each arrival, but never runs past the overall
        // deadline.
        const int wait = std::min(static_cast<int>(quiet.count()), left_ms(deadline));
        if (::WSAPoll(&p, 1, wait) <= 0) break;
        std::uint8_t buf[4096];
        const int n = ::recv(fd_, reinterpret_cast<char*>(buf), sizeof buf, 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool Conn::closed_within(std::chrono::milliseconds limit) {
    const auto deadline = clock::now() + limit;
    for (;;) {
        WSAPOLLFD p{static_cast<SOCKET>(fd_), POLLIN, 0};
        if (::WSAPoll(&p, 1, left_ms(deadline)) <= 0) return false;
        std::uint8_t buf[4096];
        const int n = ::recv(fd_, reinterpret_cast<char*>(buf), sizeof buf, 0);
        // A reset connection counts as closed, just as an orderly end (0) does; only an
        // interrupted call is retried.
        if (n == 0 || (n < 0 && ::WSAGetLastError() != WSAEINTR)) return true;
    }
}

Server::Server(int family) { fd_ = listen_on(family, 0, port_); }
Server::~Server() { close(); }

void Server::close() {
    if (fd_ >= 0) ::closesocket(fd_);
    fd_ = -1;
}

Conn Server::accept(std::chrono::milliseconds limit) {
    WSAPOLLFD p{static_cast<SOCKET>(fd_), POLLIN, 0};
    // A time-out gives an invalid Conn, not an exception, so the caller has to check valid().
    if (::WSAPoll(&p, 1, static_cast<int>(limit.count())) <= 0) return Conn{};
    const int c = static_cast<int>(::accept(fd_, nullptr, nullptr));
    if (c < 0) fail("accept");
    return Conn{c};
}

int free_port() {
    int port = 0;
    // Listening on port 0 makes the system pick a port; once closed, it is open to any other
    // program.
    const int fd = listen_on(AF_INET, 0, port);
    ::closesocket(fd);
    return port;
}

bool have_ipv6_loopback() {
    int unused = 0;
    ::closesocket(listen_on(AF_INET, 0, unused));  // Winsock started
    const int fd = static_cast<int>(::socket(AF_INET6, SOCK_STREAM, 0));
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Port 0 stays in the zeroed address, so a failure here is about ::1 and not about a port in
    // use.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::closesocket(fd);
    return ok;
}

}  // namespace net_test
