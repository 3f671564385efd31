#pragma once
// A simulated register's memory file: written whole beside itself and
// renamed over the old one, so that a crash at any point leaves either the
// old memory or the new one, never a mix; and saved when a session ends or,
// during a long load, at most once a second and only once an eighth of what
// the file held has changed (or half a minute has gone by), never on every
// record: the saves of a load then add up to a few times its memory, not
// its memory once a second.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>

namespace sim {

// The text of a memory file on its way to the file, through a small buffer:
// a memory is never held as one string of its whole text.
class MemoryWriter {
public:
    static constexpr std::size_t kBuffer = 4096;
    // Takes the bytes; false when they could not be written.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    explicit MemoryWriter(Sink sink) : sink_(std::move(sink)) {}
    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;

    void write(std::string_view text);
    void put(char c);
    // Hands on what is buffered; false when any write failed.
    bool finish();
    std::size_t lines() const { return lines_; }  // line ends written so far

private:
    void flush();

    Sink sink_;
    std::array<char, kBuffer> buffer_{};
    std::size_t used_ = 0;
    std::size_t lines_ = 0;
    bool ok_ = true;
};

// Writes a memory's text to a MemoryWriter.
using MemoryText = std::function<void(MemoryWriter&)>;

// Writes what `text` gives to PATH.new, flushes it to the disk, renames it
// over PATH and flushes the folder. false with `reason` (what failed and
// why) otherwise; the old PATH is then untouched.
bool save_atomically(const std::string& path, const MemoryText& text, std::string& reason,
                     const std::function<void()>& before_rename = {});

// Each line of a file (without its line feed) to `line`, read through a
// small buffer. false when the file cannot be opened.
bool read_lines(const std::string& path, const std::function<void(std::string_view line)>& line);
// The same from a stream, from where it stands to its end.
void read_lines(std::istream& in, const std::function<void(std::string_view line)>& line);

// Writes `text` to PATH.new, flushes it to the disk, renames it over PATH and
// flushes the folder. false with `reason` (what failed and why) otherwise;
// the old PATH is then untouched.
// `before_rename`, when given, runs once the new file is on the disk and
// before it replaces the old one (for tests of a crash at that point).
bool save_atomically(const std::string& path, std::string_view text, std::string& reason,
                     const std::function<void()>& before_rename = {});

// When a register's memory goes to its file. The register marks each change
// and calls due() where a save costs nothing (between records, never before
// an answer) and end() when a session ends. Thread-safe; changed() may be
// called under the register's lock, due() and end() must not be (the
// snapshot takes that lock).
class MemorySaver {
public:
    using Snapshot = std::function<std::string()>;  // the memory as file text
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kLoadInterval{1000};  // the shortest time between saves
    static constexpr std::chrono::seconds kLongestInterval{30};      // the longest, while changes come
    static constexpr std::size_t kChangedShare = 8;  // an eighth of the lines saved last has changed

    // An empty path keeps the memory in the process only. `text` writes
    // the memory as it stands (taking the register's lock while it does).
    MemorySaver(std::string path, MemoryText text);
    MemorySaver(std::string path, Snapshot snapshot);
    MemorySaver(const MemorySaver&) = delete;
    MemorySaver& operator=(const MemorySaver&) = delete;

    void changed();  // one record of the memory differs from the file
    void due();      // saves when enough has changed and the last save is old enough (above)
    void end();      // saves when changed or the file is missing: the end of a session
    int saves() const;  // saves done, for tests
    std::size_t lines_saved() const;  // lines of all saves done, for tests
    void set_clock(Clock clock);  // for tests: the time as they tell it

private:
    void save_if(const std::function<bool()>& wanted);

    std::string path_;
    MemoryText text_;
    std::mutex save_mutex_;      // held through a save
    mutable std::mutex mutex_;   // guards what follows
    bool dirty_ = false;
    std::size_t changes_ = 0;     // changed() since the last save began
    std::size_t last_lines_ = 0;  // the lines the last save wrote
    std::size_t lines_saved_ = 0;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point last_{};
    int saves_ = 0;
};

}  // namespace sim
