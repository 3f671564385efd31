#pragma once
// What the network line needs of the system's sockets, a file per OS
// (line_tcp_posix.cpp, line_tcp_win32.cpp): connecting with a time-out,
// the socket's options, sending and receiving without blocking, the I/O
// thread's wait and its wake-up, listening, and the reasons in words.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include "line.h"

namespace pc::tcp {

// A socket as the system numbers it (a descriptor, a SOCKET handle).
using Native = std::intptr_t;
inline constexpr Native kNoSocket = -1;

// The reason a connection reset by the peer gives: a reset right after
// connecting is how a busy server refuses.
inline constexpr char kResetReason[] = "connection reset by the server";

// A socket closed on every way out.
class Socket {
public:
    Socket() = default;
    explicit Socket(Native s) : s_(s) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : s_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = o.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Native get() const { return s_; }
    bool valid() const { return s_ != kNoSocket; }
    Native release() {
        const Native s = s_;
        s_ = kNoSocket;
        return s;
    }
    void reset();

private:
    Native s_ = kNoSocket;
};

struct Connected {
    Socket socket;
    LineLost failure;  // kind none on success
};

// HOST (a name or an address) and PORT, every address of the host in turn
// until one answers, all within kTcpConnectTimeout. Non-blocking.
Connected connect_to(const std::string& host, const std::string& port);

// No delay for small writes; keep-alive, so that a server that vanished is
// noticed.
void tune(const Socket& socket);

// One send or receive that never blocks.
enum class Io { done, would_block, closed, failed };
struct IoResult {
    Io status = Io::done;
    std::size_t count = 0;  // bytes moved, when done
    LineLost loss;          // closed or failed: why (a reset is closed)
};
IoResult send_some(const Socket& socket, const std::uint8_t* data, std::size_t size);
IoResult recv_some(const Socket& socket, std::uint8_t* data, std::size_t size);
void shutdown_both(const Socket& socket);

// "HOST:PORT" of the peer ("[V6]:PORT").
std::string peer_name(const Socket& socket);

// The I/O thread's wait on one socket: until it can be read (or was
// closed), can be written, or poke() was called from any thread. Nothing
// spins: the wait is the system's.
class Waiter {
public:
    explicit Waiter(const Socket& socket);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    void poke();
    struct Ready {
        bool readable = false;  // data, the peer's close or an error
        bool writable = false;
        bool failed = false;    // the wait itself failed: the thread ends
        // How the peer ended, where the system tells it with the close
        // (a reset), ahead of what recv_some() says; kind none elsewhere.
        LineLost ended;
    };
    Ready wait(bool want_read, bool want_write);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A listening socket on `address` and `port` (0: the system picks); the
// port it got in `bound`. Invalid with a reason on failure.
Socket listen_on(const std::string& address, int port, int& bound, std::string& reason);
// The next client within `timeout`, non-blocking; invalid when none came.
Socket accept_within(const Socket& listener, std::chrono::milliseconds timeout);

}  // namespace pc::tcp
