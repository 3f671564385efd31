#pragma once
// A simulated ADAX-FASY register: it speaks first when the line opens,
// answers the driver's "*" commands with status texts, keeps the articles
// it was loaded with and serves its takings. Its memory can live in a file:
//
//   A <code 13><price 10><name 18><VAT digit or blank>
//   T <code 13><first value 10><second value 10>
//
// one entry a line, fields as they travel on the line (codes and prices
// with leading blanks, names in the register's character set).
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fault.h"
#include "line/line.h"
#include "memory_file.h"
#include "message_log.h"
#include "peer.h"
#include "record_table.h"

namespace sim {

// Field widths, on the line and in the memory file.
inline constexpr std::size_t kProkeaCodeLength = 13;
inline constexpr std::size_t kProkeaValueLength = 10;
inline constexpr std::size_t kProkeaNameLength = 18;

struct ProkeaArticle {
    std::string code;   // 13
    std::string price;  // 10
    std::string name;   // 18
    char vat = ' ';     // '0'-'7', or blank when none was sent
    bool operator==(const ProkeaArticle&) const = default;
};

struct ProkeaItem {
    std::string code;    // 13, as on the report line
    std::string value1;  // 10, X30 line
    std::string value2;  // 10, X31 line
};

struct ProkeaMemory {
    std::map<std::string, ProkeaArticle> articles;  // by code
    std::vector<ProkeaItem> takings;
    // false when the file cannot be read (a missing file is an empty memory)
    bool load(const std::string& path);
    std::string to_text() const;  // the file's text
    bool save(const std::string& path) const;
};

// The takings as the register keeps them: one fixed-size record an item
// (code and both values, 33 characters two to a byte), in the order they
// came.
class ProkeaTakings {
public:
    ProkeaTakings();
    void push_back(const ProkeaItem& item);
    ProkeaItem at(std::size_t index) const;
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    void clear() { records_.clear(); }
    // Room for that many items (only what is written of it is ever resident).
    void reserve(std::size_t items) { records_.reserve(items); }

private:
    RecordList records_;
};

// The memory as the register keeps it: each article one fixed-size record
// of code, price, name and VAT mark (42 characters, code and price two to a
// byte) in the order of its code. Its file is ProkeaMemory's, byte for byte.
//
// The articles of a memory file are read when they are first needed (an
// article loaded, the memory saved or looked at), from the file as it was
// when the memory was read: a session that only reads or zeroes the takings
// never holds the price list.
class ProkeaStore {
public:
    ProkeaStore();
    void put(const ProkeaArticle& article);  // over the one of the same code
    void assign(const ProkeaMemory& memory);
    ProkeaMemory memory() const;
    // A missing file (or none named) is an empty memory. `room`: articles,
    // and items of takings, made room for at least.
    void load(const std::string& path, std::size_t room = 0);
    void write(MemoryWriter& out) const;  // the file's text

    ProkeaTakings takings;

private:
    void read_articles() const;  // those of the file, when not read yet
    const RecordTable& articles() const;  // read first when they are not

    // Reading the articles late is not a change of the memory.
    mutable RecordTable articles_;
    mutable std::ifstream unread_;  // the memory file, open while its articles are unread
    std::size_t room_ = 0;  // articles made room for when they are read
};

// Status texts of the register's answers.
inline constexpr const char* kProkeaReady = "B. ...L   ";    // locked, report mode
inline constexpr const char* kProkeaLoadOk = "P  ..     ";   // programming mode
inline constexpr const char* kProkeaUnknown = "B  .9     ";  // unrecognised instruction

// One fault at a time.
struct ProkeaFault {
    enum class Kind {
        none,
        silence,       // the frames of the window (counted as sent) are not sent
        answer,        // `text` answers the times of `command` in the window
        noise,         // `text` goes before every frame
        bad_checksum,  // wrong sum characters and end byte on the frames of the window
        report_lines,  // the next report is `lines` (payloads), then the closing frame
        long_lines,    // every report line gets `extra` more characters
        drop,          // the register lets go of the line at the window's command
    };
    Kind kind = Kind::none;
    FaultWindow window;
    std::string command;  // "*I", "*P", "*WH1", " " ... ("*WH0"/"*WH1" match any article)
    std::string text;
    bool raw = false;  // answer: `text` as raw bytes instead of a frame
    std::vector<std::string> lines;
    int extra = 0;
};

// The register's fault table: what each fault of the common vocabulary is
// for this family; nullopt for one it does not make (the register has no
// NAK, no error code of its own and no memory limit).
std::optional<ProkeaFault> prokea_fault(const FaultRequest& request);

// What went over the line, in order: each frame the driver sent, and each
// transmission of the register (a frame, with its noise, or raw bytes).
struct ProkeaWire {
    bool from_driver;
    std::string bytes;
};

class ProkeaRegister : public Peer {
public:
    // `articles`: room made for that many before the memory file is read,
    // so that a large memory is read into its place without growing.
    explicit ProkeaRegister(std::unique_ptr<pc::Line> line, std::string memory_path = "",
                            std::size_t articles = 0);
    ~ProkeaRegister() override;

    // Settings (set them before start()).
    void set_greeting(std::vector<std::string> pages);  // answers to "*I" and " "; the last has "." at 1
    void set_speak_after_refusal(bool on);              // speak first again after a status-4 answer
    // Speak first again after the driver was silent this long (0: never).
    // For a register that serves run after run on one device.
    void set_idle_hello(std::chrono::milliseconds after);
    // Whether the driver has the line open (a pty's slave); while it does
    // not, the register waits, and a session ends when it goes. Without
    // one the driver is always there.
    void set_presence(std::function<bool()> present);
    // How many messages commands(), sequences() and wire() keep (the last ones).
    void set_log_capacity(std::size_t messages);
    void set_memory(const ProkeaMemory& memory);
    void set_fault(const ProkeaFault& fault);
    // Called on the register's thread with every command, before it is answered.
    void on_command(std::function<void(const std::string&)> hook);

    // What the register saw (safe from any thread).
    ProkeaMemory memory() const;
    std::vector<std::string> commands() const;
    std::vector<std::uint8_t> sequences() const;  // sequence characters of the driver's frames
    std::vector<ProkeaWire> wire() const;
    int bad_frames() const;  // driver frames with a wrong sum, length or end byte
    // Wait until `count` commands were received; false on time-out.
    bool wait_commands(std::size_t count, std::chrono::milliseconds limit) const;
    // Wait until every session the register began has ended (the driver
    // hung up and what it sent before was read); false on time-out.
    bool wait_sessions_ended(std::chrono::milliseconds limit) const;

protected:
    void serve() override;
    void finish() override;

private:
    struct Incoming {
        std::string payload;
        std::string bytes;
    };
    bool hung_up();
    // Polls `done` (with the mutex held) until it holds or `limit` is over.
    bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) const;
    void wait_open();
    void session();
    bool receive(Incoming& in, std::chrono::milliseconds limit);
    void answer(const std::string& command);
    void send_frame(const std::string& payload);
    void send_raw(const std::string& bytes);
    void store_article(const std::string& command);
    // With the mutex held: what " " is answered with next, and forgetting it all.
    std::string next_blank_locked();
    void forget_blanks_locked();
    std::string report_line_at(std::size_t index) const;

    mutable std::mutex mutex_;
    std::string memory_path_;
    ProkeaStore memory_;
    std::vector<std::string> greeting_{std::string(kProkeaReady) + "ADAX-FASY"};
    bool speak_after_refusal_ = false;
    std::chrono::milliseconds idle_hello_{0};
    ProkeaFault fault_;
    std::function<void(const std::string&)> hook_;
    std::function<bool()> present_;
    MessageLog<std::string> commands_;
    MessageLog<std::uint8_t> sequences_;
    MessageLog<ProkeaWire> wire_;
    std::size_t commands_seen_ = 0;
    int commands_since_fault_ = 0;
    int bad_frames_ = 0;
    std::map<std::string, int> counts_;
    // What " " is answered with, in turn: the frames queued (the greeting's
    // pages, a report a test set), else the next line of the takings report
    // under way, made when it is asked for (2 lines an item, then "XF").
    std::deque<std::string> blank_queue_;
    std::size_t report_next_ = 0;
    std::size_t report_end_ = 0;
    ProkeaArticle pending_;                 // "*WH0" part of the article being loaded
    int frames_sent_ = 0;
    int sessions_begun_ = 0;  // guarded by mutex_, as the next
    int sessions_ended_ = 0;
    std::uint8_t sequence_ = 0;
    MemorySaver saver_;
};

}  // namespace sim

// The register for PORT=sim, its memory in dir + "prokea-sim.dat".
std::unique_ptr<pc::Line> make_prokea_sim_line(const std::string& dir);
