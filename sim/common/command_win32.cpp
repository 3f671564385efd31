// The command of a simulated register on Windows: it serves a COM port
// (one end of a null-modem pair) until Ctrl+C, Ctrl+Break or the console
// window closes.
#include "command.h"

#include <windows.h>

#include <cstdio>

#include "line/open_line.h"

namespace sim {
namespace {

HANDLE g_end = nullptr;  // set by the console control handler

BOOL WINAPI on_console_event(DWORD) {
    ::SetEvent(g_end);
    return TRUE;
}

int usage(const std::string& name) {
    std::fprintf(stderr, "usage: %s COMPORT [MEMORYFILE]\n", name.c_str());
    return 2;
}

}  // namespace

int run_register_command(int argc, char** argv, const CommandOptions& options, const RegisterMaker& make) {
    if (argc < 2 || argc > 3) return usage(options.name);
    const std::string target = argv[1];
    const std::string memory = argc == 3 ? argv[2] : "";
    if (target == "--pty") {
        std::fprintf(stderr, "%s: --pty: not supported on this system (name a COM port)\n", options.name.c_str());
        return 2;
    }

    g_end = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);

    std::string reason;
    std::unique_ptr<pc::Line> line = pc::open_line(target, reason);
    if (!line) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", options.name.c_str(), target.c_str(), reason.c_str());
        return 1;
    }
    const std::unique_ptr<Peer> reg = make(std::move(line), memory);
    reg->start();
    ::WaitForSingleObject(g_end, INFINITE);
    reg->stop();
    return 0;
}

}  // namespace sim
