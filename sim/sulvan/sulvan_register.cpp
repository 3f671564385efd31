/*
 * Plays the register's side of a half-duplex dialogue over a serial line. serve() waits for the
 * driver's ENQ and passes to exchange(), which checks the opening frame and hands its job to
 * load(), zeroing(), simple() or send_records(). Messages the driver sends are mostly read through
 * next(), which counts them, and fault() may then swallow, precede or replace the answer. The
 * memory, the fault and the counters are shared with callers on other threads under mutex_, which
 * is released before anything is sent or waited for on the line.
 */
#include "sulvan_register.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <thread>

namespace sim {

namespace {

using std::chrono::milliseconds;

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEot = 0x04;
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kDle = 0x10;
constexpr char kNak = 0x15;
constexpr char kWait = ',';
constexpr char kRvi = '@';

// A longer pause ends the frame where it stands; the incomplete frame then fails the checks and is
// answered with NAK.
constexpr milliseconds kByteGap{1000};      // within a frame
constexpr milliseconds kStepWait{5000};     // for the driver's next message; then the dialogue is given up
constexpr milliseconds kIdlePoll{500};
// Bounds a frame whose ETX never comes.
constexpr std::size_t kFrameMax = 600;

// Register error codes the model gives.
constexpr int kWrongMaster = 2;
// Sent with the register's own number in the report, as are the other codes except kWrongMaster,
// which carries the master number.
constexpr int kWrongEcr = 3;
constexpr int kBadLength = 6;
constexpr int kBadValue = 8;
constexpr int kMemoryFull = 9;
constexpr int kHasSales = 13;

// Stands for both ends of the range when the opening is too short to name one; next_record() takes
// two all-zero ends as "every article".
constexpr const char* kAllArticles = "0000000000000";

// XOR of all characters. Over "A" and ETX it is 0x41 ^ 0x03 = 0x42.
char lrc(std::string_view s) {
    char c = 0;
    for (char b : s) c ^= b;
    return c;
}

// Keeps the last two digits and stays two wide for negative numbers: 123 gives "23" and -3 gives
// "97".
std::string two_digits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", ((n % 100) + 100) % 100);
    return buf;
}

// -1 marks text with anything but digits, which can equal no valid number, so a garbled field is
// refused by the comparisons. Meant for the short fields of a frame, as the sum is not checked for
// overflow.
int read_number(const std::string& s) {
    int v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool all_zero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

// ASCII text as the register's name text (two hexadecimal digits a character).
std::string name_text(const std::string& text) {
    std::string out;
    char buf[3];
    for (char c : text) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

std::string fit(std::string s, std::size_t n, char fill) {
    s.resize(n, fill);
    return s;
}

}  // namespace

// Only these kinds have a counterpart here. The model's other faults, such as stray, noise or
// wait, are set through set_fault() directly.
std::optional<SulvanFault> sulvan_fault(const FaultRequest& request) {
    using K = SulvanFault::Kind;
    SulvanFault f;
    f.window = request.window;
    switch (request.kind) {
    case CommonFault::silence: f.kind = K::silence; break;
    case CommonFault::nak: f.kind = K::nak; break;
    case CommonFault::bad_checksum: f.kind = K::bad_checksum; break;
    case CommonFault::code:
        f.kind = K::rvi;
        f.code = request.code;
        break;
    case CommonFault::memory_full: f.kind = K::memory_full; break;
    case CommonFault::drop: f.kind = K::drop; break;
    default: return std::nullopt;
    }
    return f;
}

// The saver writes through a callback that takes mutex_. The mutex is not recursive, so whatever
// may make the saver write has to be called without holding it.
SulvanRegister::SulvanRegister(std::unique_ptr<pc::Line> line, std::string memory_path)
    : Peer(std::move(line)), path_(std::move(memory_path)), saver_(path_, [this](MemoryWriter& out) {
          std::lock_guard lock(mutex_);
          memory_.write(out);
      }) {
    // The result is not looked at: with no readable file the memory keeps its defaults.
    if (!path_.empty()) memory_.load(path_);
    pc::LineSettings s;
    s.baud = 9600;
    s.data_bits = 7;
    s.parity = pc::Parity::even;
    s.stop_bits = 1;
    this->line().configure(s);
}

// Stops the peer while the members that serve() and finish() work on still exist.
SulvanRegister::~SulvanRegister() { stop(); }

void SulvanRegister::finish() { saver_.end(); }

// Both counts restart, so a fault's window is measured from this call: the next message received,
// or the next record frame sent, is number 1.
void SulvanRegister::set_fault(const SulvanFault& fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    fault_count_ = 0;
    frames_sent_ = 0;
}

SulvanMemory SulvanRegister::memory() const {
    std::lock_guard lock(mutex_);
    return memory_.memory();
}

// changed() only marks the memory for saving here, under the lock that the saver's callback needs.
void SulvanRegister::set_memory(const SulvanMemory& memory) {
    std::lock_guard lock(mutex_);
    memory_.assign(memory);
    saver_.changed();
}

int SulvanRegister::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

int SulvanRegister::data_frames() const {
    std::lock_guard lock(mutex_);
    return data_frames_;
}

std::vector<std::string> SulvanRegister::openings() const {
    std::lock_guard lock(mutex_);
    return openings_.items();
}

// Overrides the capacity read from the file, since the constructor has loaded that already.
// Articles beyond a smaller capacity stay; only new ones are refused.
void SulvanRegister::set_capacity(std::size_t articles) {
    std::lock_guard lock(mutex_);
    memory_.capacity = articles;
    memory_.reserve(articles);
}

void SulvanRegister::set_log_capacity(std::size_t messages) {
    std::lock_guard lock(mutex_);
    openings_.set_capacity(messages);
}

// Returns one control character, or a frame from STX through ETX and the checksum character after
// it. A frame broken off by a pause or by kFrameMax is returned as far as it came, and judging it
// is left to the caller.
std::optional<SulvanRegister::Msg> SulvanRegister::read_msg(milliseconds first) {
    const auto b = get(first);
    if (!b) return std::nullopt;
    Msg m;
    m.bytes.push_back(static_cast<char>(*b));
    if (*b != kStx) return m;
    m.frame = true;
    while (m.bytes.size() < kFrameMax) {
        const auto c = get(kByteGap);
        if (!c) break;
        m.bytes.push_back(static_cast<char>(*c));
        if (*c == kEtx) {
            // The checksum is read apart from the loop because it can have any value, including
            // that of a control character.
            if (const auto l = get(kByteGap)) m.bytes.push_back(static_cast<char>(*l));
            break;
        }
    }
    return m;
}

// Counts the message before anyone acts on it, so fault() sees the number of the message it is
// asked about.
std::optional<SulvanRegister::Msg> SulvanRegister::next(milliseconds timeout) {
    auto m = read_msg(timeout);
    if (m) {
        std::lock_guard lock(mutex_);
        ++messages_;
        ++fault_count_;
    }
    return m;
}

SulvanRegister::Msg SulvanRegister::next_forever() {
    for (;;)
        if (auto m = next(kIdlePoll)) return *m;
}

// The driver's answer to what the register sent during a read; its ACKs
// are messages a fault can take. nullopt when the sending ends.
std::optional<SulvanRegister::Msg> SulvanRegister::answer() {
    for (;;) {
        auto m = next(kStepWait);
        if (!m || !m->is(kAck)) return m;
        const Outcome o = fault();
        if (o == Outcome::over) return std::nullopt;
        if (o != Outcome::swallowed) return m;
    }
}

// The fault for the message just received, if it is its turn.
SulvanRegister::Outcome SulvanRegister::fault() {
    // A copy is taken so that the sending and sleeping below run without the mutex.
    SulvanFault f;
    {
        std::lock_guard lock(mutex_);
        f = fault_;
        const int n = fault_count_;
        using K = SulvanFault::Kind;
        const bool hit = f.window.covers(n);
        switch (f.kind) {
        case K::silence: case K::nak: case K::stray: case K::noise: case K::wait: case K::rvi: case K::drop:
            if (!hit) return Outcome::none;
            // The fault is cleared at the last message of its window, before it is carried out, so
            // the following message is treated normally.
            if (f.window.last(n)) fault_ = SulvanFault{};
            break;
        default:
            // The remaining kinds are not tied to a received message; serve(), apply_record() and
            // send_records() look at them themselves.
            return Outcome::none;
        }
    }
    using K = SulvanFault::Kind;
    switch (f.kind) {
    case K::silence:
        return Outcome::swallowed;
    case K::nak:
        put(static_cast<std::uint8_t>(kNak));
        return Outcome::swallowed;
    case K::stray:
        put(static_cast<std::uint8_t>('X'));
        // Prefix tells the caller to go on with its ordinary answer, which then follows the stray
        // character.
        return Outcome::prefix;
    case K::noise:
        put(std::string_view("\x31\x7e\x55\x2a\x5b", 5));
        return Outcome::swallowed;
    case K::drop:
        drop_line();
    case K::wait:
        for (int i = 0; i < f.waits; ++i) {
            if (f.pace.count() > 0) std::this_thread::sleep_for(f.pace);
            put(static_cast<std::uint8_t>(kDle));
            put(static_cast<std::uint8_t>(kWait));
            // Read with read_msg() and not next(), so the driver's repeated bids do not move the
            // fault's window.
            auto m = read_msg(kStepWait);  // the driver's ENQ
            if (!m) return Outcome::over;
        }
        return Outcome::prefix;
    case K::rvi:
        rvi(f.code, f.frame);
        return Outcome::over;
    default:
        return Outcome::none;
    }
}

// The checksum covers the text and ETX but not STX. A bad one has its lowest bit flipped, which
// makes it wrong whatever the text is.
std::string SulvanRegister::frame_of(const std::string& text, bool bad_lrc) const {
    std::string f(1, kStx);
    f += text;
    f += kEtx;
    char l = lrc(std::string_view(f).substr(1));
    if (bad_lrc) l = static_cast<char>(l ^ 0x01);
    f += l;
    return f;
}

// Breaks off the driver's sending to report an error: DLE and '@', the driver's EOT, the
// register's own bid, then the report frame. The variants stop or alter this at a chosen step. A
// time-out at any step gives the dialogue up, and the caller must not send anything afterwards.
void SulvanRegister::rvi(int code, SulvanFault::Frame variant) {
    put(static_cast<std::uint8_t>(kDle));
    put(static_cast<std::uint8_t>(kRvi));
    // The driver hands over the line (EOT) and the register bids for it.
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        if (m->is(kEot)) break;
    }
    if (variant == SulvanFault::Frame::no_bid) {
        put(static_cast<std::uint8_t>(kEot));
        return;
    }
    put(static_cast<std::uint8_t>(kEnq));
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        if (m->is(kEot)) {
            put(static_cast<std::uint8_t>(kEot));
            return;
        }
        if (m->is(kAck)) break;
        // A bid from the driver against the register's own: the register gives way, and the report
        // is not sent.
        if (m->is(kEnq)) return;
    }
    if (variant == SulvanFault::Frame::eot) {
        put(static_cast<std::uint8_t>(kEot));
        auto m = next(kStepWait);  // the driver's ACK
        if (!m) return;
        put(static_cast<std::uint8_t>(kEot));
        next(kStepWait);           // and its EOT
        return;
    }
    int number = 0;
    {
        std::lock_guard lock(mutex_);
        number = code == kWrongMaster ? memory_.master : memory_.ecr;
    }
    // Code 13 from register 1 gives "R0100013"; the not_r variant differs only in its first
    // letter.
    const std::string text =
        std::string(variant == SulvanFault::Frame::not_r ? "X" : "R") + two_digits(number) + "000" + two_digits(code);
    const std::string frame = frame_of(text, false);
    put(frame);
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        // The same frame is repeated for every NAK, without a limit. Only an ACK, an EOT or a
        // time-out ends the loop.
        if (m->is(kNak)) {
            put(frame);
            continue;
        }
        if (m->is(kEot)) {
            put(static_cast<std::uint8_t>(kEot));
            return;
        }
        if (m->is(kAck)) break;
    }
    put(static_cast<std::uint8_t>(kEot));
    next(kStepWait);  // the driver's closing EOT
}

// Outside a dialogue only ENQ and EOT get an answer, and other messages are dropped. Each dialogue
// returns here, however it ended, so the next one starts from a clean state.
void SulvanRegister::serve() {
    for (;;) {
        const Msg m = next_forever();
        bool always = false;
        {
            std::lock_guard lock(mutex_);
            // Looked at only between dialogues and never cleared here: it lasts until set_fault()
            // replaces it.
            always = fault_.kind == SulvanFault::Kind::rvi_always;
        }
        if (always) {
            put(static_cast<std::uint8_t>(kDle));
            put(static_cast<std::uint8_t>(kRvi));
            continue;
        }
        if (m.is(kEnq)) {
            const Outcome o = fault();
            if (o == Outcome::over || o == Outcome::swallowed) continue;
            put(static_cast<std::uint8_t>(kAck));
            exchange();
        } else if (m.is(kEot)) {
            put(static_cast<std::uint8_t>(kEot));
        }
    }
}

// An opening message again (the driver did not take the first ACK): ACK it.
bool SulvanRegister::opening_again(const Msg& m) {
    if (!m.frame || m.bytes.size() < 2 || m.bytes[1] != 'S') return false;
    const Outcome o = fault();
    if (o == Outcome::none || o == Outcome::prefix) put(static_cast<std::uint8_t>(kAck));
    return true;
}

void SulvanRegister::exchange() {
    std::string opening;
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        if (m->is(kEnq)) {  // the bid again
            const Outcome o = fault();
            if (o == Outcome::over) return;
            if (o != Outcome::swallowed) put(static_cast<std::uint8_t>(kAck));
            continue;
        }
        if (m->is(kEot)) {
            put(static_cast<std::uint8_t>(kEot));
            return;
        }
        if (!m->frame) continue;
        const std::string& b = m->bytes;
        {
            std::lock_guard lock(mutex_);
            // Logged before the checks, so refused and repeated openings appear in openings() as
            // well.
            openings_.push(b);
        }
        // The fault comes before the checks: a swallowed opening is neither judged nor acted on.
        const Outcome o = fault();
        if (o == Outcome::over) return;
        if (o == Outcome::swallowed) continue;
        // The length test has to come first, as the others index from the end. The shortest
        // opening has 10 characters: STX, 'S', master (2), number (2), job, type, ETX and
        // checksum.
        if (b.size() < 3 || b[b.size() - 2] != kEtx || lrc(std::string_view(b).substr(1, b.size() - 2)) != b.back() ||
            b[1] != 'S' || b.size() < 10) {
            put(static_cast<std::uint8_t>(kNak));
            continue;
        }
        int ecr = 0, master = 0;
        {
            std::lock_guard lock(mutex_);
            ecr = memory_.ecr;
            master = memory_.master;
        }
        // The master number is compared first, so an opening with both numbers wrong is answered
        // with code 2.
        if (read_number(b.substr(2, 2)) != master) return rvi(kWrongMaster);
        if (read_number(b.substr(4, 2)) != ecr) return rvi(kWrongEcr);
        put(static_cast<std::uint8_t>(kAck));
        opening = b;
        break;
    }
    const char job = opening[6];
    const char type = opening[7];
    // The range is read only from an opening of at least 43 characters: first number at 8 to 20,
    // last at 21 to 33.
    const std::string from = opening.size() >= 43 ? opening.substr(8, 13) : kAllArticles;
    const std::string to = opening.size() >= 43 ? opening.substr(21, 13) : kAllArticles;
    // The type is decided before the job, so the same letter can mean different work: 'U' with
    // type '1' loads articles, and with another type than '2' it sends them.
    if (type == '1') return load(job);
    if (type == '2') return zeroing(job);
    if (std::string("UAcdZ").find(job) != std::string::npos) return send_records(job, from, to);
    simple(job);
}

// Returns 0 when the record is accepted and otherwise the error code for rvi(). It takes mutex_
// itself, so it must be called without it.
int SulvanRegister::apply_record(char job, const std::string& rec) {
    std::lock_guard lock(mutex_);
    saver_.changed();
    if (job == 'A') {
        if (rec.size() != 78) return kBadLength;
        memory_.flags = rec;
        return 0;
    }
    if (job != 'U') return kBadValue;
    if (rec.size() != 62) return kBadLength;
    // In the 62 characters the number is at 1, the name at 14, the price at 40 and the VAT at 50,
    // the same layout next_record() sends for 'U'.
    const std::string number = rec.substr(1, 13);
    const std::string name = upper(rec.substr(14, 24));
    const std::string vat = rec.substr(50, 2);
    const std::size_t at = memory_.find(number);
    const bool known = at < memory_.size();
    // Deletes the article. An unknown number is accepted as done, but one with sales is refused.
    if (rec[0] == '2') {
        if (known) {
            if (memory_.article_at(at).has_sales()) return kHasSales;
            memory_.erase(number);
        }
        return 0;
    }
    const int v = read_number(vat);
    if (v < 0 || v > 8) return kBadValue;
    if (known) {
        SulvanArticle a = memory_.article_at(at);
        // After a sale only the price may change. The name was put in capitals above, so a
        // difference in case alone is not a change.
        if (a.has_sales() && (a.name != name || a.vat != vat)) return kHasSales;
        a.name = name;
        a.price = rec.substr(40, 8);
        a.vat = vat;
        // The copy still has its sales figures, and put() needs them there, as it rewrites the
        // counters from the article.
        memory_.put(number, a);
        return 0;
    }
    // Only new articles meet the limit; known ones have been updated above even when the memory is
    // full.
    if (memory_.size() >= memory_.capacity || fault_.kind == SulvanFault::Kind::memory_full)
        return kMemoryFull;
    SulvanArticle a;
    a.name = name;
    a.price = rec.substr(40, 8);
    a.vat = vat;
    memory_.put(number, a);
    return 0;
}

// Takes data frames one at a time, each stored before its ACK, until the driver's EOT. Records
// accepted before an error or a time-out stay in the memory.
void SulvanRegister::load(char job) {
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        if (opening_again(*m)) continue;
        if (m->is(kEot)) {
            const Outcome o = fault();
            if (o == Outcome::over) return;
            if (o == Outcome::swallowed) continue;
            put(static_cast<std::uint8_t>(kEot));
            saver_.end();
            return;
        }
        if (!m->frame) continue;
        const std::string& b = m->bytes;
        {
            std::lock_guard lock(mutex_);
            ++data_frames_;
        }
        const Outcome o = fault();
        if (o == Outcome::over) return;
        if (o == Outcome::swallowed) continue;
        // The record lies between five leading characters (STX, 'D', number, job) and ETX with its
        // checksum, hence the minimum of 7 and the length b.size() - 7 below.
        if (b.size() < 7 || b[b.size() - 2] != kEtx || lrc(std::string_view(b).substr(1, b.size() - 2)) != b.back() ||
            b[1] != 'D') {
            put(static_cast<std::uint8_t>(kNak));
            continue;
        }
        const int code = apply_record(job, b.substr(5, b.size() - 7));
        if (code) {
            rvi(code);
            saver_.end();
            return;
        }
        put(static_cast<std::uint8_t>(kAck));
        saver_.due();  // between records, after the answer
    }
}

// A job carried out at the PC's closing EOT: `apply` changes the memory,
// then the register answers EOT.
void SulvanRegister::at_closing_eot(const std::function<void()>& apply) {
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        if (opening_again(*m)) continue;
        if (!m->is(kEot)) continue;
        const Outcome o = fault();
        if (o == Outcome::over) return;
        if (o == Outcome::swallowed) continue;
        {
            std::lock_guard lock(mutex_);
            apply();
            saver_.changed();
        }
        put(static_cast<std::uint8_t>(kEot));
        saver_.end();
        return;
    }
}

// An unknown job changes nothing but is still answered with EOT.
void SulvanRegister::zeroing(char job) {
    at_closing_eot([this, job] {
        if (job == 'c') memory_.zero_daily();
        if (job == 'd') memory_.zero_totals();
    });
}

// Receives every job that exchange() did not recognise; those other than '<' and '>' only get the
// closing answer.
void SulvanRegister::simple(char job) {
    at_closing_eot([this, job] {
        if (job == '<') memory_.locked = true;
        if (job == '>') memory_.locked = false;
    });
}

// Gives the next record for the job and moves `at` past it, or nullopt at the end. For 'U', 'c'
// and 'd', `at` is an index into the articles, and entries that do not qualify are skipped; for
// 'A' and 'Z' it counts the records given.
std::optional<std::string> SulvanRegister::next_record(const RecordCursor& read, std::size_t& at) const {
    std::lock_guard lock(mutex_);
    const SulvanStore& mem = memory_;
    switch (read.job) {
    case 'A':
        if (at++ == 0) return mem.flags;
        return std::nullopt;
    case 'U': {
        const bool all = all_zero(read.from) && all_zero(read.to);
        for (; at < mem.size(); ++at) {
            const std::string number = mem.number_at(at);
            // Comparing as text gives the order of the numbers because they all have 13 digits.
            // Both ends belong to the range.
            if (all || (number >= read.from && number <= read.to)) {
                const SulvanArticle a = mem.article_at(at++);
                return "0" + number + a.name + "01" + a.price + "00" + a.vat + "0000000000";
            }
        }
        return std::nullopt;
    }
    case 'c':
    case 'd':
        for (; at < mem.size(); ++at) {
            const SulvanArticle a = mem.article_at(at);
            const std::string& q = read.job == 'c' ? a.daily_qty : a.total_qty;
            const std::string& v = read.job == 'c' ? a.daily_value : a.total_value;
            // Articles with neither quantity nor value are left out. A record has 13 + 1 + 7 + 1 +
            // 9 = 31 characters. The range in `read` is not applied to these jobs.
            if (!all_zero(q) || !all_zero(v)) return mem.number_at(at++) + a.flag + q + " " + v;
        }
        return std::nullopt;
    case 'Z': {
        const std::size_t i = at++;
        if (i == 0) return "0000" + std::string(22, '0');
        if (i == 1 && mem.unique_record) {
            // 48 and 11 characters are filled up to 120, which name_text() doubles to 240; with
            // "0001" the record has 244.
            std::string text = fit("KASA REJESTRUJACA O", 48, ' ') + fit(mem.unique, 11, ' ');
            return "0001" + name_text(fit(text, 120, ' '));
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Turns the line round: after the driver's EOT the register bids with ENQ and, once that is
// acknowledged, sends frame after frame, each waiting for its ACK.
void SulvanRegister::send_records(char job, const std::string& from, const std::string& to) {
    // The driver hands over the line.
    for (;;) {
        auto m = next(kStepWait);
        if (!m) return;
        if (opening_again(*m)) continue;
        if (!m->is(kEot)) continue;
        const Outcome o = fault();
        if (o == Outcome::over) return;
        if (o == Outcome::swallowed) continue;
        break;
    }
    put(static_cast<std::uint8_t>(kEnq));
    {
        auto m = answer();
        if (!m) return;
        if (m->is(kEot)) {  // the driver wanted its EOT back: sending ends
            put(static_cast<std::uint8_t>(kEot));
            return;
        }
        if (!m->is(kAck)) return;
    }
    int ecr = 0;
    {
        std::lock_guard lock(mutex_);
        ecr = memory_.ecr;
    }
    std::string head = "D";
    head += two_digits(ecr);
    head += job;
    // Each record is made as it is sent, from the memory as it stands.
    const RecordCursor read{job, from, to};
    std::size_t at = 0;
    while (const std::optional<std::string> next_rec = next_record(read, at)) {
        const std::string& rec = *next_rec;
        // Sends the same record until it is acknowledged. Every repeat counts as a new frame, so a
        // bad_checksum window covering one frame spoils the first try and lets the repeat through.
        for (;;) {
            bool bad = false;
            {
                std::lock_guard lock(mutex_);
                ++frames_sent_;
                if (fault_.kind == SulvanFault::Kind::bad_checksum && fault_.window.covers(frames_sent_)) {
                    bad = true;
                    if (fault_.window.last(frames_sent_)) fault_ = SulvanFault{};
                }
            }
            put(frame_of(head + rec, bad));
            auto m = answer();
            if (!m) return;
            if (m->is(kAck)) break;
            if (m->is(kNak)) continue;
            if (m->is(kEot)) {
                put(static_cast<std::uint8_t>(kEot));
                return;
            }
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Ends without the closing EOT, once, leaving the driver to run into its own time-out.
        if (fault_.kind == SulvanFault::Kind::no_eot) {
            fault_ = SulvanFault{};
            return;
        }
    }
    put(static_cast<std::uint8_t>(kEot));
    next(kStepWait);  // the driver's EOT
}

}  // namespace sim

// The file name is appended directly, so `dir` has to end with a separator. The path is captured
// by value because the function that makes the register may run after this one has returned.
std::unique_ptr<pc::Line> make_sulvan_sim_line(const std::string& dir) {
    const std::string path = dir + "sulvan-sim.dat";
    return sim::make_sim_line([path](std::unique_ptr<pc::Line> far_end) -> std::unique_ptr<sim::Peer> {
        auto reg = std::make_unique<sim::SulvanRegister>(std::move(far_end), path);
        // Set after construction, so the environment's capacity takes precedence over the one in
        // the file.
        if (const auto articles = sim::capacity_from_environment()) reg->set_capacity(*articles);
        reg->set_log_capacity(0);  // nobody in the driver's process reads it
        return reg;
    });
}
