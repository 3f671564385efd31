#include "machine.h"

#include <algorithm>
#include <utility>

#include "uart8250.h"

namespace pc {

namespace {

thread_local bool t_in_handler = false;
std::atomic<Machine*> g_current{nullptr};
std::atomic<Machine*> g_default{nullptr};  // once made

constexpr std::uint16_t kPicPorts = 2;
constexpr int kMaxPumpedPerCall = 1 << 20;
// Interrupts the machine thread delivers in one burst before it tells the
// waiting main path (an eighth of the drivers' 1 024-byte ring).
constexpr int kNotifyBurst = 128;

// The handlers the BIOS leaves in the table: the hardware interrupts end
// their interrupt; everything else returns.

void bios_return() {}

template <int Irq>
void bios_irq() {
    if (Irq >= 8) outportb(kPicSlave, kEndOfInterrupt);
    outportb(kPicMaster, kEndOfInterrupt);
}

void bios_tick() {
    outportb(kPicMaster, kEndOfInterrupt);
}

template <int... I>
constexpr std::array<Handler, 16> bios_irq_handlers(std::integer_sequence<int, I...>) {
    return {&bios_irq<I>...};
}
constexpr std::array<Handler, 16> kBiosIrq = bios_irq_handlers(std::make_integer_sequence<int, 16>{});

int irq_vector_default(int vector) {
    if (vector >= kMasterVectorBase && vector < kMasterVectorBase + 8) return vector - kMasterVectorBase;
    if (vector >= kSlaveVectorBase && vector < kSlaveVectorBase + 8) return 8 + vector - kSlaveVectorBase;
    return -1;
}

bool is_pic_port(std::uint16_t port, std::uint16_t base) { return port >= base && port < base + kPicPorts; }

}  // namespace

// The UART's eight ports on the bus.
class Machine::UartPorts : public Device {
public:
    UartPorts(Uart8250& uart, std::uint16_t base) : uart_(uart), base_(base) {}
    std::uint8_t read(std::uint16_t port) override { return uart_.read(port - base_); }
    void write(std::uint16_t port, std::uint8_t value) override { uart_.write(port - base_, value); }

private:
    Uart8250& uart_;
    std::uint16_t base_;
};

Machine::Machine(Mode mode)
    : mode_(mode),
      master_(kMasterVectorBase, kDefaultMasterMask),
      slave_(kSlaveVectorBase, kDefaultSlaveMask),
      cli_(cpu_mutex_, std::defer_lock) {
    for (int v = 0; v < 256; ++v) {
        const int irq = irq_vector_default(v);
        Handler h = &bios_return;
        if (v == kTimerVector) h = &bios_tick;
        else if (irq >= 0) h = kBiosIrq[irq];
        vectors_[v].store(h);
    }
    if (mode_ == Mode::threaded) thread_ = std::thread([this] { run(); });
}

Machine::~Machine() {
    Machine* self = this;
    g_default.compare_exchange_strong(self, nullptr);
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (cli_.owns_lock()) cli_.unlock();
    std::unique_ptr<Uart8250> uart;
    {
        std::lock_guard lock(bus_mutex_);
        uart = std::move(uart_);
        uart_ports_.reset();
    }
    if (uart) uart->line().set_wake({});
    uart.reset();
    self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

Machine::Scope::Scope(Machine& machine) : previous_(g_current.exchange(&machine)) {}
Machine::Scope::~Scope() { g_current.store(previous_); }

Machine& current_machine() {
    if (Machine* m = g_current.load()) return *m;
    static Machine default_machine(Machine::Mode::threaded);
    g_default.store(&default_machine);
    return default_machine;
}

Machine* existing_machine() {
    if (Machine* m = g_current.load()) return m;
    return g_default.load();
}

bool in_interrupt() { return t_in_handler; }

// ---- bus

std::uint8_t Machine::in(std::uint16_t port) {
    std::lock_guard lock(bus_mutex_);
    return in_locked(port);
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    {
        std::lock_guard lock(bus_mutex_);
        out_locked(port, value);
    }
    if (is_pic_port(port, kPicMaster) || is_pic_port(port, kPicSlave)) wake();
}

std::uint8_t Machine::in_locked(std::uint16_t port) {
    std::uint8_t value = 0xFF;  // an ISA bus with nothing on it
    if (is_pic_port(port, kPicMaster)) {
        value = master_.read(port - kPicMaster);
    } else if (is_pic_port(port, kPicSlave)) {
        value = slave_.read(port - kPicSlave);
    } else {
        for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
            if (port >= it->first && port - it->first < it->count) {
                value = it->device->read(port);
                break;
            }
        }
    }
    if (logging_) log_.push_back({false, port, value});
    return value;
}

void Machine::out_locked(std::uint16_t port, std::uint8_t value) {
    if (logging_) log_.push_back({true, port, value});
    if (is_pic_port(port, kPicMaster)) {
        master_.write(port - kPicMaster, value);
        return;
    }
    if (is_pic_port(port, kPicSlave)) {
        slave_.write(port - kPicSlave, value);
        return;
    }
    for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
        if (port >= it->first && port - it->first < it->count) {
            it->device->write(port, value);
            return;
        }
    }
}

void Machine::claim(std::uint16_t first, std::uint16_t count, Device& device) {
    std::lock_guard lock(bus_mutex_);
    claims_.push_back({first, count, &device});
}

void Machine::release(Device& device) {
    std::lock_guard lock(bus_mutex_);
    std::erase_if(claims_, [&](const Claim& c) { return c.device == &device; });
}

// ---- interrupt lines

void Machine::set_irq_locked(int line, bool level) {
    if (line < 0 || line > 15) return;
    if (line < 8) master_.set_line(line, level);
    else slave_.set_line(line - 8, level);
}

void Machine::set_irq(int line, bool level) {
    {
        std::lock_guard lock(bus_mutex_);
        set_irq_locked(line, level);
    }
    wake();
}

void Machine::pulse_irq(int line) {
    if (line < 0 || line > 15) return;
    {
        std::lock_guard lock(bus_mutex_);
        if (line < 8) master_.pulse(line);
        else slave_.pulse(line - 8);
    }
    wake();
}

std::optional<int> Machine::acknowledge_locked() {
    const auto from_slave = slave_.pending();
    const std::uint8_t cascade = from_slave ? static_cast<std::uint8_t>(1u << kCascadeLine) : 0;
    const auto line = master_.pending(cascade);
    if (!line) return std::nullopt;
    if (*line == kCascadeLine && from_slave) {
        master_.acknowledge(kCascadeLine);
        slave_.acknowledge(*from_slave);
        return slave_.vector_base() + *from_slave;
    }
    master_.acknowledge(*line);
    return master_.vector_base() + *line;
}

// ---- CPU flag and delivery

void Machine::disable() {
    if (t_in_handler || cli_held_.load()) return;
    cli_.lock();  // waits for a handler that is running
    cli_held_.store(true);
}

void Machine::enable() {
    if (t_in_handler || !cli_held_.load()) return;
    cli_held_.store(false);
    cli_.unlock();
    wake();
}

bool Machine::deliver_one() {
    std::optional<int> vector;
    {
        std::lock_guard lock(bus_mutex_);
        vector = acknowledge_locked();
    }
    if (!vector) return false;
    const Handler handler = vectors_[*vector].load();
    t_in_handler = true;
    if (handler) handler();
    t_in_handler = false;
    delivered_.fetch_add(1);
    return true;
}

int Machine::deliver_all(Notify notify) {
    if (t_in_handler || cli_held_.load()) return 0;
    int count = 0;
    {
        std::unique_lock cpu(cpu_mutex_, std::try_to_lock);
        if (!cpu) return 0;
        while (deliver_one()) ++count;
    }
    if (count > 0 && notify == Notify::now) notify_delivered();
    return count;
}

void Machine::notify_delivered() {
    { std::lock_guard lock(wait_mutex_); }
    delivered_cv_.notify_all();
}

Handler Machine::getvect(int vector) const {
    if (vector < 0 || vector > 255) return nullptr;
    return vectors_[vector].load();
}

void Machine::setvect(int vector, Handler handler) {
    if (vector < 0 || vector > 255) return;
    vectors_[vector].store(handler);
}

// ---- UART

void Machine::attach_uart(std::uint16_t base, int irq, std::unique_ptr<Line> line) {
    std::unique_ptr<Uart8250> old;
    std::unique_ptr<UartPorts> old_ports;
    {
        std::lock_guard lock(bus_mutex_);
        if (uart_) set_irq_locked(uart_irq_, false);
        if (uart_ports_) std::erase_if(claims_, [&](const Claim& c) { return c.device == uart_ports_.get(); });
        old = std::move(uart_);
        old_ports = std::move(uart_ports_);
        if (old) old->line().set_wake({});
        uart_irq_ = irq;
        Uart8250::Hooks hooks;
        // Both hooks run with the bus locked.
        hooks.irq = [this](bool level) {
            set_irq_locked(uart_irq_, level);
            if (level) wake();
        };
        hooks.rx_emptied = [this] { wake(); };
        // The machine thread waits on the line itself where it can;
        // otherwise the line wakes it when a byte may be waiting or the
        // line was lost.
        line_waits_here_ = false;
        if (mode_ == Mode::threaded) {
            line_waits_here_ = line->can_wait_here() && wake_event_.descriptor() >= 0;
            if (!line_waits_here_) line->set_wake([this] { wake(); });
            // This thread sends what the line holds back when it is due.
            line->hold_sends(true);
        }
        uart_ = std::make_unique<Uart8250>(std::move(line), std::move(hooks));
        uart_ports_ = std::make_unique<UartPorts>(*uart_, base);
        claims_.push_back({base, static_cast<std::uint16_t>(uart::kPortCount), uart_ports_.get()});
    }
    wait_for_loop();
}

void Machine::detach_uart() {
    std::unique_ptr<Uart8250> old;
    std::unique_ptr<UartPorts> old_ports;
    {
        std::lock_guard lock(bus_mutex_);
        if (uart_) set_irq_locked(uart_irq_, false);
        if (uart_ports_) std::erase_if(claims_, [&](const Claim& c) { return c.device == uart_ports_.get(); });
        old = std::move(uart_);
        old_ports = std::move(uart_ports_);
        if (old) old->line().set_wake({});
        uart_irq_ = -1;
        line_waits_here_ = false;
    }
    wait_for_loop();  // the thread may still be polling the old line
}

bool Machine::has_uart() {
    std::lock_guard lock(bus_mutex_);
    return uart_ != nullptr;
}

void Machine::send_held() {
    std::lock_guard lock(bus_mutex_);
    if (uart_) uart_->line().send_held();
}

LineLost Machine::line_lost() {
    std::lock_guard lock(bus_mutex_);
    return uart_ ? uart_->line().lost() : LineLost{};
}

std::string Machine::line_name() {
    std::lock_guard lock(bus_mutex_);
    return uart_ ? uart_->line().name() : std::string();
}

// ---- manual mode

// These drive a manual machine only: on a threaded one the machine thread
// does all of it, and handlers must not run on the caller's thread.
int Machine::deliver() { return mode_ == Mode::manual ? deliver_all() : 0; }

int Machine::pump() {
    if (mode_ != Mode::manual) return 0;
    int moved = 0;
    while (moved < kMaxPumpedPerCall) {
        bool got = false;
        {
            std::lock_guard lock(bus_mutex_);
            if (uart_) {
                got = uart_->pump();
                uart_->poll();
            }
        }
        deliver_all();
        if (!got) break;
        ++moved;
    }
    return moved;
}

void Machine::advance(std::chrono::nanoseconds time) {
    if (mode_ != Mode::manual) return;
    const auto target = virtual_now_ + time;
    while (next_virtual_tick_ <= target) {
        virtual_now_ = next_virtual_tick_;
        next_virtual_tick_ += kTickPeriod;
        pulse_irq(kTimerIrq);
        deliver_all();
    }
    virtual_now_ = target;
    deliver_all();
}

void Machine::tick(int count) {
    for (int i = 0; i < count; ++i) advance(next_virtual_tick_ - virtual_now_);
}

void Machine::log_ports(bool on) {
    std::lock_guard lock(bus_mutex_);
    logging_ = on;
}

std::vector<PortAccess> Machine::port_log() {
    std::lock_guard lock(bus_mutex_);
    return log_;
}

void Machine::clear_port_log() {
    std::lock_guard lock(bus_mutex_);
    log_.clear();
}

// ---- waiting

void Machine::wait_for_interrupt(std::chrono::milliseconds limit, std::optional<std::uint64_t> since) {
    if (mode_ == Mode::manual) {
        if (idle_hook_) {
            idle_hook_();
            return;
        }
        pump();
        advance(std::min<std::chrono::nanoseconds>(limit, next_virtual_tick_ - virtual_now_));
        return;
    }
    std::unique_lock lock(wait_mutex_);
    const auto start = since ? *since : delivered_.load();
    delivered_cv_.wait_for(lock, limit, [&] { return delivered_.load() != start || stop_.load(); });
}

void Machine::wake() {
    if (mode_ == Mode::threaded) wake_event_.set();
}

void Machine::wait_for_loop() {
    if (mode_ != Mode::threaded || !thread_.joinable() || t_in_handler) return;
    std::unique_lock lock(wait_mutex_);
    // Two rounds: the one under way may have begun before the change. Each
    // round is asked for with a wake-up of its own, since the thread sleeps
    // until the next tick after a round that found nothing to do.
    const auto start = loop_count_;
    while (loop_count_ - start < 2 && !stop_.load()) {
        const auto seen = loop_count_;
        lock.unlock();
        wake();
        lock.lock();
        loop_cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return loop_count_ != seen || stop_.load(); });
    }
}

// The machine thread: timer, line, delivery. Between rounds it sleeps until
// the next tick or a wake-up (from the line, the UART, the bus or the flag);
// on a line it waits on itself, also until a byte comes while the UART can
// take one.
// The bytes of one burst from the line (what the line has in hand) are each
// delivered at once, but the waiting main path hears of them after the
// burst's last (or every kNotifyBurst): it then wakes once for a frame,
// not once for each byte, to find the ring holding all that had come.
void Machine::run() {
    using clock = std::chrono::steady_clock;
    auto next_tick = clock::now() + kTickPeriod;
    int unheard = 0;  // interrupts delivered that no waiter was told of
    while (!stop_.load()) {
        const auto now = clock::now();
        if (now >= next_tick) {
            pulse_irq(kTimerIrq);
            next_tick += kTickPeriod;
            if (now - next_tick > 8 * kTickPeriod) next_tick = now + kTickPeriod;  // suspended
        }
        bool moved = false;
        bool more = false;
        auto send_due = clock::time_point::max();
        // The line the thread waits on itself, if any, and whether the UART
        // takes a byte (a byte read by a handler below wakes the thread).
        // It stays attached until this round's wait is over: detaching
        // waits for two rounds.
        Line* waits_on = nullptr;
        bool reading = false;
        {
            std::lock_guard lock(bus_mutex_);
            if (uart_) {
                if (uart_->line().send_due() <= now) uart_->line().send_held();
                moved = uart_->pump();
                more = moved && uart_->line().has_read_ahead();
                uart_->poll();
                send_due = uart_->line().send_due();
                if (line_waits_here_) waits_on = &uart_->line();
                reading = uart_->takes_bytes();
            }
        }
        unheard += deliver_all(Notify::later);
        {
            std::lock_guard lock(wait_mutex_);
            ++loop_count_;
        }
        loop_cv_.notify_all();
        if (more && unheard < kNotifyBurst) continue;
        if (unheard > 0) {
            notify_delivered();
            unheard = 0;
        }
        if (moved) continue;

        if (stop_.load()) break;
        const auto until = std::min(next_tick, send_due);
        if (waits_on) waits_on->wait_here(wake_event_, until, reading);
        else wake_event_.wait_until(until);
    }
}

// ---- pc.h

std::uint8_t inportb(std::uint16_t port) { return current_machine().in(port); }
void outportb(std::uint16_t port, std::uint8_t value) { current_machine().out(port, value); }
void disable() { current_machine().disable(); }
void enable() { current_machine().enable(); }
Handler getvect(int vector) { return current_machine().getvect(vector); }
void setvect(int vector, Handler handler) { current_machine().setvect(vector, handler); }
void chain_intr(Handler handler) {
    if (handler) handler();
}
void attach_uart(std::uint16_t base, int irq, std::unique_ptr<Line> line) {
    current_machine().attach_uart(base, irq, std::move(line));
}
void detach_uart() { current_machine().detach_uart(); }
LineLost line_lost() { return current_machine().line_lost(); }
std::string line_name() { return current_machine().line_name(); }

}  // namespace pc
