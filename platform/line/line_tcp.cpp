#include "line_tcp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "telnet_client.h"
#include "telnet_server.h"

namespace pc {

namespace {

constexpr char kRawPrefix[] = "tcp:";
constexpr char kTelnetPrefix[] = "rfc2217:";

// Keep-alive: a server that vanishes without a word (power cut, cable) is
// noticed after about kKeepIdle + kKeepCount * kKeepInterval seconds idle;
// data that stays unacknowledged ends the connection after kUserTimeout.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 15'000;

// Received bytes waiting for the UART; the socket is not read while this is
// full (TCP then holds the server back). One read takes at most kReadChunk.
constexpr std::size_t kMaxReceived = 4096;
constexpr std::size_t kReadChunk = 512;
// Bytes for the server not yet taken by the socket: can_write() is false
// above kWriteHigh, write() refuses above kMaxQueued (telnet answers and
// settings may still go in up to that).
constexpr std::size_t kWriteHigh = 1024;
constexpr std::size_t kMaxQueued = 8192;

// A server that takes one client at a time accepts a second one and closes
// it at once, often after a sentence ("Port already in use"). A close this
// soon after connecting, with such words, is "busy". Opening waits up to
// kOpenSettle for it (less once an RFC 2217 server has answered).
constexpr std::chrono::milliseconds kBusyWindow{2000};
constexpr std::chrono::milliseconds kOpenSettle{150};
constexpr std::size_t kBusyTextMax = 160;
// How long closing waits for queued bytes to leave (the last
// acknowledgement of a run must reach the server).
constexpr std::chrono::milliseconds kCloseDrain{1000};

constexpr char kResetReason[] = "connection reset by the server";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string errno_words(int e) { return lower(std::strerror(e)); }

struct Address {
    std::string host;
    std::string port;
};

// "HOST:PORT" or "[V6]:PORT"; false with a reason when malformed.
bool split_address(const std::string& text, Address& out, std::string& reason) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            reason = "malformed address (HOST:PORT, an IPv6 host in brackets)";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            reason = "no port given (HOST:PORT)";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            reason = "malformed address (an IPv6 host goes in brackets: [::1]:PORT)";
            return false;
        }
    }
    if (host.empty()) {
        reason = "no host given (HOST:PORT)";
        return false;
    }
    if (port.empty()) {
        reason = "no port given (HOST:PORT)";
        return false;
    }
    out = Address{host, port};
    return true;
}

// A descriptor closed on every way out.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Connected {
    Fd fd;
    LineLost failure;  // kind none on success
};

// One address, non-blocking, until `deadline`.
Connected connect_one(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
    Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
    if (fd.get() < 0) return {Fd{}, {LineLoss::failed, errno_words(errno)}};
    if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int e = errno;
        return {Fd{}, {e == ECONNREFUSED ? LineLoss::refused : LineLoss::failed, errno_words(e)}};
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd.get(), POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error == 0) return {std::move(fd), {}};
        return {Fd{}, {error == ECONNREFUSED ? LineLoss::refused : LineLoss::failed,
                       errno_words(error)}};
    }
    return {Fd{}, {LineLoss::failed, "no answer within " +
                                         std::to_string(kTcpConnectTimeout.count()) + " seconds"}};
}

Connected connect_to(const Address& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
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
            case EAI_SERVICE: why = "no such port \"" + address.port + "\""; break;
            case EAI_SYSTEM: why = errno_words(errno); break;
            default: why = lower(::gai_strerror(g)); break;
        }
        return {Fd{}, {LineLoss::failed, why}};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    const auto deadline = std::chrono::steady_clock::now() + kTcpConnectTimeout;
    Connected last{Fd{}, {LineLoss::failed, "host not found"}};
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        last = connect_one(*ai, deadline);
        if (last.fd.get() >= 0) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return last;
}

void tune(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// Clear a counter eventfd (non-blocking).
void drain_event(int fd) {
    std::uint64_t value;
    [[maybe_unused]] const auto r = ::read(fd, &value, sizeof value);
}

void raise_event(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto r = ::write(fd, &one, sizeof one);
}

enum class Role { raw, client, server };

class TcpLine final : public NetworkServerLine {
public:
    TcpLine(Fd socket, std::string name, Role role)
        : socket_(std::move(socket)),
          name_(std::move(name)),
          role_(role),
          telnet_(role != Role::raw),
          poke_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          connected_at_(std::chrono::steady_clock::now()) {
        tune(socket_.get());
        {
            std::lock_guard lock(mutex_);
            // The settings go out before any data byte of the connection.
            if (role_ == Role::client) client_.open(settings_, modem_out_, out_);
            if (role_ == Role::server) server_.open(out_);
            flush_locked();
        }
        io_ = std::thread([this] { run(); });
    }

    ~TcpLine() override {
        {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, kCloseDrain, [&] { return out_.empty() || ending_.kind != LineLoss::none; });
            stopping_ = true;
        }
        raise_event(poke_.get());
        io_.join();
        ::shutdown(socket_.get(), SHUT_RDWR);
    }
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;

    // Wait until the connection settled: lost (a busy server closes at
    // once), answered (an RFC 2217 server reports the speed it set), or a
    // short time passed. The loss when there was one.
    LineLost settle() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kOpenSettle, [&] {
            return ending_.kind != LineLoss::none || (role_ == Role::client && client_.server_baud() != 0);
        });
        return ending_;
    }

    void configure(const LineSettings& settings) override {
        std::lock_guard lock(mutex_);
        settings_ = settings;
        if (role_ != Role::client || ending_.kind != LineLoss::none) return;
        client_.configure(settings, out_);
        flush_locked();
    }

    bool can_write() override {
        std::lock_guard lock(mutex_);
        return ending_.kind == LineLoss::none && out_.size() < kWriteHigh && !client_.suspended() &&
               !server_.suspended();
    }

    bool write(std::uint8_t byte) override {
        std::lock_guard lock(mutex_);
        if (ending_.kind != LineLoss::none || out_.size() + 2 > kMaxQueued) return false;
        if (telnet_) telnet::append_data(out_, byte);
        else out_.push_back(byte);
        flush_locked();
        return true;
    }

    std::optional<RxByte> read() override {
        std::lock_guard lock(mutex_);
        if (received_.empty()) return std::nullopt;
        const RxByte byte = received_.front();
        received_.pop_front();
        delivered_ = true;
        if (received_.empty()) publish_if_drained();
        if (received_.size() + kReadChunk == kMaxReceived) raise_event(poke_.get());  // room again
        return byte;
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        // A lost line gives nothing more: the time is waited out, never spun.
        cv_.wait_for(lock, timeout, [&] { return !received_.empty(); });
        return !received_.empty();
    }

    void set_modem(const ModemOut& out) override {
        std::lock_guard lock(mutex_);
        modem_out_ = out;
        if (!telnet_ || ending_.kind != LineLoss::none) return;
        if (role_ == Role::client) client_.set_modem(out, out_);
        else server_.notify_modem(ModemIn{out.rts, out.dtr, false, out.dtr}, out_);
        flush_locked();
    }

    std::optional<ModemIn> modem() override {
        if (!telnet_) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (role_ == Role::client) return client_.modem();
        const ModemOut far = server_.client_modem();
        return ModemIn{far.rts, far.dtr, false, far.dtr};
    }

    std::optional<LineSettings> client_settings() const override {
        std::lock_guard lock(mutex_);
        if (role_ != Role::server) return std::nullopt;
        return server_.settings();
    }

    void set_wake(std::function<void()> wake) override {
        std::lock_guard lock(wake_mutex_);
        wake_ = std::move(wake);
    }

    LineLost lost() const override {
        std::lock_guard lock(mutex_);
        return lost_;
    }

    std::string name() const override { return name_; }

private:
    // Tell every waiter: the machine's wake, wait_readable().
    // Called without mutex_ held.
    void notify() {
        cv_.notify_all();
        std::lock_guard lock(wake_mutex_);
        if (wake_) wake_();
    }

    // Send what the socket takes now; the rest waits for POLLOUT on the
    // I/O thread.
    void flush_locked() {
        std::size_t sent = 0;
        while (sent < out_.size()) {
            const ssize_t n = ::send(socket_.get(), out_.data() + sent, out_.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            const int e = n < 0 ? errno : EPIPE;
            lose_locked(e == ECONNRESET || e == EPIPE ? closed_locked(loss_of(e)) : loss_of(e));
            out_.clear();
            return;
        }
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
        if (out_.empty()) cv_.notify_all();
        else raise_event(poke_.get());
    }

    static LineLost loss_of(int e) {
        switch (e) {
            case ECONNRESET:
            case EPIPE: return {LineLoss::closed, kResetReason};
            case ETIMEDOUT: return {LineLoss::failed, "the server stopped answering (connection timed out)"};
            case EHOSTUNREACH:
            case ENETUNREACH: return {LineLoss::failed, errno_words(e)};
            default: return {LineLoss::failed, errno_words(e)};
        }
    }

    // The server closed (or reset) the connection: "busy" when it did so at
    // once with words saying so (the words are then no data for the UART),
    // else `plain`.
    LineLost closed_locked(LineLost plain) {
        const std::string words = lower(early_text_);
        const bool soon = std::chrono::steady_clock::now() - connected_at_ < kBusyWindow;
        if (soon && !delivered_ &&
            (words.find("in use") != std::string::npos || words.find("busy") != std::string::npos)) {
            std::string said = early_text_;
            said.erase(std::remove_if(said.begin(), said.end(),
                                      [](char c) { return !std::isprint(static_cast<unsigned char>(c)); }),
                       said.end());
            received_.clear();
            return {LineLoss::refused, "the server's port is busy, in use by another client (it says \"" +
                                           said + "\")"};
        }
        // A server that closes at once with our opening still unread resets
        // the connection, and its words are lost with it: a reset before
        // any data byte came is the same refusal.
        if (soon && early_text_.empty() && plain.reason == kResetReason)
            return {LineLoss::refused, "connection reset by the server at once: its port is busy, in use by another "
                                       "client (or it refuses this one)"};
        return plain;
    }

    // The connection ended. The line is lost once the UART has taken what
    // came before the end (the last acknowledgement of a run counts).
    void lose_locked(LineLost loss) {
        if (ending_.kind != LineLoss::none) return;
        ending_ = std::move(loss);
        publish_if_drained();
        raise_event(poke_.get());
        cv_.notify_all();
    }

    void publish_if_drained() {
        if (ending_.kind == LineLoss::none || lost_.kind != LineLoss::none || !received_.empty()) return;
        lost_ = ending_;
        lost_pending_ = true;  // the I/O thread calls the wake
        raise_event(poke_.get());
        cv_.notify_all();
    }

    void take(const std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            std::optional<RxByte> byte;
            if (role_ == Role::client) byte = client_.feed(data[i], out_);
            else if (role_ == Role::server) byte = server_.feed(data[i], out_);
            else byte = RxByte{data[i], 0};
            if (!byte) continue;
            if (early_text_.size() < kBusyTextMax) early_text_.push_back(static_cast<char>(byte->value));
            received_.push_back(*byte);
        }
        if (!out_.empty()) flush_locked();
    }

    void run() {
        std::uint8_t chunk[kReadChunk];
        for (;;) {
            short events = 0;
            bool wake_now = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                wake_now = std::exchange(lost_pending_, false);
                if (ending_.kind == LineLoss::none) {
                    if (received_.size() + kReadChunk <= kMaxReceived) events |= POLLIN;
                    if (!out_.empty()) events |= POLLOUT;
                }
            }
            if (wake_now) notify();
            pollfd fds[2] = {{poke_.get(), POLLIN, 0}, {socket_.get(), events, 0}};
            const nfds_t count = events != 0 ? 2 : 1;
            const int r = ::poll(fds, count, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return;
            if (fds[0].revents & POLLIN) drain_event(poke_.get());
            if (count < 2 || fds[1].revents == 0) continue;

            bool woke = false;
            {
                std::lock_guard lock(mutex_);
                if (fds[1].revents & POLLOUT) flush_locked();
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
                    if (n > 0) {
                        const bool had = !received_.empty();
                        take(chunk, static_cast<std::size_t>(n));
                        woke = !had && !received_.empty();
                    } else if (n == 0) {
                        lose_locked(closed_locked({LineLoss::closed, "connection closed by the server"}));
                    } else if (errno == ECONNRESET) {
                        lose_locked(closed_locked(loss_of(errno)));
                    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                        lose_locked(loss_of(errno));
                    }
                }
            }
            if (woke) notify();
            else cv_.notify_all();  // an answer settle() may wait for
        }
    }

    Fd socket_;
    const std::string name_;
    const Role role_;
    const bool telnet_;
    Fd poke_;      // wakes the I/O thread: stop, output queued, room to read
    const std::chrono::steady_clock::time_point connected_at_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    telnet::ComPortClient client_;
    telnet::ComPortServer server_;
    LineSettings settings_{};
    ModemOut modem_out_{};
    std::vector<std::uint8_t> out_;
    std::deque<RxByte> received_;
    std::string early_text_;
    bool delivered_ = false;
    LineLost ending_;  // why the connection ended; none while it works
    LineLost lost_;    // ending_ once every byte before the end was read
    bool lost_pending_ = false;
    bool stopping_ = false;

    std::mutex wake_mutex_;
    std::function<void()> wake_;
    std::thread io_;
};

std::string peer_name(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV);
    return ss.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

}  // namespace

std::unique_ptr<NetworkListener> NetworkListener::open(const std::string& address, int port, bool telnet,
                                                       std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int g = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &list);
    if (g != 0) {
        reason = g == EAI_NONAME ? "host not found" : lower(::gai_strerror(g));
        return nullptr;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    reason = "no address to listen on";
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (fd.get() < 0) {
            reason = errno_words(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 4) != 0) {
            reason = errno_words(errno);
            continue;
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
        const int bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        return std::unique_ptr<NetworkListener>(new NetworkListener(fd.release(), bound, telnet));
    }
    return nullptr;
}

NetworkListener::~NetworkListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<NetworkServerLine> NetworkListener::accept(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
    if (r <= 0) return nullptr;
    Fd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0) return nullptr;
    std::string name = "client " + peer_name(client.get());
    return std::make_unique<TcpLine>(std::move(client), std::move(name), telnet_ ? Role::server : Role::raw);
}

bool is_network_line_name(const std::string& name) {
    return name.rfind(kRawPrefix, 0) == 0 || name.rfind(kTelnetPrefix, 0) == 0;
}

std::unique_ptr<Line> open_network_line(const std::string& name, std::string& reason) {
    const bool telnet = name.rfind(kTelnetPrefix, 0) == 0;
    if (!telnet && name.rfind(kRawPrefix, 0) != 0) {
        reason = "not a network line (tcp:HOST:PORT or rfc2217:HOST:PORT)";
        return nullptr;
    }
    Address address;
    const std::size_t prefix = telnet ? sizeof kTelnetPrefix - 1 : sizeof kRawPrefix - 1;
    if (!split_address(name.substr(prefix), address, reason)) return nullptr;
    Connected c = connect_to(address);
    if (c.fd.get() < 0) {
        reason = c.failure.reason;
        return nullptr;
    }
    auto line = std::make_unique<TcpLine>(std::move(c.fd), name, telnet ? Role::client : Role::raw);
    const LineLost loss = line->settle();
    if (loss.kind != LineLoss::none) {
        reason = loss.reason;
        return nullptr;
    }
    return line;
}

}  // namespace pc
