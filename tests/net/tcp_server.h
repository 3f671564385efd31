#pragma once
// A TCP server on loopback for the network line's tests: listens on a port
// the system picks; the test accepts, sends and reads on its own schedule.
// Nothing waits without a limit; everything throws std::runtime_error when
// the system refuses.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace net_test {

using Bytes = std::vector<std::uint8_t>;

class Conn {
public:
    explicit Conn(int fd = -1) : fd_(fd) {}
    ~Conn();
    Conn(Conn&& o) noexcept;
    Conn& operator=(Conn&& o) noexcept;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send(const Bytes& bytes);
    void send(const std::string& text) { send(Bytes(text.begin(), text.end())); }
    // Everything received until `count` bytes are in or `limit` passed.
    Bytes read(std::size_t count, std::chrono::milliseconds limit);
    // Everything received until the peer is silent for `quiet` (at most `limit`).
    Bytes read_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // Whether the peer closed within `limit` (what it sent meanwhile is dropped).
    bool closed_within(std::chrono::milliseconds limit);
    void close();

private:
    int fd_;
};

class Server {
public:
    // Loopback of the given family (AF_INET or AF_INET6).
    explicit Server(int family = 2 /* AF_INET */);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    int port() const { return port_; }
    // The next connection, or an invalid Conn when none came within `limit`.
    Conn accept(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Stop listening (later connections are refused).
    void close();

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback TCP port nobody listens on at the moment.
int free_port();
// Whether this machine has IPv6 loopback.
bool have_ipv6_loopback();

}  // namespace net_test
