#pragma once
// The PC behind platform/pc.h: an I/O bus, the two 8259s, the vector
// table, the CPU's interrupt flag, the timer and the UART, with interrupt
// delivery from a thread of the machine's own.
//
// The free functions of pc.h act on the current machine. Unless a test has
// made another one current (Machine::Scope), that is a threaded machine
// created and started on first use.
//
// Threaded mode: the machine thread raises IRQ 0 at 18.2065 Hz, moves
// received bytes from the line into the UART whenever its receiver buffer
// is empty, and delivers interrupts one at a time to the installed vectors.
// Between rounds it sleeps until the next tick or a wake-up: the line's
// (installed with Line::set_wake), the UART's, the bus's or the flag's. A
// line that can (Line::can_wait_here: a descriptor) is waited on by the
// thread itself, together with those wake-ups, while the UART can take a
// byte.
// A handler never runs while the main path has interrupts disabled.
//
// Manual mode (unit tests): no thread. Nothing happens until the test
// calls deliver(), pump(), tick() or advance(); time is virtual. dos::idle()
// on a manual machine runs the idle hook, by default one step to the next
// timer tick (moving and delivering whatever is waiting first).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "line/line.h"
#include "pc.h"
#include "pic8259.h"

namespace pc {

class Uart8250;

// Something on the I/O bus. Called with the bus locked: a device must not
// call back into the machine's port functions.
class Device {
public:
    virtual ~Device() = default;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

// Ports of the PC hardware.
constexpr std::uint16_t kPicMaster = 0x20;  // command; mask at +1
constexpr std::uint16_t kPicSlave = 0xA0;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr int kCascadeLine = 2;  // the slave's output on the master
constexpr int kTimerIrq = 0;
constexpr int kTimerVector = 0x08;
constexpr std::uint8_t kMasterVectorBase = 0x08;
constexpr std::uint8_t kSlaveVectorBase = 0x70;
// The masks at the DOS prompt: timer, keyboard and the cascade enabled.
constexpr std::uint8_t kDefaultMasterMask = 0xF8;
constexpr std::uint8_t kDefaultSlaveMask = 0xFF;
// One timer tick: 1 193 182 Hz / 65 536, 18.2065 Hz.
constexpr std::chrono::nanoseconds kTickPeriod{54'925'439};

// A port access, as the test's port log records it.
struct PortAccess {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

class Machine {
public:
    enum class Mode { threaded, manual };
    explicit Machine(Mode mode);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Makes a machine current for its lifetime; restores the previous one.
    class Scope {
    public:
        explicit Scope(Machine& machine);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Machine* previous_;
    };

    Mode mode() const { return mode_; }

    // Bus.
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);
    // `device` answers ports first..first+count-1 until released; a later
    // claim covers an earlier one.
    void claim(std::uint16_t first, std::uint16_t count, Device& device);
    void release(Device& device);

    // Interrupt lines of devices other than the UART (tests, cards).
    void set_irq(int line, bool level);
    void pulse_irq(int line);

    // The CPU's interrupt flag. On the machine thread (inside a handler)
    // both are no-ops: a handler already runs with interrupts off.
    void disable();
    void enable();
    bool interrupts_enabled() const { return !cli_held_.load(); }

    // Vector table.
    Handler getvect(int vector) const;
    void setvect(int vector, Handler handler);

    // UART.
    void attach_uart(std::uint16_t base, int irq, std::unique_ptr<Line> line);
    void detach_uart();
    bool has_uart();
    // The attached line's lost state (none without a UART) and its name.
    LineLost line_lost();
    // Hands the bytes the line holds back to the system now (before a wait).
    void send_held();
    std::string line_name();

    // Manual mode. deliver(): deliver every pending interrupt (none while
    // the flag is clear); the count delivered. pump(): move bytes from the
    // line into the UART while it takes them, delivering after each; the
    // count moved. tick(): advance to the next timer tick. advance(): move
    // virtual time on, raising and delivering the ticks on the way.
    int deliver();
    int pump();
    void tick(int count = 1);
    void advance(std::chrono::nanoseconds time);
    std::chrono::nanoseconds now() const { return virtual_now_; }
    // What dos::idle() does on this manual machine (nullptr: the default).
    void set_idle_hook(std::function<void()> hook) { idle_hook_ = std::move(hook); }

    // Port log: every access from any context, in order.
    void log_ports(bool on);
    std::vector<PortAccess> port_log();
    void clear_port_log();

    // Block until the next interrupt is delivered, or `limit` passes; with
    // `since`, until the count delivered is other than that.
    void wait_for_interrupt(std::chrono::milliseconds limit, std::optional<std::uint64_t> since = std::nullopt);
    // Interrupts delivered so far.
    std::uint64_t delivered() const { return delivered_.load(); }

private:
    struct Claim {
        std::uint16_t first;
        std::uint16_t count;
        Device* device;
    };
    class UartPorts;

    std::uint8_t in_locked(std::uint16_t port);
    void out_locked(std::uint16_t port, std::uint8_t value);
    void set_irq_locked(int line, bool level);
    std::optional<int> acknowledge_locked();  // the vector, if one is due
    enum class Notify { now, later };  // when waiters hear of what was delivered
    bool deliver_one();
    int deliver_all(Notify notify = Notify::now);
    void notify_delivered();
    void run();
    void wake();
    void wait_for_loop();

    const Mode mode_;
    std::mutex bus_mutex_;  // ports, controllers, devices, the UART
    Pic8259 master_;
    Pic8259 slave_;
    std::vector<Claim> claims_;
    std::unique_ptr<Uart8250> uart_;
    std::unique_ptr<UartPorts> uart_ports_;
    int uart_irq_ = -1;
    bool logging_ = false;
    std::vector<PortAccess> log_;

    std::array<std::atomic<Handler>, 256> vectors_;

    std::mutex cpu_mutex_;  // held while a handler runs or the flag is clear
    std::unique_lock<std::mutex> cli_;
    std::atomic<bool> cli_held_{false};

    std::mutex wait_mutex_;
    std::condition_variable delivered_cv_;
    std::atomic<std::uint64_t> delivered_{0};
    std::uint64_t loop_count_ = 0;  // guarded by wait_mutex_
    std::condition_variable loop_cv_;

    std::chrono::nanoseconds virtual_now_{0};
    std::chrono::nanoseconds next_virtual_tick_{kTickPeriod};
    std::function<void()> idle_hook_;

    WakeEvent wake_event_;
    bool line_waits_here_ = false;  // guarded by bus_mutex_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The current machine (the default threaded one unless a Scope is active).
Machine& current_machine();
// The current machine if there is one yet, else nullptr (none is made).
Machine* existing_machine();
// Whether the calling thread is running an interrupt handler.
bool in_interrupt();

}  // namespace pc
