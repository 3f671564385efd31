#pragma once
// A simulated O-family register, from the register's side of the link:
// it acknowledges a bid, checks an opening message, keeps articles, flags,
// takings and its unique number, answers loads, reads and zeroings, and
// reports its errors with an RVI and an error frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fault.h"
#include "memory_file.h"
#include "message_log.h"
#include "peer.h"
#include "record_table.h"

namespace sim {

struct SulvanArticle {
    std::string name;   // 24 characters of name text, as the register keeps it
    std::string price = "00000000";
    std::string vat = "00";
    char flag = 'N';    // takings flag character
    std::string daily_qty = "0000000";
    std::string daily_value = "000000000";
    std::string total_qty = "0000000";
    std::string total_value = "000000000";
    bool has_sales() const;
};

struct SulvanMemory {
    int ecr = 1;
    int master = 1;
    std::string unique = "ABC12345678";  // 11 characters
    bool unique_record = true;           // a "0001" record in the unique-number read
    std::size_t capacity = 1000;         // articles the memory holds
    bool locked = false;
    std::string flags = std::string(78, '0');
    std::map<std::string, SulvanArticle> articles;  // by 13-digit number

    // Text file: one "key=value" a line. false when it cannot be read/written.
    bool load(const std::string& path);
    std::string to_text() const;  // the file's text
    bool save(const std::string& path) const;
};

// One fault at a time, counted from when it is set: the window's messages
// are those the register receives from then on (1-based).
// The memory as the register keeps it: each article one fixed-size record
// of number, name, price, VAT and flag (hexadecimal text two characters to a
// byte) in the order of its number, and the counters of an article that has
// sold in a record of their own beside it. Its file is SulvanMemory's, byte
// for byte. Article numbers are 13 characters.
class SulvanStore {
public:
    SulvanStore();
    void reserve(std::size_t articles);

    std::size_t size() const { return articles_.size(); }
    std::string number_at(std::size_t index) const;
    SulvanArticle article_at(std::size_t index) const;
    std::size_t find(const std::string& number) const;  // size() when none
    void put(const std::string& number, const SulvanArticle& article);
    void erase(const std::string& number);
    void zero_daily();
    void zero_totals();

    // A missing file gives false and leaves the memory as it is.
    bool load(const std::string& path);
    void write(MemoryWriter& out) const;  // the file's text
    SulvanMemory memory() const;
    void assign(const SulvanMemory& memory);

    int ecr = 1;
    int master = 1;
    std::string unique = "ABC12345678";
    bool unique_record = true;
    std::size_t capacity = 1000;
    bool locked = false;
    std::string flags = std::string(78, '0');

private:
    void clear_articles();
    RecordTable articles_;  // number, name, price, VAT, flag: 48 characters
    RecordTable counters_;  // number, daily qty and value, total qty and value: 45 characters
};

struct SulvanFault {
    enum class Kind {
        none,
        silence,         // no answer to the messages of the window
        nak,             // NAK to the messages of the window
        stray,           // a stray byte before the answer to the window's message
        noise,           // bytes of noise instead of the answer to the window's message
        wait,            // `waits` wait answers before the answer to the window's message
        rvi,             // an RVI with `code` in answer to the window's message
        rvi_always,      // DLE '@' to everything
        bad_checksum,    // the data frames of the window (counted as sent) carry a wrong LRC
        no_eot,          // a read ends without the register's EOT
        memory_full,     // every new article is refused with the full-memory code
        drop,            // the register lets go of the line at the window's message
    };
    // What follows the RVI: the error frame, EOT instead of it, a frame
    // that is not "R", or EOT instead of the bid (no error frame at all).
    enum class Frame { normal, eot, not_r, no_bid };
    Kind kind = Kind::none;
    FaultWindow window;
    int code = 0;
    int waits = 1;
    std::chrono::milliseconds pace{0};  // wait: the time the register takes before each wait answer
    Frame frame = Frame::normal;
};

// The register's fault table: what each fault of the common vocabulary is
// for this family; nullopt for one it does not make.
std::optional<SulvanFault> sulvan_fault(const FaultRequest& request);

class SulvanRegister : public Peer {
public:
    // `memory_path` empty: the memory lives only in the object.
    explicit SulvanRegister(std::unique_ptr<pc::Line> line, std::string memory_path = "");
    ~SulvanRegister() override;

    void set_fault(const SulvanFault& fault);
    SulvanMemory memory() const;
    void set_memory(const SulvanMemory& memory);
    // Messages received so far (control bytes and frames).
    int messages() const;
    // Data frames ('D') received so far.
    int data_frames() const;
    // Every opening message received, as it came (STX to LRC).
    std::vector<std::string> openings() const;
    // How many opening messages openings() keeps (the last ones).
    void set_log_capacity(std::size_t messages);
    // How many articles the memory holds.
    void set_capacity(std::size_t articles);

protected:
    void serve() override;
    void finish() override;

private:
    struct Msg {
        bool frame = false;
        std::string bytes;  // a control byte, or STX ... ETX LRC
        bool is(char c) const { return !frame && bytes.size() == 1 && bytes[0] == c; }
    };
    enum class Outcome { none, prefix, swallowed, over };

    std::optional<Msg> read_msg(std::chrono::milliseconds first);
    std::optional<Msg> next(std::chrono::milliseconds timeout);
    Msg next_forever();
    std::optional<Msg> answer();
    Outcome fault();
    void rvi(int code, SulvanFault::Frame variant = SulvanFault::Frame::normal);
    void exchange();
    bool opening_again(const Msg& m);
    void load(char job);
    void at_closing_eot(const std::function<void()>& apply);
    void zeroing(char job);
    void simple(char job);
    void send_records(char job, const std::string& from, const std::string& to);
    // A read of job `job` over the numbers from-to, record by record: the
    // next record from index `at` on (and `at` past it), nullopt at the end.
    struct RecordCursor {
        char job;
        std::string from, to;
    };
    std::optional<std::string> next_record(const RecordCursor& read, std::size_t& at) const;
    int apply_record(char job, const std::string& record);  // 0 stored, or an error code
    std::string frame_of(const std::string& text, bool bad_lrc) const;

    std::string path_;
    mutable std::mutex mutex_;
    SulvanStore memory_;
    SulvanFault fault_;
    int fault_count_ = 0;  // messages since the fault was set
    int messages_ = 0;
    int data_frames_ = 0;
    int frames_sent_ = 0;  // data frames sent since the fault was set
    MessageLog<std::string> openings_;
    MemorySaver saver_;
};

}  // namespace sim

// The embedded register for PORT=sim: memory in dir + "sulvan-sim.dat".
std::unique_ptr<pc::Line> make_sulvan_sim_line(const std::string& dir);
