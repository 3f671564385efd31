// What every line backend promises, run over each of them. A new backend
// proves itself by adding a row to kBackends: a function that opens the
// backend with its far end in the test's hands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "line/line_fd.h"
#include "line/line_pair.h"
#include "line/open_line.h"

namespace {

using namespace std::chrono_literals;

// The other end of the line under test, as the test drives it.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    virtual void send(std::uint8_t byte) = 0;
    // Bytes sent together, in one piece where the far end can.
    virtual void send_all(const std::vector<std::uint8_t>& bytes) {
        for (auto b : bytes) send(b);
    }
    // The next byte within `limit`.
    virtual std::optional<std::uint8_t> take(std::chrono::milliseconds limit) = 0;
    // What the far end sees of the line's modem outputs (nullopt: no modem lines).
    virtual std::optional<pc::ModemIn> modem() = 0;
    // The far end goes away for good (closed, hung up, unplugged).
    virtual void close() = 0;
};

struct LineUnderTest {
    std::unique_ptr<pc::Line> line;
    std::unique_ptr<FarEnd> far;
    std::string name;           // what line->name() says
    bool has_modem = false;     // modem() and set_modem() do something
    pc::LineLoss loss{};        // what lost() says once the far end closed
    bool input_survives_loss = true;  // bytes received before the loss can still be read
};

struct BackendRow {
    const char* label;
    LineUnderTest (*open)();
};
void PrintTo(const BackendRow& row, std::ostream* os) { *os << row.label; }

// ---- in-process pair

class PairFar final : public FarEnd {
public:
    explicit PairFar(std::unique_ptr<pc::Line> end) : end_(std::move(end)) {}
    void send(std::uint8_t byte) override { ASSERT_TRUE(end_->write(byte)); }
    std::optional<std::uint8_t> take(std::chrono::milliseconds limit) override {
        if (!end_->wait_readable(limit)) return std::nullopt;
        auto rx = end_->read();
        return rx ? std::optional<std::uint8_t>(rx->value) : std::nullopt;
    }
    std::optional<pc::ModemIn> modem() override { return end_->modem(); }
    void close() override { end_.reset(); }

private:
    std::unique_ptr<pc::Line> end_;
};

LineUnderTest open_pair() {
    pc::LinePair pair = pc::make_line_pair();
    LineUnderTest t;
    t.name = pair.a->name();
    t.line = std::move(pair.a);
    t.far = std::make_unique<PairFar>(std::move(pair.b));
    t.has_modem = true;
    t.loss = pc::LineLoss::closed;
    return t;
}

// ---- ptys: the far end is a raw descriptor

class FdFar final : public FarEnd {
public:
    explicit FdFar(int fd) : fd_(fd) {}
    ~FdFar() override { close(); }
    void send(std::uint8_t byte) override { ASSERT_EQ(::write(fd_, &byte, 1), 1); }
    void send_all(const std::vector<std::uint8_t>& bytes) override {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::optional<std::uint8_t> take(std::chrono::milliseconds limit) override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 || !(p.revents & POLLIN)) return std::nullopt;
        std::uint8_t byte = 0;
        if (::read(fd_, &byte, 1) != 1) return std::nullopt;
        return byte;
    }
    std::optional<pc::ModemIn> modem() override { return std::nullopt; }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct Pty {
    int master = -1;
    int slave = -1;  // raw mode
    std::string slave_path;
};

Pty open_pty() {
    Pty p;
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0)
        throw std::runtime_error("no pty");
    p.slave_path = ::ptsname(p.master);
    p.slave = ::open(p.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave < 0) throw std::runtime_error("no pty slave");
    termios t{};
    ::tcgetattr(p.slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(p.slave, TCSANOW, &t);
    return p;
}

// The termios backend on the slave, opened by name as a driver opens it.
LineUnderTest open_termios_on_pty() {
    Pty p = open_pty();
    ::close(p.slave);
    LineUnderTest t;
    std::string reason;
    t.line = pc::open_line(p.slave_path, reason);
    if (!t.line) throw std::runtime_error(p.slave_path + ": " + reason);
    t.far = std::make_unique<FdFar>(p.master);
    t.name = p.slave_path;
    t.loss = pc::LineLoss::hung_up;
    t.input_survives_loss = false;  // the kernel discards a hung-up pty slave's input
    return t;
}

// The descriptor backend on the master; the far end is the slave.
LineUnderTest open_fd_on_pty() {
    Pty p = open_pty();
    LineUnderTest t;
    t.line = pc::make_fd_line(p.master, "pty master");
    t.far = std::make_unique<FdFar>(p.slave);
    t.name = "pty master";
    t.loss = pc::LineLoss::hung_up;
    return t;
}

// ---- a raw TCP connection, opened by name; the far end is the accepted socket

LineUnderTest open_raw_tcp() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no loopback listener");
    LineUnderTest t;
    t.name = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::string reason;
    t.line = pc::open_line(t.name, reason);
    const int far = t.line ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (far < 0) throw std::runtime_error(t.name + ": " + reason);
    t.far = std::make_unique<FdFar>(far);
    t.loss = pc::LineLoss::closed;
    return t;
}

constexpr BackendRow kBackends[] = {
    {"InProcessPair", open_pair},
    {"TermiosOnPty", open_termios_on_pty},
    {"FdOnPty", open_fd_on_pty},
    {"RawTcp", open_raw_tcp},
};

// A wake-up that counts its calls.
struct WakeCounter {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;

    std::function<void()> function() {
        return [this] {
            {
                std::lock_guard lock(mutex);
                ++calls;
            }
            cv.notify_all();
        };
    }
    bool wait_beyond(int seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return calls > seen; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

std::optional<std::uint8_t> read_within(pc::Line& line, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto rx = line.read()) return rx->value;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        line.wait_readable(10ms);
    }
}

class LineContract : public ::testing::TestWithParam<BackendRow> {
protected:
    void SetUp() override { t_ = GetParam().open(); }
    LineUnderTest t_;
};

TEST_P(LineContract, BytesCrossBothWaysInOrder) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x41, 0xFF, 0x10, 0x0D};
    for (auto b : bytes) ASSERT_TRUE(t_.line->write(b));
    for (auto b : bytes) EXPECT_EQ(t_.far->take(2s), b);
    for (auto b : bytes) t_.far->send(b);
    for (auto b : bytes) EXPECT_EQ(read_within(*t_.line, 2s), b);
    EXPECT_FALSE(t_.line->read());
    EXPECT_TRUE(t_.line->can_write());
    EXPECT_EQ(t_.line->lost().kind, pc::LineLoss::none);
    EXPECT_EQ(t_.line->name(), t_.name);
}

// Held sends, longer than any backend's piece: every byte arrives once and
// in order, the last piece by send_held(); ending the hold sends what it kept
// and later bytes go out at once.
TEST_P(LineContract, HeldSendsArriveWholeAndInOrder) {
    std::vector<std::uint8_t> bytes(1500);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    t_.line->hold_sends(true);
    for (auto b : bytes) ASSERT_TRUE(t_.line->write(b));
    t_.line->send_held();
    for (auto b : bytes) ASSERT_EQ(t_.far->take(2s), b);
    ASSERT_TRUE(t_.line->write(0x5A));
    t_.line->hold_sends(false);
    EXPECT_EQ(t_.far->take(2s), 0x5A);
    ASSERT_TRUE(t_.line->write(0xA5));
    EXPECT_EQ(t_.far->take(2s), 0xA5);
}

TEST_P(LineContract, WaitReadableWaitsOutItsTimeAndEndsOnAByte) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t_.line->wait_readable(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    std::thread later([&] {
        std::this_thread::sleep_for(30ms);
        t_.far->send('x');
    });
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t_.line->wait_readable(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    later.join();
    EXPECT_EQ(read_within(*t_.line, 0ms), 'x');
}

TEST_P(LineContract, TheWakeUpComesWithAByteAndNotAfterItIsRemoved) {
    WakeCounter wakes;
    t_.line->set_wake(wakes.function());
    // Nothing waiting: a wake-up now would be a line that keeps waking the
    // machine for nothing.
    std::this_thread::sleep_for(50ms);
    const int idle = wakes.count();
    EXPECT_LE(idle, 1);

    t_.far->send('a');
    ASSERT_TRUE(wakes.wait_beyond(idle, 2s));
    EXPECT_EQ(t_.line->read()->value, 'a');  // the wake-up came when read() had it

    // A second byte after the first was read wakes again.
    const int after_first = wakes.count();
    t_.far->send('b');
    ASSERT_TRUE(wakes.wait_beyond(after_first, 2s));
    EXPECT_EQ(read_within(*t_.line, 1s), 'b');

    t_.line->set_wake({});
    const int removed = wakes.count();
    t_.far->send('c');
    EXPECT_EQ(read_within(*t_.line, 2s), 'c');
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(wakes.count(), removed);
}

// A burst longer than any backend's read, sent in one piece: every byte
// is read after the wake-ups it brings, though one arrival told of many.
TEST_P(LineContract, ABurstLongerThanAReadIsReadWholeAfterItsWakeUps) {
    WakeCounter wakes;
    t_.line->set_wake(wakes.function());
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    t_.far->send_all(bytes);
    std::vector<std::uint8_t> got;
    for (;;) {
        const int before = wakes.count();
        while (auto rx = t_.line->read()) got.push_back(rx->value);
        if (got.size() >= bytes.size() || !wakes.wait_beyond(before, 2s)) break;
    }
    EXPECT_EQ(got, bytes);
    t_.line->set_wake({});
}

// The machine thread waiting on the line itself, where the backend lets it:
// a byte ends the wait while the UART takes one, and only then; the event
// ends it; a loss ends it once, and a lost line ends no later wait.
TEST_P(LineContract, AWaitHereEndsOnAByteTheEventOrALossAndElseLastsItsTime) {
    if (!t_.line->can_wait_here()) GTEST_SKIP() << "the machine is woken by this backend's wake-up";
    pc::WakeEvent event;
    using Clock = std::chrono::steady_clock;
    auto timed = [&](std::chrono::milliseconds limit, bool reading) {
        const auto start = Clock::now();
        t_.line->wait_here(event, start + limit, reading);
        return Clock::now() - start;
    };
    EXPECT_GE(timed(50ms, true), 45ms);

    std::thread later([&] {
        std::this_thread::sleep_for(30ms);
        t_.far->send('a');
    });
    EXPECT_LT(timed(5s, true), 4s);
    later.join();
    EXPECT_EQ(read_within(*t_.line, 0ms), 'a');

    t_.far->send('b');
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(timed(50ms, false), 45ms);  // the UART holds a byte: 'b' waits
    EXPECT_LT(timed(5s, true), 4s);
    EXPECT_EQ(read_within(*t_.line, 0ms), 'b');
    EXPECT_GE(timed(50ms, true), 45ms);  // nothing left: no wait ends early

    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        event.set();
    });
    EXPECT_LT(timed(5s, true), 4s);
    setter.join();

    t_.far->close();
    EXPECT_LT(timed(5s, true), 4s);
    EXPECT_EQ(t_.line->lost().kind, t_.loss);
    EXPECT_GE(timed(50ms, true), 45ms);
}

TEST_P(LineContract, ModemLinesWhereTheBackendHasThem) {
    t_.line->set_modem({.dtr = true, .rts = false});
    if (!t_.has_modem) {
        EXPECT_FALSE(t_.line->modem().has_value());
        return;
    }
    auto far = t_.far->modem();
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->dsr);
    EXPECT_TRUE(far->dcd);
    EXPECT_FALSE(far->cts);
    t_.line->set_modem({.dtr = false, .rts = true});
    far = t_.far->modem();
    EXPECT_FALSE(far->dsr);
    EXPECT_TRUE(far->cts);
    ASSERT_TRUE(t_.line->modem());
}

TEST_P(LineContract, AClosedFarEndLosesTheLineWithItsReasonAndWakesOnce) {
    WakeCounter wakes;
    t_.line->set_wake(wakes.function());
    std::this_thread::sleep_for(20ms);
    const int before = wakes.count();
    t_.far->close();
    ASSERT_TRUE(wakes.wait_beyond(before, 2s));

    // The loss is seen within a moment of the close, without a read.
    pc::LineLost lost;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while ((lost = t_.line->lost()).kind == pc::LineLoss::none && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(lost.kind, t_.loss);
    EXPECT_FALSE(lost.reason.empty());

    // A lost line does not keep the machine awake.
    const int at_loss = wakes.count();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(wakes.count() - at_loss, 2);

    EXPECT_FALSE(t_.line->read());
    EXPECT_FALSE(t_.line->write('z'));
    EXPECT_FALSE(t_.line->can_write());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t_.line->wait_readable(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);  // waits, never spins
    // Lost for good, with the same reason.
    EXPECT_EQ(t_.line->lost().kind, t_.loss);
    EXPECT_EQ(t_.line->lost().reason, lost.reason);
    t_.line->set_wake({});
}

TEST_P(LineContract, BytesSentBeforeALossAreReadFirst) {
    if (!t_.input_survives_loss) GTEST_SKIP() << "this backend's system discards them";
    t_.far->send('q');
    t_.far->send('r');
    std::this_thread::sleep_for(20ms);
    t_.far->close();
    EXPECT_EQ(read_within(*t_.line, 1s), 'q');
    EXPECT_EQ(read_within(*t_.line, 1s), 'r');
    EXPECT_FALSE(read_within(*t_.line, 50ms));
    EXPECT_NE(t_.line->lost().kind, pc::LineLoss::none);
}

INSTANTIATE_TEST_SUITE_P(Backends, LineContract, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<BackendRow>& row) { return row.param.label; });

TEST(OpenLine, ANameNoRowTakesGivesNoLineAndAReason) {
    std::string reason;
    EXPECT_FALSE(pc::open_line("telnet:127.0.0.1:4001", reason));
    EXPECT_EQ(reason, "not supported on this system");
    reason.clear();
    EXPECT_FALSE(pc::open_line("/nonexistent/ttyS9", reason));
    EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
