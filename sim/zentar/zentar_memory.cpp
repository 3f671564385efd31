// The register's memory and its file: one line per item,
//   A <flag> <code> <name> <vat> <price>   an article slot
//   -                                      an empty article slot
//   E <code> <first> <second>              takings of an article
//   B <208 bytes>                          a block of the 'A' job
// every field in hexadecimal bytes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "memory_file.h"
#include "zentar_register.h"

namespace sim {

namespace {

constexpr char kHeader[] = "zentar-sim memory 1";

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& a) {
    return hex(a.data(), N);
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unhex(const std::string& text, std::uint8_t* out, std::size_t n) {
    if (text.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

template <std::size_t N>
bool unhex(const std::string& text, std::array<std::uint8_t, N>& a) {
    return unhex(text, a.data(), N);
}

}  // namespace

std::string ZentarMemory::to_text() const {
    std::string out = std::string(kHeader) + "\n";
    for (const auto& slot : articles) {
        if (!slot) {
            out += "-\n";
            continue;
        }
        out += "A " + hex(&slot->flag, 1) + " " + hex(slot->code) + " " + hex(slot->name) + " " +
               hex(&slot->vat, 1) + " " + hex(slot->price) + "\n";
    }
    for (const auto& t : takings) out += "E " + hex(t.code) + " " + hex(t.first) + " " + hex(t.second) + "\n";
    for (const auto& b : blocks) out += "B " + hex(b) + "\n";
    return out;
}

std::optional<ZentarMemory> ZentarMemory::from_text(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;
    ZentarMemory memory;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "-") {
            memory.articles.emplace_back();
        } else if (kind == "A") {
            std::string flag, code, name, vat, price;
            fields >> flag >> code >> name >> vat >> price;
            ZentarArticle a;
            if (!unhex(flag, &a.flag, 1) || !unhex(code, a.code) || !unhex(name, a.name) ||
                !unhex(vat, &a.vat, 1) || !unhex(price, a.price))
                return std::nullopt;
            memory.articles.emplace_back(a);
        } else if (kind == "E") {
            std::string code, first, second;
            fields >> code >> first >> second;
            ZentarTaking t;
            if (!unhex(code, t.code) || !unhex(first, t.first) || !unhex(second, t.second))
                return std::nullopt;
            memory.takings.push_back(t);
        } else if (kind == "B") {
            std::string bytes;
            fields >> bytes;
            ZentarBlock b{};
            if (!unhex(bytes, b)) return std::nullopt;
            memory.blocks.push_back(b);
        } else {
            return std::nullopt;
        }
    }
    return memory;
}

std::optional<ZentarMemory> ZentarMemory::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ZentarMemory{};
    std::ostringstream text;
    text << in.rdbuf();
    return from_text(text.str());
}

bool ZentarMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
