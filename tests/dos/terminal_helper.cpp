// A small program for the keyboard, signal and view tests: it does one
// thing named by its argument and says on standard output what it saw.
#include <cstring>
#include <unistd.h>

#include "cp852.h"
#include "dos.h"
#include "pc.h"

namespace {

constexpr int kEsc = 27;
constexpr std::uint16_t kRow24 = 23 * 160;

// Keys until Esc, each one reported.
int read_keys() {
    dos::kbhit();  // the terminal is in key mode from here on
    dos::printf("ready\n");
    for (;;) {
        const int key = dos::getch();
        dos::printf("key %d\n", key);
        if (key == kEsc || key == 0) return 0;
    }
}

// Waits for keys on a terminal that then hangs up: every wait ends, the
// ones after the hang-up's signal too.
int hang_up() {
    dos::kbhit();
    dos::printf("ready\n");
    for (int i = 0; i < 3; ++i) {
        try {
            dos::getch();
        } catch (const dos::Interrupted&) {
        }
    }
    return 0;
}

int no_terminal() {
    const int hit = dos::kbhit();
    const int key = dos::getch();
    dos::printf("kbhit %d getch %d\n", hit, key);
    return 0;
}

// Waits in getch() or delay() until a signal ends the run.
int wait_for_signal(bool in_getch) {
    dos::kbhit();
    try {
        dos::printf("ready\n");
        if (in_getch) dos::getch();
        else dos::delay(10000);
        dos::printf("not interrupted\n");
        return 1;
    } catch (const dos::Interrupted& e) {
        dos::printf("interrupted %d\n", e.signal);
        return 128 + e.signal;
    }
}

// Never reaches a wait after the signal.
int busy() {
    dos::kbhit();
    dos::printf("ready\n");
    for (int i = 0; i < 1000; ++i) ::usleep(10000);
    dos::printf("not ended\n");
    return 0;
}

// Takes the first signal, then hangs in its closing steps.
int stuck_after_signal() {
    dos::kbhit();
    try {
        dos::printf("ready\n");
        dos::delay(10000);
    } catch (const dos::Interrupted&) {
        dos::printf("closing\n");
        for (int i = 0; i < 100; ++i) dos::delay(100);
    }
    dos::printf("not ended\n");
    return 0;
}

void show(const char* text) {
    for (std::uint16_t col = 0; col < 80; ++col) {
        const char c = col < std::strlen(text) ? text[col] : ' ';
        pc::pokeb(pc::kColourSegment, kRow24 + col * 2, static_cast<std::uint8_t>(c));
        pc::pokeb(pc::kColourSegment, kRow24 + col * 2 + 1, 7);
    }
}

// Row 24 with a first text for a while (rewritten, unchanged), then the
// closing warning right before the end.
int view() {
    for (int i = 0; i < 10; ++i) {
        show("Proszę czekać lub nacisnąć <ESC>"_cp);
        ::usleep(30000);
    }
    show("UWAGA! Były błędy podczas transmisji!"_cp);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "keys") == 0) return read_keys();
    if (std::strcmp(mode, "no-terminal") == 0) return no_terminal();
    if (std::strcmp(mode, "hang-up") == 0) return hang_up();
    if (std::strcmp(mode, "getch-signal") == 0) return wait_for_signal(true);
    if (std::strcmp(mode, "delay-signal") == 0) return wait_for_signal(false);
    if (std::strcmp(mode, "busy") == 0) return busy();
    if (std::strcmp(mode, "stuck") == 0) return stuck_after_signal();
    if (std::strcmp(mode, "view") == 0) return view();
    return 2;
}
