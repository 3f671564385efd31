// The in-process null-modem pair.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "line/line_pair.h"

namespace {

using namespace std::chrono_literals;

// Drives both ends of an in-memory line pair through the ordinary line interface. Bytes written at
// one end queue up, within a bound, until the other end reads them in the same order, and one
// end's modem outputs show as the other's inputs until a peer model sets those inputs itself. Each
// test makes its own pair, so nothing carries over. Two tests write from a second thread while the
// test thread waits and reads.
TEST(LinePair, BytesCrossInOrder) {
    pc::LinePair pair = pc::make_line_pair();
    for (auto [from, to] : {std::pair{pair.a.get(), pair.b.get()}, std::pair{pair.b.get(), pair.a.get()}}) {
        EXPECT_FALSE(to->wait_readable(0ms));
        for (std::uint8_t b : {0x00, 0x41, 0xFF}) ASSERT_TRUE(from->write(b));
        EXPECT_FALSE(from->wait_readable(0ms));  // nothing came back
        EXPECT_TRUE(to->wait_readable(0ms));
        std::vector<int> got;
        while (auto rx = to->read()) {
            got.push_back(rx->value);
            EXPECT_EQ(rx->errors, 0);
        }
        EXPECT_EQ(got, (std::vector<int>{0x00, 0x41, 0xFF}));
        EXPECT_FALSE(to->wait_readable(0ms));
    }
}

TEST(LinePair, IsBoundedAndRefusesBytesNobodyCanReceive) {
    pc::LinePair pair = pc::make_line_pair();
    int taken = 0;
    // The cap keeps the loop finite should can_write() never turn false; the check after the loop
    // tells the two ways out apart.
    while (pair.a->can_write() && taken < 100000) {
        ASSERT_TRUE(pair.a->write(static_cast<std::uint8_t>(taken)));
        ++taken;
    }
    EXPECT_LT(taken, 100000);
    EXPECT_FALSE(pair.a->write(0x55));  // full: refused, not lost inside
    ASSERT_TRUE(pair.b->read());
    EXPECT_TRUE(pair.a->can_write());

    pair.b.reset();  // the far end is gone: a wire with nobody on it
    // A read has just made room, so this refusal comes from the missing end and not from a full
    // queue.
    EXPECT_FALSE(pair.a->can_write());
    EXPECT_FALSE(pair.a->write(0x55));
    EXPECT_FALSE(pair.a->read());
    EXPECT_EQ(pair.a->lost().kind, pc::LineLoss::closed);
    EXPECT_TRUE(pair.a->modem().has_value());
}

TEST(LinePair, WaitReadableWakesOnAByteFromAnotherThreadAndTimesOut) {
    pc::LinePair pair = pc::make_line_pair();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.b->wait_readable(30ms));
    // The bound lies 5 ms under the requested wait, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        pair.a->write(0x06);
    });
    // The wait can begin before the byte exists, since the writer sleeps first; 5 s is only the
    // ceiling.
    EXPECT_TRUE(pair.b->wait_readable(5s));
    writer.join();
    EXPECT_EQ(pair.b->read()->value, 0x06);
}

TEST(LinePair, ManyBytesFromAnotherThreadArriveInOrder) {
    pc::LinePair pair = pc::make_line_pair();
    constexpr int kCount = 20000;
    std::thread writer([&] {
        // A refused byte is not queued, so retrying the same i neither drops nor repeats one. As 7
        // is odd, the values run through all 256 before repeating (i = 37 gives 259, sent as
        // 0x03), so a skipped byte breaks the sequence.
        for (int i = 0; i < kCount; ++i)
            while (!pair.a->write(static_cast<std::uint8_t>(i * 7))) std::this_thread::yield();
    });
    int next = 0;
    bool in_order = true;
    while (next < kCount && pair.b->wait_readable(5s))
        while (auto rx = pair.b->read()) {
            in_order = in_order && rx->value == static_cast<std::uint8_t>(next * 7);
            ++next;
        }
    writer.join();
    // The count catches a missing tail, which in_order alone would not notice.
    EXPECT_EQ(next, kCount);
    EXPECT_TRUE(in_order);
}

TEST(LinePair, ModemLinesCrossLikeANullModem) {
    // Fields are listed as DTR, RTS for the outputs and CTS, DSR, RI, DCD for the inputs. No row
    // expects RI, as neither output drives it.
    const struct {
        pc::ModemOut out;
        pc::ModemIn in;  // at the other end
    } cases[] = {
        {{false, false}, {false, false, false, false}},
        {{true, false}, {false, true, false, true}},   // DTR: DSR and DCD
        {{false, true}, {true, false, false, false}},  // RTS: CTS
        {{true, true}, {true, true, false, true}},
    };
    pc::LinePair pair = pc::make_line_pair();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DTR " << c.out.dtr << " RTS " << c.out.rts);
        pair.a->set_modem(c.out);
        auto in = pair.b->modem();
        ASSERT_TRUE(in);
        EXPECT_EQ(in->cts, c.in.cts);
        EXPECT_EQ(in->dsr, c.in.dsr);
        EXPECT_EQ(in->ri, c.in.ri);
        EXPECT_EQ(in->dcd, c.in.dcd);
        auto back = pair.a->modem();  // b's outputs are off
        EXPECT_FALSE(back->cts || back->dsr || back->dcd);
    }
}

TEST(LinePair, APeerModelSetsTheInputsAndSeesEveryOutputChange) {
    pc::LinePair pair = pc::make_line_pair();
    // The control is taken from b but decides what a reads as its inputs.
    pc::ModemControl* control = pc::modem_control(*pair.b);
    ASSERT_NE(control, nullptr);
    control->set_peer_modem_in({.cts = true, .dsr = false, .ri = true, .dcd = false});
    // Crossed over, b's DTR and RTS would raise DSR, DCD and CTS at a; DSR and DCD staying low
    // below shows that the model's values win.
    pair.b->set_modem({true, true});  // no longer crossed over once the model speaks
    auto in = pair.a->modem();
    EXPECT_TRUE(in->cts);
    EXPECT_FALSE(in->dsr);
    EXPECT_TRUE(in->ri);
    EXPECT_FALSE(in->dcd);

    std::vector<bool> dtr_seen;
    control->on_peer_modem_out([&](const pc::ModemOut& out) {
        dtr_seen.push_back(out.dtr);
        // The answer is there before the driver's side goes on.
        control->set_peer_modem_in({.cts = out.dtr});
    });
    for (bool dtr : {true, false, true, false, true}) {
        pair.a->set_modem({dtr, false});
        // Nothing waits between the two calls, so this holds only if the callback has run by the
        // time set_modem() returns.
        EXPECT_EQ(pair.a->modem()->cts, dtr);
    }
    EXPECT_EQ(dtr_seen, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_TRUE(control->peer_modem_out().dtr);
    // An empty function removes the callback, which refers to locals of this test. The next change
    // is then not recorded, yet peer_modem_out() still follows it.
    control->on_peer_modem_out({});
    pair.a->set_modem({false, false});
    EXPECT_EQ(dtr_seen.size(), 5u);
    EXPECT_FALSE(control->peer_modem_out().dtr);
}

}  // namespace
