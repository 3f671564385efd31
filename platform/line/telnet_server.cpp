/*
 * Separates a client's telnet stream into serial data and port-control requests. Each received
 * byte goes through the decoder: data is handed back to the caller, option negotiation goes to the
 * negotiator, and COM-PORT subnegotiations reach command(). That updates the stored line settings,
 * modem outputs, notification mask or flow flag and appends any reply to the caller's buffer. The
 * stored mask later filters what notify_modem() reports.
 */
#include "telnet_server.h"

namespace pc::telnet {

namespace {

constexpr char kSignature[] = "kasa-sim";
constexpr std::uint8_t kControlRequestDtr = 7, kControlRequestRts = 10;
constexpr std::uint8_t kStopOneAndHalf = 3;

}  // namespace

void ComPortServer::open(Bytes& out) {
    negotiator_.offer(kDo, kOptComPort, out);
    // Binary is negotiated separately for each direction. Without it telnet gives carriage return
    // a special meaning, which would alter raw serial data.
    negotiator_.offer(kWill, kOptBinary, out);
    negotiator_.offer(kDo, kOptBinary, out);
}

std::optional<LineSettings> ComPortServer::settings() const {
    // The defaults in settings_ are still sent in replies to queries; this flag only keeps them
    // from being reported as the client's choice.
    if (!settings_set_) return std::nullopt;
    return settings_;
}

std::optional<RxByte> ComPortServer::feed(std::uint8_t byte, Bytes& out) {
    const auto step = decoder_.feed(byte);
    if (!step) return std::nullopt;
    switch (step->kind) {
        case Decoder::Kind::data:
            return RxByte{step->value, 0};
        case Decoder::Kind::negotiation:
            negotiator_.answer(step->value, step->option, out);
            break;
        case Decoder::Kind::subnegotiation:
            // The first payload byte is the command and the rest its value, which may be empty.
            // The emptiness check must come before payload[0] is read.
            if (step->option == kOptComPort && !step->payload.empty())
                command(step->payload[0], step->payload.subspan(1), out);
            break;
        case Decoder::Kind::command:
        case Decoder::Kind::oversized:
            break;
    }
    return std::nullopt;
}

void ComPortServer::answer(std::uint8_t command, std::span<const std::uint8_t> value, Bytes& out) {
    // RFC 2217 numbers server replies 100 above the client's command, so SET-BAUDRATE, 1, is
    // answered as 101.
    append_com_port(out, static_cast<std::uint8_t>(command + cpo::kServerOffset), value);
}

// Each command is answered with the value in force after it; a value of 0
// asks for the current one. Values out of range change nothing.
void ComPortServer::command(std::uint8_t command, std::span<const std::uint8_t> value, Bytes& out) {
    // A missing value reads as 0, so a one-byte setting sent without one, such as the data size,
    // acts as a query.
    const std::uint8_t v = value.empty() ? 0 : value[0];
    switch (command) {
        case cpo::kSignature: {
            if (!value.empty()) return;  // the client's own signature
            // The length leaves out the terminating NUL, so 8 characters are sent.
            const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(kSignature),
                                                     sizeof kSignature - 1);
            answer(command, text, out);
            return;
        }
        case cpo::kSetBaudrate: {
            // A short rate gets no reply at all, unlike a short value for the other settings.
            if (value.size() < 4) return;
            // The rate arrives most significant byte first: 00 00 25 80 is 0x25 * 256 + 0x80 =
            // 9600. Widening before the shift keeps a high top byte out of an int's sign bit.
            const std::uint32_t baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                       (std::uint32_t{value[2]} << 8) | value[3];
            if (baud != 0) {
                settings_.baud = baud;
                settings_set_ = true;
            }
            const std::uint8_t now[] = {static_cast<std::uint8_t>(settings_.baud >> 24),
                                        static_cast<std::uint8_t>(settings_.baud >> 16),
                                        static_cast<std::uint8_t>(settings_.baud >> 8),
                                        static_cast<std::uint8_t>(settings_.baud)};
            answer(command, now, out);
            return;
        }
        case cpo::kSetDatasize: {
            if (v >= 5 && v <= 8) {
                settings_.data_bits = v;
                settings_set_ = true;
            }
            const std::uint8_t now[] = {settings_.data_bits};
            answer(command, now, out);
            return;
        }
        case cpo::kSetParity: {
            if (const auto p = cpo::parity_of(v)) {
                settings_.parity = *p;
                settings_set_ = true;
            }
            const std::uint8_t now[] = {cpo::parity_value(settings_.parity)};
            answer(command, now, out);
            return;
        }
        case cpo::kSetStopsize: {
            if (v == cpo::kStopOne || v == cpo::kStopTwo || v == kStopOneAndHalf) {
                // One and a half stop bits are stored as 2, so the reply below tells the client
                // two.
                settings_.stop_bits = v == cpo::kStopOne ? 1 : 2;
                settings_set_ = true;
            }
            const std::uint8_t now[] = {settings_.stop_bits == 2 ? cpo::kStopTwo : cpo::kStopOne};
            answer(command, now, out);
            return;
        }
        case cpo::kSetControl: {
            // The on and off cases echo the request; the two state requests replace it with the
            // stored level.
            std::uint8_t now = v;
            switch (v) {
                case cpo::kControlDtrOn: modem_.dtr = true; break;
                case cpo::kControlDtrOff: modem_.dtr = false; break;
                case cpo::kControlRtsOn: modem_.rts = true; break;
                case cpo::kControlRtsOff: modem_.rts = false; break;
                case kControlRequestDtr: now = modem_.dtr ? cpo::kControlDtrOn : cpo::kControlDtrOff; break;
                case kControlRequestRts: now = modem_.rts ? cpo::kControlRtsOn : cpo::kControlRtsOff; break;
                default: now = cpo::kControlNoFlow; break;  // no flow control, whatever was asked
            }
            const std::uint8_t a[] = {now};
            answer(command, a, out);
            return;
        }
        case cpo::kSetModemstateMask:
            // The new mask sends nothing by itself, but it can change the masked bits and so make
            // the next notify_modem() send.
            modem_mask_ = v;
            // Echoes at most one byte; the size test is needed because first(1) on an empty span
            // is undefined.
            answer(command, value.first(value.empty() ? 0 : 1), out);
            return;
        case cpo::kSetLinestateMask:
        case cpo::kPurgeData:
            answer(command, value.first(value.empty() ? 0 : 1), out);
            return;
        case cpo::kFlowSuspend:
            // Only the flag changes and no reply is sent; holding data back is up to the caller,
            // through suspended().
            suspended_ = true;
            return;
        case cpo::kFlowResume:
            suspended_ = false;
            return;
        default:
            return;
    }
}

void ComPortServer::notify_modem(const ModemIn& in, Bytes& out) {
    std::uint8_t bits = 0;
    if (in.cts) bits |= cpo::kModemCts;
    if (in.dsr) bits |= cpo::kModemDsr;
    if (in.ri) bits |= cpo::kModemRi;
    if (in.dcd) bits |= cpo::kModemDcd;
    // Masking comes before the comparison, so a change in a masked-out input sends nothing: with
    // only CTS in the mask, a DSR change leaves bits as it was.
    bits &= modem_mask_;
    // notified_ starts empty, so the first call sends a notification even when bits is 0.
    if (notified_ && *notified_ == bits) return;
    notified_ = bits;
    const std::uint8_t v[] = {bits};
    append_com_port(out, cpo::kServerOffset + cpo::kNotifyModemstate, v);
}

}  // namespace pc::telnet
