#pragma once
// A simulated S-family register: the register's side of the slash-field
// dialogue, with its article and takings memory and a small fault table.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fault.h"
#include "line/line.h"
#include "memory_file.h"
#include "message_log.h"
#include "peer.h"
#include "record_table.h"

namespace sim {

// What the register keeps. Records are held in the register's own layout:
// PLU articles 62 characters (PLU number at 0-5), EAN articles 68 (code
// kind digit at 0, code at 1-13), raw records 78, takings 26 (PLU) and 34
// (EAN) characters.
struct TrevokMemory {
    std::map<std::string, std::string> plu;          // PLU number -> record
    std::map<std::string, std::string> ean;          // article code -> record
    std::vector<std::string> raw;                    // in the order loaded
    std::map<std::string, std::string> plu_takings;  // PLU number -> record
    std::map<std::string, std::string> ean_takings;  // article code -> record

    std::size_t articles() const { return plu.size() + ean.size(); }
    // Whether any takings counter holds something other than zeros.
    bool takings_counted() const;
    void zero_takings(bool ean_file);

    // A text file of lines "PLU <record>", "EAN ...", "RAW ...", "TKP ...",
    // "TKE ...". load() leaves the memory empty when the file is missing.
    bool load(const std::string& path);
    std::string to_text() const;  // the file's text
    bool save(const std::string& path) const;
};

// The memory as the register keeps it: the articles and takings in
// fixed-size records in the order of their key (article records two
// hexadecimal characters to a byte), the raw records in the order loaded.
// Its file is TrevokMemory's, byte for byte.
class TrevokStore {
public:
    TrevokStore();
    // Room for this many articles without moving the records again.
    void reserve(std::size_t articles);

    std::size_t articles() const { return plu.size() + ean.size(); }
    bool takings_counted() const;
    void zero_takings(bool ean_file);
    // Every raw record with the same first 13 characters is replaced; a
    // new one goes at the end.
    void put_raw(const std::string& record);

    // A missing file leaves the memory empty (and gives false).
    bool load(const std::string& path);
    void write(MemoryWriter& out) const;  // the file's text
    TrevokMemory memory() const;
    void assign(const TrevokMemory& memory);

    RecordTable plu, ean, plu_takings, ean_takings;
    std::vector<std::string> raw;  // in the order loaded

private:
    void clear();
    void index_raw();
    // Where each raw record's first 13 characters stand in `raw`.
    std::map<std::string, std::vector<std::size_t>> raw_index_;
};

// Frame helpers of the protocol, shared with tests.
std::string trevok_checksum(const std::string& covered);
// STX, sequence digit, body, checksum, CR.
std::string trevok_frame(char seq, const std::string& body);

class TrevokRegister : public Peer {
public:
    struct Options {
        int number = 0;  // the register's number on the line; 0 answers every selection
        std::string memory_file;  // "" keeps the memory in the process only
        std::size_t capacity = 4000;  // articles (PLU and EAN) the memory holds
        int records_per_frame = 1;  // in reads, as many as fit in 255 bytes at most
        bool refuse_load_unless_zeroed = false;  // 0701 while takings are counted
    };
    enum class FaultKind {
        none,
        eot,           // answer EOT to the messages of the window
        nak,           // answer NAK to the messages of the window
        silence,       // answer nothing from the window's first message on
        bad_checksum,  // the frames of the window the register sends have a wrong checksum
        no_read_eot,   // the next read ends without the register's EOT (once)
        code,          // the next error query answers `code` (once)
        memory_full,   // every new article is refused with the full-memory code
        drop,          // the register lets go of the line at the window's first message
    };
    struct Fault {
        FaultKind kind = FaultKind::none;
        FaultWindow window;  // messages (selections and frames) counted from set_fault
        int code = -1;  // eot/nak: the code of the operation afterwards; code: the code
    };

    TrevokRegister(std::unique_ptr<pc::Line> line, Options options);
    ~TrevokRegister() override;

    void set_fault(const Fault& fault);
    TrevokMemory memory() const;
    void set_memory(const TrevokMemory& memory);
    int last_code() const;
    // Every message received from the driver, raw: selections, frames and
    // single control characters.
    std::vector<std::string> received() const;
    // The bodies of the opening messages, in order.
    std::vector<std::string> commands() const;
    int dialogues() const;
    // How many received messages received() keeps (the last ones).
    void set_log_capacity(std::size_t messages);
    // Waits until `n` dialogues have ended (however they ended).
    bool wait_dialogues(int n, std::chrono::milliseconds limit) const;

protected:
    void serve() override;
    void finish() override;

private:
    struct Unit {
        enum Kind { timeout, selection, frame, control, garbage } kind = timeout;
        std::string bytes;
        int number = -1;
        char ctrl = 0;
    };
    enum class Reply { normal, refused, naked, silent, dropped };
    enum class Verdict { ok, retry, abandon };

    Unit next_unit(std::chrono::milliseconds timeout);
    Unit take(std::chrono::milliseconds timeout);
    // The next unit of a dialogue; nullopt when the dialogue is abandoned.
    std::optional<Unit> expect();
    Reply respond();
    Verdict accept_frame(const Unit& unit);
    void send_frame(const std::string& frame);
    void dialogue();
    void link_test();
    void load();
    void serve_read(const std::vector<std::string>& frames);
    void query();
    // What a read sends: the records of one table (all of them, or the one
    // of a key), built into frames one at a time as the driver asks.
    struct ReadSource {
        std::string file;          // the header's file number; "" for the raw records
        const RecordTable* table;  // nullptr: the raw records
        std::string key;           // "" for every record
        bool none;                 // no records at all
    };
    std::size_t read_count(const ReadSource& source) const;  // under the lock
    std::string read_record(const ReadSource& source, std::size_t i) const;  // under the lock
    // The frame `index` of a read of `records` records: 0 the header.
    std::string read_frame(const ReadSource& source, std::size_t records, std::size_t index) const;
    std::size_t read_frame_count(const ReadSource& source, std::size_t records) const;
    std::size_t records_per_frame(const ReadSource& source) const;  // under the lock
    void serve_read(const ReadSource& source);
    void set_code(int code);

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TrevokStore memory_;
    Fault fault_;
    int messages_ = 0;
    int frames_sent_ = 0;
    bool silent_ = false;
    int last_code_ = 0;
    int forced_code_ = -1;
    int dialogues_ = 0;
    MessageLog<std::string> received_;
    MessageLog<std::string> commands_;
    MemorySaver saver_;
    std::optional<Unit> pending_;
};

// The register's fault table: what each fault of the common vocabulary is
// for this family; nullopt for one it does not make.
std::optional<TrevokRegister::Fault> trevok_fault(const FaultRequest& request);

}  // namespace sim

// PORT=sim: the driver's end of an in-process line served by the register,
// which keeps its memory in dir + "trevok-sim.dat".
std::unique_ptr<pc::Line> make_trevok_sim_line(const std::string& dir);
