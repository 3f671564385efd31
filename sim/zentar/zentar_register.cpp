/*
 * Plays the register's end of the line and keeps what the PC loads. serve() waits for ENQ, and
 * session() checks the opening message and passes it by letter to load_session() or
 * read_session(). A true result travels back up when the PC's next ENQ has already been taken.
 * Answers go through reply() and a read's frames through fault_for(), so that a fault can strike
 * at a counted step. Memory, its index, the fault and the counters are guarded by mutex_. The
 * saver's callback takes that mutex too, so the saver is called with the lock released.
 */
#include "zentar_register.h"

#include <algorithm>
#include <cstdio>

#include "line/line.h"

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEtb = 0x17;
constexpr std::uint8_t kWait = 0x3B;
constexpr std::uint8_t kEmptySlot = 0xFF;

// 7 code, 14 name, 1 VAT and 4 price bytes make 26; the flag in front makes the 27 of a 'C' frame.
// load_session() takes the fields at fixed offsets, so the sizes and the offsets must change
// together.
constexpr std::size_t kArticleData = 26;  // a 'D' frame's data
constexpr std::size_t kLoadData = 27;     // a 'C' frame's data: the flag first
constexpr std::size_t kTakingData = 14;
constexpr std::size_t kMaxData = 512;     // past this a message is garbage
constexpr std::size_t kShortFrame = 25;

// How long the register waits for the PC's next step: longer than the PC's
// own wait for an answer (3-4 s) and the pause before its next try.
constexpr auto kTurn = 6s;
constexpr auto kByteGap = 500ms;      // within a message
constexpr auto kLinkTestAck = 500ms;  // after the link test's EOT

template <std::size_t N>
void append(std::string& out, const std::array<std::uint8_t, N>& a) {
    out.append(reinterpret_cast<const char*>(a.data()), N);
}

// The copy is unchecked: `data` must hold at least at + N bytes. load_session() compares the
// frame's size before it takes a field.
template <std::size_t N>
void take(std::array<std::uint8_t, N>& a, const std::string& data, std::size_t at) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(data.data()) + at, N, a.begin());
}

}  // namespace

std::string zentar_frame(char letter, std::string_view data, std::uint8_t closing) {
    std::string line = {static_cast<char>(kDle), static_cast<char>(kStx), letter};
    for (char c : data) {
        line += c;
        // A lone DLE announces the closing byte, so a DLE in the data goes twice. The pair cancels
        // out in the XOR below.
        if (static_cast<std::uint8_t>(c) == kDle) line += static_cast<char>(kDle);
    }
    line += static_cast<char>(kDle);
    line += static_cast<char>(closing);
    std::uint8_t lrc = 0;
    // Starts at 2 to leave out DLE STX. An 'A' without data, closed by ETX, is 10 02 41 10 03 in
    // hexadecimal, and its LRC is 41 ^ 10 ^ 03 = 52. The LRC goes out single even if it equals
    // DLE.
    for (std::size_t i = 2; i < line.size(); ++i) lrc ^= static_cast<std::uint8_t>(line[i]);
    line += static_cast<char>(lrc);
    return line;
}

// What read_message() found: `none` when no byte came in time, `byte` for one that does not begin
// a message, `broken` for a message that stopped or went wrong, `frame` for one read to its LRC.
// `data` has its DLEs undoubled. A frame may still have a wrong LRC, so callers must test lrc_ok.
struct ZentarRegister::Message {
    enum class Kind { none, byte, frame, broken };
    Kind kind = Kind::none;
    std::uint8_t byte = 0;
    char letter = 0;
    std::string data;
    std::uint8_t closing = 0;
    bool lrc_ok = false;
};

ZentarRegister::ZentarRegister(std::unique_ptr<pc::Line> line, std::string memory_file, std::size_t room)
    : Peer(std::move(line)),
      memory_file_(std::move(memory_file)),
      saver_(memory_file_, [this](MemoryWriter& out) {
          // The saver may ask for the text while a load or a test changes the memory. Code that
          // holds mutex_ must not call into the saver, or this lock would block on itself.
          std::lock_guard lock(mutex_);
          memory_.write(out);
      }) {
    memory_.articles.reserve(room);
    if (!memory_file_.empty()) {
        // On a malformed file memory_ stays as it was: empty, with the room reserved above.
        if (auto loaded = ZentarMemory::load(memory_file_, room)) memory_ = std::move(*loaded);
        else std::fprintf(stderr, "zentar register: %s is no memory file, starting empty\n", memory_file_.c_str());
    }
    index_locked();  // no other thread yet
}

// Called here rather than left to the base class: when Peer's destructor runs, the members that
// serve() and finish() use are already destroyed.
ZentarRegister::~ZentarRegister() { stop(); }

// Rebuilds the index after memory_ was replaced as a whole. Slots are taken in rising order, so
// the first slot of a repeated code wins. With the codes B, empty, A, B in slots 0 to 3, slot_of_
// becomes {2, 0} and empty_slots_ {1}; slot 3 stays out of the index.
void ZentarRegister::index_locked() {
    slot_of_.clear();
    empty_slots_.clear();
    for (std::size_t i = 0; i < memory_.articles.size(); ++i) {
        if (!memory_.articles[i]) {
            empty_slots_.insert(i);
            continue;
        }
        const std::size_t at = code_place(memory_.articles[i]->code);
        const bool known = at < slot_of_.size() && memory_.articles[slot_of_[at]]->code == memory_.articles[i]->code;
        if (!known) slot_of_.insert(slot_of_.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint32_t>(i));
    }
}

// Gives the first place whose code is not less than `code`, which is also where a new code must be
// inserted. It may be the end, so callers compare with slot_of_.size() before they look at the
// slot. It relies on slot_of_ being sorted and naming filled slots.
std::size_t ZentarRegister::code_place(const std::array<std::uint8_t, 7>& code) const {
    // Loads come in code order mostly: the end is the likely place.
    if (slot_of_.empty() || memory_.articles[slot_of_.back()]->code < code) return slot_of_.size();
    const auto it = std::lower_bound(slot_of_.begin(), slot_of_.end(), code,
                                     [this](std::uint32_t slot, const std::array<std::uint8_t, 7>& c) {
                                         return memory_.articles[slot]->code < c;
                                     });
    return static_cast<std::size_t>(it - slot_of_.begin());
}

void ZentarRegister::finish() { saver_.end(); }

std::optional<ZentarFault> zentar_fault(const FaultRequest& request) {
    using K = ZentarFault::Kind;
    switch (request.kind) {
    case CommonFault::silence: return ZentarFault{K::silence, ZentarStage::any, request.window};
    case CommonFault::nak: return ZentarFault{K::nak, ZentarStage::any, request.window};
    // Shows in reads only: reply() has no case for bad_lrc, so a load's frame gets its usual
    // answer.
    case CommonFault::bad_checksum: return ZentarFault{K::bad_lrc, ZentarStage::frame, request.window};
    case CommonFault::drop: return ZentarFault{K::drop, ZentarStage::any, request.window};
    default: return std::nullopt;
    }
}

void ZentarRegister::set_fault(const ZentarFault& fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    // Occurrences start again with the new fault, so its window does not depend on what the line
    // carried before.
    counts_ = {};
}

ZentarMemory ZentarRegister::memory() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

void ZentarRegister::set_memory(const ZentarMemory& memory) {
    {
        std::lock_guard lock(mutex_);
        memory_ = memory;
        index_locked();
    }
    // Outside the block above, because the saver's callback locks mutex_ itself.
    saver_.changed();
    saver_.end();
}

int ZentarRegister::eots() const {
    std::lock_guard lock(mutex_);
    return eots_;
}

// The count runs from the register's construction and is not reset by set_fault(). To wait for the
// next EOT, take eots() beforehand and wait for one more; a count already reached returns true at
// once.
bool ZentarRegister::wait_for_eots(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return eots_ >= count; });
}

int ZentarRegister::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

void ZentarRegister::note_eot() {
    {
        std::lock_guard lock(mutex_);
        // Raised under the mutex so that a waiter cannot miss it between testing the count and
        // going to sleep.
        ++eots_;
    }
    changed_.notify_all();
}

// Counts a step and tells whether the fault strikes there. The counters move even when no fault is
// set, and counts_ is indexed by the stage, so a new stage needs a place in it.
const ZentarFault* ZentarRegister::fault_for(ZentarStage stage, int* occurrence) {
    std::lock_guard lock(mutex_);
    int n = ++counts_[static_cast<std::size_t>(stage)];
    if (occurrence) *occurrence = n;
    const int any = ++counts_[static_cast<std::size_t>(ZentarStage::any)];
    // A fault for `any` goes by the running number over the stages. After ENQ and the opening, a
    // first frame is number 3 for such a fault, but number 1 for a fault at `frame`.
    if (fault_.stage == ZentarStage::any) n = any;
    else if (fault_.stage != stage) return nullptr;
    if (fault_.kind == ZentarFault::Kind::none || !fault_.window.covers(n)) return nullptr;
    return &fault_;
}

// Gives `answer` to what the PC sent at `stage`, or what a fault puts in
// its place. True when the PC got the answer itself.
bool ZentarRegister::reply(ZentarStage stage, std::uint8_t answer) {
    const ZentarFault* fault = fault_for(stage, nullptr);
    const auto kind = fault ? fault->kind : ZentarFault::Kind::none;
    switch (kind) {
    case ZentarFault::Kind::silence: return false;
    case ZentarFault::Kind::drop: drop_line();
    case ZentarFault::Kind::nak: put(kNak); return false;
    case ZentarFault::Kind::eot: put(kEot); return false;
    case ZentarFault::Kind::wait:
        put(kWait);
        // The PC asks again with ENQ without repeating its message.
        for (;;) {
            auto b = get(kTurn);
            // The limit applies to the gap before one byte, so other bytes prolong the wait.
            // Without an ENQ the answer is not sent.
            if (!b) return false;
            if (*b == kEnq) break;
        }
        break;
    // Kinds that spoil only a read's frames leave the answer as it is.
    default: break;
    }
    put(answer);
    // A NAK passed in as the answer also gives false: the step did not succeed and the caller
    // stays where it is.
    return answer == kAck || answer == kEnq;
}

// Waits up to `first_byte` for a message to begin and kByteGap for each byte after that. It sends
// nothing itself; NAK is left to the caller.
ZentarRegister::Message ZentarRegister::read_message(std::chrono::milliseconds first_byte) {
    Message m;
    auto b = get(first_byte);
    if (!b) return m;
    if (*b != kDle) {
        m.kind = Message::Kind::byte;
        m.byte = *b;
        return m;
    }
    // Set before the rest is read, so an early return below reports a broken message without
    // further ado.
    m.kind = Message::Kind::broken;
    auto s = get(kByteGap);
    if (!s || *s != kStx) return m;
    auto letter = get(kByteGap);
    if (!letter) return m;
    m.letter = static_cast<char>(*letter);
    std::uint8_t lrc = *letter;
    for (;;) {
        auto c = get(kByteGap);
        if (!c) return m;
        // The LRC takes in the bytes as they come, both halves of a doubled DLE included, just as
        // zentar_frame() reckons it.
        lrc ^= *c;
        if (*c != kDle) {
            if (m.data.size() >= kMaxData) return m;
            m.data += static_cast<char>(*c);
            continue;
        }
        auto d = get(kByteGap);
        if (!d) return m;
        lrc ^= *d;
        if (*d == kDle) {
            m.data += static_cast<char>(kDle);
        } else if (*d == kEtx || *d == kEtb) {
            auto r = get(kByteGap);
            if (!r) return m;
            m.closing = *d;
            m.lrc_ok = *r == lrc;
            m.kind = Message::Kind::frame;
            return m;
        } else {
            return m;  // DLE before anything but DLE, ETX or ETB
        }
    }
}

void ZentarRegister::serve() {
    bool enq = false;  // the last session ended on the PC's ENQ
    for (;;) {
        // When the last session ended on an ENQ, that byte is already off the line. Waiting for
        // another would leave the PC unanswered.
        if (!enq) {
            auto b = get(100ms);
            if (!b) continue;
            if (*b == kEot) note_eot();
            if (*b != kEnq) continue;  // stray bytes between exchanges
        }
        enq = false;
        // If a fault took the place of the ACK, the PC has no session: nothing is counted and the
        // next ENQ is awaited.
        if (!reply(ZentarStage::enq, kAck)) continue;
        {
            std::lock_guard lock(mutex_);
            ++sessions_;
        }
        enq = session();
    }
}

bool ZentarRegister::session() {
    for (;;) {
        Message m = read_message(kTurn);
        switch (m.kind) {
        case Message::Kind::none: return false;
        case Message::Kind::byte:
            if (m.byte == kEot) {
                note_eot();
                return false;
            }
            // The repeated ENQ counts as a step for faults, but not as another session.
            if (m.byte == kEnq) reply(ZentarStage::enq, kAck);  // the PC missed our ACK
            continue;
        case Message::Kind::broken: put(kNak); continue;
        case Message::Kind::frame: break;
        }
        // An opening is a frame without data, closed by ETX. Other frames get NAK directly, so
        // they do not count as an opening for faults.
        const bool opening = m.data.empty() && m.closing == kEtx &&
                             std::string_view("ABCDE").find(m.letter) != std::string_view::npos;
        if (!m.lrc_ok || !opening) {
            put(kNak);
            continue;
        }
        if (!reply(ZentarStage::opening, kAck)) continue;
        // The || binds tighter than the ?:, so 'A' and 'C' load while 'B', 'D' and 'E' read.
        const bool enq = m.letter == 'A' || m.letter == 'C' ? load_session(m.letter) : read_session(m.letter);
        saver_.end();  // the session is over: its changes go to the file
        return enq;
    }
}

// A load ends with the PC's EOT. A server between the two may lose that
// last byte when the PC closes right behind it: an ENQ where a frame is
// due is then the PC beginning its next exchange.
bool ZentarRegister::load_session(char letter) {
    const std::size_t size = letter == 'C' ? kLoadData : kZentarBlockSize;
    bool first = true;
    for (;;) {
        Message m = read_message(kTurn);
        if (m.kind == Message::Kind::none) return false;
        if (m.kind == Message::Kind::byte) {
            if (m.byte == kEot) {
                note_eot();
                return false;
            }
            if (m.byte == kEnq) return true;
            continue;
        }
        const bool valid = m.kind == Message::Kind::frame && m.lrc_ok && m.letter == letter &&
                           m.data.size() == size;
        // The frame is stored only after its ACK went out. If a fault replaced the ACK and the PC
        // sends the frame again, a block stored both times would be in memory twice.
        if (!reply(ZentarStage::frame, valid ? kAck : kNak) || !valid) continue;
        {
            std::lock_guard lock(mutex_);
            ZentarMemory& memory = memory_;
            if (letter == 'C') {
                ZentarArticle a;
                a.flag = static_cast<std::uint8_t>(m.data[0]);
                take(a.code, m.data, 1);
                take(a.name, m.data, 8);
                a.vat = static_cast<std::uint8_t>(m.data[22]);
                take(a.price, m.data, 23);
                // The slot of the same code, else the first empty one, else a new one.
                const std::size_t at = code_place(a.code);
                const auto place = slot_of_.begin() + static_cast<std::ptrdiff_t>(at);
                // The end is tested first, as *place must not be read there. Replacing keeps the
                // code, so the index needs no change.
                if (at < slot_of_.size() && memory.articles[*place]->code == a.code) {
                    memory.articles[*place] = a;
                } else if (!empty_slots_.empty()) {
                    // The set is ordered, so its first member is the lowest empty slot. It leaves
                    // the set as its code enters slot_of_, which keeps the two apart.
                    const std::size_t slot = *empty_slots_.begin();
                    empty_slots_.erase(empty_slots_.begin());
                    memory.articles[slot] = a;
                    slot_of_.insert(place, static_cast<std::uint32_t>(slot));
                } else {
                    memory.articles.emplace_back(a);
                    slot_of_.insert(place, static_cast<std::uint32_t>(memory.articles.size() - 1));
                }
            } else {
                // Done at the first accepted frame, not at the opening, so a load that breaks off
                // before one leaves the old blocks. Articles are merged by code instead.
                if (first) memory.blocks.clear();  // a load replaces the blocks
                ZentarBlock b{};
                take(b, m.data, 0);
                memory.blocks.push_back(b);
            }
        }
        first = false;
        saver_.changed();
        saver_.due();  // between frames, after the answer
    }
}

// One more than the records, for the closing frame. Three articles make four frames: 0 to 2 end in
// ETB and 3 in ETX. An empty memory still sends the closing one.
std::size_t ZentarRegister::frame_count(char letter) const {
    const std::size_t records = letter == 'D'   ? memory_.articles.size()
                                : letter == 'E' ? memory_.takings.size()
                                                : memory_.blocks.size();
    return records + 1;
}

std::string ZentarRegister::frame_at(char letter, std::size_t index) const {
    const std::size_t size = letter == 'D' ? kArticleData : letter == 'E' ? kTakingData : kZentarBlockSize;
    if (index + 1 >= frame_count(letter))
        return zentar_frame(letter, std::string(size, '\0'), kEtx);  // carries no record
    std::string data;
    if (letter == 'D') {
        const auto& slot = memory_.articles[index];
        if (!slot) {
            // An empty slot is sent too, so that a frame's number stays its slot's number.
            data.assign(kArticleData, static_cast<char>(kEmptySlot));
        } else {
            append(data, slot->code);
            append(data, slot->name);
            data += static_cast<char>(slot->vat);
            append(data, slot->price);
        }
        return zentar_frame('D', data, kEtb);
    }
    if (letter == 'E') {
        const auto& t = memory_.takings[index];
        append(data, t.code);
        append(data, t.first);
        append(data, t.second);
        return zentar_frame('E', data, kEtb);
    }
    append(data, memory_.blocks[index]);
    return zentar_frame('B', data, kEtb);
}

bool ZentarRegister::read_session(char letter) {
    // The PC hands the line over with EOT; the register asks to send. (Its
    // ENQ after the register's WAIT is taken by reply(); one here is the PC
    // beginning anew.)
    for (;;) {
        Message m = read_message(kTurn);
        if (m.kind == Message::Kind::none) return false;
        if (m.kind == Message::Kind::byte && m.byte == kEnq) return true;
        if (m.kind == Message::Kind::byte && m.byte == kEot) {
            // This EOT hands over the line and is not counted by note_eot(). If a fault replaced
            // the ENQ, the loop waits for the PC to hand over again.
            if (reply(ZentarStage::handover, kEnq)) break;
        }
    }
    // The frames are made as they are sent, from the memory as it stands.
    std::size_t frames = 0;
    {
        std::lock_guard lock(mutex_);
        frames = frame_count(letter);
    }
    std::size_t next = 0;
    int sent = 0;
    bool silent = false;
    // After the link test's EOT no ACK comes: the register gives up the line.
    auto wait = letter == 'B' ? std::chrono::milliseconds(kLinkTestAck) : std::chrono::milliseconds(kTurn);
    for (;;) {
        auto b = get(wait);
        if (!b) {
            // Nothing came after the register's ENQ, so it closes the link test with its own EOT.
            // Once a frame was sent, silence just ends the session.
            if (letter == 'B' && sent == 0 && !silent) put(kEot);
            return false;
        }
        wait = kTurn;
        if (*b == kEot) {
            note_eot();
            return false;
        }
        if (*b != kAck || silent) continue;
        // The ACK of the closing frame arrives here and is answered with EOT.
        if (next >= frames) {
            put(kEot);
            return false;
        }
        int occurrence = 0;
        const ZentarFault* fault = fault_for(ZentarStage::frame, &occurrence);
        const auto kind = fault ? fault->kind : ZentarFault::Kind::none;
        {
            std::lock_guard lock(mutex_);
            // With nth = 2, frames 0 and 1 go out and the third ACK finds sent == 2: no more
            // answers in this read. The fault is cleared, so the next read runs normally.
            if (fault_.kind == ZentarFault::Kind::silence_after && fault_.stage == ZentarStage::frame &&
                sent >= fault_.window.nth) {
                fault_.kind = ZentarFault::Kind::none;  // used
                silent = true;
            }
        }
        if (silent) continue;
        std::string frame;
        {
            std::lock_guard lock(mutex_);
            // The memory may have shrunk meanwhile (a test sets it): the rest is the closing frame.
            frame = frame_at(letter, std::min(next, frame_count(letter) - 1));
        }
        // The cases that `continue` leave `next` alone, so the same frame is due at the next ACK.
        switch (kind) {
        case ZentarFault::Kind::silence: continue;
        case ZentarFault::Kind::drop: drop_line();
        case ZentarFault::Kind::nak: put(kNak); continue;
        case ZentarFault::Kind::wait: put(kWait); continue;
        case ZentarFault::Kind::eot: put(kEot); return false;
        // The last byte is the LRC; turning one bit makes it wrong while the data stays whole.
        case ZentarFault::Kind::bad_lrc: frame.back() = static_cast<char>(frame.back() ^ 0x01); break;
        case ZentarFault::Kind::short_frame: frame.resize(kShortFrame); break;
        default: break;
        }
        put(frame);
        ++next;
        ++sent;
    }
}

}  // namespace sim

// `dir` is joined to the name as it stands, so it must end with its separator; an empty one means
// the current directory. The lambda keeps its own copy of the path because it may run after this
// function has returned.
std::unique_ptr<pc::Line> make_zentar_sim_line(const std::string& dir) {
    const std::string file = dir + "zentar-sim.dat";
    return sim::make_sim_line([file](std::unique_ptr<pc::Line> far_end) -> std::unique_ptr<sim::Peer> {
        return std::make_unique<sim::ZentarRegister>(std::move(far_end), file,
                                                     sim::capacity_from_environment().value_or(0));
    });
}
