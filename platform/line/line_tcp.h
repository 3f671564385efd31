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

// How long connecting may take, all addresses of the host together.
inline constexpr std::chrono::seconds kTcpConnectTimeout{5};

// Whether `name` is one of the two network forms (a well-formed address or
// not: a malformed one is still this backend's to refuse).
bool is_network_line_name(const std::string& name);

// Connect. nullptr on failure with a short clause in `reason` ("host not
// found", "connection refused", "the server's port is busy ...").
std::unique_ptr<Line> open_network_line(const std::string& name, std::string& reason);

}  // namespace pc
