// The network line's sockets on Windows: Winsock, started once for the
// process; a socket's events (WSAEventSelect) and an event of our own to
// wake the I/O thread, waited on together; keep-alive by SIO_KEEPALIVE_VALS;
// the reasons in Winsock's words.
#include "line_tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cctype>
#include <mutex>

#include "line_tcp.h"

namespace pc::tcp {

namespace {

// Keep-alive: a server that vanishes without a word (power cut, cable) is
// noticed after about kKeepIdle + a few kKeepInterval idle (the count of
// probes is the system's).
constexpr ULONG kKeepIdleMs = 5'000;
constexpr ULONG kKeepIntervalMs = 2'000;
// Data that stays unacknowledged ends the connection after this long.
constexpr DWORD kMaxRetransmitS = 15;
constexpr int kOptionMaxRetransmit = 5;  // TCP_MAXRT, which not every header set names

constexpr int kBacklog = 4;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

// Native is signed and INVALID_SOCKET has every bit set, so the casts in both directions turn it
// into -1, which is kNoSocket; valid() therefore works directly on what WSASocketW() and accept()
// return.
SOCKET handle_of(const Socket& s) { return static_cast<SOCKET>(s.get()); }

// std::tolower() is defined only for values an unsigned char can hold (and EOF), hence the cast of
// each char first.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Winsock's words for `e`, as a clause (lower case, no full stop); the
// common ones in the same words as on other systems.
std::string error_words(int e) {
    switch (e) {
        case WSAECONNREFUSED: return "connection refused";
        case WSAECONNRESET: return kResetReason;
        case WSAETIMEDOUT: return "connection timed out";
        case WSAEHOSTUNREACH: return "no route to host";
        case WSAENETUNREACH: return "network is unreachable";
        case WSAEADDRINUSE: return "address already in use";
        case WSAEADDRNOTAVAIL: return "cannot assign requested address";
        case WSAEACCES: return "permission denied";
        default: break;
    }
    char text[256] = "";
    // No arguments are passed for the message's inserts, so they must be ignored. On failure the
    // call returns 0, which leaves `words` empty and leads to the "network error N" text below.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(e), 0, text, sizeof text, nullptr);
    std::string words(text, n);
    // System messages usually end in a full stop and a line break, so both are stripped from the
    // back in one loop: "Some text.\r\n" loses \n, \r and then the stop, and comes out as "some
    // text".
    while (!words.empty() && (words.back() == '.' || std::isspace(static_cast<unsigned char>(words.back()))))
        words.pop_back();
    if (words.empty()) return "network error " + std::to_string(e);
    return lower(words);
}

// Sorts an error into the kind of loss. send_some() and recv_some() take their status from that
// kind: closed gives Io::closed, anything else Io::failed. An error moved between the cases here
// changes what they report too.
LineLost loss_of(int e) {
    switch (e) {
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN: return {LineLoss::closed, kResetReason};
        case WSAETIMEDOUT: return {LineLoss::failed, "the server stopped answering (connection timed out)"};
        default: return {LineLoss::failed, error_words(e)};
    }
}

// Winsock for the whole process, from the first socket on.
bool winsock_started(std::string& reason) {
    // The static is initialised once even when several threads arrive together, and its result is
    // kept: a failed start is not tried again, and each later call gives the same reason.
    // WSAStartup() returns its error directly; WSAGetLastError() cannot be used before it has
    // succeeded.
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(kWinsockVersion, &data);
    }();
    if (started != 0) reason = "the network is not available (" + error_words(started) + ")";
    return started == 0;
}

bool set_non_blocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// One address, non-blocking, until `deadline`.
Connected connect_one(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
    // Without the no-inherit flag a child process could hold a copy of the handle and keep the
    // connection open after this process closed its own.
    Socket s(static_cast<Native>(::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!s.valid()) return {Socket{}, {LineLoss::failed, error_words(::WSAGetLastError())}};
    if (!set_non_blocking(handle_of(s))) return {Socket{}, {LineLoss::failed, error_words(::WSAGetLastError())}};
    // On a non-blocking socket connect() normally fails with WSAEWOULDBLOCK, which means the
    // attempt is under way; its outcome is then read through select() below. Other errors end this
    // address at once.
    if (::connect(handle_of(s), ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
        const int e = ::WSAGetLastError();
        if (e != WSAEWOULDBLOCK)
            return {Socket{}, {e == WSAECONNREFUSED ? LineLoss::refused : LineLoss::failed, error_words(e)}};
    } else {
        return {std::move(s), {}};
    }
    // Rounded up, so that a remainder of 0.4 ms still waits 1 ms instead of counting as none. Zero
    // or less skips the wait and falls through to the time-out reason.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0) {
        fd_set writable;
        // Winsock reports a failed connect in the exception set, not in the write set; without
        // this set a refusal would look like silence until the time ran out.
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle_of(s), &writable);
        FD_SET(handle_of(s), &failed);
        // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 µs.
        timeval limit{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000};
        const int r = ::select(0, nullptr, &writable, &failed, &limit);
        if (r > 0) {
            int error = 0;
            int len = sizeof error;
            if (::getsockopt(handle_of(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
                error = ::WSAGetLastError();
            if (error == 0 && FD_ISSET(handle_of(s), &writable)) return {std::move(s), {}};
            // The exception set fired but the socket names no error: taken as a refusal.
            if (error == 0) error = WSAECONNREFUSED;
            return {Socket{}, {error == WSAECONNREFUSED ? LineLoss::refused : LineLoss::failed, error_words(error)}};
        }
        if (r < 0) return {Socket{}, {LineLoss::failed, error_words(::WSAGetLastError())}};
    }
    // Reached when select() timed out or no time was left to begin with. The figure is the whole
    // kTcpConnectTimeout, not the share this address had.
    return {Socket{}, {LineLoss::failed, "no answer within " + std::to_string(kTcpConnectTimeout.count()) +
                                             " seconds"}};
}

}  // namespace

// Clearing the handle makes a second call do nothing, so the destructor may follow an explicit
// reset() or a release().
void Socket::reset() {
    if (s_ != kNoSocket) ::closesocket(static_cast<SOCKET>(s_));
    s_ = kNoSocket;
}

Connected connect_to(const std::string& host, const std::string& port) {
    std::string reason;
    // Must come before getaddrinfo(), which itself needs Winsock started.
    if (!winsock_started(reason)) return {Socket{}, {LineLoss::failed, reason}};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (g != 0) {
        std::string why;
        switch (g) {
            case WSAHOST_NOT_FOUND:
            case WSANO_DATA: why = "host not found"; break;
            case WSATRY_AGAIN: why = "host not found (no name server answered)"; break;
            case WSATYPE_NOT_FOUND: why = "no such port \"" + port + "\""; break;
            default: why = error_words(g); break;
        }
        return {Socket{}, {LineLoss::failed, why}};
    }
    // Frees the address list on every return below; `ai` points into it, so it has to live as long
    // as the loop.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    // Set once for all addresses: if the first uses up the whole time, the rest are not tried.
    const auto deadline = std::chrono::steady_clock::now() + kTcpConnectTimeout;
    // Stands only if the list is empty; otherwise the caller gets the failure of the last address
    // tried.
    Connected last{Socket{}, {LineLoss::failed, "host not found"}};
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        last = connect_one(*ai, deadline);
        if (last.socket.valid()) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return last;
}

// Results are ignored on purpose of use: an option the system refuses leaves the connection
// working without it.
void tune(const Socket& socket) {
    const SOCKET s = handle_of(socket);
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // Switched on, then the idle time and the probe interval, both in milliseconds: first probe
    // after 5 s of silence, the next ones 2 s apart.
    tcp_keepalive keep{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
    const DWORD retransmit = kMaxRetransmitS;
    ::setsockopt(s, IPPROTO_TCP, kOptionMaxRetransmit, reinterpret_cast<const char*>(&retransmit), sizeof retransmit);
}

// May take fewer bytes than offered, so the caller must keep the rest from `count` on. `size` must
// be above zero, since a result of 0 is treated as a reset.
IoResult send_some(const Socket& socket, const std::uint8_t* data, std::size_t size) {
    const int n = ::send(handle_of(socket), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n > 0) return {Io::done, static_cast<std::size_t>(n), {}};
    const int e = n < 0 ? ::WSAGetLastError() : WSAECONNRESET;
    if (e == WSAEWOULDBLOCK || e == WSAEINTR) return {Io::would_block, 0, {}};
    const LineLost loss = loss_of(e);
    return {loss.kind == LineLoss::closed ? Io::closed : Io::failed, 0, loss};
}

IoResult recv_some(const Socket& socket, std::uint8_t* data, std::size_t size) {
    const int n = ::recv(handle_of(socket), reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    if (n > 0) return {Io::done, static_cast<std::size_t>(n), {}};
    // Zero is the peer's orderly close and comes only after all received data was read. It also
    // comes for a `size` of 0, so the buffer offered must have room.
    if (n == 0) return {Io::closed, 0, {LineLoss::closed, "connection closed by the server"}};
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR) return {Io::would_block, 0, {}};
    const LineLost loss = loss_of(e);
    return {loss.kind == LineLoss::closed ? Io::closed : Io::failed, 0, loss};
}

// Ends traffic both ways but keeps the handle, which stays valid until the Socket closes it.
void shutdown_both(const Socket& socket) { ::shutdown(handle_of(socket), SD_BOTH); }

std::string peer_name(const Socket& socket) {
    // Zeroed, so that when getpeername() fails the family is not AF_INET6 and the result is "?:?".
    // The numeric flags below avoid a name lookup.
    sockaddr_storage ss{};
    int len = sizeof ss;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getpeername(handle_of(socket), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV);
    return ss.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// The socket's network events are recorded in `events` and reset when
// enumerated: what was seen and not yet asked for is kept in `pending`
// (a read or a close seen while the received bytes were full, a write
// room seen while nothing was queued).
struct Waiter::State {
    // Borrowed, not owned: the Socket must outlive the Waiter, whose destructor still uses this
    // handle.
    SOCKET socket;
    HANDLE events;  // the socket's
    HANDLE poke;    // ours
    bool readable = false;
    bool writable = true;  // a new connection can be written
    bool closed = false;   // the peer's close stays readable until recv() says so
    int close_error = 0;   // a reset comes as the close's error, recv() then says 0
};

// The poke event resets itself when a wait takes it and starts unset: a poke made while nobody
// waits is kept for the next wait, and several before it count as one. WSAEventSelect() also puts
// the socket in non-blocking mode.
Waiter::Waiter(const Socket& socket)
    : state_(std::make_unique<State>(State{handle_of(socket), ::WSACreateEvent(),
                                           ::CreateEventW(nullptr, FALSE, FALSE, nullptr)})) {
    ::WSAEventSelect(state_->socket, state_->events, FD_READ | FD_WRITE | FD_CLOSE);
}

// The socket is detached from its event before the event is closed. No thread may still be in
// wait() or poke() by then, as both use these handles.
Waiter::~Waiter() {
    ::WSAEventSelect(state_->socket, nullptr, 0);
    ::WSACloseEvent(state_->events);
    ::CloseHandle(state_->poke);
}

void Waiter::poke() { ::SetEvent(state_->poke); }

// Answers from the remembered flags first and sleeps only when they hold nothing the caller wants;
// each event then updates the flags and the loop checks again. The flags have no lock, so only one
// thread may call this; poke() touches just its event.
Waiter::Ready Waiter::wait(bool want_read, bool want_write) {
    State& st = *state_;
    for (;;) {
        Ready ready;
        ready.readable = want_read && (st.readable || st.closed);
        if (st.closed && st.close_error != 0) ready.ended = loss_of(st.close_error);
        ready.writable = want_write && st.writable;
        // Can be cleared before the caller reads: Winsock signals FD_READ again after a recv()
        // that leaves data behind. `closed` is never cleared, so once the peer has closed, each
        // wait for reading returns at once.
        if (ready.readable) st.readable = false;
        // FD_WRITE comes again only after a send was refused with WSAEWOULDBLOCK, so a caller that
        // waits for room again must first have sent until send_some() said would_block.
        if (ready.writable) st.writable = false;  // until Winsock says so again
        if (ready.readable || ready.writable) return ready;

        // The lowest signalled index is reported, so a poke wins over socket events. Those are not
        // lost: their event stays set until WSAEnumNetworkEvents() resets it.
        const HANDLE both[2] = {st.poke, st.events};
        const DWORD r = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
        // Neither readable nor writable is set here; the caller looks at its own state and waits
        // again with fresh wishes.
        if (r == WAIT_OBJECT_0) return ready;  // poked
        if (r != WAIT_OBJECT_0 + 1) {
            ready.failed = true;
            return ready;
        }
        WSANETWORKEVENTS seen{};
        if (::WSAEnumNetworkEvents(st.socket, st.events, &seen) != 0) {
            ready.failed = true;
            return ready;
        }
        // Recorded whether wanted or not: a FD_READ seen while `want_read` is false makes the next
        // wait for reading return at once.
        if (seen.lNetworkEvents & FD_READ) st.readable = true;
        if (seen.lNetworkEvents & FD_WRITE) st.writable = true;
        if (seen.lNetworkEvents & FD_CLOSE) {
            st.closed = true;
            // Zero for an orderly close; otherwise the next pass turns it into `ended` through
            // loss_of().
            st.close_error = seen.iErrorCode[FD_CLOSE_BIT];
        }
    }
}

Socket listen_on(const std::string& address, int port, int& bound, std::string& reason) {
    if (!winsock_started(reason)) return Socket{};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int g = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &list);
    if (g != 0) {
        reason = g == WSAHOST_NOT_FOUND || g == WSANO_DATA ? "host not found" : error_words(g);
        return Socket{};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    // Stands if the list is empty; each address that fails puts its own reason here. It is not
    // cleared on success, so callers must test the socket, not this text.
    reason = "no address to listen on";
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        Socket s(static_cast<Native>(::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
        if (!s.valid()) {
            reason = error_words(::WSAGetLastError());
            continue;
        }
        // A port another program listens on is refused, not shared.
        const BOOL on = TRUE;
        ::setsockopt(handle_of(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        // The error is read before `continue` destroys `s`, because closing the socket could
        // change it.
        if (::bind(handle_of(s), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 ||
            ::listen(handle_of(s), kBacklog) != 0) {
            reason = error_words(::WSAGetLastError());
            continue;
        }
        // Asked back from the system because with port 0 only it knows the port chosen. The port
        // is stored in network byte order, hence ntohs().
        sockaddr_storage ss{};
        int len = sizeof ss;
        ::getsockname(handle_of(s), reinterpret_cast<sockaddr*>(&ss), &len);
        bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        return s;
    }
    return Socket{};
}

Socket accept_within(const Socket& listener, std::chrono::milliseconds timeout) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle_of(listener), &readable);
    timeval limit{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000};
    // A time-out (0) and an error (-1) look the same to the caller; a `timeout` of zero only
    // checks for a client already waiting.
    if (::select(0, &readable, nullptr, nullptr, &limit) <= 0) return Socket{};
    Socket client(static_cast<Native>(::accept(handle_of(listener), nullptr, nullptr)));
    // A client that cannot be made non-blocking is closed here by its destructor, for send_some()
    // and recv_some() rely on that mode never to block.
    if (!client.valid() || !set_non_blocking(handle_of(client))) return Socket{};
    return client;
}

}  // namespace pc::tcp
