/*
 * Turns a command line into one running simulated register. parse() fills an Options, and run()
 * checks it against the family table, opens the logs and the endpoint, then serves clients one
 * after another until no more lines come or a signal arrives. Each accepted line is wrapped in the
 * layers the options ask for before the family's make function builds a register on it. The loop
 * shares that register with a restore hook that may stop it on another way out, so a mutex guards
 * the pointer. The order of the steps in run() matters, both for which thread gets a signal and
 * for which object outlives which.
 */
#include "kasa.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "restore.h"
#include "signal_watch.h"

namespace sim::kasa {
namespace {

constexpr const char* kName = "kasa-sim";
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// Added to the signal's number: SIGINT (2) gives 130, SIGTERM (15) gives 143.
constexpr int kExitBySignal = 128;
constexpr auto kWatch = std::chrono::milliseconds(100);  // how often the end of a client is looked for

// Built from the table, so the help and the error messages follow it when a family is added. The
// separator goes in only after a name, so none leads or trails.
std::string family_names() {
    std::string names;
    for (const Family& f : families()) {
        if (!names.empty()) names += '|';
        names += f.name;
    }
    return names;
}

}  // namespace

// parse() does not read this text: an option added there needs its lines here as well.
std::string help_text() {
    return "usage: kasa-sim --family " + family_names() +
           " [--pty | --device PATH | --tcp PORT | --rfc2217 PORT]\n"
           "                [--listen ADDRESS] [--memory FILE] [--capacity N]\n"
           "                [--fault FAULT] [--pace] [--trace FILE | --no-trace]\n"
           "                [--timing FILE]\n"
           "\n"
           "A simulated cash register of one family on a serial line, for trying a\n"
           "host application or a driver without a register.\n"
           "\n"
           "  --family NAME    the register's family: " + family_names() + "\n"
           + kLocalPlacesHelp +
           "  --tcp PORT       serve raw bytes on a TCP port (PORT=tcp:HOST:PORT),\n"
           "                   one client at a time; 0 picks a free port\n"
           "  --rfc2217 PORT   serve RFC 2217 on a TCP port (PORT=rfc2217:HOST:PORT)\n"
           "  --listen ADDRESS the address the port is bound to (default 127.0.0.1)\n"
           "  --memory FILE    the register's articles and takings, kept between runs;\n"
           "                   created if missing (without it the memory lasts one run)\n"
           "  --capacity N     the articles the memory holds (trevok 4000 and sulvan 1000\n"
           "                   by default; prokea and zentar have no limit)\n"
           "  --fault FAULT    make one fault, counted in the driver's messages:\n"
           "                     silence            answer nothing at all\n"
           "                     silence-after=N    answer N messages, then nothing\n"
           "                     nak=N[xT]          NAK the N-th message (T times, 0: every one)\n"
           "                     bad-checksum=N[xT] a wrong check on the N-th frame sent\n"
           "                     code=C             report the register's error code C\n"
           "                     memory-full        the article memory takes no more\n"
           "                     drop-after=N       drop the line after N messages\n"
           "  --pace           send each byte at the line's speed as the driver set it\n"
           "  --trace FILE     the trace to FILE instead of standard error\n"
           "  --no-trace       no trace\n"
           "  --timing FILE    a line per turn of the line to FILE: when the register's\n"
           "                   last byte went out and when the next byte came in\n"
           "                   (nanoseconds on the monotonic clock), for benchmarks\n"
           "  --help           this text\n"
           "\n"
           "Trace: one line per message: milliseconds since the start, host> or <reg,\n"
           "the bytes in hexadecimal and |as text|.\n"
           + kEndHelp;
}

// Walks the arguments once from the left and stops at the first wrong one. Checks that need the
// whole command line come after the loop, so the order of the options does not matter to them.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& error) {
    Options o;
    // Set by the first of --pty, --device, --tcp and --rfc2217; a second one is refused, even the
    // same again. With none given the defaults of Options stand, a pty.
    bool where = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, and moves `i` onto it so that the loop
        // does not read it as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            // `a` refers to the element and not to `i`, so later messages still name the option
            // after this step.
            out = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            // Returned ahead of the checks below, so --help works without --family. A wrong
            // argument before it is still reported; those after it are not looked at.
            o.help = true;
            return o;
        } else if (a == "--family") {
            if (!value(o.family)) return std::nullopt;
        } else if (a == "--pty") {
            if (where) {
                error = "--pty and --device: one place to serve";
                return std::nullopt;
            }
            where = true;
            o.pty = true;
        } else if (a == "--device") {
            if (where) {
                error = "--pty and --device: one place to serve";
                return std::nullopt;
            }
            where = true;
            o.pty = false;
            if (!value(o.device)) return std::nullopt;
        } else if (a == "--capacity") {
            std::string text;
            if (!value(text)) return std::nullopt;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            // `end` is left at the first character that is not part of the number, so "40x" is
            // refused at its 'x'. Zero is no capacity either: leaving the option out is how the
            // family's own is chosen.
            if (text.empty() || *end != '\0' || text[0] == '-' || n == 0) {
                error = "--capacity needs a count of articles, not \"" + text + "\"";
                return std::nullopt;
            }
            o.capacity = static_cast<std::size_t>(n);
        } else if (a == "--tcp" || a == "--rfc2217") {
            if (where) {
                error = a + ": one place to serve";
                return std::nullopt;
            }
            where = true;
            std::string text;
            if (!value(text)) return std::nullopt;
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // 0 passes, as it asks for a free port. The range is tested on the long, before the
            // cast, so 70000 is refused and not narrowed. The empty text needs its own test:
            // strtol() reads it as 0 with `end` at the terminator.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                error = a + " needs a port number (0-65535), not \"" + text + "\"";
                return std::nullopt;
            }
            o.pty = false;
            o.port = static_cast<int>(port);
            o.rfc2217 = a == "--rfc2217";
        } else if (a == "--listen") {
            if (!value(o.listen)) return std::nullopt;
        } else if (a == "--memory") {
            if (!value(o.memory)) return std::nullopt;
        } else if (a == "--fault") {
            std::string text;
            if (!value(text)) return std::nullopt;
            // Options has place for one fault, so a second is refused instead of silently
            // replacing the first.
            if (o.fault) {
                error = "one --fault at a time";
                return std::nullopt;
            }
            o.fault = parse_fault(text, error);
            if (!o.fault) return std::nullopt;
        } else if (a == "--pace") {
            o.pace = true;
        } else if (a == "--trace") {
            if (!value(o.trace_file)) return std::nullopt;
            // The last of --trace and --no-trace decides; after a later --no-trace the file's name
            // is kept but not used.
            o.trace = true;
        } else if (a == "--timing") {
            if (!value(o.timing_file)) return std::nullopt;
        } else if (a == "--no-trace") {
            o.trace = false;
        } else {
            error = "unknown argument \"" + a + "\"";
            return std::nullopt;
        }
    }
    if (o.listen != "127.0.0.1" && o.port < 0) {
        error = "--listen goes with --tcp or --rfc2217";
        return std::nullopt;
    }
    if (o.family.empty()) {
        error = "--family " + family_names() + " is needed";
        return std::nullopt;
    }
    // run() dereferences find_family() without a test of its own and relies on this one.
    if (!find_family(o.family)) {
        error = "no family \"" + o.family + "\" (" + family_names() + ")";
        return std::nullopt;
    }
    return o;
}

// Compares whole names, case included. The pointer goes into the table itself, so the caller does
// not own it.
const Family* find_family(const std::string& name) {
    for (const Family& f : families())
        if (name == f.name) return &f;
    return nullptr;
}

namespace {

// The trace's file, closed at the end.
struct TraceFile {
    std::FILE* file = nullptr;
    // Stays false for stderr, which must not be closed here; set only once fopen() has succeeded.
    bool owned = false;
    ~TraceFile() {
        if (owned && file) std::fclose(file);
    }
};

}  // namespace

int run(const std::vector<std::string>& args) {
    std::string error;
    const auto options = parse(args, error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kName, error.c_str(), kName);
        return kExitUsage;
    }
    if (options->help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    const Family& family = *find_family(options->family);
    // Asked before any file is opened, as "w" would empty an existing trace for a run that cannot
    // start.
    if (options->fault && !family.makes(options->fault->kind)) {
        std::fprintf(stderr, "%s: the %s register does not make that fault\n", kName, family.name);
        return kExitUsage;
    }

    // Declared ahead of the trace, the endpoint and the register: locals are destroyed in reverse
    // order, so the FILE is closed after they are gone.
    TraceFile trace_file;
    if (options->trace) {
        if (options->trace_file.empty() || options->trace_file == "-") {
            trace_file.file = stderr;
        } else {
            trace_file.file = std::fopen(options->trace_file.c_str(), "w");
            if (!trace_file.file) {
                std::fprintf(stderr, "%s: cannot create the trace %s: %s\n", kName, options->trace_file.c_str(),
                             std::strerror(errno));
                return kExitFailure;
            }
            trace_file.owned = true;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // Made even with --no-trace, on a null file, because the hook and the end of run() flush it
    // without a test.
    auto trace = std::make_shared<Trace>(trace_file.file, start);
    TraceFile timing_file;
    if (!options->timing_file.empty()) {
        timing_file.file = std::fopen(options->timing_file.c_str(), "w");
        if (!timing_file.file) {
            std::fprintf(stderr, "%s: cannot create the timing log %s: %s\n", kName, options->timing_file.c_str(),
                         std::strerror(errno));
            return kExitFailure;
        }
        timing_file.owned = true;
    }
    auto timing = std::make_shared<TurnLog>(timing_file.file);

    // On POSIX this blocks the end signals, and threads started later inherit the mask. A thread
    // started earlier could be handed the signal and the process would end by its default action,
    // with the memory not saved by the loop below.
    SignalWatch signals;
    const std::unique_ptr<Endpoint> endpoint = open_endpoint(*options, error);
    if (!endpoint) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return kExitFailure;
    }
    // One client at a time: its line, its register, until the client is
    // gone (the register ended, the line dropped) or a signal came. The
    // register saves its memory as it stops.
    std::mutex reg_mutex;
    std::unique_ptr<Peer> reg;
    // Where the process is ended on the platform's own signal path, the
    // register is stopped (and its memory saved) on the way out too.
    const int restore = pc::add_restore([&] {
        // The loop holds the same lock while it installs, stops or resets the register, so the
        // hook finds a started register or none.
        std::lock_guard lock(reg_mutex);
        if (reg) reg->stop();
        trace->flush();
        timing->flush();
    });
    while (std::unique_ptr<pc::Line> line = endpoint->accept(signals.stop())) {
        // Each wrapper owns the line under it, so the last one made is the one the register talks
        // to. Timing is wrapped first and sits next to the real line; pacing comes last, outside
        // both logs.
        if (timing_file.file) line = make_timed_line(std::move(line), timing);
        if (options->trace) line = make_traced_line(std::move(line), trace);
        if (options->pace) line = make_paced_line(std::move(line), endpoint->settings());
        std::unique_ptr<Peer> made = family.make(std::move(line), *options, endpoint->presence(), error);
        if (!made) {
            std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
            // The hook refers to locals of run(), so both returns after add_restore() take it out
            // first.
            pc::remove_restore(restore);
            return kExitUsage;
        }
        // Lets the wait below ask finished() without reg_mutex, which would otherwise shut the
        // hook out while a client is served. The pointer stays good, as only this loop resets
        // `reg`.
        Peer* peer = made.get();
        {
            std::lock_guard lock(reg_mutex);
            reg = std::move(made);
            // Started under the lock, so that the hook cannot stop a register that is in place but
            // not yet running.
            reg->start();
        }
        signals.wait([&] { return peer->finished(); }, kWatch);
        std::lock_guard lock(reg_mutex);
        // The hook may have stopped this register already, so a family's stop() has to bear being
        // called again.
        reg->stop();
        reg.reset();
        if (signals.stop().load()) break;
    }
    pc::remove_restore(restore);
    trace->flush();
    timing->flush();
    // Ended by a signal: 128 + its number, as where the platform's own
    // signal path ends the process.
    return signals.signal() != 0 ? kExitBySignal + signals.signal() : 0;
}

}  // namespace sim::kasa
