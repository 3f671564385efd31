// The telnet stream of a serial server: any bytes from the server decode
// without fault; a negotiation taken up is answered once (the same verb
// again gets no answer); two sides negotiating from any start come to rest;
// and data and COM-PORT subnegotiations as the client encodes them decode
// back whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "line/telnet.h"

namespace {

namespace tn = pc::telnet;

[[noreturn]] void vFail(const char* what, std::size_t at) {
    std::fprintf(stderr, "telnet: %s at step %zu\n", what, at);
    std::abort();
}

// The input as the server's stream.
void vServerStream(const std::uint8_t* data, std::size_t size) {
    tn::Decoder decoder;
    tn::Negotiator client({tn::kOptBinary}, {tn::kOptBinary, tn::kOptComPort});
    for (std::size_t i = 0; i < size; ++i) {
        const auto step = decoder.feed(data[i]);
        if (!step) continue;
        if (step->kind == tn::Decoder::Kind::subnegotiation && step->payload.size() > tn::Decoder::kMaxPayload)
            vFail("a payload past the limit", i);
        if (step->kind != tn::Decoder::Kind::negotiation) continue;
        std::vector<std::uint8_t> first, again;
        client.answer(step->value, step->option, first);
        client.answer(step->value, step->option, again);
        if (first.size() > 3) vFail("more than one answer", i);
        const bool bTaken = first.size() == 3 && (first[1] == tn::kWill || first[1] == tn::kDo);
        if (bTaken && !again.empty()) vFail("an option taken up answered again", i);
    }
}

// Two sides: each takes up the options of the input's bits and starts with
// the offers of the input; what each sends goes to the other until both are
// quiet. Every verb changes a state or is a refusal, so this ends.
void vConversation(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const std::uint8_t a = data[0], b = data[1];
    tn::Negotiator left({static_cast<std::uint8_t>(a & 3)}, {static_cast<std::uint8_t>((a >> 2) & 3)});
    tn::Negotiator right({static_cast<std::uint8_t>(b & 3)}, {static_cast<std::uint8_t>((b >> 2) & 3)});
    std::vector<std::uint8_t> to_right, to_left;
    for (std::size_t i = 2; i + 1 < size && i < 34; i += 2) {
        const std::uint8_t verb = (data[i] & 1) ? tn::kWill : tn::kDo;
        const std::uint8_t option = data[i + 1] & 3;
        if (data[i] & 2)
            right.offer(verb, option, to_left);
        else
            left.offer(verb, option, to_right);
    }
    constexpr std::size_t kMostMessages = 4 * 64;  // far more than 16 offers over 4 options can need
    std::size_t messages = 0;
    while (!to_right.empty() || !to_left.empty()) {
        std::vector<std::uint8_t> next_right, next_left;
        for (std::size_t k = 0; k + 3 <= to_right.size(); k += 3) {
            right.answer(to_right[k + 1], to_right[k + 2], next_left);
            ++messages;
        }
        for (std::size_t k = 0; k + 3 <= to_left.size(); k += 3) {
            left.answer(to_left[k + 1], to_left[k + 2], next_right);
            ++messages;
        }
        if (messages > kMostMessages) vFail("the sides never come to rest", messages);
        to_right = std::move(next_right);
        to_left = std::move(next_left);
    }
}

// The input as what the client sends: a byte below 0xF0 is data; from 0xF0
// on, a COM-PORT command chosen by the next byte with a value of (low four
// bits times 5) bytes after it.
void vClientRoundTrip(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> wire, want_data;
    struct Sub {
        std::uint8_t command;
        std::vector<std::uint8_t> value;
    };
    std::vector<Sub> want_subs;
    for (std::size_t i = 0; i < size;) {
        if (data[i] < 0xF0 || i + 1 >= size) {
            tn::append_data(wire, data[i]);
            want_data.push_back(data[i]);
            ++i;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(data[i] & 0x0F) * 5;
        // a command of RFC 2217 (client's or server's), never an IAC
        const auto command = static_cast<std::uint8_t>(data[i + 1] % 13 + ((data[i + 1] & 0x80) ? 100 : 0));
        Sub sub{command, {}};
        for (std::size_t k = i + 2; k < size && k < i + 2 + n; ++k) sub.value.push_back(data[k]);
        tn::append_com_port(wire, sub.command, sub.value);
        i += 2 + sub.value.size();
        want_subs.push_back(std::move(sub));
    }
    tn::Decoder decoder;
    std::size_t got_data = 0, got_subs = 0;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        const auto step = decoder.feed(wire[i]);
        if (!step) continue;
        switch (step->kind) {
            case tn::Decoder::Kind::data:
                if (got_data >= want_data.size() || step->value != want_data[got_data]) vFail("data changed", i);
                ++got_data;
                break;
            case tn::Decoder::Kind::subnegotiation: {
                if (got_subs >= want_subs.size() || step->option != tn::kOptComPort) vFail("a stray subnegotiation", i);
                const Sub& sub = want_subs[got_subs++];
                const std::size_t length = 1 + sub.value.size();
                if (step->payload.size() != length || step->payload[0] != sub.command) vFail("a command changed", i);
                for (std::size_t k = 0; k < sub.value.size(); ++k)
                    if (step->payload[1 + k] != sub.value[k]) vFail("a value changed", i);
                break;
            }
            case tn::Decoder::Kind::oversized:
                if (got_subs >= want_subs.size() || 1 + want_subs[got_subs].value.size() <= tn::Decoder::kMaxPayload)
                    vFail("a payload within the limit dropped", i);
                ++got_subs;
                break;
            default: vFail("a command or negotiation out of nothing", i);
        }
    }
    if (got_data != want_data.size() || got_subs != want_subs.size()) vFail("bytes lost", wire.size());
    if (decoder.mid_command()) vFail("the stream left inside a command", wire.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vServerStream(data, size);
    vConversation(data, size);
    vClientRoundTrip(data, size);
    return 0;
}
