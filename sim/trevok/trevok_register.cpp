// The register's side of the slash-field dialogue.
#include <cstdio>

#include "trevok_register.h"

namespace sim {
namespace {

// Plays the register's end of the line: it waits to be selected, accepts an opening frame and runs
// the job that frame names. Bytes are cut into units by next_unit() and pass through take() and
// expect() to dialogue() and the job it picks. respond() stands in that path, counting selections
// and intact frames so that a planted fault can take over the answer. mutex_ guards the memory,
// fault state, codes and logs, and is released before bytes are put on the line. The code a job
// leaves in last_code_ is what a later query() reports.
constexpr std::uint8_t STX = 0x02, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15, CR = 0x0D;
constexpr auto kByteGap = std::chrono::milliseconds(1000);   // inside one message
constexpr auto kStepWait = std::chrono::milliseconds(5000);  // for the driver's next step; then the dialogue is given up
constexpr auto kIdleWait = std::chrono::milliseconds(200);
constexpr std::size_t kMaxMessage = 512;
constexpr std::size_t kMaxFrame = 255;  // what the driver's answer buffer holds
constexpr std::size_t kFrameOverhead = 13;  // STX, seq, 8 header characters, checksum, CR
// load() tells the kinds of record apart by length alone, so these three must differ from one
// another.
constexpr std::size_t kPluRecord = 62, kEanRecord = 68, kRawRecord = 78;
constexpr int kCodeFull = 405, kCodeNotZeroed = 701, kCodeBadRecord = 107, kCodeUnknown = 999;

// The fields have fixed widths, so the length depends on the file number: 120 characters for "11"
// and "31", 116 for another two-character number, 114 for the empty one of a raw read.
std::string header_body(const std::string& file) {
    std::string body = "/HDR1/" + file + "00" + "0000" + "000000" + "0101";
    if (file == "11") body += "0308";
    else if (file == "31") body += "0707";
    body += "0004";
    body += "1";
    body += std::string(87, '0');
    return body;
}

}  // namespace

// Gives what the byte sum lacks to the next multiple of 256. For "0TEST" the sum is 368, its low
// byte 112, and 256 - 112 = 144 gives "90". The outer mask turns 256 into 0 when the low byte is
// zero, which keeps the result two digits wide.
std::string trevok_checksum(const std::string& covered) {
    unsigned sum = 0;
    for (unsigned char c : covered) sum += c;
    char out[3];
    std::snprintf(out, sizeof out, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return out;
}

// The checksum covers the sequence digit and the body but neither STX nor CR; accept_frame() cuts
// out the same span to check it.
std::string trevok_frame(char seq, const std::string& body) {
    const std::string covered = std::string(1, seq) + body;
    return std::string(1, static_cast<char>(STX)) + covered + trevok_checksum(covered) +
           static_cast<char>(CR);
}

// The saver's callback takes mutex_ itself, and std::mutex is not recursive, so calls that may
// make the saver write belong outside the lock.
TrevokRegister::TrevokRegister(std::unique_ptr<pc::Line> line, Options options)
    : Peer(std::move(line)),
      options_(std::move(options)),
      saver_(options_.memory_file, [this](MemoryWriter& out) {
          std::lock_guard lock(mutex_);
          memory_.write(out);
      }) {
    // The register's memory has room for its capacity from the start.
    memory_.reserve(options_.capacity);
    if (!options_.memory_file.empty()) memory_.load(options_.memory_file);
}

// Has to happen here: after this destructor the members are gone, and a base destructor no longer
// reaches the overrides serve() and finish().
TrevokRegister::~TrevokRegister() { stop(); }

void TrevokRegister::finish() { saver_.end(); }

// FaultKind::eot and no_read_eot have no counterpart here and are set only through set_fault(). A
// nak made here carries no code, so it stays -1 and leaves the operation's own code alone.
std::optional<TrevokRegister::Fault> trevok_fault(const FaultRequest& request) {
    using K = TrevokRegister::FaultKind;
    switch (request.kind) {
    case CommonFault::silence: return TrevokRegister::Fault{K::silence, request.window};
    case CommonFault::nak: return TrevokRegister::Fault{K::nak, request.window};
    case CommonFault::bad_checksum: return TrevokRegister::Fault{K::bad_checksum, request.window};
    case CommonFault::code: return TrevokRegister::Fault{K::code, request.window, request.code};
    case CommonFault::memory_full: return TrevokRegister::Fault{K::memory_full, {1, 0}};
    case CommonFault::drop: return TrevokRegister::Fault{K::drop, request.window};
    }
    return std::nullopt;
}

// Both counters restart so that the fault's window counts from this call, and a register silenced
// by an earlier fault speaks again.
void TrevokRegister::set_fault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    forced_code_ = -1;
    messages_ = 0;
    frames_sent_ = 0;
    silent_ = false;
}

TrevokMemory TrevokRegister::memory() const {
    std::lock_guard lock(mutex_);
    return memory_.memory();
}

void TrevokRegister::set_memory(const TrevokMemory& memory) {
    {
        std::lock_guard lock(mutex_);
        memory_.assign(memory);
    }
    // Called after the inner scope has released mutex_, which the saver's callback needs.
    saver_.changed();
    saver_.end();
}

int TrevokRegister::last_code() const {
    std::lock_guard lock(mutex_);
    return last_code_;
}

std::vector<std::string> TrevokRegister::received() const {
    std::lock_guard lock(mutex_);
    return received_.items();
}

void TrevokRegister::set_log_capacity(std::size_t messages) {
    std::lock_guard lock(mutex_);
    received_.set_capacity(messages);
}

std::vector<std::string> TrevokRegister::commands() const {
    std::lock_guard lock(mutex_);
    return commands_.items();
}

int TrevokRegister::dialogues() const {
    std::lock_guard lock(mutex_);
    return dialogues_;
}

// Gives false when the limit passes first. The count runs from construction, so waiting for one
// more dialogue means passing dialogues() + 1.
bool TrevokRegister::wait_dialogues(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return dialogues_ >= n; });
}

void TrevokRegister::set_code(int code) {
    std::lock_guard lock(mutex_);
    // A fault that fired during the operation decides its code.
    last_code_ = forced_code_ >= 0 ? forced_code_ : code;
    // Used up by one operation; the next one reports its own code again.
    forced_code_ = -1;
}

// Reads one message and classifies it by its first byte. Nothing within the timeout gives
// Unit::timeout, which is not logged; whatever else arrives is logged, garbage included.
TrevokRegister::Unit TrevokRegister::next_unit(std::chrono::milliseconds timeout) {
    Unit unit;
    auto first = get(timeout);
    if (!first) return unit;
    const std::uint8_t b = *first;
    unit.bytes.push_back(static_cast<char>(b));
    if (b == STX) {
        // Stays garbage unless CR arrives, so a message that breaks off or reaches kMaxMessage
        // without one is never taken for a frame.
        unit.kind = Unit::garbage;
        while (unit.bytes.size() < kMaxMessage) {
            auto next = get(kByteGap);
            if (!next) break;
            unit.bytes.push_back(static_cast<char>(*next));
            if (*next == CR) {
                unit.kind = Unit::frame;
                break;
            }
        }
    } else if (b == ' ') {
        // Selection: two blanks, EOT, six digits, ENQ.
        unit.kind = Unit::garbage;
        while (unit.bytes.size() < 10) {
            auto next = get(kByteGap);
            if (!next) break;
            unit.bytes.push_back(static_cast<char>(*next));
            if (*next == ENQ) break;
        }
        const std::string& s = unit.bytes;
        // The length is tested first; with a short message the && and the loop condition keep the
        // later indexes from being read. Digits 000012 give number 12.
        bool ok = s.size() == 10 && s[1] == ' ' && s[2] == static_cast<char>(EOT) &&
                  s[9] == static_cast<char>(ENQ);
        int number = 0;
        for (std::size_t i = 3; ok && i < 9; ++i) {
            if (s[i] < '0' || s[i] > '9') ok = false;
            else number = number * 10 + (s[i] - '0');
        }
        if (ok) {
            unit.kind = Unit::selection;
            unit.number = number;
        }
    } else if (b == EOT || b == ACK || b == NAK || b == ENQ) {
        unit.kind = Unit::control;
        unit.ctrl = static_cast<char>(b);
    } else {
        unit.kind = Unit::garbage;
    }
    std::lock_guard lock(mutex_);
    received_.push(unit.bytes);
    return unit;
}

// Hands back a selection that expect() set aside before reading the line again, so serve() sees it
// as a fresh one.
TrevokRegister::Unit TrevokRegister::take(std::chrono::milliseconds timeout) {
    if (pending_) {
        Unit unit = *pending_;
        pending_.reset();
        return unit;
    }
    return next_unit(timeout);
}

// Each unit read starts a new kStepWait, so the limit applies to the pause between messages and
// not to the whole dialogue.
std::optional<TrevokRegister::Unit> TrevokRegister::expect() {
    for (;;) {
        Unit unit = take(kStepWait);
        if (unit.kind == Unit::timeout) return std::nullopt;
        if (unit.kind == Unit::selection) {
            pending_ = unit;  // the driver started over
            return std::nullopt;
        }
        {
            std::lock_guard lock(mutex_);
            // While silent, frames and control characters are swallowed, but a timeout or a new
            // selection still ends the dialogue, as both are tested above.
            if (silent_) continue;
        }
        if (unit.kind == Unit::garbage) continue;
        return unit;
    }
}

// Anything but Reply::normal means the answer has been dealt with here, or deliberately withheld,
// and the caller must not send its own. With normal the caller still owes the driver an answer.
TrevokRegister::Reply TrevokRegister::respond() {
    Reply reply = Reply::normal;
    {
        std::lock_guard lock(mutex_);
        ++messages_;
        if (silent_) return Reply::silent;
        const Fault& f = fault_;
        const bool hit = f.window.covers(messages_);
        switch (f.kind) {
        case FaultKind::eot:
            if (hit) {
                reply = Reply::refused;
                // Written straight to last_code_: a refused message ends the dialogue, so no
                // set_code() follows to overwrite it.
                if (f.code >= 0) last_code_ = f.code;
                if (f.window.last(messages_)) fault_ = Fault{};
            }
            break;
        case FaultKind::nak:
            if (hit) {
                reply = Reply::naked;
                // The driver may repeat the message and finish the operation, so the code is also
                // kept in forced_code_ for set_code() to prefer over the normal result.
                if (f.code >= 0) last_code_ = forced_code_ = f.code;
            }
            break;
        case FaultKind::silence:
            if (hit) {
                silent_ = true;
                return Reply::silent;
            }
            break;
        case FaultKind::drop:
            if (hit) reply = Reply::dropped;
            break;
        default: break;
        }
    }
    if (reply == Reply::dropped) drop_line();
    if (reply == Reply::refused) put(EOT);
    if (reply == Reply::naked) put(NAK);
    return reply;
}

// A frame with a wrong checksum is NAKed before respond() and so does not count towards a fault's
// window. Verdict::ok sends nothing; the caller answers.
TrevokRegister::Verdict TrevokRegister::accept_frame(const Unit& unit) {
    const std::string& f = unit.bytes;
    // Five bytes is a frame with an empty body: STX, sequence digit, two checksum digits, CR. The
    // covered span is the size less four.
    if (f.size() < 5 || trevok_checksum(f.substr(1, f.size() - 4)) != f.substr(f.size() - 3, 2)) {
        put(NAK);
        return Verdict::retry;
    }
    switch (respond()) {
    case Reply::normal: return Verdict::ok;
    case Reply::naked: return Verdict::retry;
    default: return Verdict::abandon;
    }
}

void TrevokRegister::send_frame(const std::string& frame) {
    std::string out = frame;
    {
        std::lock_guard lock(mutex_);
        ++frames_sent_;
        if (fault_.kind == FaultKind::bad_checksum && fault_.window.covers(frames_sent_)) {
            // Changes the last checksum digit, just before CR, to one that surely differs: "90"
            // goes out as "91", "9A" as "90".
            out[out.size() - 2] = out[out.size() - 2] == '0' ? '1' : '0';
            if (fault_.window.last(frames_sent_)) fault_ = Fault{};
        }
    }
    put(out);
}

void TrevokRegister::serve() {
    for (;;) {
        Unit unit = take(kIdleWait);
        if (unit.kind != Unit::selection) continue;
        // A selection for another number gets no answer and is not counted by respond().
        if (options_.number != 0 && unit.number != options_.number) continue;
        if (respond() != Reply::normal) continue;  // a NAKed selection comes again
        put(ACK);
        dialogue();
        saver_.end();  // the session is over: its changes go to the file
        {
            std::lock_guard lock(mutex_);
            // Counted after saver_.end(), so whoever wakes from wait_dialogues() finds that call
            // already done.
            ++dialogues_;
        }
        changed_.notify_all();
    }
}

// Accepts one opening frame, repeating after a NAK, and dispatches on its body. The ACK goes out
// before the job's own steps, since each job starts by waiting for the driver.
void TrevokRegister::dialogue() {
    std::optional<Unit> opening;
    for (;;) {
        opening = expect();
        if (!opening) return;
        if (opening->kind != Unit::frame) return;  // EOT or a stray character ends it
        const Verdict v = accept_frame(*opening);
        if (v == Verdict::abandon) return;
        if (v == Verdict::ok) break;
    }
    const std::string& f = opening->bytes;
    // Drops STX and the sequence digit in front and checksum and CR behind; accept_frame() has
    // made sure of at least five bytes.
    const std::string body = f.substr(2, f.size() - 5);
    {
        std::lock_guard lock(mutex_);
        commands_.push(body);
    }
    auto starts = [&](const char* prefix) { return body.rfind(prefix, 0) == 0; };

    if (body == "/93-00/") {
        put(ACK);
        link_test();
    } else if (body == "/10-00/" || body == "/10-02/") {
        put(ACK);
        load();
    } else if (starts("/20-00/") && body.size() >= 9) {
        // /20-00/FF//selection/B00000000000/
        const std::string file = body.substr(7, 2);
        std::string selection;
        if (body.size() > 11) {
            // In "/20-00/11//000123/B00000000000/" the file is at 7-8 and the selection starts at
            // 11, so the slash found at 17 gives "000123". An empty selection reads the whole
            // table.
            const std::size_t end = body.find('/', 11);
            selection = body.substr(11, end == std::string::npos ? std::string::npos : end - 11);
        }
        ReadSource source{file, nullptr, "", false};
        if (file == "11") {
            source.table = &memory_.plu;
            source.key = selection;
        } else if (file == "31") {
            source.table = &memory_.ean;
            // The EAN table is keyed without the leading kind digit, so the selection's first
            // character is dropped here as load() drops it from a record.
            if (selection.size() > 1) source.key.assign(selection, 1, std::string::npos);
        } else {
            source.none = true;  // a file the register does not have
        }
        // A selection that names no record reads none.
        if (!selection.empty() && source.key.empty()) source.none = true;
        put(ACK);
        serve_read(source);
    } else if (starts("/20-02/") && body.size() >= 9) {
        const std::string file = body.substr(7, 2);
        const ReadSource source{file, file == "31" ? &memory_.ean_takings : &memory_.plu_takings, "", false};
        put(ACK);
        serve_read(source);
    } else if (body.empty()) {
        put(ACK);
        // Without a table the read helpers turn to the raw records.
        serve_read(ReadSource{"", nullptr, "", false});
    } else if (body == "/99-00/") {
        put(ACK);
        query();
    } else if (body == "/32-01/0120/" || body == "/32-01/0109/") {
        {
            std::lock_guard lock(mutex_);
            memory_.zero_takings(body == "/32-01/0109/");
            // Set directly because set_code() would lock mutex_ a second time.
            last_code_ = 0;
        }
        saver_.changed();
        put(ACK);
        link_test();
    } else {
        set_code(kCodeUnknown);
        put(EOT);
    }
}

// Runs until the driver's EOT, which sets the code to 0. If the driver goes quiet or starts over,
// the last code stays as it was.
void TrevokRegister::link_test() {
    for (;;) {
        auto unit = expect();
        if (!unit) return;
        if (unit->kind == Unit::control && unit->ctrl == static_cast<char>(EOT)) {
            set_code(0);
            return;
        }
        if (unit->kind != Unit::frame) continue;
        const Verdict v = accept_frame(*unit);
        if (v == Verdict::abandon) return;
        if (v == Verdict::retry) continue;
        // The test message is answered with a line of its own, ending in CR.
        send_frame(trevok_frame('0', "TEST"));
    }
}

void TrevokRegister::load() {
    bool header = false;
    bool refuse_all = false;
    {
        std::lock_guard lock(mutex_);
        // Decided once for the whole load, so takings changed meanwhile do not alter the outcome
        // halfway through.
        refuse_all = options_.refuse_load_unless_zeroed && memory_.takings_counted();
    }
    for (;;) {
        auto unit = expect();
        if (!unit) return;
        if (unit->kind == Unit::control) {
            if (unit->ctrl == static_cast<char>(EOT)) {
                set_code(refuse_all ? kCodeNotZeroed : 0);
                return;
            }
            continue;
        }
        const Verdict v = accept_frame(*unit);
        if (v == Verdict::abandon) return;
        if (v == Verdict::retry) continue;
        const std::string& f = unit->bytes;
        if (!header) {
            // The first intact frame counts as the header and is acknowledged without a look at
            // its content.
            header = true;
            put(ACK);
            continue;
        }
        if (f.size() < kFrameOverhead) {
            set_code(kCodeBadRecord);
            put(EOT);
            return;
        }
        // The record starts after STX, the sequence digit and eight header characters: a 75-byte
        // frame holds a 62-character PLU record.
        const std::string record = f.substr(10, f.size() - kFrameOverhead);
        if (refuse_all) {
            put(ACK);  // taken, and thrown away: the query tells why
            continue;
        }
        bool full = false;
        bool bad = false;
        {
            std::lock_guard lock(mutex_);
            if (record.size() == kPluRecord || record.size() == kEanRecord) {
                const bool plu = record.size() == kPluRecord;
                auto& table = plu ? memory_.plu : memory_.ean;
                const std::string key = plu ? record.substr(0, 6) : record.substr(1, 13);
                const bool no_room =
                    memory_.articles() >= options_.capacity || fault_.kind == FaultKind::memory_full;
                // Only a new key needs room, so an article already held can still be updated at
                // full capacity. Raw records are not counted against the capacity.
                if (!table.contains(key) && no_room) full = true;
                else table.put(record);
            } else if (record.size() == kRawRecord) {
                memory_.put_raw(record);
            } else {
                bad = true;
            }
        }
        if (full || bad) {
            // The load stops here, but the records acknowledged before this one remain in memory.
            set_code(full ? kCodeFull : kCodeBadRecord);
            put(EOT);
            return;
        }
        saver_.changed();
        put(ACK);
        saver_.due();  // between records, after the answer
    }
}

// Like the other read helpers it does not lock: the caller must hold mutex_.
std::size_t TrevokRegister::read_count(const ReadSource& source) const {
    if (source.none) return 0;
    if (!source.table) return memory_.raw.size();
    if (source.key.empty()) return source.table->size();
    return source.table->contains(source.key) ? 1 : 0;
}

// An index past the end gives an empty string, because set_memory() can shrink the tables between
// two frames of a read.
std::string TrevokRegister::read_record(const ReadSource& source, std::size_t i) const {
    if (!source.table) return i < memory_.raw.size() ? memory_.raw[i] : std::string();
    if (!source.key.empty()) {
        const std::size_t at = source.table->find(source.key);
        return at < source.table->size() ? source.table->at(at) : std::string();
    }
    return i < source.table->size() ? source.table->at(i) : std::string();
}

// The first record's length stands for the others. PLU records of 62 characters fit (255 - 13) /
// 62 = 3 times, so an option of 5 is cut to 3; a record too long to fit still gets a frame of its
// own.
std::size_t TrevokRegister::records_per_frame(const ReadSource& source) const {
    const std::size_t length = read_count(source) == 0 ? 1 : read_record(source, 0).size();
    std::size_t per_frame = static_cast<std::size_t>(options_.records_per_frame < 1 ? 1 : options_.records_per_frame);
    const std::size_t fit = (kMaxFrame - kFrameOverhead) / (length ? length : 1);
    if (per_frame > fit) per_frame = fit ? fit : 1;
    return per_frame;
}

// Rounds up and adds the header: 7 records at 3 per frame make 1 + 3 = 4 frames, and no records
// leave the header alone.
std::size_t TrevokRegister::read_frame_count(const ReadSource& source, std::size_t records) const {
    const std::size_t per_frame = records_per_frame(source);
    return 1 + (records + per_frame - 1) / per_frame;
}

std::string TrevokRegister::read_frame(const ReadSource& source, std::size_t records, std::size_t index) const {
    if (index == 0) return trevok_frame('1', header_body(source.file));
    const std::size_t per_frame = records_per_frame(source);
    const std::size_t i = (index - 1) * per_frame;
    const std::size_t n = std::min(per_frame, records - i);
    char head[16];
    // Eight characters, as kFrameOverhead assumes: the record count in hex, then "01" on the last
    // frame. With 7 records at 3 per frame, index 1 gives "00000300" and index 3 "00000101".
    std::snprintf(head, sizeof head, "0000%02X%s", static_cast<unsigned>(n), i + n >= records ? "01" : "00");
    std::string body = head;
    for (std::size_t k = 0; k < n; ++k) body += read_record(source, i + k);
    // The header has '1', so index 1 gets '2', index 8 '9', and index 9 wraps to '0'.
    return trevok_frame(static_cast<char>('0' + (index + 1) % 10), body);
}

void TrevokRegister::serve_read(const ReadSource& source) {
    // The frames are made as they are sent, from the memory as it stands.
    std::size_t records = 0, frames = 0;
    {
        std::lock_guard lock(mutex_);
        records = read_count(source);
        frames = read_frame_count(source, records);
    }
    // Locks for one frame only and has let go before send_frame() takes mutex_ itself.
    auto frame = [&](std::size_t index) {
        std::lock_guard lock(mutex_);
        return read_frame(source, records, index);
    };
    auto unit = expect();
    if (!unit || unit->kind != Unit::control || unit->ctrl != static_cast<char>(EOT)) return;
    put(ENQ);
    std::size_t next = 0;
    for (;;) {
        unit = expect();
        if (!unit) return;
        if (unit->kind != Unit::control) continue;
        if (unit->ctrl == static_cast<char>(ACK)) {
            // Each ACK asks for the next frame, and the one after the last frame brings EOT. A
            // read of one record thus takes three ACKs: header, record, end.
            if (next < frames) {
                send_frame(frame(next++));
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (fault_.kind == FaultKind::no_read_eot) {
                    fault_ = Fault{};
                    return;  // falls silent instead of ending the read
                }
                last_code_ = 0;
            }
            put(EOT);
            return;
        }
        // Builds the previous frame again without moving on; a NAK before the first frame has
        // nothing to repeat and is passed over.
        if (unit->ctrl == static_cast<char>(NAK) && next > 0) send_frame(frame(next - 1));
    }
}

// The steps are strict: EOT, ENQ, ACK, code frame, ACK, EOT. Another message at the driver's turn
// ends the query. Reporting does not clear last_code_, so asking again gives the same code.
void TrevokRegister::query() {
    auto unit = expect();
    if (!unit || unit->kind != Unit::control || unit->ctrl != static_cast<char>(EOT)) return;
    put(ENQ);
    unit = expect();
    if (!unit || unit->kind != Unit::control || unit->ctrl != static_cast<char>(ACK)) return;
    int code = 0;
    {
        std::lock_guard lock(mutex_);
        code = last_code_;
        if (fault_.kind == FaultKind::code) {
            // Replaces the answer for this query only; last_code_ keeps the real result.
            code = fault_.code;
            fault_ = Fault{};
        }
    }
    char digits[8];
    // The remainder keeps the field at four digits: 405 goes out as "0405".
    std::snprintf(digits, sizeof digits, "%04d", code % 10000);
    send_frame(trevok_frame('0', digits));
    unit = expect();
    if (!unit || unit->kind != Unit::control || unit->ctrl != static_cast<char>(ACK)) return;
    put(EOT);
}

}  // namespace sim

// dir is joined to the file name as it is, so it must end with its separator: "data/" gives
// "data/trevok-sim.dat".
std::unique_ptr<pc::Line> make_trevok_sim_line(const std::string& dir) {
    return sim::make_sim_line([dir](std::unique_ptr<pc::Line> far_end) -> std::unique_ptr<sim::Peer> {
        sim::TrevokRegister::Options options;
        options.memory_file = dir + "trevok-sim.dat";
        if (const auto articles = sim::capacity_from_environment()) options.capacity = *articles;
        auto reg = std::make_unique<sim::TrevokRegister>(std::move(far_end), options);
        reg->set_log_capacity(0);  // nobody in the driver's process reads it
        return reg;
    });
}
