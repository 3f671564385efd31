#pragma once
// The telnet byte stream of a serial server (RFC 854/855, with the
// COM-PORT-OPTION of RFC 2217): IAC commands, option negotiation and
// subnegotiations picked out of the data. Pure byte handling, no sockets.
//
// In the stream: IAC IAC is a data 0xFF; IAC WILL/WONT/DO/DONT opt a
// negotiation; IAC SB opt ... IAC SE a subnegotiation (IAC IAC inside is a
// 0xFF of its payload); IAC and any other byte a command (NOP, GA, ...).
#include <array>
#include <bitset>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "line.h"

namespace pc::telnet {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;

constexpr std::uint8_t kOptBinary = 0, kOptComPort = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers
// with the same command plus kServerOffset.
namespace cpo {
constexpr std::uint8_t kSignature = 0, kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3,
                       kSetStopsize = 4, kSetControl = 5, kNotifyLinestate = 6,
                       kNotifyModemstate = 7, kFlowSuspend = 8, kFlowResume = 9,
                       kSetLinestateMask = 10, kSetModemstateMask = 11, kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values.
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                       kParitySpace = 5;
// SET-STOPSIZE values.
constexpr std::uint8_t kStopOne = 1, kStopTwo = 2;
// SET-CONTROL values (the ones a client of a register sends).
constexpr std::uint8_t kControlNoFlow = 1, kControlDtrOn = 8, kControlDtrOff = 9,
                       kControlRtsOn = 11, kControlRtsOff = 12;
// Line-state bits (the 8250 LSR layout) and modem-state bits (the MSR layout).
constexpr std::uint8_t kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08,
                       kLineBreak = 0x10;
constexpr std::uint8_t kLineErrors = kLineOverrun | kLineParity | kLineFraming | kLineBreak;
constexpr std::uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemRi = 0x40, kModemDcd = 0x80;

// A line's parity as SET-PARITY carries it, and back (nullopt for a value
// that names none, such as 0, "tell me the parity").
inline std::uint8_t parity_value(Parity p) {
    switch (p) {
        case Parity::odd: return kParityOdd;
        case Parity::even: return kParityEven;
        case Parity::mark: return kParityMark;
        case Parity::space: return kParitySpace;
        case Parity::none: break;
    }
    return kParityNone;
}

inline std::optional<Parity> parity_of(std::uint8_t v) {
    switch (v) {
        case kParityNone: return Parity::none;
        case kParityOdd: return Parity::odd;
        case kParityEven: return Parity::even;
        case kParityMark: return Parity::mark;
        case kParitySpace: return Parity::space;
        default: return std::nullopt;
    }
}
}  // namespace cpo

class Decoder {
public:
    // The longest subnegotiation payload kept (option byte not counted); a
    // longer one is dropped whole. RFC 2217's longest is a signature text.
    static constexpr std::size_t kMaxPayload = 64;

    enum class Kind : std::uint8_t {
        data,            // value: a data byte
        command,         // value: the byte after IAC (NOP, GA, BRK, ...)
        negotiation,     // value: WILL/WONT/DO/DONT, option
        subnegotiation,  // option, payload (valid until the next feed)
        oversized,       // option: a subnegotiation longer than kMaxPayload, dropped
    };
    struct Step {
        Kind kind;
        std::uint8_t value = 0;
        std::uint8_t option = 0;
        std::span<const std::uint8_t> payload{};
    };

    // Feed one byte from the server; a step when one is complete.
    std::optional<Step> feed(std::uint8_t byte) {
        switch (state_) {
            case State::data:
                if (byte == kIac) {
                    state_ = State::iac;
                    return std::nullopt;
                }
                return Step{Kind::data, byte};
            case State::iac:
                if (byte == kIac) {
                    state_ = State::data;
                    return Step{Kind::data, kIac};
                }
                if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = State::verb;
                    return std::nullopt;
                }
                if (byte == kSb) {
                    state_ = State::sb_option;
                    return std::nullopt;
                }
                state_ = State::data;
                return Step{Kind::command, byte};
            case State::verb:
                state_ = State::data;
                return Step{Kind::negotiation, verb_, byte};
            case State::sb_option:
                option_ = byte;
                length_ = 0;
                oversized_ = false;
                state_ = State::sb_payload;
                return std::nullopt;
            case State::sb_payload:
                if (byte == kIac) {
                    state_ = State::sb_iac;
                    return std::nullopt;
                }
                keep(byte);
                return std::nullopt;
            case State::sb_iac:
                if (byte == kIac) {
                    state_ = State::sb_payload;
                    keep(kIac);
                    return std::nullopt;
                }
                if (byte == kSe) {
                    state_ = State::data;
                    if (oversized_) return Step{Kind::oversized, 0, option_};
                    return Step{Kind::subnegotiation, 0, option_,
                                std::span<const std::uint8_t>(payload_.data(), length_)};
                }
                // IAC and anything else inside a subnegotiation: the server
                // cut it off; drop it and take the byte as a command.
                state_ = State::iac;
                return feed(byte);
        }
        return std::nullopt;
    }

    // Whether the stream stopped inside a command or a subnegotiation.
    bool mid_command() const { return state_ != State::data; }

private:
    enum class State : std::uint8_t { data, iac, verb, sb_option, sb_payload, sb_iac };
    void keep(std::uint8_t byte) {
        if (length_ < payload_.size()) payload_[length_++] = byte;
        else oversized_ = true;
    }
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::uint8_t option_ = 0;
    std::array<std::uint8_t, kMaxPayload> payload_{};
    std::size_t length_ = 0;
    bool oversized_ = false;
};

// A data byte as it goes out: 0xFF doubled.
inline void append_data(std::vector<std::uint8_t>& out, std::uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

inline void append_negotiation(std::vector<std::uint8_t>& out, std::uint8_t verb,
                               std::uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

// IAC SB COM-PORT-OPTION command value... IAC SE, 0xFF in the value doubled.
inline void append_com_port(std::vector<std::uint8_t>& out, std::uint8_t command,
                            std::span<const std::uint8_t> value) {
    out.insert(out.end(), {kIac, kSb, kOptComPort});
    append_data(out, command);  // an IAC byte is doubled wherever it stands
    for (std::uint8_t b : value) append_data(out, b);
    out.insert(out.end(), {kIac, kSe});
}

// Option negotiation for one side: the options it enables on its own side
// (answering DO with WILL) and on the peer's (answering WILL with DO);
// everything else is refused. A verb is answered only when it changes the
// option's state, so two sides that disagree never loop (RFC 1143 without
// the queue).
class Negotiator {
public:
    Negotiator(std::initializer_list<std::uint8_t> ours, std::initializer_list<std::uint8_t> theirs) {
        for (std::uint8_t o : ours) take_ours_.set(o);
        for (std::uint8_t o : theirs) take_theirs_.set(o);
    }
    // Offer WILL / ask DO at the start (counted as enabled unless refused).
    void offer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
        append_negotiation(out, verb, option);
        (verb == kWill ? ours_ : theirs_).set(option);
    }
    void answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
        switch (verb) {
            case kDo:
                if (!take_ours_.test(option)) append_negotiation(out, kWont, option);
                else if (!ours_.test(option)) append_negotiation(out, kWill, option);
                if (take_ours_.test(option)) ours_.set(option);
                break;
            case kDont:
                if (ours_.test(option)) append_negotiation(out, kWont, option);
                ours_.reset(option);
                break;
            case kWill:
                if (!take_theirs_.test(option)) append_negotiation(out, kDont, option);
                else if (!theirs_.test(option)) append_negotiation(out, kDo, option);
                if (take_theirs_.test(option)) theirs_.set(option);
                break;
            case kWont:
                if (theirs_.test(option)) append_negotiation(out, kDont, option);
                theirs_.reset(option);
                break;
            default:
                break;
        }
    }

private:
    std::bitset<256> take_ours_, take_theirs_;
    std::bitset<256> ours_, theirs_;  // enabled (or offered)
};

}  // namespace pc::telnet
