// The telnet stream of a serial server and the client's side of the
// COM-PORT-OPTION, without a socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/telnet.h"
#include "line/telnet_client.h"
#include "line/telnet_server.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace t = pc::telnet;
namespace cpo = pc::telnet::cpo;
constexpr std::uint8_t IAC = t::kIac, SB = t::kSb, SE = t::kSe, WILL = t::kWill, WONT = t::kWont,
                       DO = t::kDo, DONT = t::kDont, COM = t::kOptComPort;

// What the decoder makes of a stream, one token per step:
// "41" data, "!F1" command, "WILL 2C" negotiation, "SB 2C[6B 00]" a
// subnegotiation, "SB 2C too long" one dropped.
std::string decode(const Bytes& in) {
    t::Decoder d;
    std::string out;
    char buf[16];
    for (std::uint8_t b : in) {
        const auto s = d.feed(b);
        if (!s) continue;
        if (!out.empty()) out += ' ';
        switch (s->kind) {
            case t::Decoder::Kind::data:
                std::snprintf(buf, sizeof buf, "%02X", s->value);
                out += buf;
                break;
            case t::Decoder::Kind::command:
                std::snprintf(buf, sizeof buf, "!%02X", s->value);
                out += buf;
                break;
            case t::Decoder::Kind::negotiation: {
                const char* verb = s->value == WILL ? "WILL" : s->value == WONT ? "WONT" : s->value == DO ? "DO" : "DONT";
                std::snprintf(buf, sizeof buf, "%s %02X", verb, s->option);
                out += buf;
                break;
            }
            case t::Decoder::Kind::subnegotiation: {
                std::snprintf(buf, sizeof buf, "SB %02X[", s->option);
                out += buf;
                for (std::size_t i = 0; i < s->payload.size(); ++i) {
                    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", s->payload[i]);
                    out += buf;
                }
                out += "]";
                break;
            }
            case t::Decoder::Kind::oversized:
                std::snprintf(buf, sizeof buf, "SB %02X too long", s->option);
                out += buf;
                break;
        }
    }
    return out;
}

Bytes repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TelnetDecoder, SeparatesDataCommandsAndSubnegotiations) {
    const std::size_t max = t::Decoder::kMaxPayload;
    const struct {
        const char* name;
        Bytes in;
        std::string out;
    } cases[] = {
        {"plain data, CR and NUL untouched", {0x02, 0x41, 0x0D, 0x00, 0x7F}, "02 41 0D 00 7F"},
        {"a doubled IAC is one data 0xFF", {0x41, IAC, IAC, 0x42}, "41 FF 42"},
        {"negotiations", {IAC, WILL, 3, IAC, DONT, 1, IAC, DO, COM}, "WILL 03 DONT 01 DO 2C"},
        {"a command between data bytes", {0x41, IAC, 241, 0x42}, "41 !F1 42"},
        {"a modem-state notice", {IAC, SB, COM, 107, 0x30, IAC, SE}, "SB 2C[6B 30]"},
        {"IAC doubled inside a subnegotiation", {IAC, SB, COM, 101, 0, 0, IAC, IAC, IAC, SE, 0x41},
         "SB 2C[65 00 00 FF] 41"},
        {"an empty subnegotiation", {IAC, SB, COM, IAC, SE}, "SB 2C[]"},
        {"cut off by another command: dropped, the command taken",
         {IAC, SB, COM, 107, IAC, WILL, 1, 0x41}, "WILL 01 41"},
        {"an unfinished subnegotiation gives nothing", {0x41, IAC, SB, COM, 107, 0x30}, "41"},
        {"the longest kept", cat({{IAC, SB, COM}, repeat(max, 0x55), {IAC, SE}}),
         "SB 2C[" + [&] {
             std::string s;
             for (std::size_t i = 0; i < max; ++i) s += i ? " 55" : "55";
             return s;
         }() + "]"},
        {"one byte longer is dropped whole, data after it kept",
         cat({{IAC, SB, COM}, repeat(max + 1, 0x55), {IAC, SE, 0x42}}), "SB 2C too long 42"},
        {"an endless one never ends and never grows", cat({{IAC, SB, COM}, repeat(100000, 0x55)}), ""},
        {"a lone IAC at the end waits", {0x41, IAC}, "41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.in), c.out);
    }
}

TEST(TelnetEncoding, DataAndComPortValuesHaveIacDoubled) {
    Bytes out;
    for (std::uint8_t b : {0x41, 0xFF, 0x00}) t::append_data(out, b);
    EXPECT_EQ(out, (Bytes{0x41, IAC, IAC, 0x00}));
    out.clear();
    const std::uint8_t baud[] = {0x00, 0x00, 0xFF, 0xFF};
    t::append_com_port(out, cpo::kSetBaudrate, baud);
    EXPECT_EQ(out, (Bytes{IAC, SB, COM, 1, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}));
    // What goes out decodes back to what went in.
    EXPECT_EQ(decode(out), "SB 2C[01 00 00 FF FF]");
}

// ---- the client's side

struct Client {
    t::ComPortClient c;
    Bytes out;
    std::vector<pc::RxByte> rx;
    void feed(const Bytes& in) {
        for (std::uint8_t b : in)
            if (auto r = c.feed(b, out)) rx.push_back(*r);
    }
    std::string taken() { return decode(std::exchange(out, {})); }
};

TEST(ComPortClient, OpeningOffersTheOptionAndSendsEverySettingBeforeData) {
    Client k;
    pc::LineSettings s{19200, 7, pc::Parity::even, 2};
    k.c.open(s, pc::ModemOut{true, false}, k.out);
    EXPECT_EQ(k.taken(),
              "WILL 2C WILL 00 DO 00 "
              "SB 2C[0B FF] SB 2C[0A 1E] SB 2C[05 01] "  // masks, no flow control
              "SB 2C[01 00 00 4B 00] SB 2C[02 07] SB 2C[03 03] SB 2C[04 02] "
              "SB 2C[05 08] SB 2C[05 0C]");  // DTR on, RTS off
}

TEST(ComPortClient, EachSettingIsEncodedAsTheServerExpects) {
    const struct {
        pc::LineSettings s;
        std::string out;
    } cases[] = {
        {{9600, 8, pc::Parity::none, 1}, "SB 2C[01 00 00 25 80] SB 2C[02 08] SB 2C[03 01] SB 2C[04 01]"},
        {{1200, 7, pc::Parity::odd, 1}, "SB 2C[01 00 00 04 B0] SB 2C[02 07] SB 2C[03 02] SB 2C[04 01]"},
        {{115200, 5, pc::Parity::mark, 2}, "SB 2C[01 00 01 C2 00] SB 2C[02 05] SB 2C[03 04] SB 2C[04 02]"},
        {{2400, 6, pc::Parity::space, 1}, "SB 2C[01 00 00 09 60] SB 2C[02 06] SB 2C[03 05] SB 2C[04 01]"},
        // A speed with a 0xFF byte: doubled on the wire, whole when decoded.
        {{0x0001FFFF, 8, pc::Parity::none, 1}, "SB 2C[01 00 01 FF FF] SB 2C[02 08] SB 2C[03 01] SB 2C[04 01]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        Client k;
        k.c.configure(c.s, k.out);
        EXPECT_EQ(k.taken(), c.out);
    }
}

TEST(ComPortClient, ModemOutputsGoOutOnlyWhenTheyChange) {
    Client k;
    k.c.open({}, {}, k.out);
    k.out.clear();
    k.c.set_modem({false, false}, k.out);
    EXPECT_EQ(k.taken(), "");
    k.c.set_modem({true, false}, k.out);
    EXPECT_EQ(k.taken(), "SB 2C[05 08]");
    k.c.set_modem({true, true}, k.out);
    EXPECT_EQ(k.taken(), "SB 2C[05 0B]");
    k.c.set_modem({false, false}, k.out);
    EXPECT_EQ(k.taken(), "SB 2C[05 09] SB 2C[05 0C]");
}

TEST(ComPortClient, AnswersNegotiationWithoutLooping) {
    const struct {
        const char* name;
        Bytes in;
        std::string answer;
    } cases[] = {
        // The opening a serial server sends: echo and go-ahead refused,
        // binary and the COM-PORT-OPTION already offered, so not answered.
        {"a server's opening", {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM},
         "DONT 03 WONT 03 DONT 01"},
        {"unknown options refused", {IAC, DO, 24, IAC, WILL, 31, IAC, DO, 200}, "WONT 18 DONT 1F WONT C8"},
        {"the same refusal asked again is answered again", {IAC, DO, 24, IAC, DO, 24}, "WONT 18 WONT 18"},
        {"a refusal of what we never had is not answered", {IAC, WONT, 24, IAC, DONT, 24}, ""},
        {"binary withdrawn: agreed once", {IAC, WONT, 0, IAC, WONT, 0, IAC, DONT, 0}, "DONT 00 WONT 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client k;
        k.c.open({}, {}, k.out);
        k.out.clear();
        k.feed(c.in);
        EXPECT_EQ(k.taken(), c.answer);
        EXPECT_TRUE(k.rx.empty());
    }
}

TEST(ComPortClient, ARefusedOptionStopsTheSettings) {
    Client k;
    k.c.open({}, {}, k.out);
    k.out.clear();
    k.feed({IAC, DONT, COM});
    EXPECT_EQ(k.taken(), "WONT 2C");
    EXPECT_TRUE(k.c.com_port_refused());
    k.c.configure({4800, 8, pc::Parity::none, 1}, k.out);
    k.c.set_modem({true, true}, k.out);
    EXPECT_EQ(k.taken(), "");
}

TEST(ComPortClient, NoticesBecomeModemInputsAndLineErrors) {
    Client k;
    EXPECT_FALSE(k.c.modem());
    // A modem state of 0 (a pty has no modem lines) is a state, nothing more.
    k.feed({IAC, SB, COM, 107, 0x00, IAC, SE});
    ASSERT_TRUE(k.c.modem());
    EXPECT_FALSE(k.c.modem()->cts || k.c.modem()->dsr || k.c.modem()->ri || k.c.modem()->dcd);
    k.feed({IAC, SB, COM, 107, 0xB1, IAC, SE});  // DCD, DSR, CTS (and a delta bit)
    ASSERT_TRUE(k.c.modem());
    EXPECT_TRUE(k.c.modem()->cts);
    EXPECT_TRUE(k.c.modem()->dsr);
    EXPECT_FALSE(k.c.modem()->ri);
    EXPECT_TRUE(k.c.modem()->dcd);
    k.feed({IAC, SB, COM, 107, 0x40, IAC, SE});
    EXPECT_TRUE(k.c.modem()->ri);
    EXPECT_FALSE(k.c.modem()->cts);

    // Parity and overrun mark the next byte only; a break is a 0 with the
    // break bit, as a local port delivers it.
    k.feed({0x41, IAC, SB, COM, 106, 0x66, IAC, SE, 0x42, 0x43, IAC, SB, COM, 106, 0x10, IAC, SE, 0x44,
            IAC, SB, COM, 106, 0x08, IAC, SE, IAC, IAC});
    ASSERT_EQ(k.rx.size(), 6u);
    const std::uint8_t want[][2] = {{0x41, 0},
                                    {0x42, pc::kRxParity | pc::kRxOverrun},
                                    {0x43, 0},
                                    {0x00, pc::kRxBreak},
                                    {0x44, 0},
                                    {0xFF, pc::kRxFraming}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(k.rx[i].value, want[i][0]);
        EXPECT_EQ(k.rx[i].errors, want[i][1]);
    }
    EXPECT_EQ(k.taken(), "");  // notices are not answered
}

TEST(ComPortClient, ServerAnswersAndFlowControl) {
    Client k;
    k.feed({IAC, SB, COM, 101, 0x00, 0x00, 0x4B, 0x00, IAC, SE});
    EXPECT_EQ(k.c.server_baud(), 19200u);
    EXPECT_FALSE(k.c.suspended());
    k.feed({IAC, SB, COM, 108, IAC, SE});
    EXPECT_TRUE(k.c.suspended());
    k.feed({IAC, SB, COM, 109, IAC, SE});
    EXPECT_FALSE(k.c.suspended());
    // Truncated or foreign subnegotiations change nothing.
    k.feed({IAC, SB, COM, 107, IAC, SE, IAC, SB, 24, 107, 0xFF, IAC, SE, IAC, SB, COM, IAC, SE});
    EXPECT_FALSE(k.c.modem());
    EXPECT_TRUE(k.rx.empty());
}

}  // namespace

// ---- the server's side

struct Server {
    t::ComPortServer s;
    Bytes out;
    std::vector<pc::RxByte> rx;
    void feed(const Bytes& in) {
        for (std::uint8_t b : in)
            if (auto r = s.feed(b, out)) rx.push_back(*r);
    }
    std::string taken() { return decode(std::exchange(out, {})); }
};

TEST(ComPortServer, AnswersEachCommandWithTheValueInForce) {
    const struct {
        const char* name;
        Bytes in;
        std::string answer;
    } cases[] = {
        {"speed", {IAC, SB, COM, 1, 0, 0, 0x4B, 0, IAC, SE}, "SB 2C[65 00 00 4B 00]"},
        {"speed asked for", {IAC, SB, COM, 1, 0, 0, 0, 0, IAC, SE}, "SB 2C[65 00 00 25 80]"},
        {"data size", {IAC, SB, COM, 2, 7, IAC, SE}, "SB 2C[66 07]"},
        {"data size out of range", {IAC, SB, COM, 2, 9, IAC, SE}, "SB 2C[66 08]"},
        {"parity", {IAC, SB, COM, 3, 3, IAC, SE}, "SB 2C[67 03]"},
        {"stop bits", {IAC, SB, COM, 4, 2, IAC, SE}, "SB 2C[68 02]"},
        {"DTR on, RTS asked for", {IAC, SB, COM, 5, 8, IAC, SE, IAC, SB, COM, 5, 10, IAC, SE},
         "SB 2C[69 08] SB 2C[69 0C]"},
        {"flow control: none, whatever is asked", {IAC, SB, COM, 5, 3, IAC, SE}, "SB 2C[69 01]"},
        {"masks", {IAC, SB, COM, 11, 0x30, IAC, SE, IAC, SB, COM, 10, 0x1E, IAC, SE}, "SB 2C[6F 30] SB 2C[6E 1E]"},
        {"signature asked for", {IAC, SB, COM, 0, IAC, SE}, "SB 2C[64 6B 61 73 61 2D 73 69 6D]"},
        {"a short speed is ignored", {IAC, SB, COM, 1, 0, 0, IAC, SE}, ""},
        {"the client's offer is taken once", {IAC, WILL, COM, IAC, DO, 0, IAC, DO, 3}, "WONT 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server k;
        k.s.open(k.out);
        EXPECT_EQ(k.taken(), "DO 2C WILL 00 DO 00");
        k.feed(c.in);
        EXPECT_EQ(k.taken(), c.answer);
        EXPECT_TRUE(k.rx.empty());
    }
}

// What a client opens with is what the server then holds, and the server's
// answers are what the client understands.
TEST(ComPortServer, TakesTheClientsOpeningAndModemLines) {
    Client client;
    Server server;
    const pc::LineSettings s{19200, 7, pc::Parity::odd, 1};
    client.c.open(s, {true, false}, client.out);
    EXPECT_FALSE(server.s.settings());
    server.feed(std::exchange(client.out, {}));
    ASSERT_TRUE(server.s.settings());
    EXPECT_EQ(*server.s.settings(), s);
    EXPECT_TRUE(server.s.client_modem().dtr);
    EXPECT_FALSE(server.s.client_modem().rts);
    client.feed(std::exchange(server.out, {}));
    EXPECT_EQ(client.c.server_baud(), 19200u);
    EXPECT_TRUE(client.taken().empty());  // nothing left to negotiate

    // Data both ways with 0xFF; modem inputs notified once per change.
    t::append_data(client.out, 0xFF);
    t::append_data(client.out, 0x41);
    server.feed(std::exchange(client.out, {}));
    ASSERT_EQ(server.rx.size(), 2u);
    EXPECT_EQ(server.rx[0].value, 0xFF);
    server.s.notify_modem({true, true, false, true}, server.out);
    server.s.notify_modem({true, true, false, true}, server.out);
    EXPECT_EQ(decode(server.out), "SB 2C[6B B0]");
    client.feed(std::exchange(server.out, {}));
    ASSERT_TRUE(client.c.modem());
    EXPECT_TRUE(client.c.modem()->cts && client.c.modem()->dsr && client.c.modem()->dcd);
}
