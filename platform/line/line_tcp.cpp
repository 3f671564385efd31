#include "line_tcp.h"

// What is the system's (sockets, the I/O thread's wait) is in
// line_tcp_socket.h, a file per OS.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "line_tcp_socket.h"
#include "telnet_client.h"
#include "telnet_server.h"

namespace pc {

namespace {

constexpr char kRawPrefix[] = "tcp:";
constexpr char kTelnetPrefix[] = "rfc2217:";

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
// A serial server that sees the client close may drop what it has taken
// from the connection but not yet written to its device (ser2net does, now
// and then, when the close comes right behind the data). Closing as a
// client therefore waits until the last data left kCloseLinger ago; a
// connection that ends meanwhile ends the wait.
constexpr std::chrono::milliseconds kCloseLinger{100};

using tcp::kResetReason;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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

enum class Role { raw, client, server };

class TcpLine final : public NetworkServerLine {
public:
    TcpLine(tcp::Socket socket, std::string name, Role role)
        : socket_(std::move(socket)),
          name_(std::move(name)),
          role_(role),
          telnet_(role != Role::raw),
          waiter_(socket_),
          connected_at_(std::chrono::steady_clock::now()) {
        tcp::tune(socket_);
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
            if (role_ != Role::server && sent_any_)
                cv_.wait_until(lock, last_sent_ + kCloseLinger, [&] { return ending_.kind != LineLoss::none; });
            stopping_ = true;
        }
        waiter_.poke();
        io_.join();
        tcp::shutdown_both(socket_);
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
        if (received_.size() + kReadChunk == kMaxReceived) waiter_.poke();  // room again
        return byte;
    }

    bool has_read_ahead() override {
        std::lock_guard lock(mutex_);
        return !received_.empty();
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

    // Send what the socket takes now; the rest waits until the socket is
    // writable again, on the I/O thread.
    void flush_locked() {
        std::size_t sent = 0;
        while (sent < out_.size()) {
            const tcp::IoResult r = tcp::send_some(socket_, out_.data() + sent, out_.size() - sent);
            if (r.status == tcp::Io::done) {
                sent += r.count;
                sent_any_ = true;
                last_sent_ = std::chrono::steady_clock::now();
                continue;
            }
            if (r.status == tcp::Io::would_block) break;
            lose_locked(r.status == tcp::Io::closed ? closed_locked(r.loss) : r.loss);
            out_.clear();
            return;
        }
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
        if (out_.empty()) cv_.notify_all();
        else waiter_.poke();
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
        waiter_.poke();
        cv_.notify_all();
    }

    void publish_if_drained() {
        if (ending_.kind == LineLoss::none || lost_.kind != LineLoss::none || !received_.empty()) return;
        lost_ = ending_;
        lost_pending_ = true;  // the I/O thread calls the wake
        waiter_.poke();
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
            bool want_read = false;
            bool want_write = false;
            bool wake_now = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                wake_now = std::exchange(lost_pending_, false);
                if (ending_.kind == LineLoss::none) {
                    want_read = received_.size() + kReadChunk <= kMaxReceived;
                    want_write = !out_.empty();
                }
            }
            if (wake_now) notify();
            const tcp::Waiter::Ready ready = waiter_.wait(want_read, want_write);
            if (ready.failed) return;
            if (!ready.readable && !ready.writable) continue;

            bool woke = false;
            {
                std::lock_guard lock(mutex_);
                if (ready.writable) flush_locked();
                if (ready.readable && ending_.kind == LineLoss::none) {
                    const tcp::IoResult r = tcp::recv_some(socket_, chunk, sizeof chunk);
                    if (r.status == tcp::Io::done) {
                        const bool had = !received_.empty();
                        take(chunk, r.count);
                        woke = !had && !received_.empty();
                    } else if (r.status == tcp::Io::closed) {
                        lose_locked(closed_locked(ready.ended.kind != LineLoss::none ? ready.ended : r.loss));
                    } else if (r.status == tcp::Io::failed) {
                        lose_locked(r.loss);
                    }
                }
            }
            if (woke) notify();
            else cv_.notify_all();  // an answer settle() may wait for
        }
    }

    tcp::Socket socket_;
    const std::string name_;
    const Role role_;
    const bool telnet_;
    tcp::Waiter waiter_;  // wakes the I/O thread: stop, output queued, room to read
    const std::chrono::steady_clock::time_point connected_at_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    telnet::ComPortClient client_;
    telnet::ComPortServer server_;
    LineSettings settings_{};
    ModemOut modem_out_{};
    std::vector<std::uint8_t> out_;
    bool sent_any_ = false;  // the socket took a byte of ours
    std::chrono::steady_clock::time_point last_sent_{};  // when it last took some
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

}  // namespace

NetworkListener::NetworkListener(std::unique_ptr<tcp::Socket> socket, int port, bool telnet)
    : socket_(std::move(socket)), port_(port), telnet_(telnet) {}

NetworkListener::~NetworkListener() = default;

std::unique_ptr<NetworkListener> NetworkListener::open(const std::string& address, int port, bool telnet,
                                                       std::string& reason) {
    int bound = 0;
    auto socket = std::make_unique<tcp::Socket>(tcp::listen_on(address, port, bound, reason));
    if (!socket->valid()) return nullptr;
    return std::unique_ptr<NetworkListener>(new NetworkListener(std::move(socket), bound, telnet));
}

std::unique_ptr<NetworkServerLine> NetworkListener::accept(std::chrono::milliseconds timeout) {
    tcp::Socket client = tcp::accept_within(*socket_, timeout);
    if (!client.valid()) return nullptr;
    std::string name = "client " + tcp::peer_name(client);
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
    tcp::Connected c = tcp::connect_to(address.host, address.port);
    if (!c.socket.valid()) {
        reason = c.failure.reason;
        return nullptr;
    }
    auto line = std::make_unique<TcpLine>(std::move(c.socket), name, telnet ? Role::client : Role::raw);
    const LineLost loss = line->settle();
    if (loss.kind != LineLoss::none) {
        reason = loss.reason;
        return nullptr;
    }
    return line;
}

}  // namespace pc
