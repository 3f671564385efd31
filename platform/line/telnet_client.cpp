/*
 * Turns UART settings and modem outputs into telnet bytes appended to the caller's buffer, and the
 * server's stream back into received bytes and state. Incoming bytes pass through the decoder one
 * at a time; negotiations go to the negotiator, whose replies land in the same buffer, and
 * subnegotiations update the modem, baud and flow state. A refusal of the COM-PORT-OPTION found
 * there silences later settings and control commands.
 */
#include "telnet_client.h"

namespace pc::telnet {

namespace {

constexpr std::uint8_t kModemMaskAll = 0xFF;

}  // namespace

// Settings follow the offers at once, without waiting for the server's consent. The negotiator
// counts an offer as enabled, so a DO or WILL that agrees draws no further reply.
void ComPortClient::open(const LineSettings& settings, const ModemOut& modem, Bytes& out) {
    negotiator_.offer(kWill, kOptComPort, out);
    negotiator_.offer(kWill, kOptBinary, out);
    negotiator_.offer(kDo, kOptBinary, out);
    const std::uint8_t modem_mask[] = {kModemMaskAll};
    append_com_port(out, cpo::kSetModemstateMask, modem_mask);
    const std::uint8_t line_mask[] = {cpo::kLineErrors};
    append_com_port(out, cpo::kSetLinestateMask, line_mask);
    control(cpo::kControlNoFlow, out);
    configure(settings, out);
    // Forgetting what was last sent makes set_modem() send both DTR and RTS, even if they equal
    // the previous values.
    sent_modem_.reset();
    set_modem(modem, out);
}

void ComPortClient::configure(const LineSettings& s, Bytes& out) {
    if (com_port_refused_) return;
    // Most significant byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    const std::uint8_t baud[] = {
        static_cast<std::uint8_t>(s.baud >> 24), static_cast<std::uint8_t>(s.baud >> 16),
        static_cast<std::uint8_t>(s.baud >> 8), static_cast<std::uint8_t>(s.baud)};
    append_com_port(out, cpo::kSetBaudrate, baud);
    const std::uint8_t size[] = {s.data_bits};
    append_com_port(out, cpo::kSetDatasize, size);
    const std::uint8_t parity[] = {cpo::parity_value(s.parity)};
    append_com_port(out, cpo::kSetParity, parity);
    const std::uint8_t stop[] = {s.stop_bits == 2 ? cpo::kStopTwo : cpo::kStopOne};
    append_com_port(out, cpo::kSetStopsize, stop);
}

void ComPortClient::set_modem(const ModemOut& m, Bytes& out) {
    if (!sent_modem_ || sent_modem_->dtr != m.dtr)
        control(m.dtr ? cpo::kControlDtrOn : cpo::kControlDtrOff, out);
    if (!sent_modem_ || sent_modem_->rts != m.rts)
        control(m.rts ? cpo::kControlRtsOn : cpo::kControlRtsOff, out);
    sent_modem_ = m;
}

void ComPortClient::control(std::uint8_t value, Bytes& out) {
    if (com_port_refused_) return;
    const std::uint8_t v[] = {value};
    append_com_port(out, cpo::kSetControl, v);
}

std::optional<RxByte> ComPortClient::feed(std::uint8_t byte, Bytes& out) {
    const auto step = decoder_.feed(byte);
    if (!step) return std::nullopt;
    switch (step->kind) {
        case Decoder::Kind::data: {
            // Errors reported ahead of this byte belong to it alone, so they are cleared once
            // attached.
            RxByte rx{step->value, pending_errors_};
            pending_errors_ = 0;
            return rx;
        }
        case Decoder::Kind::negotiation:
            negotiator_.answer(step->value, step->option, out);
            // Set after answer(), which still confirms the refusal with WONT if the option was on.
            if (step->value == kDont && step->option == kOptComPort) com_port_refused_ = true;
            return std::nullopt;
        case Decoder::Kind::subnegotiation:
            return subnegotiation(step->option, step->payload);
        case Decoder::Kind::command:
        case Decoder::Kind::oversized:
            return std::nullopt;  // NOP, GA, ...; a dropped subnegotiation
    }
    return std::nullopt;
}

std::optional<RxByte> ComPortClient::subnegotiation(std::uint8_t option,
                                                    std::span<const std::uint8_t> payload) {
    if (option != kOptComPort || payload.empty()) return std::nullopt;
    const std::uint8_t command = payload[0];
    // The payload is a view into the decoder's buffer, so it must be used before the next byte is
    // fed.
    const auto value = payload.subspan(1);
    switch (command) {
        case cpo::kServerOffset + cpo::kNotifyModemstate:
            if (value.size() >= 1) {
                const std::uint8_t bits = value[0];
                // For example 0xB0 gives CTS, DSR and DCD on and RI off; the low four bits are
                // ignored.
                modem_ = ModemIn{(bits & cpo::kModemCts) != 0, (bits & cpo::kModemDsr) != 0,
                                 (bits & cpo::kModemRi) != 0, (bits & cpo::kModemDcd) != 0};
            }
            break;
        case cpo::kServerOffset + cpo::kNotifyLinestate:
            if (value.size() >= 1) {
                const std::uint8_t errors = value[0] & cpo::kLineErrors;
                // A break arrives as a 0 received with the break bit, as on
                // a local port; the other errors mark the next data byte.
                if (errors & cpo::kLineBreak)
                    return RxByte{0, static_cast<std::uint8_t>(errors & (kRxBreak | kRxFraming))};
                // Reports add up until a data byte comes: 0x04 then 0x08 leaves 0x0C.
                pending_errors_ |= errors;
            }
            break;
        case cpo::kServerOffset + cpo::kSetBaudrate:
            // A shorter answer leaves the last known rate in place. 00 00 25 80 reads as 9600.
            if (value.size() >= 4)
                server_baud_ = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                               (std::uint32_t{value[2]} << 8) | value[3];
            break;
        case cpo::kServerOffset + cpo::kFlowSuspend:
            // Only recorded here; holding data back is up to whoever asks suspended().
            suspended_ = true;
            break;
        case cpo::kServerOffset + cpo::kFlowResume:
            suspended_ = false;
            break;
        default:
            break;  // answers to our settings, signature requests
    }
    return std::nullopt;
}

}  // namespace pc::telnet
