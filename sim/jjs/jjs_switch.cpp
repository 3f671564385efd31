/*
 * Turns DTR changes from the far end into channel steps and shows the channel on the status
 * inputs. The constructor reports the start channel and hooks on_modem, which compares each new
 * state with last_ to find edges; serve only drains bytes.
 */
#include "jjs_switch.h"

#include <stdexcept>

namespace sim {

namespace {
constexpr int kChannels = 16;
constexpr std::chrono::milliseconds kDrainWait{50};
}  // namespace

JjsSwitch::JjsSwitch(std::unique_ptr<pc::Line> line, JjsOptions options)
    : Peer(std::move(line)),
      control_(pc::modem_control(this->line())),
      never_answers_(options.never_answers),
      channel_(options.start_channel & (kChannels - 1)) {
    if (control_ == nullptr)
        throw std::invalid_argument("a JJS switch needs the far end of an in-process line");
    last_ = control_->peer_modem_out();
    report();
    control_->on_peer_modem_out([this](const pc::ModemOut& out) { on_modem(out); });
}

JjsSwitch::~JjsSwitch() {
    // The hook captures `this`, so it is removed before the object goes.
    control_->on_peer_modem_out({});
    stop();
}

void JjsSwitch::on_modem(const pc::ModemOut& out) {
    if (last_.rts && !out.rts) ++rts_drops_;
    if (last_.dtr && !out.dtr) dtr_went_low_ = true;
    // Needs a fall seen earlier: DTR rising from an initial low is no pulse.
    if (!last_.dtr && out.dtr && dtr_went_low_) {
        dtr_went_low_ = false;
        ++pulses_;
        if (!never_answers_) {
            channel_.store((channel_.load() + 1) % kChannels);
            report();
        }
    }
    last_ = out;
}

void JjsSwitch::report() {
    int ch = channel_.load();
    control_->set_peer_modem_in(pc::ModemIn{
        .cts = (ch & 1) != 0, .dsr = (ch & 2) != 0, .ri = (ch & 4) != 0, .dcd = (ch & 8) != 0});
}

void JjsSwitch::serve() {
    for (;;) get(kDrainWait);
}

}  // namespace sim
