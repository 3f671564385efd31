#pragma once
// The server's side of an RFC 2217 session, for a simulated register served
// on a TCP port: it takes the client's line settings and modem outputs,
// answers every COM-PORT-OPTION command with the value in force, and
// notifies the client of its modem inputs. Pure: bytes in, bytes out.
#include <cstdint>
#include <optional>
#include <vector>
#include "line.h"
#include "telnet.h"

namespace pc::telnet {

class ComPortServer {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The opening of a connection: DO COM-PORT-OPTION, binary both ways.
    void open(Bytes& out);
    // One byte from the client: a data byte when it completes one; answers
    // go to `out`.
    std::optional<RxByte> feed(std::uint8_t byte, Bytes& out);
    // NOTIFY-MODEMSTATE when the state differs from the last one notified
    // (bits outside the client's mask are left out).
    void notify_modem(const ModemIn& in, Bytes& out);

    // The line settings the client asked for; nullopt before it set any.
    std::optional<LineSettings> settings() const;
    // DTR and RTS as the client set them.
    ModemOut client_modem() const { return modem_; }
    // Whether the client stopped our data (FLOWCONTROL-SUSPEND).
    bool suspended() const { return suspended_; }

private:
    void command(std::uint8_t command, std::span<const std::uint8_t> value, Bytes& out);
    void answer(std::uint8_t command, std::span<const std::uint8_t> value, Bytes& out);

    Decoder decoder_;
    Negotiator negotiator_{{kOptBinary}, {kOptBinary, kOptComPort}};
    LineSettings settings_{};
    bool settings_set_ = false;
    ModemOut modem_{};
    std::uint8_t modem_mask_ = 0xFF;
    std::optional<std::uint8_t> notified_;
    bool suspended_ = false;
};

}  // namespace pc::telnet
