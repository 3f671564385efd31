// The four families of the command: each register made on its line with
// the command's memory file and fault.
#include "kasa.h"
#include "prokea_register.h"
#include "sulvan_register.h"
#include "trevok_register.h"
#include "zentar_register.h"

namespace sim::kasa {
namespace {

// A register that speaks first says hello again after this much silence,
// so that a run started right after another is greeted even when the
// register did not notice the first one end.
constexpr auto kIdleHello = std::chrono::seconds(2);

std::unique_ptr<Peer> make_trevok(std::unique_ptr<pc::Line> line, const Options& o, const std::function<bool()>&,
                                  std::string&) {
    TrevokRegister::Options options;
    options.memory_file = o.memory;
    if (o.capacity) options.capacity = *o.capacity;
    auto reg = std::make_unique<TrevokRegister>(std::move(line), options);
    if (o.fault) reg->set_fault(*trevok_fault(*o.fault));
    return reg;
}

std::unique_ptr<Peer> make_sulvan(std::unique_ptr<pc::Line> line, const Options& o, const std::function<bool()>&,
                                  std::string&) {
    auto reg = std::make_unique<SulvanRegister>(std::move(line), o.memory);
    if (o.capacity) reg->set_capacity(*o.capacity);
    if (o.fault) reg->set_fault(*sulvan_fault(*o.fault));
    return reg;
}

std::unique_ptr<Peer> make_prokea(std::unique_ptr<pc::Line> line, const Options& o,
                                  const std::function<bool()>& presence, std::string&) {
    auto reg = std::make_unique<ProkeaRegister>(std::move(line), o.memory, o.capacity.value_or(0));
    reg->set_idle_hello(kIdleHello);
    reg->set_presence(presence);
    if (o.fault) reg->set_fault(*prokea_fault(*o.fault));
    return reg;
}

std::unique_ptr<Peer> make_zentar(std::unique_ptr<pc::Line> line, const Options& o, const std::function<bool()>&,
                                  std::string&) {
    auto reg = std::make_unique<ZentarRegister>(std::move(line), o.memory);
    if (o.fault) reg->set_fault(*zentar_fault(*o.fault));
    return reg;
}

}  // namespace

const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"trevok", true, [](CommonFault f) { return trevok_fault({f, {}, 0}).has_value(); }, make_trevok},
        {"sulvan", true, [](CommonFault f) { return sulvan_fault({f, {}, 0}).has_value(); }, make_sulvan},
        // The register watches for the driver's open by the master's hang-up.
        {"prokea", false, [](CommonFault f) { return prokea_fault({f, {}, 0}).has_value(); }, make_prokea},
        {"zentar", true, [](CommonFault f) { return zentar_fault({f, {}, 0}).has_value(); }, make_zentar},
    };
    return table;
}

}  // namespace sim::kasa
