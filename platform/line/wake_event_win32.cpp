// No descriptor here: a COM port is not waited on together with the
// event, which sleeps on its condition variable alone.
#include "wake_event.h"

namespace pc {

WakeEvent::WakeEvent() = default;
WakeEvent::~WakeEvent() = default;
void WakeEvent::signal_descriptor() {}
void WakeEvent::drain_descriptor() {}

}  // namespace pc
