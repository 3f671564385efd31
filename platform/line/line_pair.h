#pragma once
#include <functional>
#include <memory>
#include "line.h"

namespace pc {
// Two ends of an in-process null-modem line: bytes written at one end are
// read at the other; DTR/RTS of one end are DSR+DCD/CTS of the other, unless
// a peer model sets its own modem-status inputs (ModemControl).
struct LinePair {
    std::unique_ptr<Line> a;
    std::unique_ptr<Line> b;
};
LinePair make_line_pair();

// For peer models behind an in-process pair (a JJS switch reports its
// channel on the other end's modem-status inputs): set what the other end
// reads from modem(), and read what the other end set with set_modem().
class ModemControl {
public:
    virtual ~ModemControl() = default;
    virtual void set_peer_modem_in(const ModemIn& in) = 0;
    virtual ModemOut peer_modem_out() = 0;
    // Called with the other end's new outputs on the other end's thread,
    // inside its set_modem(), so a model sees every edge however short (a
    // switch stepped by DTR pulses) and can answer before the call returns.
    // The hook may call set_peer_modem_in(); it must not block. An empty
    // function removes it; removal waits for a call in progress.
    virtual void on_peer_modem_out(std::function<void(const ModemOut&)> hook) = 0;
};
// The ModemControl of a pair end (nullptr for lines of other kinds).
ModemControl* modem_control(Line& end);
}  // namespace pc
