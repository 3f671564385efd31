/*
 * Plays the register's end of the line: it speaks first, then answers the driver's commands from a
 * store of articles and takings that is saved to a file. serve() runs one session after another;
 * session() takes frames from receive() and hands their payloads to answer(), which replies
 * through send_frame() or send_raw(). Replies of several frames wait in a queue or as a position
 * in the report, and each " " from the driver draws the next. Other threads set and read the same
 * state, so mutex_ guards it, and it is released before bytes are sent or the hook is called.
 */
#include "prokea_register.h"

#include <cstdio>
#include <utility>

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kStart = 0x03;
constexpr std::uint8_t kEnd = 0x04;
// Stands in for kEnd on a frame sent with a wrong check.
constexpr std::uint8_t kBadEnd = 0x05;
// Added to the payload's length to make the length byte: an empty payload is sent as 38, and 255
// leaves room for 217 characters.
constexpr int kLengthBias = 38;
constexpr std::size_t kMaxPayload = 255 - kLengthBias;
constexpr std::size_t kCodeLen = kProkeaCodeLength;
constexpr std::size_t kValueLen = kProkeaValueLength;
constexpr std::size_t kNameLen = kProkeaNameLength;
constexpr std::size_t kLineLen = 42;
constexpr auto kFirstWords = 200ms;     // after the line opens, before speaking first
constexpr auto kSpeakAgain = 3s;        // hello again while the driver has said nothing
constexpr auto kByteGap = 1000ms;       // within one frame of the driver
constexpr auto kPoll = 10ms;        // how soon a hang-up (the end of a run) is seen
constexpr auto kOpenPoll = 5ms;     // how soon a driver's opening of the line is seen

std::string fit(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// Adds the bytes as unsigned, keeps the low 12 bits and sends them as two characters of 6 bits
// each, the high half first, both from 0x20 to 0x5F. A sum of 0x1A5 gives 0x20 + 6 = 0x26 and 0x20
// + 0x25 = 0x45.
std::string sums(const std::string& frame) {
    unsigned sum = 0;
    for (unsigned char c : frame) sum += c;
    sum &= 0xFFF;
    return {static_cast<char>(0x20 + (sum >> 6)), static_cast<char>(0x20 + (sum & 0x3F))};
}

std::string report_line(const char* kind, const std::string& code, const std::string& value) {
    return std::string(kProkeaReady) + "     " + kind + fit(code, kCodeLen) + " " + fit(value, kValueLen);
}

}  // namespace

// nullopt for a fault this register does not make, so that the caller can refuse it.
std::optional<ProkeaFault> prokea_fault(const FaultRequest& request) {
    ProkeaFault f;
    f.window = request.window;
    switch (request.kind) {
    case CommonFault::silence: f.kind = ProkeaFault::Kind::silence; break;
    case CommonFault::bad_checksum: f.kind = ProkeaFault::Kind::bad_checksum; break;
    case CommonFault::drop: f.kind = ProkeaFault::Kind::drop; break;
    default: return std::nullopt;
    }
    return f;
}

// The parameter is moved from by its own initialiser, so the saver and load() use the member
// memory_path_.
ProkeaRegister::ProkeaRegister(std::unique_ptr<pc::Line> line, std::string memory_path, std::size_t articles)
    : Peer(std::move(line)),
      memory_path_(std::move(memory_path)),
      saver_(memory_path_, [this](MemoryWriter& out) {
          // The callback takes the lock itself, so serve() and answer() call the saver's end() and
          // due() with mutex_ released; changed() is called under it.
          std::lock_guard lock(mutex_);
          memory_.write(out);
      }) {
    memory_.load(memory_path_, articles);  // an item of takings for each article at most, as a rule
}

// Stopped here, while the members that serve() uses still exist; in the base's destructor they
// would be gone.
ProkeaRegister::~ProkeaRegister() { stop(); }

void ProkeaRegister::finish() { saver_.end(); }

void ProkeaRegister::set_presence(std::function<bool()> present) {
    std::lock_guard lock(mutex_);
    present_ = std::move(present);
}

void ProkeaRegister::set_log_capacity(std::size_t messages) {
    std::lock_guard lock(mutex_);
    commands_.set_capacity(messages);
    sequences_.set_capacity(messages);
    wire_.set_capacity(messages);
}

void ProkeaRegister::set_greeting(std::vector<std::string> pages) {
    std::lock_guard lock(mutex_);
    // An empty list is ignored, because the answer to "*I" needs a first page.
    if (!pages.empty()) greeting_ = std::move(pages);
}

void ProkeaRegister::set_speak_after_refusal(bool on) {
    std::lock_guard lock(mutex_);
    speak_after_refusal_ = on;
}

void ProkeaRegister::set_idle_hello(std::chrono::milliseconds after) {
    std::lock_guard lock(mutex_);
    idle_hello_ = after;
}

void ProkeaRegister::set_memory(const ProkeaMemory& memory) {
    std::lock_guard lock(mutex_);
    memory_.assign(memory);
    saver_.changed();
}

void ProkeaRegister::set_fault(const ProkeaFault& fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    // The counts start over, so the fault's window is reckoned from this call and not from the
    // start of the register.
    frames_sent_ = 0;
    commands_since_fault_ = 0;
    counts_.clear();
}

void ProkeaRegister::on_command(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

ProkeaMemory ProkeaRegister::memory() const {
    std::lock_guard lock(mutex_);
    return memory_.memory();
}

std::vector<std::string> ProkeaRegister::commands() const {
    std::lock_guard lock(mutex_);
    return commands_.items();
}

std::vector<std::uint8_t> ProkeaRegister::sequences() const {
    std::lock_guard lock(mutex_);
    return sequences_.items();
}

std::vector<ProkeaWire> ProkeaRegister::wire() const {
    std::lock_guard lock(mutex_);
    return wire_.items();
}

int ProkeaRegister::bad_frames() const {
    std::lock_guard lock(mutex_);
    return bad_frames_;
}

// `done` runs under mutex_, so it reads the members directly and must not call a method that
// locks. It is asked about every 10 ms; a limit of 0 gives false without asking.
bool ProkeaRegister::wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(mutex_);
            if (done()) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool ProkeaRegister::wait_commands(std::size_t count, std::chrono::milliseconds limit) const {
    // Goes by the running count and not by the log, whose size set_log_capacity() may limit.
    return wait_until(limit, [&] { return commands_seen_ >= count; });
}

bool ProkeaRegister::wait_sessions_ended(std::chrono::milliseconds limit) const {
    // Also holds before the first session, when both counts are 0.
    return wait_until(limit, [&] { return sessions_ended_ == sessions_begun_; });
}

// The function is copied out and called without the lock, so it may be slow without holding up
// other callers. With none set, the driver counts as present.
bool ProkeaRegister::hung_up() {
    std::function<bool()> present;
    {
        std::lock_guard lock(mutex_);
        present = present_;
    }
    return present && !present();
}

void ProkeaRegister::wait_open() {
    while (hung_up()) pause(kOpenPoll);
}

// The loop has no exit of its own: it is left only by an exception out of one of its calls.
void ProkeaRegister::serve() {
    for (;;) {
        wait_open();
        {
            std::lock_guard lock(mutex_);
            ++sessions_begun_;
        }
        own_pause(kFirstWords);
        session();
        saver_.end();  // the session is over: its changes go to the file
        // Counted only after end() has returned, so whoever waits in wait_sessions_ended() finds
        // that step done.
        std::lock_guard lock(mutex_);
        ++sessions_ended_;
    }
}

// Returns only when a wait brought no frame and the driver is gone, so frames that are still
// arriving are answered before a hang-up is acted on.
void ProkeaRegister::session() {
    {
        std::lock_guard lock(mutex_);
        // A greeting or report half drawn by the last driver must not go on in this session.
        forget_blanks_locked();
    }
    send_frame(kProkeaReady);
    bool heard = false;
    auto quiet_since = std::chrono::steady_clock::now();
    std::chrono::milliseconds idle_hello;
    {
        std::lock_guard lock(mutex_);
        idle_hello = idle_hello_;
    }
    for (;;) {
        Incoming in;
        if (!receive(in, kPoll)) {
            if (hung_up()) return;
            // With an idle hello of 2 s the ready frame is repeated after 3 s of silence until the
            // first command, and after 2 s from then on. With 0 it is not repeated once the driver
            // was heard.
            const auto quiet = std::chrono::steady_clock::now() - quiet_since;
            // Before the driver's first command its first words may have
            // gone before it opened the line; after a dialogue a new run may
            // have opened it again before the hang-up between was seen.
            if ((!heard && quiet > kSpeakAgain) || (heard && idle_hello.count() > 0 && quiet > idle_hello)) {
                send_frame(kProkeaReady);
                quiet_since = std::chrono::steady_clock::now();
            }
            continue;
        }
        heard = true;
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        // Called before the answer and without the lock, so the hook can call set_fault() or
        // set_memory() and have it count for this very command.
        if (hook) hook(in.payload);
        answer(in.payload);
        quiet_since = std::chrono::steady_clock::now();
    }
}

// A frame is the start byte, length, sequence, payload, two check characters and the end byte.
// `limit` applies to each byte awaited before the start byte, and other bytes there are dropped.
// Inside the frame each byte has kByteGap; a longer gap gives false and leaves nothing in the
// logs.
bool ProkeaRegister::receive(Incoming& in, std::chrono::milliseconds limit) {
    std::optional<std::uint8_t> b = get(limit);
    while (b && *b != kStart) b = get(limit);
    if (!b) return false;
    std::string bytes(1, static_cast<char>(kStart));
    auto next = [&]() -> bool {
        const auto c = get(std::chrono::duration_cast<std::chrono::milliseconds>(kByteGap));
        if (!c) return false;
        bytes.push_back(static_cast<char>(*c));
        return true;
    };
    if (!next() || !next()) return false;
    const int length = static_cast<std::uint8_t>(bytes[1]);
    const int text = length - kLengthBias;
    // The 3 are the check characters and the end byte: a length byte of 41 means 3 characters of
    // payload, so 6 bytes are read. One below 38 is read as an empty payload and counted as bad
    // further down.
    for (int i = 0; i < (text > 0 ? text : 0) + 3; ++i)
        if (!next()) return false;
    const std::size_t body = static_cast<std::size_t>(text > 0 ? text : 0);
    in.payload = bytes.substr(3, body);
    in.bytes = bytes;
    const bool good = text >= 0 && bytes.substr(3 + body, 2) == sums(bytes.substr(0, 3 + body)) &&
                      static_cast<std::uint8_t>(bytes.back()) == kEnd;
    std::lock_guard lock(mutex_);
    // A bad frame is only counted: it is logged and handed to the session like a good one, so it
    // gets an answer too.
    if (!good) ++bad_frames_;
    commands_.push(in.payload);
    ++commands_seen_;
    sequences_.push(static_cast<std::uint8_t>(bytes[2]));
    wire_.push({true, bytes});
    // The count goes up inside the condition, so only commands received while a drop fault is set
    // are counted.
    if (fault_.kind == ProkeaFault::Kind::drop && fault_.window.covers(++commands_since_fault_)) drop_line();
    return true;
}

void ProkeaRegister::answer(const std::string& command) {
    // Commands match as a whole, except that "*WH" commands carry data after their fourth
    // character. The key leaves it out, so counts and faults for "*WH1" run over all articles.
    const std::string key = command.rfind("*WH", 0) == 0 ? command.substr(0, 4) : command;
    ProkeaFault fault;
    bool speak_again = false;
    {
        std::lock_guard lock(mutex_);
        const int count = ++counts_[key];
        if (fault_.kind == ProkeaFault::Kind::answer && fault_.command == key && fault_.window.covers(count)) {
            // Copied out under the lock, so that the fault can be cleared at the last hit of its
            // window while the copy is still to be sent.
            fault = fault_;
            if (fault_.window.last(count)) fault_ = ProkeaFault{};
            // With the setting on, a fault text whose fifth character is '4' is followed by a
            // ready frame, except after the two article commands.
            speak_again = speak_after_refusal_ && fault.text.size() > 4 && fault.text[4] == '4' &&
                          key != "*WH0" && key != "*WH1";
        }
    }
    if (fault.kind == ProkeaFault::Kind::answer) {
        if (fault.raw) send_raw(fault.text);
        else send_frame(fault.text);
        if (speak_again) {
            {
                std::lock_guard lock(mutex_);
                forget_blanks_locked();
            }
            send_frame(kProkeaReady);
        }
        return;
    }

    if (key == "*I") {
        std::string first;
        {
            std::lock_guard lock(mutex_);
            forget_blanks_locked();
            // The first page is the answer itself; the others wait for the driver's " ", with
            // kProkeaLoadOk behind them. Three pages thus take "*I" and three blanks, and a
            // further blank gets kProkeaReady.
            first = greeting_.front();
            blank_queue_.assign(greeting_.begin() + 1, greeting_.end());
            blank_queue_.push_back(kProkeaLoadOk);
        }
        send_frame(first);
    } else if (key == " ") {
        std::string next;
        {
            std::lock_guard lock(mutex_);
            next = next_blank_locked();
        }
        send_frame(next);
    } else if (key == "*LF" || key == "*P" || key == "*U") {
        send_frame(kProkeaReady);
    } else if (key == "*X8") {
        std::string first;
        {
            std::lock_guard lock(mutex_);
            forget_blanks_locked();
            if (fault_.kind == ProkeaFault::Kind::report_lines) {
                blank_queue_.assign(fault_.lines.begin(), fault_.lines.end());
                // Used up by one report: the next "*X8" tells the real takings again.
                fault_ = ProkeaFault{};
            } else {
                // Two lines for each item and one to close: 3 items give 7 lines, indexes 0 to 6.
                // Only the count is fixed here; each line is made from the takings when it is
                // asked for.
                report_end_ = 2 * memory_.takings.size() + 1;  // and "XF"
            }
            first = next_blank_locked();
        }
        send_frame(first);  // then each line at the driver's " ", then the closing frame
    } else if (key == "*SZZk2020Q") {
        {
            std::lock_guard lock(mutex_);
            memory_.takings.clear();
            saver_.changed();
        }
        send_frame(kProkeaReady);
    } else if (key == "*SZi" || key == "*SZZZ") {
        // the driver is done; nothing is awaited
    } else if (key == "*SZZl11Q" || key == "*SK") {
        send_frame(kProkeaLoadOk);
    } else if (key == "*WH0") {
        {
            std::lock_guard lock(mutex_);
            // Padded so that a short command gives blank fields and no exception from substr().
            // Nothing is stored until "*WH1" brings the name.
            const std::string c = fit(command, 4 + kCodeLen + kValueLen);
            pending_ = ProkeaArticle{c.substr(4, kCodeLen), c.substr(4 + kCodeLen, kValueLen), "", ' '};
        }
        send_frame(kProkeaLoadOk);
    } else if (key == "*WH1") {
        store_article(command);
        send_frame(kProkeaLoadOk);
        saver_.due();  // between articles, after the answer
    } else {
        send_frame(kProkeaUnknown);
    }
}

void ProkeaRegister::store_article(const std::string& command) {
    {
        std::lock_guard lock(mutex_);
        // Copied and not used up: another "*WH1" without a "*WH0" between them stores under the
        // same code again.
        ProkeaArticle a = pending_;
        a.name = fit(command.substr(4, kNameLen), kNameLen);
        // The character right after the name is skipped and the next one taken, so the command
        // must reach 4 + kNameLen + 2 characters; a shorter one gives a blank.
        a.vat = command.size() >= 4 + kNameLen + 2 ? command[4 + kNameLen + 1] : ' ';
        memory_.put(a);
        saver_.changed();
    }
}

// The caller holds mutex_, as for next_blank_locked() and the report_line_at() it calls.
void ProkeaRegister::forget_blanks_locked() {
    blank_queue_.clear();
    report_next_ = report_end_ = 0;
}

// The frames queued first, then the lines of the report under way; after
// them the closing frame, which is also the answer when nothing is queued.
std::string ProkeaRegister::next_blank_locked() {
    if (!blank_queue_.empty()) {
        std::string next = std::move(blank_queue_.front());
        blank_queue_.pop_front();
        return next;
    }
    if (report_next_ < report_end_) return report_line_at(report_next_++);
    return kProkeaReady;
}

// Line `index` of the takings report: X30 and X31 for each item, then XF.
std::string ProkeaRegister::report_line_at(std::size_t index) const {
    std::string line;
    // The quotient picks the item and the remainder its line: index 5 is the X31 line of item 2,
    // counted from 0. With 3 items, index 6 falls past them and gives XF.
    if (index / 2 < memory_.takings.size()) {
        const ProkeaItem t = memory_.takings.at(index / 2);
        line = index % 2 == 0 ? report_line("X30", t.code, t.value1) : report_line("X31", t.code, t.value2);
    } else {
        line = fit(std::string(kProkeaReady) + "     XF", kLineLen);
    }
    if (fault_.kind == ProkeaFault::Kind::long_lines) line += std::string(static_cast<std::size_t>(fault_.extra), '#');
    return line;
}

void ProkeaRegister::send_frame(const std::string& payload) {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        // A frame swallowed by the silence fault is counted too, or the window would not move on.
        // It takes no sequence number and is not logged.
        ++frames_sent_;
        const bool hit = fault_.window.covers(frames_sent_);
        if (fault_.kind == ProkeaFault::Kind::silence && hit) return;
        const std::string text = payload.substr(0, kMaxPayload);
        std::string frame;
        frame.push_back(static_cast<char>(kStart));
        frame.push_back(static_cast<char>(text.size() + kLengthBias));
        // Runs from 0x20 to 0x2F and starts over after 16 frames.
        frame.push_back(static_cast<char>(0x20 + sequence_++ % 16));
        frame += text;
        if (fault_.kind == ProkeaFault::Kind::bad_checksum && hit) {
            const std::string good = sums(frame);
            // Flipping one bit in each character makes sure that both differ from the right ones:
            // 0x26 becomes 0x27, 0x45 becomes 0x47.
            frame += {static_cast<char>(good[0] ^ 0x01), static_cast<char>(good[1] ^ 0x02)};
            frame.push_back(static_cast<char>(kBadEnd));
        } else {
            frame += sums(frame);
            frame.push_back(static_cast<char>(kEnd));
        }
        // Goes ahead of the start byte and outside the check, on every frame while this fault is
        // set, whatever its window.
        if (fault_.kind == ProkeaFault::Kind::noise) bytes = fault_.text;
        bytes += frame;
        wire_.push({false, bytes});
    }
    // Sent with the lock released, so a slow line does not hold up those who read the logs or set
    // a fault.
    put(bytes);
}

// Counted and logged like a frame, but it takes no sequence number, and the silence and checksum
// faults do not touch it.
void ProkeaRegister::send_raw(const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        ++frames_sent_;
        wire_.push({false, bytes});
    }
    put(bytes);
}

}  // namespace sim

std::unique_ptr<pc::Line> make_prokea_sim_line(const std::string& dir) {
    // `dir` is captured by value, so the function does not depend on the caller's string. It is
    // joined to the file's name as it stands and needs its own closing separator. With no capacity
    // in the environment the room is 0, and the store reserves by the entries it counts in the
    // file.
    return sim::make_sim_line([dir](std::unique_ptr<pc::Line> far_end) -> std::unique_ptr<sim::Peer> {
        auto reg = std::make_unique<sim::ProkeaRegister>(std::move(far_end), dir + "prokea-sim.dat",
                                                         sim::capacity_from_environment().value_or(0));
        reg->set_log_capacity(0);  // nobody in the driver's process reads it
        return reg;
    });
}
