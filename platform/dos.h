#pragma once
// DOS services as the drivers see them: file handles in text mode, the
// clock, delays, the idle call and the keyboard.
//
// Handles are DOS handles: 0, 1 and 2 are standard input, output and error
// at start; open() takes the lowest free handle, so closing handle 1 and
// creating a file makes that file standard output. printf()/putchar() write
// to handle 1 through the same text-mode translation as write().
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <exception>

namespace dos {

// open() flags (Turbo C values).
enum : unsigned {
    RDONLY = 0x0001,
    WRONLY = 0x0002,
    RDWR   = 0x0004,
    CREAT  = 0x0100,
    TRUNC  = 0x0200,
    EXCL   = 0x0400,
    TEXT   = 0x4000,  // the default mode
    BINARY = 0x8000,
};
// open() permission for a created file.
enum : unsigned {
    PERM_WRITE = 0x0080,
    PERM_READ  = 0x0100,
};
enum : int { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

constexpr int kMaxHandles = 20;  // FILES=20

// The system's path limit, terminator included.
#ifdef PATH_MAX
constexpr unsigned kPathMax = PATH_MAX;
#else
constexpr unsigned kPathMax = 260;
#endif

// Text mode (the default): write turns "\n" into CR LF and returns the count
// of bytes given; read takes n bytes from the file, drops every CR, stops at
// 0x1A (the data ends there) and returns what is left. -1 on failure (a bad
// handle, a full disk, an I/O error).
int open(const char* path, unsigned flags, unsigned perm = PERM_READ | PERM_WRITE);
int read(int handle, void* buf, unsigned n);
int write(int handle, const void* buf, unsigned n);
long lseek(int handle, long offset, int whence);
long tell(int handle);
int eof(int handle);          // 1 at the end, 0 before it, -1 bad handle
long filelength(int handle);  // -1 bad handle
int chsize(int handle, long size);  // cut or extend the file; 0 or -1
int close(int handle);        // 0 or -1
// Fails (-1) when `to` exists; 0 on success.
int rename(const char* from, const char* to);
// The reason of the last failure, as the operating system words it.
const char* last_error();

// Standard output (handle 1), text mode.
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* fmt, va_list args);
int putchar(int c);

// Clock.
std::time_t time();  // calendar time in whole seconds
struct Date {
    int year;   // e.g. 2026
    int month;  // 1-12
    int day;    // 1-31
};
Date getdate();
// Tests: a clock of their own (nullptr: the real one).
using TimeSource = std::time_t (*)();
void set_time_source(TimeSource source);

// Waits. delay() sleeps; idle() gives up the time slice until the next
// interrupt (timer tick, received byte) or about one timer tick, and returns
// within a millisecond of an interrupt. Polling loops call idle().
void delay(unsigned milliseconds);
void idle();

// Keyboard: the controlling terminal, no echo, one key at a time (Esc is 27).
// Without a terminal no key is ever waiting and getch() returns 0 at once.
int kbhit();
int getch();
// The keyboard is the program's from now on: with a terminal, no echo and
// one key at a time at once (not at the first key check), so keys typed
// during a pass never appear; the modes come back, and the keys typed but
// not read are discarded, at every end of the process.
void claim_keyboard();
// Code page 852 text ("\n" ends a line) shown on the terminal in its own
// encoding, when the process has one; nothing otherwise.
void show_text(const char* cp852_text);

// SIGINT, SIGTERM or SIGHUP ends the run: the first delay(), idle(), kbhit()
// or getch() after the signal throws Interrupted (once), so that the run
// frame closes its files, releases the switch and closes the line.
struct Interrupted : std::exception {
    int signal;
    explicit Interrupted(int sig) : signal(sig) {}
    const char* what() const noexcept override { return "interrupted by a signal"; }
};
// Whether a signal has asked the run to end (set before Interrupted is thrown).
bool interrupt_requested();

}  // namespace dos
