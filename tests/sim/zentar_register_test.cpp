// The simulated register of the zentar family on an in-process line: how it
// takes a PC that begins anew before it closed the last exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "line/line_pair.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;

class ZentarRegisterLine : public ::testing::Test {
protected:
    void SetUp() override {
        pc::LinePair pair = pc::make_line_pair();
        pc_ = std::move(pair.a);
        reg_ = std::make_unique<sim::ZentarRegister>(std::move(pair.b));
        reg_->start();
    }
    void send(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) ASSERT_TRUE(pc_->write(b));
    }
    // The opening message of an exchange: DLE STX letter DLE ETX LRC.
    void open(char letter) {
        const auto l = static_cast<std::uint8_t>(letter);
        send({kDle, kStx, l, kDle, kEtx, static_cast<std::uint8_t>(l ^ kDle ^ kEtx)});
    }
    // The register's next byte, within `limit`.
    std::optional<std::uint8_t> next(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto b = pc_->read()) return b->value;
            pc_->wait_readable(10ms);
        }
        return std::nullopt;
    }
    std::unique_ptr<pc::Line> pc_;
    std::unique_ptr<sim::ZentarRegister> reg_;
};

// A server between the two may lose the PC's closing EOT: the PC's next ENQ,
// where the register waits for a frame or for the line handed over, is
// answered at once (the register's own wait for the PC is six seconds,
// longer than the PC waits for an answer).
TEST_F(ZentarRegisterLine, AnEnqInsideAnExchangeBeginsTheNextOne) {
    for (char letter : {'C', 'A', 'D', 'E'}) {
        SCOPED_TRACE(std::string("an exchange opened with ") + letter);
        send({kEnq});
        ASSERT_EQ(next(2s), std::optional<std::uint8_t>(kAck));
        open(letter);
        ASSERT_EQ(next(2s), std::optional<std::uint8_t>(kAck));
        send({kEnq});
        EXPECT_EQ(next(1s), std::optional<std::uint8_t>(kAck));
        // The new exchange goes on as any other: the PC opens it and ends it.
        open('C');
        EXPECT_EQ(next(2s), std::optional<std::uint8_t>(kAck));
        send({kEot});
    }
}

}  // namespace
