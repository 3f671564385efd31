// The simulated register's memory and its file (its layout is described
// with ProkeaMemory).
#include <fstream>

#include "memory_file.h"
#include "prokea_register.h"

namespace sim {
namespace {

constexpr std::size_t kCodeLen = kProkeaCodeLength;
constexpr std::size_t kValueLen = kProkeaValueLength;
constexpr std::size_t kNameLen = kProkeaNameLength;

std::string fit(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

}  // namespace

bool ProkeaMemory::load(const std::string& path) {
    articles.clear();
    takings.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 2 || line[1] != ' ') continue;
        const std::string f = line.substr(2);
        if (line[0] == 'A') {
            const std::string a = fit(f, kCodeLen + kValueLen + kNameLen + 1);
            ProkeaArticle art{a.substr(0, kCodeLen), a.substr(kCodeLen, kValueLen),
                              a.substr(kCodeLen + kValueLen, kNameLen), a.back()};
            articles[art.code] = art;
        } else if (line[0] == 'T') {
            const std::string t = fit(f, kCodeLen + 2 * kValueLen);
            takings.push_back({t.substr(0, kCodeLen), t.substr(kCodeLen, kValueLen),
                               t.substr(kCodeLen + kValueLen, kValueLen)});
        }
    }
    return !in.bad();
}

std::string ProkeaMemory::to_text() const {
    std::string out;
    for (const auto& [code, a] : articles)
        out += "A " + fit(a.code, kCodeLen) + fit(a.price, kValueLen) + fit(a.name, kNameLen) + a.vat + "\r\n";
    for (const ProkeaItem& t : takings)
        out += "T " + fit(t.code, kCodeLen) + fit(t.value1, kValueLen) + fit(t.value2, kValueLen) + "\r\n";
    return out;
}

bool ProkeaMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
