// The endpoint on a TCP port: a listener that serves one client at a time,
// raw or as an RFC 2217 server.
#include <cstdio>
#include <memory>
#include <mutex>

#include "kasa.h"
#include "line/line_tcp.h"

namespace sim::kasa {
namespace {

constexpr auto kAcceptSlice = std::chrono::milliseconds(200);  // how often a stop is looked for

// The client's settings, readable while the register holds the line and
// after (then nothing).
struct Current {
    std::mutex mutex;
    pc::NetworkServerLine* line = nullptr;
};

// The register's line: the accepted connection, which tells `current`
// when it goes.
class ServedLine final : public pc::Line {
public:
    ServedLine(std::unique_ptr<pc::NetworkServerLine> line, std::shared_ptr<Current> current)
        : line_(std::move(line)), current_(std::move(current)) {
        std::lock_guard lock(current_->mutex);
        current_->line = line_.get();
    }
    ~ServedLine() override {
        std::lock_guard lock(current_->mutex);
        current_->line = nullptr;
    }
    ServedLine(const ServedLine&) = delete;
    ServedLine& operator=(const ServedLine&) = delete;

    void configure(const pc::LineSettings& s) override { line_->configure(s); }
    bool can_write() override { return line_->can_write(); }
    bool write(std::uint8_t byte) override { return line_->write(byte); }
    std::optional<pc::RxByte> read() override { return line_->read(); }
    bool wait_readable(std::chrono::milliseconds t) override { return line_->wait_readable(t); }
    void set_modem(const pc::ModemOut& out) override { line_->set_modem(out); }
    std::optional<pc::ModemIn> modem() override { return line_->modem(); }
    void set_wake(std::function<void()> wake) override { line_->set_wake(std::move(wake)); }
    pc::LineLost lost() const override { return line_->lost(); }
    std::string name() const override { return line_->name(); }

private:
    std::unique_ptr<pc::NetworkServerLine> line_;
    std::shared_ptr<Current> current_;
};

class NetworkEndpoint final : public Endpoint {
public:
    explicit NetworkEndpoint(std::unique_ptr<pc::NetworkListener> listener) : listener_(std::move(listener)) {}

    std::unique_ptr<pc::Line> accept(const std::atomic<bool>& stop) override {
        while (!stop.load()) {
            if (auto line = listener_->accept(kAcceptSlice))
                return std::make_unique<ServedLine>(std::move(line), current_);
        }
        return nullptr;
    }
    // What the client asked for over RFC 2217 (nothing on a raw port).
    SettingsSource settings() override {
        std::weak_ptr<Current> weak = current_;
        return [weak]() -> std::optional<pc::LineSettings> {
            const auto current = weak.lock();
            if (!current) return std::nullopt;
            std::lock_guard lock(current->mutex);
            return current->line ? current->line->client_settings() : std::nullopt;
        };
    }
    // A client is there from the moment it connected.
    std::function<bool()> presence() override {
        return [] { return true; };
    }

private:
    std::unique_ptr<pc::NetworkListener> listener_;
    std::shared_ptr<Current> current_ = std::make_shared<Current>();
};

}  // namespace

std::unique_ptr<Endpoint> open_network_endpoint(const Options& options, std::string& error) {
    std::string reason;
    auto listener = pc::NetworkListener::open(options.listen, options.port, options.rfc2217, reason);
    if (!listener) {
        error = "cannot listen on " + options.listen + " port " + std::to_string(options.port) + ": " + reason;
        return nullptr;
    }
    // As PORT= names it: HOST:PORT, an IPv6 address in brackets.
    const bool v6 = options.listen.find(':') != std::string::npos;
    std::printf("%s%s%s:%d\n", v6 ? "[" : "", options.listen.c_str(), v6 ? "]" : "", listener->port());
    std::fflush(stdout);
    return std::make_unique<NetworkEndpoint>(std::move(listener));
}

}  // namespace sim::kasa
