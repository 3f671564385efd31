#pragma once
// The client's side of an RFC 2217 session with a serial server: what goes
// out when a connection opens and when the UART is programmed, and what the
// server's stream means for the UART (data bytes with their line errors,
// the modem inputs). Pure: bytes in, bytes out; the socket is elsewhere.
#include <cstdint>
#include <optional>
#include <vector>
#include "line.h"
#include "telnet.h"

namespace pc::telnet {

class ComPortClient {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The opening of a connection, before any data byte: our offers (WILL
    // COM-PORT-OPTION, binary both ways), the masks of the modem and line
    // states we want notified, no flow control, the line settings and the
    // modem outputs.
    void open(const LineSettings& settings, const ModemOut& modem, Bytes& out);
    // SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE.
    void configure(const LineSettings& settings, Bytes& out);
    // SET-CONTROL for each modem output that differs from what was last
    // sent (both after open()).
    void set_modem(const ModemOut& modem, Bytes& out);
    // One byte from the server: a byte for the UART when it completes one;
    // answers to the server's negotiation go to `out`.
    std::optional<RxByte> feed(std::uint8_t byte, Bytes& out);

    // The modem inputs of the last NOTIFY-MODEMSTATE; nullopt before one.
    std::optional<ModemIn> modem() const { return modem_; }
    // Whether the server stopped our data (FLOWCONTROL-SUSPEND).
    bool suspended() const { return suspended_; }
    // Whether the server refused COM-PORT-OPTION (settings then go nowhere).
    bool com_port_refused() const { return com_port_refused_; }
    // The baud rate the server last reported, 0 before it did.
    std::uint32_t server_baud() const { return server_baud_; }
    // Whether the stream stopped inside a command or subnegotiation.
    bool mid_command() const { return decoder_.mid_command(); }

private:
    std::optional<RxByte> subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload);
    void control(std::uint8_t value, Bytes& out);

    Decoder decoder_;
    // Binary transmission (8-bit data untouched) both ways and the
    // COM-PORT-OPTION on our side; everything else refused.
    Negotiator negotiator_{{kOptBinary, kOptComPort}, {kOptBinary}};
    std::optional<ModemIn> modem_;
    std::optional<ModemOut> sent_modem_;
    std::uint8_t pending_errors_ = 0;  // line errors for the next data byte
    bool suspended_ = false;
    bool com_port_refused_ = false;
    std::uint32_t server_baud_ = 0;
};

}  // namespace pc::telnet
