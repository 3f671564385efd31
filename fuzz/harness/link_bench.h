#pragma once
// What the link targets share: the register's replies taken from a fuzz
// input, a manual machine whose line serves them, a scratch directory for
// the run's files, and a recording mode that writes the replies of a real
// simulated register in the same form (the seed corpora).
//
// Input: one job byte (its low seven bits: the target's job table, modulo
// its size; its high bit: replies with line errors), then the replies. Each reply is a length (one byte below 0xF0; otherwise the low
// four bits and the next byte, up to 4095) and that many bytes; a short
// last reply is taken as it stands. A reply is put on the line when the
// driver has sent something since the last reply and waits for an answer
// (the first at the driver's first wait: some registers speak first); once the replies run out the register stays silent and time runs on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/line.h"

namespace fuzz {

// The replies of one input.
class ReplyScript {
public:
    ReplyScript(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    // The next reply; false when none is left.
    bool next(std::vector<std::uint8_t>& reply);

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};
// The bytes of a script made of these replies (the recorder's output).
std::vector<std::uint8_t> encode_replies(const std::vector<std::vector<std::uint8_t>>& replies);

// A directory of the process's own, removed at exit.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& dir() const { return dir_; }  // ends with '/'
    std::string file(const std::string& name) const { return dir_ + name; }
    void write(const std::string& name, const std::string& bytes) const;
    void write(const std::string& name, const std::uint8_t* data, std::size_t size) const;
    std::string read(const std::string& name) const;

private:
    std::string dir_;
};

// A file of the source tree (KASY_SOURCE_DIR), whole.
std::string source_file(const std::string& relative);

// A manual machine made current for the process, and the line of one
// input: the driver's own line opener attaches it (its PORT=sim register
// replaced by this line) to the machine's UART. Every dos::idle() of the
// driver moves time one timer tick on; the driver's clock (dos::time)
// follows the machine's. One bench per process.
class LinkBench {
public:
    LinkBench();
    ~LinkBench();
    LinkBench(const LinkBench&) = delete;
    LinkBench& operator=(const LinkBench&) = delete;

    // The replies of the next run. With `line_errors` they are marked as a
    // tty marks line errors (0xFF 0x00 c: c with a framing error, a break
    // when c is 0; 0xFF 0xFF: 0xFF), and arrive with those errors.
    void prepare(const std::uint8_t* data, std::size_t size, bool line_errors = false);
    // The line serving them (once per prepare).
    std::unique_ptr<pc::Line> line();
    // Bytes the driver sent on it.
    std::size_t sent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// KASY_FUZZ_SHOW set: the result files of every input go to standard
// error (for looking at what an input did).
void show(const Scratch& dir, const char* const* names);

// Recording: KASY_FUZZ_RECORD names a directory; the target then runs its
// jobs against the family's simulated register (on the default, threaded
// machine, in real time) and writes one seed per job there.
const char* record_dir();

// The line `inner` with every byte received noted, cut into replies where
// the driver sent something in between.
class Recorder {
public:
    std::unique_ptr<pc::Line> wrap(std::unique_ptr<pc::Line> inner);
    // The seed: the job byte and the replies so far; the replies start anew.
    std::vector<std::uint8_t> take(std::uint8_t job);
    void save(const std::string& name, std::uint8_t job);

    struct State;

private:
    std::shared_ptr<State> state_ = nullptr;
};

}  // namespace fuzz
