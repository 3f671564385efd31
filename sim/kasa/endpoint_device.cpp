// The endpoint of a device opened by its name (--device): its line is
// served once, at the device's own speed.
#include "kasa.h"

namespace sim::kasa {
namespace {

class DeviceEndpoint final : public Endpoint {
public:
    explicit DeviceEndpoint(std::unique_ptr<pc::Line> line) : line_(std::move(line)) {}
    std::unique_ptr<pc::Line> accept(const std::atomic<bool>& stop) override {
        if (stop.load()) return nullptr;
        return std::move(line_);
    }
    // A device sends at its own speed: there is nothing to pace.
    SettingsSource settings() override { return {}; }
    std::function<bool()> presence() override {
        return [] { return true; };
    }

private:
    std::unique_ptr<pc::Line> line_;
};

}  // namespace

std::unique_ptr<Endpoint> device_endpoint(std::unique_ptr<pc::Line> line) {
    return std::make_unique<DeviceEndpoint>(std::move(line));
}

}  // namespace sim::kasa
