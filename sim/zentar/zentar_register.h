#pragma once
// A simulated Entry-01 register, from the register's side of the line:
// ACK to ENQ, openings and frames checked by their LRC (NAK otherwise),
// article loads ('C') and blocks ('A') kept in its memory, and article
// ('D'), takings ('E') and block ('B') reads sent as DLE-doubled frames
// after the PC's EOT. Its memory persists in a file when given a path.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fault.h"
#include "memory_file.h"
#include "peer.h"

namespace sim {

struct ZentarArticle {
    std::uint8_t flag = 0;                 // 1: the 'T' mark
    std::array<std::uint8_t, 7> code{};    // packed BCD, 13 digits
    std::array<std::uint8_t, 14> name{};   // the register's letters
    std::uint8_t vat = 0;                  // packed BCD, 2 digits
    std::array<std::uint8_t, 4> price{};   // packed BCD, 8 digits
    bool operator==(const ZentarArticle&) const = default;
};

struct ZentarTaking {
    std::array<std::uint8_t, 7> code{};
    std::array<std::uint8_t, 2> first{};   // packed BCD, 4 digits
    std::array<std::uint8_t, 5> second{};  // packed BCD, 10 digits
    bool operator==(const ZentarTaking&) const = default;
};

constexpr std::size_t kZentarBlockSize = 208;
using ZentarBlock = std::array<std::uint8_t, kZentarBlockSize>;

struct ZentarMemory {
    std::vector<std::optional<ZentarArticle>> articles;  // slots; nullopt: an empty slot
    std::vector<ZentarTaking> takings;
    std::vector<ZentarBlock> blocks;
    bool operator==(const ZentarMemory&) const = default;

    // A text of one line per item (hexadecimal bytes); nullopt when malformed.
    std::string to_text() const;
    void write(MemoryWriter& out) const;  // the same text, through the writer
    static std::optional<ZentarMemory> from_text(std::string_view text);
    // A missing file is an empty memory; a malformed one is nullopt. The
    // memory has room for `room` articles from the start.
    static std::optional<ZentarMemory> load(const std::string& path, std::size_t room = 0);
    bool save(const std::string& path) const;  // written beside, then renamed
};

// Where in the dialogue a fault strikes.
enum class ZentarStage {
    enq,       // the PC's ENQ
    opening,   // the PC's opening message
    handover,  // the PC's EOT before a read
    frame,     // a frame: received in a load, sent in a read
    any,       // any of the above
};

struct ZentarFault {
    enum class Kind {
        none,
        silence,        // no answer
        nak,            // NAK instead of the answer
        wait,           // ';', then the answer once the PC sends ENQ
        eot,            // EOT instead of the answer
        bad_lrc,        // a sent frame with a wrong LRC
        short_frame,    // a sent frame cut to 25 bytes
        silence_after,  // in a read, silence once `window.nth` frames were sent
        drop,           // the register lets go of the line
    };
    Kind kind = Kind::none;
    ZentarStage stage = ZentarStage::enq;
    FaultWindow window;  // occurrences of the stage, counted from set_fault
};

// The register's fault table: what each fault of the common vocabulary is
// for this family; nullopt for one it does not make (the register has no
// error code of its own and no memory limit).
std::optional<ZentarFault> zentar_fault(const FaultRequest& request);

class ZentarRegister : public Peer {
public:
    // `room`: the articles the memory has room for from the start (it grows
    // beyond that as it must).
    explicit ZentarRegister(std::unique_ptr<pc::Line> line, std::string memory_file = "", std::size_t room = 0);
    ~ZentarRegister() override;

    void set_fault(const ZentarFault& fault);
    ZentarMemory memory() const;
    void set_memory(const ZentarMemory& memory);  // also saved to the file

    // EOT bytes the PC sent outside a frame (the end of each of its passes).
    int eots() const;
    bool wait_for_eots(int count, std::chrono::milliseconds limit) const;
    // Exchanges the PC opened (ENQ acknowledged).
    int sessions() const;

protected:
    void serve() override;
    void finish() override;

private:
    struct Message;
    Message read_message(std::chrono::milliseconds first_byte);
    bool reply(ZentarStage stage, std::uint8_t answer);
    const ZentarFault* fault_for(ZentarStage stage, int* occurrence);
    // True when the PC began a new exchange with ENQ (its ENQ is taken).
    bool session();
    bool load_session(char letter);
    bool read_session(char letter);
    // A read's frames, made one at a time as they are sent: how many, and
    // the one at `index` (the last carries no record). Under the lock.
    std::size_t frame_count(char letter) const;
    std::string frame_at(char letter, std::size_t index) const;
    // Where the article of `code` is in slot_of_ (its place in code order).
    std::size_t code_place(const std::array<std::uint8_t, 7>& code) const;
    void note_eot();
    void index_locked();  // slot_of_ and empty_slots_ from memory_

    std::string memory_file_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ZentarMemory memory_;
    // Where a load puts an article without searching the memory: the slot
    // of each code (its first), in the order of the codes, and the empty
    // slots in order.
    std::vector<std::uint32_t> slot_of_;
    std::set<std::size_t> empty_slots_;
    ZentarFault fault_;
    std::array<int, 5> counts_{};
    int eots_ = 0;
    int sessions_ = 0;
    MemorySaver saver_;
};

// A register frame as it goes on the line: DLE STX letter, the data with
// every DLE doubled, DLE, the closing byte, and the LRC over the line
// bytes from the letter through the closing byte.
std::string zentar_frame(char letter, std::string_view data, std::uint8_t closing);

}  // namespace sim

// PORT=sim: the driver's end of a line served by the register, its memory
// in dir + "zentar-sim.dat".
std::unique_ptr<pc::Line> make_zentar_sim_line(const std::string& dir);
