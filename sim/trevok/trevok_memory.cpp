// The simulated register's memory and its file.
#include <algorithm>
#include <fstream>

#include "memory_file.h"

#include "trevok_register.h"

namespace sim {
namespace {

constexpr std::size_t kPluTakings = 26;
constexpr std::size_t kEanTakings = 34;
// Offsets of the ten- and seven-character counters in a takings record.
constexpr std::size_t kPluTen = 7, kPluSeven = 18;
constexpr std::size_t kEanTen = 15, kEanSeven = 26;

bool counted(const std::string& record, std::size_t ten, std::size_t seven) {
    auto nonzero = [&](std::size_t at, std::size_t len) {
        if (record.size() < at + len) return false;
        return std::any_of(record.begin() + static_cast<long>(at),
                           record.begin() + static_cast<long>(at + len),
                           [](char c) { return c >= '1' && c <= '9'; });
    };
    return nonzero(ten, 10) || nonzero(seven, 7);
}

void zero(std::string& record, std::size_t ten, std::size_t seven) {
    if (record.size() >= ten + 10) record.replace(ten, 10, 10, '0');
    if (record.size() >= seven + 7) record.replace(seven, 7, 7, '0');
}

}  // namespace

bool TrevokMemory::takings_counted() const {
    for (const auto& [code, record] : plu_takings)
        if (counted(record, kPluTen, kPluSeven)) return true;
    for (const auto& [code, record] : ean_takings)
        if (counted(record, kEanTen, kEanSeven)) return true;
    return false;
}

void TrevokMemory::zero_takings(bool ean_file) {
    if (ean_file) {
        for (auto& [code, record] : ean_takings) zero(record, kEanTen, kEanSeven);
    } else {
        for (auto& [code, record] : plu_takings) zero(record, kPluTen, kPluSeven);
    }
}

bool TrevokMemory::load(const std::string& path) {
    *this = TrevokMemory{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 4 || line[3] != ' ') continue;
        const std::string tag = line.substr(0, 3);
        const std::string record = line.substr(4);
        if (tag == "PLU" && record.size() >= 6) plu[record.substr(0, 6)] = record;
        else if (tag == "EAN" && record.size() >= 14) ean[record.substr(1, 13)] = record;
        else if (tag == "RAW") raw.push_back(record);
        else if (tag == "TKP" && record.size() >= kPluTakings) plu_takings[record.substr(0, 6)] = record;
        else if (tag == "TKE" && record.size() >= kEanTakings) ean_takings[record.substr(1, 13)] = record;
    }
    return true;
}

std::string TrevokMemory::to_text() const {
    std::string out = "# simulated S-family register: articles and takings\n";
    for (const auto& [code, record] : plu) out += "PLU " + record + '\n';
    for (const auto& [code, record] : ean) out += "EAN " + record + '\n';
    for (const auto& record : raw) out += "RAW " + record + '\n';
    for (const auto& [code, record] : plu_takings) out += "TKP " + record + '\n';
    for (const auto& [code, record] : ean_takings) out += "TKE " + record + '\n';
    return out;
}

bool TrevokMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
