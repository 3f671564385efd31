// Writes a trace to FOLDER/scr as standard output (handle 1), three
// messages the way the drivers write them, and ends the way its first
// argument names while the third message is still being written:
//   exit     returns from main
//   kill     SIGKILL, no clean-up at all
//   wait     a delay() first, then SIGKILL
//   signal   says "ready" on standard error and sleeps outside every DOS
//            wait until a signal ends the process
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dos.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::string scr = std::string(argv[2]) + "/scr";
    dos::close(1);
    if (dos::open(scr.c_str(), dos::CREAT | dos::TRUNC | dos::RDWR) != 1) return 3;
    dos::printf("\nPC : ");
    for (char c : std::string("ab\n")) dos::printf("%c ", c);
    dos::printf("\nECR: ");
    dos::printf("%c ", 0x06);
    dos::printf("\nPC : ");
    dos::printf("%c ", 'd');
    if (mode == "exit") return 0;
    if (mode == "kill") std::raise(SIGKILL);
    if (mode == "wait") {
        dos::delay(1);
        std::raise(SIGKILL);
    }
    if (mode == "signal") {
        std::fprintf(stderr, "ready\n");
        std::this_thread::sleep_for(std::chrono::seconds(20));
    }
    return 4;
}
