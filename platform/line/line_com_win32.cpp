#include "line_com_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "restore.h"
#include "wake_slot.h"

namespace pc {

namespace {

constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr std::size_t kDevicePrefixLength = 4;
constexpr const char* kComPrefix = "COM";
constexpr std::size_t kComPrefixLength = 3;
// can_write() is false while more than this many bytes wait for the wire:
// a port that stopped sending then looks like a transmitter that never
// empties.
constexpr DWORD kMaxQueuedOut = 256;
// One byte a read: a read with no time-outs completes when the byte is
// there (the "return what has come" time-outs are not honoured by every
// serial driver, Wine's among them).
constexpr DWORD kReadChunk = 1;
constexpr DWORD kQueueSize = 4096;
// How long closing waits for queued bytes to leave: 256 bytes at 2400 baud.
constexpr DWORD kCloseDrainMs = 1100;
constexpr DWORD kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_ERR | EV_BREAK;
constexpr std::uint8_t kBreakByte = 0x00;  // what a UART holds after a break
constexpr const char* kLockPrefix = "kasy-serial-port-";

std::string system_words(DWORD error) {
    char text[256];
    DWORD len = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                 text, sizeof text, nullptr);
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n' || text[len - 1] == ' ' || text[len - 1] == '.'))
        --len;
    if (len == 0) return "system error " + std::to_string(error);
    std::string words(text, len);
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

std::string describe_open_failure(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";  // as a POSIX system says it
    default: return system_words(error);
    }
}

// A failure of a read, a write or a status call that means the port is
// gone (a USB adapter pulled, the driver stopped).
bool is_gone(DWORD error) {
    switch (error) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

BYTE parity_code(Parity p) {
    switch (p) {
    case Parity::odd: return ODDPARITY;
    case Parity::even: return EVENPARITY;
    case Parity::mark: return MARKPARITY;
    case Parity::space: return SPACEPARITY;
    case Parity::none: break;
    }
    return NOPARITY;
}

// The line-status bits of the errors ClearCommError reports.
std::uint8_t error_bits(DWORD errors) {
    std::uint8_t bits = 0;
    if (errors & (CE_OVERRUN | CE_RXOVER)) bits |= kRxOverrun;
    if (errors & CE_RXPARITY) bits |= kRxParity;
    if (errors & CE_FRAME) bits |= kRxFraming;
    if (errors & CE_BREAK) bits |= kRxBreak;
    return bits;
}

ModemIn modem_in(DWORD status) {
    return ModemIn{.cts = (status & MS_CTS_ON) != 0,
                   .dsr = (status & MS_DSR_ON) != 0,
                   .ri = (status & MS_RING_ON) != 0,
                   .dcd = (status & MS_RLSD_ON) != 0};
}

// An event handle that closes itself.
class Event {
public:
    Event() : handle_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A named mutex per port that every copy of the drivers honours, beside
// the exclusive share mode (which not every serial driver enforces).
class PortLock {
public:
    explicit PortLock(const std::string& path) {
        std::string name = kLockPrefix;
        for (char c : path)
            name += c == '\\' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        handle_ = ::CreateMutexA(nullptr, FALSE, name.c_str());
        taken_ = handle_ != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    }
    ~PortLock() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    bool taken() const { return taken_; }

private:
    HANDLE handle_ = nullptr;
    bool taken_ = false;
};

class ComLine final : public Line {
public:
    ComLine(HANDLE port, std::string name, std::unique_ptr<PortLock> lock, const DCB& dcb,
            const COMMTIMEOUTS& timeouts)
        : port_(port), name_(std::move(name)), lock_(std::move(lock)), original_dcb_(dcb),
          original_timeouts_(timeouts) {
        // Restore the port even if the process ends without closing it.
        restore_id_ = add_restore([port, dcb, timeouts] {
            DCB d = dcb;
            COMMTIMEOUTS t = timeouts;
            ::SetCommState(port, &d);
            ::SetCommTimeouts(port, &t);
        });
        ::SetupComm(port_, kQueueSize, kQueueSize);
        // No time-outs: a read waits for its byte, a write until it is sent.
        COMMTIMEOUTS t{};
        ::SetCommTimeouts(port_, &t);
        DWORD status = 0;
        has_modem_ = ::GetCommModemStatus(port_, &status) != 0;
        if (has_modem_) modem_in_ = modem_in(status);
        events_ = ::SetCommMask(port_, kModemEvents) != 0;
        configure(LineSettings{});
        io_thread_ = std::thread([this] { run(); });
    }

    ~ComLine() override {
        // Let the last bytes reach the wire, but never wait on a port that
        // stopped sending.
        {
            std::unique_lock lock(mutex_);
            tx_cv_.wait_for(lock, std::chrono::milliseconds(kCloseDrainMs),
                            [this] { return (out_.empty() && !writing_) || lost_.kind != LineLoss::none; });
        }
        ::SetEvent(stop_.get());
        io_thread_.join();
        ::PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        DCB d = original_dcb_;
        COMMTIMEOUTS t = original_timeouts_;
        ::SetCommState(port_, &d);
        ::SetCommTimeouts(port_, &t);
        remove_restore(restore_id_);
        ::CloseHandle(port_);
    }
    ComLine(const ComLine&) = delete;
    ComLine& operator=(const ComLine&) = delete;

    void configure(const LineSettings& s) override {
        DCB d{};
        d.DCBlength = sizeof d;
        if (!::GetCommState(port_, &d)) return;
        d.BaudRate = s.baud;
        d.ByteSize = s.data_bits;
        d.Parity = parity_code(s.parity);
        d.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        d.fBinary = TRUE;
        d.fParity = s.parity != Parity::none;
        // No flow control: the driver's protocol paces itself.
        d.fOutxCtsFlow = FALSE;
        d.fOutxDsrFlow = FALSE;
        d.fDsrSensitivity = FALSE;
        d.fOutX = FALSE;
        d.fInX = FALSE;
        d.fErrorChar = FALSE;
        d.fNull = FALSE;
        d.fAbortOnError = FALSE;
        d.fTXContinueOnXoff = TRUE;
        {
            std::lock_guard lock(mutex_);
            d.fDtrControl = modem_out_.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            d.fRtsControl = modem_out_.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        }
        // What the port cannot do (a pty behind it ignores parity) is not an error.
        ::SetCommState(port_, &d);
    }

    bool can_write() override {
        std::lock_guard lock(mutex_);
        if (lost_.kind != LineLoss::none) return false;
        return out_.size() + in_flight_ < kMaxQueuedOut;
    }

    bool write(std::uint8_t byte) override {
        {
            std::lock_guard lock(mutex_);
            if (lost_.kind != LineLoss::none || out_.size() + in_flight_ >= kMaxQueuedOut) return false;
            out_.push_back(byte);
        }
        ::SetEvent(tx_ready_.get());
        return true;
    }

    std::optional<RxByte> read() override {
        std::lock_guard lock(mutex_);
        if (rx_.empty()) return std::nullopt;
        const RxByte b = rx_.front();
        rx_.pop_front();
        return b;
    }

    bool has_read_ahead() override {
        std::lock_guard lock(mutex_);
        return !rx_.empty();
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        rx_cv_.wait_for(lock, timeout, [this] { return !rx_.empty() || lost_.kind != LineLoss::none; });
        return !rx_.empty();
    }

    void set_modem(const ModemOut& out) override {
        {
            std::lock_guard lock(mutex_);
            if (lost_.kind != LineLoss::none) return;
            modem_out_ = out;
        }
        ::EscapeCommFunction(port_, out.dtr ? SETDTR : CLRDTR);
        ::EscapeCommFunction(port_, out.rts ? SETRTS : CLRRTS);
    }

    std::optional<ModemIn> modem() override {
        if (!has_modem_) return std::nullopt;
        if (!events_) {
            DWORD status = 0;
            if (::GetCommModemStatus(port_, &status)) return modem_in(status);
            note_failure(::GetLastError());
            return ModemIn{};
        }
        std::lock_guard lock(mutex_);
        return lost_.kind != LineLoss::none ? ModemIn{} : modem_in_;
    }

    void set_wake(std::function<void()> wake) override { wake_.set(std::move(wake)); }

    LineLost lost() const override {
        std::lock_guard lock(mutex_);
        return lost_;
    }

    std::string name() const override { return name_; }

private:
    void call_wake() { wake_.call(); }

    // A status call that failed: the port is lost only if it is gone.
    void note_failure(DWORD error) {
        if (is_gone(error)) note_lost(error);
    }

    // A read or a write that failed: nothing more will pass on this port.
    void note_lost(DWORD error) {
        {
            std::lock_guard lock(mutex_);
            if (lost_.kind != LineLoss::none) return;
            const LineLoss kind = is_gone(error)                ? LineLoss::vanished
                                  : error == ERROR_BROKEN_PIPE ? LineLoss::hung_up
                                                               : LineLoss::failed;
            lost_ = LineLost{kind, system_words(error)};
        }
        rx_cv_.notify_all();
        tx_cv_.notify_all();
        call_wake();
    }

    // The errors the port noted since the last look, as line-status bits.
    std::uint8_t take_errors() {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(port_, &errors, &stat)) return 0;
        return error_bits(errors);
    }

    void deliver(const std::uint8_t* data, DWORD count, std::uint8_t errors) {
        {
            std::lock_guard lock(mutex_);
            for (DWORD i = 0; i < count; ++i) {
                // The port does not say which byte was bad: the last one of
                // the chunk it came in carries the error.
                const bool last = i + 1 == count;
                rx_.push_back(RxByte{data[i], last ? errors : std::uint8_t{0}});
            }
            if (count == 0 && errors != 0) rx_.push_back(RxByte{kBreakByte, errors});
        }
        rx_cv_.notify_all();
        call_wake();
    }

    // The port's own thread: one overlapped read, one overlapped write and
    // one status wait at a time; it sleeps in WaitForMultipleObjects.
    void run() {
        Event read_done, write_done, event_done;
        OVERLAPPED read_ov{}, write_ov{}, event_ov{};
        read_ov.hEvent = read_done.get();
        write_ov.hEvent = write_done.get();
        event_ov.hEvent = event_done.get();
        std::uint8_t rx_buf[kReadChunk];
        std::uint8_t tx_buf[kMaxQueuedOut];
        DWORD tx_count = 0;
        DWORD mask = 0;
        bool reading = false, event_waiting = false;
        bool events = events_;

        auto lost_now = [this] {
            std::lock_guard lock(mutex_);
            return lost_.kind != LineLoss::none;
        };

        for (;;) {
            if (lost_now()) break;
            if (!reading) {
                DWORD got = 0;
                ::ResetEvent(read_done.get());
                if (::ReadFile(port_, rx_buf, kReadChunk, &got, &read_ov)) {
                    const std::uint8_t errors = take_errors();
                    if (got > 0 || errors != 0) deliver(rx_buf, got, errors);
                    continue;
                }
                const DWORD error = ::GetLastError();
                if (error != ERROR_IO_PENDING) {
                    note_lost(error);
                    continue;
                }
                reading = true;
            }
            if (events && !event_waiting) {
                ::ResetEvent(event_done.get());
                if (::WaitCommEvent(port_, &mask, &event_ov)) {
                    on_comm_event(mask);
                    continue;
                }
                if (::GetLastError() == ERROR_IO_PENDING) event_waiting = true;
                else events = false;  // the port has no status events: modem() asks it each time
            }
            if (tx_count == 0) {
                // The event is cleared before the queue is taken: a byte
                // queued after that sets it again, so none is left behind.
                ::ResetEvent(tx_ready_.get());
                std::lock_guard lock(mutex_);
                while (!out_.empty() && tx_count < kMaxQueuedOut) {
                    tx_buf[tx_count++] = out_.front();
                    out_.pop_front();
                }
                in_flight_ = tx_count;
                writing_ = tx_count > 0;
            }
            if (tx_count > 0 && !write_pending_) {
                DWORD wrote = 0;
                ::ResetEvent(write_done.get());
                if (::WriteFile(port_, tx_buf, tx_count, &wrote, &write_ov)) {
                    finish_write(tx_count);
                    tx_count = 0;
                    continue;
                }
                const DWORD error = ::GetLastError();
                if (error != ERROR_IO_PENDING) {
                    note_lost(error);
                    finish_write(tx_count);
                    tx_count = 0;
                    continue;
                }
                write_pending_ = true;
            }

            HANDLE waits[5];
            DWORD n = 0;
            waits[n++] = stop_.get();
            waits[n++] = read_done.get();
            const DWORD write_slot = n;
            waits[n++] = write_pending_ ? write_done.get() : tx_ready_.get();
            const DWORD event_slot = event_waiting ? n : MAXDWORD;
            if (event_waiting) waits[n++] = event_done.get();
            const DWORD r = ::WaitForMultipleObjects(n, waits, FALSE, INFINITE);
            if (r == WAIT_OBJECT_0) break;
            if (r == WAIT_OBJECT_0 + 1) {
                DWORD got = 0;
                reading = false;
                if (!::GetOverlappedResult(port_, &read_ov, &got, FALSE)) {
                    note_lost(::GetLastError());
                    continue;
                }
                const std::uint8_t errors = take_errors();
                if (got > 0 || errors != 0) deliver(rx_buf, got, errors);
            } else if (r == WAIT_OBJECT_0 + write_slot && write_pending_) {
                DWORD wrote = 0;
                if (!::GetOverlappedResult(port_, &write_ov, &wrote, FALSE)) note_lost(::GetLastError());
                write_pending_ = false;
                finish_write(tx_count);
                tx_count = 0;
            } else if (event_waiting && r == WAIT_OBJECT_0 + event_slot) {
                DWORD ignored = 0;
                event_waiting = false;
                if (::GetOverlappedResult(port_, &event_ov, &ignored, FALSE)) on_comm_event(mask);
                else events = false;
            } else if (r == WAIT_FAILED) {
                note_lost(::GetLastError());
                break;
            }
        }
        // Nothing may complete into this frame's buffers after it returns.
        ::CancelIo(port_);
        DWORD ignored = 0;
        if (reading) ::GetOverlappedResult(port_, &read_ov, &ignored, TRUE);
        if (write_pending_) ::GetOverlappedResult(port_, &write_ov, &ignored, TRUE);
        if (event_waiting) ::GetOverlappedResult(port_, &event_ov, &ignored, TRUE);
        write_pending_ = false;
        finish_write(0);
    }

    void finish_write(DWORD) {
        {
            std::lock_guard lock(mutex_);
            in_flight_ = 0;
            writing_ = false;
        }
        tx_cv_.notify_all();
        call_wake();  // the transmitter may take the next byte
    }

    void on_comm_event(DWORD mask) {
        if (mask & (EV_ERR | EV_BREAK)) {
            // A break or an error with no byte after it still reaches the UART.
            DWORD errors = 0;
            COMSTAT stat{};
            if (::ClearCommError(port_, &errors, &stat) && stat.cbInQue == 0 && error_bits(errors) != 0)
                deliver(nullptr, 0, error_bits(errors));
        }
        DWORD status = 0;
        if (has_modem_ && ::GetCommModemStatus(port_, &status)) {
            std::lock_guard lock(mutex_);
            modem_in_ = modem_in(status);
        }
        call_wake();
    }

    HANDLE port_;
    std::string name_;
    std::unique_ptr<PortLock> lock_;
    DCB original_dcb_;
    COMMTIMEOUTS original_timeouts_;
    int restore_id_ = -1;
    bool has_modem_ = false;
    bool events_ = false;
    Event stop_;
    Event tx_ready_;
    bool write_pending_ = false;  // I/O thread only

    mutable std::mutex mutex_;  // everything below
    std::condition_variable rx_cv_;
    std::condition_variable tx_cv_;
    std::deque<RxByte> rx_;
    std::deque<std::uint8_t> out_;
    DWORD in_flight_ = 0;
    bool writing_ = false;
    ModemOut modem_out_{};
    ModemIn modem_in_{};
    LineLost lost_{};

    WakeSlot wake_;
    std::thread io_thread_;
};

bool iequals_prefix(const std::string& s, std::size_t at, const char* prefix, std::size_t length) {
    if (s.size() < at + length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(s[at + i])) != prefix[i]) return false;
    return true;
}

}  // namespace

bool is_com_port_name(const std::string& name) {
    std::size_t at = 0;
    if (name.compare(0, kDevicePrefixLength, kDevicePrefix) == 0) at = kDevicePrefixLength;
    if (!iequals_prefix(name, at, kComPrefix, kComPrefixLength)) return false;
    at += kComPrefixLength;
    if (at == name.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::unique_ptr<Line> open_com_port(const std::string& name, std::string& reason) {
    if (!is_com_port_name(name)) {
        reason = "not a COM port";
        return nullptr;
    }
    // COM10 and above exist only under the device namespace; the short
    // names work there too.
    const std::string path =
        name.compare(0, kDevicePrefixLength, kDevicePrefix) == 0 ? name : kDevicePrefix + name;
    auto lock = std::make_unique<PortLock>(path);
    if (lock->taken()) {
        reason = describe_open_failure(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        reason = describe_open_failure(::GetLastError());
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    if (!::GetCommState(port, &dcb) || !::GetCommTimeouts(port, &timeouts)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(port);
        reason = error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? "not a serial device"
                                                                                 : system_words(error);
        return nullptr;
    }
    return std::make_unique<ComLine>(port, name, std::move(lock), dcb, timeouts);
}

}  // namespace pc
