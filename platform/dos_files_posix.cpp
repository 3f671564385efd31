// DOS file handles in text mode over Linux descriptors.
#include <algorithm>
#include <chrono>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dos.h"
#include "dos_internal.h"
#include "dos_text.h"
#include "restore.h"
#include "signals_internal.h"

namespace {

using dos::detail::kCR;
using dos::detail::kLF;

constexpr int kStandardHandles = 3;     // standard input, output, error
constexpr unsigned kMaxTransfer = INT_MAX;  // the count must fit the int result
constexpr mode_t kWritableFile = 0666;  // less the umask
constexpr mode_t kReadOnlyFile = 0444;
constexpr int kStandardOutput = 1;
// Standard output on a file of the run's own (the trace) is written through
// this buffer: one message of the trace, or more, per system call.
constexpr std::size_t kOutputBuffer = 4096;
// How long the exit path waits for a write in progress on another thread.
constexpr auto kExitLockWait = std::chrono::milliseconds(200);

struct Handle {
    int fd = -1;            // -1: free
    bool text = true;
    bool ended = false;     // a 0x1A was read: no more data until a seek
    bool owned = true;      // false for the process's own 0, 1 and 2
};

std::atomic<int> g_last_errno{0};

int fail(int error) {
    g_last_errno.store(error);
    errno = error;
    return -1;
}

int write_all(int fd, const unsigned char* data, std::size_t size);

// Bytes for standard output's file that have not reached it yet. They go
// out with a write that starts a new line (every message of the trace
// starts one: what came before it and the start of the new line reach the
// file together), when the buffer is full, before every wait, when the
// handle is used otherwise or closed, and at exit on every path; a process
// killed outright loses at most the line it was writing.
struct OutputBuffer {
    std::array<unsigned char, kOutputBuffer> data{};
    std::size_t used = 0;
    int failed = 0;  // the errno of a flush nobody could be told of

    bool append(int fd, unsigned char byte) {
        if (used == data.size() && flush(fd) < 0) return false;
        data[used++] = byte;
        return true;
    }
    int flush(int fd) {
        if (used == 0) return 0;
        const std::size_t n = used;
        used = 0;
        return write_all(fd, data.data(), n);
    }
};

struct HandleTable {
    std::mutex mutex;
    std::array<Handle, dos::kMaxHandles> handles{};
    OutputBuffer output;
    bool output_buffered = false;  // handle 1 is a file of the run's own
    bool exit_hook = false;

    HandleTable() {
        dos::detail::start_signal_thread();
        for (int h = 0; h < kStandardHandles; ++h)
            if (::fcntl(h, F_GETFD) != -1) handles[h] = Handle{h, true, false, false};
    }
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // With the mutex held.
    int flush_output() {
        if (!output_buffered) return 0;
        if (output.flush(handles[kStandardOutput].fd) < 0) {
            output.failed = errno;
            return -1;
        }
        return 0;
    }
};

// The mutex within `wait`, polled: false when it stays held all along (the
// exit paths only; a write that hangs is not waited for).
std::unique_lock<std::mutex> lock_within(std::mutex& mutex, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!mutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

// The exit hooks may run after the table's destructor (their order among
// the static objects is not fixed): they look here first.
std::atomic<bool> g_table_gone{false};

HandleTable::~HandleTable() {
    {
        const auto lock = lock_within(mutex, kExitLockWait);
        if (lock.owns_lock()) flush_output();
    }
    g_table_gone.store(true);
}

HandleTable& table() {
    static HandleTable t;
    return t;
}

const bool kTableReady = (table(), true);

void flush_output_at_exit() {
    if (g_table_gone.load()) return;
    HandleTable& t = table();
    // A signal's end runs this on another thread: a write in progress is
    // let finish, one that hangs is not waited for.
    const auto lock = lock_within(t.mutex, kExitLockWait);
    if (lock.owns_lock()) t.flush_output();
}

// After handle 1 was (re)opened, with the mutex held.
void buffer_if_own_file(HandleTable& t, int handle, const struct stat& st) {
    if (handle != kStandardOutput) return;
    t.output = OutputBuffer{};
    t.output_buffered = S_ISREG(st.st_mode);
    if (t.output_buffered && !t.exit_hook) {
        t.exit_hook = true;
        pc::add_restore(flush_output_at_exit);
    }
}

// Everything buffered for `handle` is in its file; with the mutex held.
int settle(HandleTable& t, int handle) {
    return handle == kStandardOutput ? t.flush_output() : 0;
}

// The entry of an open handle, or nullptr (the reason noted).
Handle* find(HandleTable& t, int handle) {
    if (handle < 0 || handle >= dos::kMaxHandles || t.handles[handle].fd < 0) {
        fail(EBADF);
        return nullptr;
    }
    return &t.handles[handle];
}

// Every byte, or -1; retries after signals and waits out a full pipe.
int write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return fail(n < 0 ? errno : EIO);
    }
    return 0;
}

// Text mode into standard output's buffer: a write that starts a new line
// goes out with what came before it, after the bytes the line holds back
// (the message just traced may still be held, and the register waits for
// it, nobody for the trace).
int write_buffered(HandleTable& t, const unsigned char* data, std::size_t size, bool text) {
    if (t.output.failed != 0) {
        const int error = t.output.failed;
        t.output.failed = 0;
        return fail(error);
    }
    const int fd = t.handles[kStandardOutput].fd;
    for (std::size_t i = 0; i < size; ++i) {
        if (text && data[i] == kLF && !t.output.append(fd, kCR)) return -1;
        if (!t.output.append(fd, data[i])) return -1;
    }
    if (data[0] == kLF) {
        pc::detail::send_held();
        if (t.output.flush(fd) < 0) return -1;
    }
    return 0;
}


bool is_regular(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Up to n raw bytes: all of them from a file (short only at its end), what
// is there from a terminal or a pipe.
ssize_t read_raw(int fd, unsigned char* buf, std::size_t n) {
    const bool whole = is_regular(fd);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got > 0 ? static_cast<ssize_t>(got) : fail(errno);
        got += static_cast<std::size_t>(r);
        if (r == 0 || !whole) break;
    }
    return static_cast<ssize_t>(got);
}


int to_whence(int whence) {
    switch (whence) {
    case dos::SEEK_FROM_START: return SEEK_SET;
    case dos::SEEK_FROM_CURRENT: return SEEK_CUR;
    case dos::SEEK_FROM_END: return SEEK_END;
    default: return -1;
    }
}

}  // namespace

namespace dos {

// Text mode (dos_text.h) over this system's raw reads and writes.
int write_text(int fd, const unsigned char* data, std::size_t size) {
    return dos::detail::write_text(data, size, [fd](const unsigned char* d, std::size_t n) { return write_all(fd, d, n); });
}

int open(const char* path, unsigned flags, unsigned perm) {
    if (path == nullptr) return fail(EFAULT);
    int oflags = O_CLOEXEC;
    if (flags & RDWR) oflags |= O_RDWR;
    else if (flags & WRONLY) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    if (flags & CREAT) oflags |= O_CREAT;
    if (flags & TRUNC) oflags |= O_TRUNC;
    if (flags & EXCL) oflags |= O_EXCL;
    const mode_t mode = (perm & PERM_WRITE) ? kWritableFile : kReadOnlyFile;

    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    int handle = 0;
    while (handle < kMaxHandles && t.handles[handle].fd >= 0) ++handle;
    if (handle == kMaxHandles) return fail(EMFILE);

    int fd = -1;
    do {
        fd = ::open(path, oflags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    t.handles[handle] = Handle{fd, !(flags & BINARY), false, true};
    buffer_if_own_file(t, handle, st);
    return handle;
}

int read(int handle, void* buf, unsigned n) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (buf == nullptr) return fail(EFAULT);
    if (settle(t, handle) < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buf);
    n = std::min(n, kMaxTransfer);
    if (!h->text) return static_cast<int>(read_raw(h->fd, bytes, n));
    return static_cast<int>(dos::detail::read_text(bytes, n, h->ended, [&](unsigned char* to, std::size_t count) {
        return read_raw(h->fd, to, count);
    }));
}

int write(int handle, const void* buf, unsigned n) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (n == 0) return 0;
    if (buf == nullptr) return fail(EFAULT);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    n = std::min(n, kMaxTransfer);
    int result = 0;
    if (handle == kStandardOutput && t.output_buffered) result = write_buffered(t, bytes, n, h->text);
    else result = h->text ? write_text(h->fd, bytes, n) : write_all(h->fd, bytes, n);
    return result < 0 ? -1 : static_cast<int>(n);
}

long lseek(int handle, long offset, int whence) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (settle(t, handle) < 0) return -1;
    const int how = to_whence(whence);
    if (how < 0) return fail(EINVAL);
    const off_t pos = ::lseek(h->fd, offset, how);
    if (pos < 0) return fail(errno);
    h->ended = false;
    return static_cast<long>(pos);
}

long tell(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (settle(t, handle) < 0) return -1;
    const off_t pos = ::lseek(h->fd, 0, SEEK_CUR);
    return pos < 0 ? fail(errno) : static_cast<long>(pos);
}

int eof(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (settle(t, handle) < 0) return -1;
    if (h->ended) return 1;
    struct stat st{};
    if (::fstat(h->fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return 0;
    const off_t pos = ::lseek(h->fd, 0, SEEK_CUR);
    if (pos < 0) return fail(errno);
    return pos >= st.st_size ? 1 : 0;
}

long filelength(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (settle(t, handle) < 0) return -1;
    struct stat st{};
    if (::fstat(h->fd, &st) != 0) return fail(errno);
    return static_cast<long>(st.st_size);
}

int chsize(int handle, long size) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (settle(t, handle) < 0) return -1;
    if (size < 0) return fail(EINVAL);
    int r = -1;
    do {
        r = ::ftruncate(h->fd, static_cast<off_t>(size));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? fail(errno) : 0;
}

int close(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    // The process's own standard descriptors stay open for the libraries
    // (and whatever else writes to them); the handle is free all the same.
    const int flushed = settle(t, handle);
    if (handle == kStandardOutput) t.output_buffered = false;
    const int fd = h->fd;
    const bool owned = h->owned;
    *h = Handle{};
    if (owned && ::close(fd) != 0 && errno != EINTR) return fail(errno);
    return flushed;
}

int rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return fail(EFAULT);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(errno);
#endif
    // Without an atomic no-replace rename: a hard link fails when the
    // target exists.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno == EEXIST || errno == ENOENT) return fail(errno);
    struct stat st{};
    if (::lstat(to, &st) == 0) return fail(EEXIST);
    return ::rename(from, to) == 0 ? 0 : fail(errno);
}

const char* last_error() { return std::strerror(g_last_errno.load()); }

namespace detail {

void flush_output() {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    t.flush_output();
}

}  // namespace detail

}  // namespace dos
