// DOS file handles in text mode over Win32 file handles. Paths are in the
// ANSI code page, as the host application passes them.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <mutex>
#include <cstdio>
#include <string>

#include "dos.h"
#include "dos_internal.h"
#include "dos_text.h"
#include "signals_internal.h"

namespace {


constexpr int kStandardHandles = 3;     // standard input, output, error
constexpr DWORD kStandardIds[kStandardHandles] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                  STD_ERROR_HANDLE};
constexpr unsigned kMaxTransfer = INT_MAX;  // the count must fit the int result
constexpr std::size_t kReasonBuffer = 256;
// DOS lets other programs read and write a file that is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Handle {
    HANDLE os = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: free
    bool text = true;
    bool ended = false;  // a 0x1A was read: no more data until a seek
    bool owned = true;   // false for the process's own standard handles
    bool is_free() const { return os == INVALID_HANDLE_VALUE; }
};

struct HandleTable {
    std::mutex mutex;
    std::array<Handle, dos::kMaxHandles> handles{};

    HandleTable() {
        dos::detail::start_signal_thread();
        for (int h = 0; h < kStandardHandles; ++h) {
            const HANDLE os = ::GetStdHandle(kStandardIds[h]);
            if (os != nullptr && os != INVALID_HANDLE_VALUE) handles[h] = Handle{os, true, false, false};
        }
    }
};

HandleTable& table() {
    static HandleTable t;
    return t;
}

const bool kTableReady = (table(), true);

std::atomic<DWORD> g_last_error{ERROR_SUCCESS};

int fail(DWORD error) {
    g_last_error.store(error);
    return -1;
}

int fail_last() { return fail(::GetLastError()); }

Handle* find(HandleTable& t, int handle) {
    if (handle < 0 || handle >= dos::kMaxHandles || t.handles[handle].is_free()) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &t.handles[handle];
}

bool is_disk(HANDLE os) { return ::GetFileType(os) == FILE_TYPE_DISK; }

int write_all(HANDLE os, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kMaxTransfer));
        if (!::WriteFile(os, data, chunk, &wrote, nullptr)) return fail_last();
        if (wrote == 0) return fail(ERROR_WRITE_FAULT);
        data += wrote;
        size -= wrote;
    }
    return 0;
}


// Up to n raw bytes: all of them from a file (short only at its end), what
// is there from a console or a pipe.
long read_raw(HANDLE os, unsigned char* buf, std::size_t n) {
    const bool whole = is_disk(os);
    std::size_t got = 0;
    while (got < n) {
        DWORD r = 0;
        if (!::ReadFile(os, buf + got, static_cast<DWORD>(n - got), &r, nullptr)) {
            // A pipe whose writer closed is the end of the data.
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;
            return got > 0 ? static_cast<long>(got) : fail_last();
        }
        got += r;
        if (r == 0 || !whole) break;
    }
    return static_cast<long>(got);
}


bool to_method(int whence, DWORD& method) {
    switch (whence) {
    case dos::SEEK_FROM_START: method = FILE_BEGIN; return true;
    case dos::SEEK_FROM_CURRENT: method = FILE_CURRENT; return true;
    case dos::SEEK_FROM_END: method = FILE_END; return true;
    default: return false;
    }
}

long long position(HANDLE os) {
    LARGE_INTEGER zero{}, pos{};
    if (!::SetFilePointerEx(os, zero, &pos, FILE_CURRENT)) return -1;
    return pos.QuadPart;
}

}  // namespace

namespace dos {

// Text mode (dos_text.h) over this system's raw reads and writes.
int write_text(HANDLE os, const unsigned char* data, std::size_t size) {
    return dos::detail::write_text(data, size, [os](const unsigned char* d, std::size_t n) { return write_all(os, d, n); });
}

int open(const char* path, unsigned flags, unsigned perm) {
    if (path == nullptr) return fail(ERROR_INVALID_PARAMETER);
    DWORD access = GENERIC_READ;
    if (flags & RDWR) access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & WRONLY) access = GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & CREAT) && (flags & EXCL)) disposition = CREATE_NEW;
    else if ((flags & CREAT) && (flags & TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & CREAT) disposition = OPEN_ALWAYS;
    else if (flags & TRUNC) disposition = TRUNCATE_EXISTING;
    const DWORD attributes = (perm & PERM_WRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;

    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    int handle = 0;
    while (handle < kMaxHandles && !t.handles[handle].is_free()) ++handle;
    if (handle == kMaxHandles) return fail(ERROR_TOO_MANY_OPEN_FILES);

    const HANDLE os = ::CreateFileA(path, access, kShareAll, nullptr, disposition, attributes, nullptr);
    if (os == INVALID_HANDLE_VALUE) return fail_last();
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(os, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(os);
        return fail(ERROR_DIRECTORY);
    }
    t.handles[handle] = Handle{os, !(flags & BINARY), false, true};
    return handle;
}

int read(int handle, void* buf, unsigned n) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (buf == nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto* bytes = static_cast<unsigned char*>(buf);
    n = std::min(n, kMaxTransfer);
    if (!h->text) return static_cast<int>(read_raw(h->os, bytes, n));
    return static_cast<int>(dos::detail::read_text(bytes, n, h->ended, [&](unsigned char* to, std::size_t count) {
        return read_raw(h->os, to, count);
    }));
}

int write(int handle, const void* buf, unsigned n) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (n == 0) return 0;
    if (buf == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    n = std::min(n, kMaxTransfer);
    const int result = h->text ? write_text(h->os, bytes, n) : write_all(h->os, bytes, n);
    return result < 0 ? -1 : static_cast<int>(n);
}

long lseek(int handle, long offset, int whence) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    DWORD method = 0;
    if (!to_method(whence, method)) return fail(ERROR_INVALID_PARAMETER);
    LARGE_INTEGER distance{}, pos{};
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(h->os, distance, &pos, method)) return fail_last();
    h->ended = false;
    return static_cast<long>(pos.QuadPart);
}

long tell(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    const long long pos = position(h->os);
    return pos < 0 ? fail_last() : static_cast<long>(pos);
}

int eof(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (h->ended) return 1;
    if (!is_disk(h->os)) return 0;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h->os, &size)) return fail_last();
    const long long pos = position(h->os);
    if (pos < 0) return fail_last();
    return pos >= size.QuadPart ? 1 : 0;
}

long filelength(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h->os, &size)) return fail_last();
    return static_cast<long>(size.QuadPart);
}

int chsize(int handle, long size) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    if (size < 0) return fail(ERROR_INVALID_PARAMETER);
    // SetEndOfFile cuts or extends at the file pointer: move it there and
    // back again, as chsize leaves the position alone.
    const long long pos = position(h->os);
    if (pos < 0) return fail_last();
    LARGE_INTEGER target{}, back{};
    target.QuadPart = size;
    back.QuadPart = pos;
    if (!::SetFilePointerEx(h->os, target, nullptr, FILE_BEGIN)) return fail_last();
    const bool cut = ::SetEndOfFile(h->os);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(h->os, back, nullptr, FILE_BEGIN);
    return cut ? 0 : fail(error);
}

int close(int handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Handle* h = find(t, handle);
    if (h == nullptr) return -1;
    // The process's own standard handles stay open for the libraries; the
    // DOS handle is free all the same.
    const HANDLE os = h->os;
    const bool owned = h->owned;
    *h = Handle{};
    if (owned && !::CloseHandle(os)) return fail_last();
    return 0;
}

int rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return fail(ERROR_INVALID_PARAMETER);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is an error.
    return ::MoveFileExA(from, to, 0) ? 0 : fail_last();
}

const char* last_error() {
    thread_local char reason[kReasonBuffer];
    const DWORD error = g_last_error.load();
    DWORD len = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 error, 0, reason, sizeof reason, nullptr);
    if (len == 0) {
        std::snprintf(reason, sizeof reason, "system error %lu", static_cast<unsigned long>(error));
        return reason;
    }
    // The system's sentence without its full stop and line end.
    while (len > 0 && (reason[len - 1] == '\r' || reason[len - 1] == '\n' || reason[len - 1] == ' ' ||
                       reason[len - 1] == '.'))
        reason[--len] = '\0';
    return reason;
}

namespace detail {

// Handles here are written straight through: nothing waits in a buffer.
void flush_output() {}

}  // namespace detail

}  // namespace dos
