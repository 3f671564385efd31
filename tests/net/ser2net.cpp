/*
 * Runs a real ser2net as a child process: the constructor picks two ports, writes a YAML
 * configuration, forks and execs the program with its output in a log file, and returns once both
 * ports are listening. The child's pid is the state that ties the methods together: the
 * constructor sets it, stop() signals and reaps the child, and -1 means there is nothing to
 * signal. While waiting, the constructor also watches for an early exit, so a failed start throws
 * with the log's text.
 */
#include "ser2net.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tcp_server.h"

namespace net_test {

namespace {

using namespace std::chrono_literals;

// Whether something listens on the loopback TCP port (read from the
// kernel's table, so no connection is made: one would take the device).
bool listening(int port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // The local address reads like 0100007F:1F90, in hex: the part after the last colon,
            // 1F90, is port 8080. State 0A is a listening socket, so established connections on
            // the same port do not count.
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

}  // namespace

std::string Ser2net::program() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net", "/usr/local/bin/ser2net"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

Ser2net::Ser2net(const std::string& device, const std::string& dir, const std::string& device_settings) {
    const std::string exe = program();
    if (exe.empty()) throw std::runtime_error("ser2net is not installed");
    rfc2217_port_ = free_port();
    // free_port() has released its port by the time it returns, so a second call may get the same
    // number; the two accepters cannot share one.
    do raw_port_ = free_port();
    while (raw_port_ == rfc2217_port_);
    const std::string config = dir + "/ser2net.yaml";
    {
        // The inner block ends the stream's life, so the file is flushed and closed before the
        // child reads it.
        std::ofstream out(config);
        const std::string connector = "  connector: serialdev," + device + "," + device_settings + ",local\n";
        out << "%YAML 1.1\n---\n"
            << "connection: &rfc2217\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_port_ << "\n"
            << connector << "  options:\n    kickolduser: false\n"
            << "connection: &raw\n"
            << "  accepter: tcp,127.0.0.1," << raw_port_ << "\n"
            << connector << "  options:\n    kickolduser: false\n";
        if (!out) throw std::runtime_error("cannot write " + config);
    }
    log_path_ = dir + "/ser2net.log";
    const std::string pid_file = dir + "/ser2net.pid";
    // -n keeps ser2net in the foreground, so the forked pid stays the one to watch and signal.
    std::vector<std::string> args = {exe, "-n", "-d", "-u", "-c", config, "-P", pid_file};
    // The pointers lead into the strings of args, which must stay unchanged until execv; the array
    // has to end in a null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // O_CLOEXEC drops this descriptor at exec, while the copies dup2 makes on 1 and 2 stay open.
    const int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed on its time-out takes ser2net with it
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        if (log_fd >= 0) {
            ::dup2(log_fd, 1);
            ::dup2(log_fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(listening(rfc2217_port_) && listening(raw_port_))) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped, so its number may be reused and must not be signalled.
            pid_ = -1;
            throw std::runtime_error("ser2net ended at start: " + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A throwing constructor gets no destructor call, so the child is ended here.
            stop(true);
            throw std::runtime_error("ser2net does not listen: " + log());
        }
        std::this_thread::sleep_for(10ms);
    }
}

Ser2net::~Ser2net() { stop(); }

void Ser2net::stop(bool hard) {
    // kill() with 0 or -1 would reach a whole group of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, hard ? SIGKILL : SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
}

std::string Ser2net::log() const {
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace net_test
