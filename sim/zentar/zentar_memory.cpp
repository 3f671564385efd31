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

// Turns the register's memory into text and back. write() puts out the heading, then articles,
// takings and blocks, and both to_text() and save() go through it. In the other direction
// from_text() and load() check the heading and hand each further line to take_line(), which
// appends to the memory being built. Reading is all or nothing: one malformed line discards the
// whole result.
constexpr char kHeader[] = "zentar-sim memory 1";

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text must be exactly two digits per byte. On a bad digit the bytes before it are already
// written, so a caller must drop the target when this gives false.
bool unhex(const std::string& text, std::uint8_t* out, std::size_t n) {
    if (text.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "3F" gives 3 << 4 | 15 = 63.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Takes the expected length from the array's type, so resizing a field also changes which files
// are accepted.
template <std::size_t N>
bool unhex(const std::string& text, std::array<std::uint8_t, N>& a) {
    return unhex(text, a.data(), N);
}

}  // namespace

namespace {

void write_hex(MemoryWriter& out, const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        out.put(digits[bytes[i] >> 4]);
        out.put(digits[bytes[i] & 0x0F]);
    }
}

template <std::size_t N>
void write_hex(MemoryWriter& out, const std::array<std::uint8_t, N>& a) {
    write_hex(out, a.data(), N);
}

// One line after the heading into `memory`; false when it is malformed.
bool take_line(const std::string& line, ZentarMemory& memory) {
    // Blank lines are skipped and do not count as empty slots.
    if (line.empty()) return true;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "-") {
        // Slots have no number in the file; their position is the order of the lines, so an empty
        // one must be kept to hold the later ones in place.
        memory.articles.emplace_back();
    } else if (kind == "A") {
        std::string flag, code, name, vat, price;
        // A missing field leaves its string empty, which unhex() then refuses for its length.
        // Anything after the last field is ignored.
        fields >> flag >> code >> name >> vat >> price;
        ZentarArticle a;
        if (!unhex(flag, &a.flag, 1) || !unhex(code, a.code) || !unhex(name, a.name) || !unhex(vat, &a.vat, 1) ||
            !unhex(price, a.price))
            return false;
        memory.articles.emplace_back(a);
    } else if (kind == "E") {
        std::string code, first, second;
        fields >> code >> first >> second;
        ZentarTaking t;
        if (!unhex(code, t.code) || !unhex(first, t.first) || !unhex(second, t.second)) return false;
        memory.takings.push_back(t);
    } else if (kind == "B") {
        std::string bytes;
        fields >> bytes;
        ZentarBlock b{};
        if (!unhex(bytes, b)) return false;
        memory.blocks.push_back(b);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The order within each group is the order in memory, and the field order must match what
// take_line() reads.
void ZentarMemory::write(MemoryWriter& out) const {
    out.write(kHeader);
    out.put('\n');
    for (const auto& slot : articles) {
        if (!slot) {
            out.write("-\n");
            continue;
        }
        out.write("A ");
        write_hex(out, &slot->flag, 1);
        out.put(' ');
        write_hex(out, slot->code);
        out.put(' ');
        write_hex(out, slot->name);
        out.put(' ');
        write_hex(out, &slot->vat, 1);
        out.put(' ');
        write_hex(out, slot->price);
        out.put('\n');
    }
    for (const auto& t : takings) {
        out.write("E ");
        write_hex(out, t.code);
        out.put(' ');
        write_hex(out, t.first);
        out.put(' ');
        write_hex(out, t.second);
        out.put('\n');
    }
    for (const auto& b : blocks) {
        out.write("B ");
        write_hex(out, b);
        out.put('\n');
    }
}

// Runs the same write() as save(), so the string and the file cannot drift apart.
std::string ZentarMemory::to_text() const {
    std::string text;
    MemoryWriter out([&text](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    });
    write(out);
    out.finish();
    return text;
}

// Empty text gives nullopt because the heading is required; the heading alone gives an empty
// memory.
std::optional<ZentarMemory> ZentarMemory::from_text(std::string_view text) {
    // Lines as getline gives them: a last one without its line feed counts.
    ZentarMemory memory;
    bool heading = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line(text.substr(0, end));
        // Without a line feed the whole rest is the line, and removing all of it ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (heading) {
            if (line != kHeader) return std::nullopt;
            heading = false;
        } else if (!take_line(line, memory)) {
            return std::nullopt;
        }
    }
    if (heading) return std::nullopt;
    return memory;
}

// Tells three cases apart: a missing file gives an empty memory, a readable one its content, and a
// malformed or empty one nullopt. room only reserves space and does not limit the number of slots.
std::optional<ZentarMemory> ZentarMemory::load(const std::string& path, std::size_t room) {
    ZentarMemory memory;
    memory.articles.reserve(room);
    bool heading = true, good = true;
    const bool found = read_lines(path, [&](std::string_view text) {
        // The callback cannot stop read_lines() here, so after the first bad line the others are
        // passed over.
        if (!good) return;
        const std::string line(text);
        if (heading) {
            good = line == kHeader;
            heading = false;
        } else {
            good = take_line(line, memory);
        }
    });
    if (!found) return memory;
    if (!good || heading) return std::nullopt;
    return memory;
}

bool ZentarMemory::save(const std::string& path) const {
    std::string reason;
    // The reason for a failure is dropped; the caller learns only whether it worked.
    return save_atomically(path, MemoryText([this](MemoryWriter& out) { write(out); }), reason);
}

}  // namespace sim
