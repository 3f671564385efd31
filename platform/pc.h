#pragma once
// The PC as the drivers program it: I/O ports, the CPU's interrupt flag,
// the interrupt vector table, video memory and the BIOS equipment word.
// The machine behind these calls is platform/machine.h.
#include <cstdint>

namespace pc {

// I/O ports. Unclaimed ports read 0xFF and ignore writes.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);

// The CPU's interrupt flag. While it is clear no interrupt is delivered.
void disable();
void enable();

// Interrupt vectors 0x00-0xFF. A handler runs on the machine's interrupt
// context, one at a time; it must not block.
using Handler = void (*)();
Handler getvect(int vector);
void setvect(int vector, Handler handler);
// Pass control to a previously installed handler as if it had been entered
// directly (it issues its own end of interrupt). The calling handler
// returns right after this call.
void chain_intr(Handler handler);

// Text video memory: segments 0xB000 (monochrome) and 0xB800 (colour),
// page 0, 80x25 cells of character and attribute. Other addresses read 0
// and ignore writes.
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;
std::uint8_t peekb(std::uint16_t segment, std::uint16_t offset);
void pokeb(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

// Interrupt 0x11: the BIOS equipment word. Bits 4-5 are the initial video
// mode (0x30: 80x25 monochrome). Default: 80x25 colour (0x20 in bits 4-5).
std::uint16_t biosequip();
void set_equipment_word(std::uint16_t word);  // tests

}  // namespace pc

// Wiring the machine (not used by driver code itself; wspolne's line opener
// calls these).
#include <memory>
#include <string>
#include "line/line.h"

namespace pc {
// Put an 8250/16450 on the bus at `base` (8 ports), its interrupt on IRQ
// line `irq` (0-15), talking to `line`. Replaces any UART attached before.
void attach_uart(std::uint16_t base, int irq, std::unique_ptr<Line> line);
// Take the UART off the bus and close its line (the backend restores the
// device's settings).
void detach_uart();
// The attached UART's line: its lost state (kind none while it works or
// when no UART is attached) and its name ("/dev/ttyUSB0").
LineLost line_lost();
std::string line_name();
}  // namespace pc
