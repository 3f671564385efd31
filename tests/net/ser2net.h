#pragma once
// A real ser2net for a test: started with its own configuration in a
// scratch folder, serving one device (a pty slave) on two loopback ports
// chosen free at start, an RFC 2217 accepter and a raw one, and stopped by
// its process id. Both accepters share the device, so it serves one client
// at a time.
#include <chrono>
#include <string>
#include <sys/types.h>

namespace net_test {

class Ser2net {
public:
    // The program, or "" when it is not installed.
    static std::string program();

    // `device_settings`: ser2net's own settings of the device, as in its
    // configuration ("1200n82"), which a raw client leaves as they are.
    // Throws std::runtime_error when it does not come up listening.
    Ser2net(const std::string& device, const std::string& dir, const std::string& device_settings);
    ~Ser2net();  // stops it
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    int rfc2217_port() const { return rfc2217_port_; }
    int raw_port() const { return raw_port_; }
    pid_t pid() const { return pid_; }
    // SIGTERM (SIGKILL when `hard`), then wait for the end (SIGKILL after a
    // few seconds). Idempotent.
    void stop(bool hard = false);
    // What it wrote (debug output), for failure messages.
    std::string log() const;

private:
    std::string log_path_;
    int rfc2217_port_ = 0;
    int raw_port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace net_test
