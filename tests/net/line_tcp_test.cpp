// The tcp: and rfc2217: lines against servers scripted in the test.
#include <gtest/gtest.h>

#include <atomic>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <sys/socket.h>
#endif
#include <thread>

#include "line/line_tcp.h"
#include "line/telnet.h"
#include "tcp_server.h"

namespace {

using namespace std::chrono_literals;
using net_test::Bytes;
namespace t = pc::telnet;
constexpr std::uint8_t IAC = t::kIac, SB = t::kSb, SE = t::kSe, WILL = t::kWill, DO = t::kDo,
                       DONT = t::kDont, WONT = t::kWont, COM = t::kOptComPort;

// Wine hands a reset from the peer to the program as an orderly close
// (recv() gives 0, the close event no error), where Windows and POSIX
// systems say "reset".
bool resets_look_like_closes() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string addr(const char* scheme, int port) { return std::string(scheme) + ":127.0.0.1:" + std::to_string(port); }

struct Opened {
    std::unique_ptr<pc::Line> line;
    net_test::Conn conn;
};

Opened open_on(net_test::Server& server, const std::string& name) {
    std::string reason;
    Opened o;
    o.line = pc::open_network_line(name, reason);
    EXPECT_TRUE(o.line) << name << ": " << reason;
    if (o.line) o.conn = server.accept();
    return o;
}

Bytes read_line(pc::Line& line, std::size_t count, std::chrono::milliseconds limit = 2s) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (auto b = line.read()) out.push_back(b->value);
        else line.wait_readable(50ms);
    }
    return out;
}

void write_all(pc::Line& line, const Bytes& bytes) {
    for (std::uint8_t b : bytes) ASSERT_TRUE(line.write(b));
}

// The COM-PORT subnegotiations and data bytes of a client stream, decoded:
// "SB 01 00 00 25 80", "41" (negotiations are left out).
std::vector<std::string> tokens(const Bytes& in) {
    t::Decoder d;
    std::vector<std::string> out;
    char buf[8];
    for (std::uint8_t b : in) {
        const auto s = d.feed(b);
        if (!s) continue;
        if (s->kind == t::Decoder::Kind::data) {
            std::snprintf(buf, sizeof buf, "%02X", s->value);
            out.push_back(buf);
        } else if (s->kind == t::Decoder::Kind::subnegotiation && s->option == COM) {
            std::string text = "SB";
            for (std::uint8_t v : s->payload) {
                std::snprintf(buf, sizeof buf, " %02X", v);
                text += buf;
            }
            out.push_back(text);
        }
    }
    return out;
}

TEST(RawTcpLine, CarriesBytesBothWaysAndNothingElse) {
    net_test::Server server;
    Opened o = open_on(server, addr("tcp", server.port()));
    ASSERT_TRUE(o.line && o.conn.valid());
    EXPECT_EQ(o.line->name(), addr("tcp", server.port()));
    // Settings and modem lines have nowhere to go on a raw connection.
    o.line->configure({1200, 7, pc::Parity::even, 2});
    o.line->set_modem({true, true});
    EXPECT_FALSE(o.line->modem());
    EXPECT_TRUE(o.line->can_write());
    write_all(*o.line, {0x02, 0xFF, 0x00, 0x0D});
    EXPECT_EQ(o.conn.read_quiet(100ms, 2s), (Bytes{0x02, 0xFF, 0x00, 0x0D}));

    o.conn.send(Bytes{0xFF, 0xFF, 0xFA, 0x2C, 0x41});  // telnet-looking bytes are data here
    EXPECT_EQ(read_line(*o.line, 5), (Bytes{0xFF, 0xFF, 0xFA, 0x2C, 0x41}));
    EXPECT_EQ(o.line->lost().kind, pc::LineLoss::none);
}

TEST(RawTcpLine, ManyBytesArriveInOrderWhileTheReaderLagsBehind) {
    net_test::Server server;
    Opened o = open_on(server, addr("tcp", server.port()));
    ASSERT_TRUE(o.line && o.conn.valid());
    Bytes sent(200000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::thread sender([&] { o.conn.send(sent); });
    std::this_thread::sleep_for(100ms);  // far more than the line keeps waiting
    EXPECT_EQ(read_line(*o.line, sent.size(), 20s), sent);
    sender.join();
}

TEST(Rfc2217Line, SettingsAndModemOutputsGoOutBeforeTheFirstDataByte) {
    net_test::Server server;
    Opened o = open_on(server, addr("rfc2217", server.port()));
    ASSERT_TRUE(o.line && o.conn.valid());
    write_all(*o.line, {0x41});
    const Bytes opening = o.conn.read_quiet(100ms, 2s);
    // Offers first, then masks, settings (9600 8N1 until the UART says
    // otherwise), DTR and RTS off, then the byte.
    ASSERT_GE(opening.size(), 9u);
    EXPECT_EQ(Bytes(opening.begin(), opening.begin() + 9), (Bytes{IAC, WILL, COM, IAC, WILL, 0, IAC, DO, 0}));
    EXPECT_EQ(tokens(opening), (std::vector<std::string>{"SB 0B FF", "SB 0A 1E", "SB 05 01", "SB 01 00 00 25 80",
                                                         "SB 02 08", "SB 03 01", "SB 04 01", "SB 05 09",
                                                         "SB 05 0C", "41"}));

    // Programming the UART and its modem outputs, then data with a 0xFF.
    o.line->configure({2400, 7, pc::Parity::odd, 1});
    o.line->set_modem({true, false});
    write_all(*o.line, {0xFF, 0x42});
    const Bytes later = o.conn.read_quiet(100ms, 2s);
    EXPECT_EQ(tokens(later), (std::vector<std::string>{"SB 01 00 00 09 60", "SB 02 07", "SB 03 02", "SB 04 01",
                                                       "SB 05 08", "FF", "42"}));
    EXPECT_EQ(Bytes(later.end() - 3, later.end()), (Bytes{IAC, IAC, 0x42}));  // 0xFF doubled
}

TEST(Rfc2217Line, TheServersStreamBecomesDataModemInputsAndAnswers) {
    net_test::Server server;
    Opened o = open_on(server, addr("rfc2217", server.port()));
    ASSERT_TRUE(o.line && o.conn.valid());
    o.conn.read_quiet(100ms, 2s);  // the opening
    EXPECT_FALSE(o.line->modem());
    o.conn.send(Bytes{IAC, WILL, 3, IAC, DO, 24, IAC, DO, COM,  // an opening negotiation
                      IAC, SB, COM, 107, 0x30, IAC, SE,         // DSR and CTS
                      0x06, IAC, IAC, IAC, SB, COM, 106, 0x04, IAC, SE, 0x15});
    EXPECT_EQ(o.conn.read_quiet(100ms, 2s), (Bytes{IAC, DONT, 3, IAC, WONT, 24}));
    std::vector<pc::RxByte> got;
    while (got.size() < 3 && o.line->wait_readable(2s))
        while (auto b = o.line->read()) got.push_back(*b);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value, 0x06);
    EXPECT_EQ(got[1].value, 0xFF);
    EXPECT_EQ(got[1].errors, 0);
    EXPECT_EQ(got[2].value, 0x15);
    EXPECT_EQ(got[2].errors, pc::kRxParity);
    const auto modem = o.line->modem();
    ASSERT_TRUE(modem);
    EXPECT_TRUE(modem->cts && modem->dsr);
    EXPECT_FALSE(modem->ri || modem->dcd);
}

TEST(Rfc2217Line, AnEndlessSubnegotiationIsDroppedAndDataAfterItKept) {
    net_test::Server server;
    Opened o = open_on(server, addr("rfc2217", server.port()));
    ASSERT_TRUE(o.line && o.conn.valid());
    std::thread flood([&] {
        o.conn.send(Bytes{0x41, IAC, SB, COM, 107});
        o.conn.send(Bytes(1 << 20, 0x55));
        o.conn.send(Bytes{IAC, SE, 0x42});
    });
    EXPECT_EQ(read_line(*o.line, 2, 10s), (Bytes{0x41, 0x42}));
    flood.join();
    EXPECT_FALSE(o.line->read());
    EXPECT_FALSE(o.line->modem());
    EXPECT_EQ(o.line->lost().kind, pc::LineLoss::none);
}

// A server that closes: what it sent before is read first, then the line
// is lost for good, the wake is called and nothing waits.
TEST(NetworkLine, AServerThatClosesLosesTheLine) {
    const struct {
        const char* scheme;
        Bytes last;     // the server's last bytes: half a frame, half a telnet command
        Bytes readable;
        bool read_first;  // the server reads what it got (else its close is a reset)
        std::string reason;
    } cases[] = {
        {"tcp", {0x02, 0x30, 0x31}, {0x02, 0x30, 0x31}, true, "connection closed by the server"},
        {"rfc2217", {0x02, 0x30, IAC, SB, COM, 107}, {0x02, 0x30}, true, "connection closed by the server"},
        {"rfc2217", {0x02, IAC}, {0x02}, true, "connection closed by the server"},
        {"rfc2217", {0x02, 0x30}, {0x02, 0x30}, false, "connection reset by the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme + std::string(" ") + std::to_string(c.last.size()));
        if (!c.read_first && resets_look_like_closes()) continue;
        net_test::Server server;
        Opened o = open_on(server, addr(c.scheme, server.port()));
        ASSERT_TRUE(o.line && o.conn.valid());
        std::atomic<int> wakes{0};
        o.line->set_wake([&] { ++wakes; });
        if (c.read_first) o.conn.read_quiet(100ms, 2s);
        o.conn.send(c.last);
        o.conn.close();
        std::this_thread::sleep_for(100ms);  // the end has arrived; the bytes before it wait
        EXPECT_EQ(o.line->lost().kind, pc::LineLoss::none) << "lost before its last bytes were read";
        EXPECT_EQ(read_line(*o.line, c.readable.size()), c.readable);
        const auto start = std::chrono::steady_clock::now();
        while (o.line->lost().kind == pc::LineLoss::none && std::chrono::steady_clock::now() - start < 2s)
            o.line->wait_readable(50ms);
        const pc::LineLost lost = o.line->lost();
        EXPECT_EQ(lost.kind, pc::LineLoss::closed);
        EXPECT_EQ(lost.reason, c.reason);
        EXPECT_GE(wakes.load(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // seen at once
        const auto wait_start = std::chrono::steady_clock::now();
        EXPECT_FALSE(o.line->wait_readable(50ms));  // nothing more comes; the time is waited out
        EXPECT_GE(std::chrono::steady_clock::now() - wait_start, 45ms);
        EXPECT_FALSE(o.line->can_write());
        EXPECT_FALSE(o.line->write(0x41));
        o.line->set_wake({});
    }
}

TEST(NetworkLine, AServerThatNeverAnswersLeavesTheLineOpenAndQuiet) {
    net_test::Server server;  // accepts (the backlog does) and never reads or writes
    for (const char* scheme : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        std::string reason;
        auto line = pc::open_network_line(addr(scheme, server.port()), reason);
        ASSERT_TRUE(line) << reason;
        EXPECT_TRUE(line->write(0x05));
        EXPECT_FALSE(line->wait_readable(200ms));
        EXPECT_FALSE(line->read());
        EXPECT_EQ(line->lost().kind, pc::LineLoss::none);
    }
}

TEST(NetworkLine, OpeningFailsWithAReason) {
#ifndef _WIN32
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);  // a name server that is away answers sooner
#endif
    const int nobody = net_test::free_port();
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {addr("tcp", nobody), "connection refused"},
        {addr("rfc2217", nobody), "connection refused"},
        {"tcp:no-such-host.invalid:4001", "host not found"},
        {"rfc2217:127.0.0.1", "no port given (HOST:PORT)"},
        {"tcp:127.0.0.1:", "no port given (HOST:PORT)"},
        {"tcp::4001", "no host given (HOST:PORT)"},
        {"tcp:::1:4001", "malformed address (an IPv6 host goes in brackets: [::1]:PORT)"},
        {"tcp:[::1:4001", "malformed address (HOST:PORT, an IPv6 host in brackets)"},
        {"tcp:127.0.0.1:no-such-service", "no such port \"no-such-service\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(pc::is_network_line_name(c.name));
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(pc::open_network_line(c.name, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_LT(std::chrono::steady_clock::now() - start, pc::kTcpConnectTimeout + 1s);
    }
    for (const char* other : {"/dev/ttyS0", "sim", "tcp", "telnet:127.0.0.1:23"}) EXPECT_FALSE(pc::is_network_line_name(other));
}

// Why a line could not be opened, or why it was lost soon after (a loaded
// machine may take longer than the opener waits for a server's refusal).
std::string failure_of(const std::string& name) {
    std::string reason;
    auto line = pc::open_network_line(name, reason);
    if (!line) return reason;
    const auto start = std::chrono::steady_clock::now();
    while (line->lost().kind == pc::LineLoss::none && std::chrono::steady_clock::now() - start < 3s)
        line->wait_readable(50ms);
    return line->lost().reason;
}

// A serial server already serving someone accepts and closes at once,
// after its own words; the opener calls that busy.
TEST(NetworkLine, ASecondClientOfABusyServerIsToldSo) {
    const struct {
        const char* scheme;
        Bytes first;
    } cases[] = {
        {"tcp", {}},
        {"rfc2217", {IAC, WILL, 3, IAC, DO, 3, IAC, DO, COM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        net_test::Server server;
        std::thread busy([&] {
            net_test::Conn conn = server.accept();
            if (!conn.valid()) return;
            conn.read_quiet(50ms, 1s);  // as a real server does (unread bytes would make the close a reset)
            if (!c.first.empty()) conn.send(c.first);
            conn.send("Port already in use\r\n");
        });
        const std::string reason = failure_of(addr(c.scheme, server.port()));
        EXPECT_NE(reason.find("busy"), std::string::npos) << reason;
        EXPECT_NE(reason.find("Port already in use"), std::string::npos) << reason;
        busy.join();
    }
    // Closing at once without a word is a plain close, not "busy".
    net_test::Server server;
    std::thread closer([&] { server.accept(); });
    EXPECT_EQ(failure_of(addr("tcp", server.port())), "connection closed by the server");
    closer.join();
}

TEST(NetworkLine, NamesAndIpv6AddressesResolve) {
    {
        net_test::Server server;
        Opened o = open_on(server, "tcp:localhost:" + std::to_string(server.port()));
        ASSERT_TRUE(o.line && o.conn.valid());
        write_all(*o.line, {0x31});
        EXPECT_EQ(o.conn.read(1, 2s), Bytes{0x31});
    }
    if (!net_test::have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    net_test::Server server(AF_INET6);
    Opened o = open_on(server, "rfc2217:[::1]:" + std::to_string(server.port()));
    ASSERT_TRUE(o.line && o.conn.valid());
    o.conn.send(Bytes{0x32});
    EXPECT_EQ(read_line(*o.line, 1), Bytes{0x32});
}

}  // namespace

namespace {

// Both ends from this code: a register served on a port, a driver's line
// connected to it.
TEST(NetworkListener, ServesOneClientAtATimeWithItsSettingsAndModemLines) {
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "tcp");
        std::string reason;
        auto listener = pc::NetworkListener::open("127.0.0.1", 0, telnet, reason);
        ASSERT_TRUE(listener) << reason;
        ASSERT_GT(listener->port(), 0);
        const std::string name = addr(telnet ? "rfc2217" : "tcp", listener->port());
        auto driver = pc::open_network_line(name, reason);
        ASSERT_TRUE(driver) << reason;
        auto served = listener->accept(2s);
        ASSERT_TRUE(served);
        EXPECT_NE(served->name().find("127.0.0.1:"), std::string::npos) << served->name();

        driver->configure({2400, 7, pc::Parity::even, 1});
        driver->set_modem({true, false});
        write_all(*driver, {0x05, 0xFF});
        EXPECT_EQ(read_line(*served, 2), (Bytes{0x05, 0xFF}));
        write_all(*served, {0xFF, 0x06});
        EXPECT_EQ(read_line(*driver, 2), (Bytes{0xFF, 0x06}));
        if (telnet) {
            ASSERT_TRUE(served->client_settings());
            EXPECT_EQ(*served->client_settings(), (pc::LineSettings{2400, 7, pc::Parity::even, 1}));
            ASSERT_TRUE(served->modem());
            EXPECT_TRUE(served->modem()->dsr);   // the driver's DTR
            EXPECT_FALSE(served->modem()->cts);  // its RTS
            served->set_modem({true, true});
            const auto start = std::chrono::steady_clock::now();
            while (!(driver->modem() && driver->modem()->cts) && std::chrono::steady_clock::now() - start < 2s)
                driver->wait_readable(10ms);
            ASSERT_TRUE(driver->modem());
            EXPECT_TRUE(driver->modem()->cts && driver->modem()->dsr && driver->modem()->dcd);
        } else {
            EXPECT_FALSE(served->client_settings());
            EXPECT_FALSE(served->modem());
        }

        // A second client waits in the backlog until the first is done.
        auto second = pc::open_network_line(name, reason);
        ASSERT_TRUE(second) << reason;
        driver.reset();
        const auto start = std::chrono::steady_clock::now();
        while (served->lost().kind == pc::LineLoss::none && std::chrono::steady_clock::now() - start < 2s)
            served->wait_readable(50ms);
        EXPECT_EQ(served->lost().kind, pc::LineLoss::closed);
        served = listener->accept(2s);
        ASSERT_TRUE(served);
        write_all(*second, {0x31});
        EXPECT_EQ(read_line(*served, 1), Bytes{0x31});
    }
}

}  // namespace
