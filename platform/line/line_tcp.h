#pragma once
// A serial server on the network as a line: `tcp:HOST:PORT` carries the
// bytes and nothing else (the server's own settings apply, no modem
// lines); `rfc2217:HOST:PORT` speaks telnet with the COM-PORT-OPTION, so the
// UART's settings and modem outputs reach the server's port and its modem
// inputs and line errors come back. HOST is a name, an IPv4 address or an
// IPv6 address (in brackets when it has colons: rfc2217:[::1]:2217).
#include <chrono>
#include <memory>
#include <string>
#include "line.h"

namespace pc {

namespace tcp {
class Socket;
}

// How long connecting may take, all addresses of the host together.
inline constexpr std::chrono::seconds kTcpConnectTimeout{5};

// Whether `name` is one of the two network forms (a well-formed address or
// not: a malformed one is still this backend's to refuse).
bool is_network_line_name(const std::string& name);

// Connect. nullptr on failure with a short clause in `reason` ("host not
// found", "connection refused", "the server's port is busy ...").
std::unique_ptr<Line> open_network_line(const std::string& name, std::string& reason);

// The serving end of one connection, for a simulated register on a TCP
// port: raw, or the server's side of RFC 2217 (the client's DTR and RTS are
// the register's DSR/DCD and CTS, the register's DTR and RTS are notified
// to the client as its DSR/DCD and CTS, a null-modem cable's wiring).
class NetworkServerLine : public Line {
public:
    // The line settings the client asked for; nullopt on a raw connection
    // or before it set any.
    virtual std::optional<LineSettings> client_settings() const = 0;
};

// A listening socket that hands over one client at a time: the next
// connection waits in the backlog until accept() is called again.
class NetworkListener {
public:
    // Listen on `address` ("127.0.0.1", "::1", "0.0.0.0", a name) and
    // `port` (0: one the system picks). nullptr with a reason on failure.
    static std::unique_ptr<NetworkListener> open(const std::string& address, int port, bool telnet,
                                                 std::string& reason);
    ~NetworkListener();
    NetworkListener(const NetworkListener&) = delete;
    NetworkListener& operator=(const NetworkListener&) = delete;
    int port() const { return port_; }
    // The next client within `timeout`; nullptr when none came.
    std::unique_ptr<NetworkServerLine> accept(std::chrono::milliseconds timeout);

private:
    NetworkListener(std::unique_ptr<tcp::Socket> socket, int port, bool telnet);
    std::unique_ptr<tcp::Socket> socket_;
    int port_;
    bool telnet_;
};

}  // namespace pc
