// The simulated register's memory and its file.
#include <algorithm>
#include <fstream>

#include "memory_file.h"

#include "trevok_register.h"

namespace sim {
namespace {

// The heading passes through both loaders as a line to skip: its fourth character is 'i', not the
// space that ends a three-letter tag.
constexpr const char* kHeading = "# simulated S-family register: articles and takings\n";
// These widths are also the shortest takings record either loader accepts, so a loaded one reaches
// past both counters: 18 + 7 = 25 fits in 26, and 26 + 7 = 33 fits in 34.
constexpr std::size_t kPluTakings = 26;
constexpr std::size_t kEanTakings = 34;
// Offsets of the ten- and seven-character counters in a takings record.
constexpr std::size_t kPluTen = 7, kPluSeven = 18;
// Each EAN offset is eight above its PLU counterpart, because the key is 13 characters starting at
// 1 instead of 6 starting at 0.
constexpr std::size_t kEanTen = 15, kEanSeven = 26;

// True when either counter holds a digit from 1 to 9. A counter that the record is too short to
// hold counts as zero: with 20 characters and the PLU offsets, the ten-character field (7 to 16)
// is examined and the seven-character one (18 to 24) is not.
bool counted(const std::string& record, std::size_t ten, std::size_t seven) {
    auto nonzero = [&](std::size_t at, std::size_t len) {
        if (record.size() < at + len) return false;
        return std::any_of(record.begin() + static_cast<long>(at),
                           record.begin() + static_cast<long>(at + len),
                           [](char c) { return c >= '1' && c <= '9'; });
    };
    return nonzero(ten, 10) || nonzero(seven, 7);
}

// Overwrites the counters in place, so the record keeps its length, its key and the characters
// between the fields. The size checks keep replace from throwing on, or lengthening, a short
// record.
void zero(std::string& record, std::size_t ten, std::size_t seven) {
    if (record.size() >= ten + 10) record.replace(ten, 10, 10, '0');
    if (record.size() >= seven + 7) record.replace(seven, 7, 7, '0');
}

}  // namespace

// The second and third arguments place the key within the record: six characters from 0 for PLU,
// thirteen from 1 for EAN. They must agree with the substr calls in memory() and in
// TrevokMemory::load.
TrevokStore::TrevokStore()
    : plu(62, 0, 6, RecordTable::Packing::hex),
      ean(68, 1, 13, RecordTable::Packing::hex),
      plu_takings(kPluTakings, 0, 6, RecordTable::Packing::plain),
      ean_takings(kEanTakings, 1, 13, RecordTable::Packing::plain) {}

void TrevokStore::reserve(std::size_t articles) {
    plu.reserve(articles);
    ean.reserve(articles);
}

void TrevokStore::clear() {
    plu.clear();
    ean.clear();
    plu_takings.clear();
    ean_takings.clear();
    raw.clear();
    // The index holds positions in raw, so the two have to be emptied together.
    raw_index_.clear();
}

bool TrevokStore::takings_counted() const {
    for (std::size_t i = 0; i < plu_takings.size(); ++i)
        if (counted(plu_takings.at(i), kPluTen, kPluSeven)) return true;
    for (std::size_t i = 0; i < ean_takings.size(); ++i)
        if (counted(ean_takings.at(i), kEanTen, kEanSeven)) return true;
    return false;
}

void TrevokStore::zero_takings(bool ean_file) {
    RecordTable& table = ean_file ? ean_takings : plu_takings;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Work on a copy and hand it back with replace. The zeroed fields start after the key, so
        // the record stays valid at the same index.
        std::string record = table.at(i);
        if (ean_file) zero(record, kEanTen, kEanSeven);
        else zero(record, kPluTen, kPluSeven);
        table.replace(i, record);
    }
}

// Stores a raw record under its first 13 characters, or all of it if shorter. Every stored record
// with that key is overwritten, since load and assign may have brought in duplicates; a new key is
// appended.
void TrevokStore::put_raw(const std::string& record) {
    // operator[] creates an empty list for an unknown key, which is what the check below takes as
    // "new".
    auto& same = raw_index_[record.substr(0, 13)];
    for (std::size_t i : same) raw[i] = record;
    if (same.empty()) {
        same.push_back(raw.size());
        raw.push_back(record);
    }
}

// Rebuilds the index from scratch. Needed whenever raw has been filled other than through put_raw.
void TrevokStore::index_raw() {
    raw_index_.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) raw_index_[raw[i].substr(0, 13)].push_back(i);
}

// The store is emptied first, so a false return leaves no earlier records behind. Lines that are
// too short or carry an unknown tag are skipped silently.
bool TrevokStore::load(const std::string& path) {
    clear();
    const bool found = read_lines(path, [this](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 4 || line[3] != ' ') return;
        const std::string_view tag = line.substr(0, 3);
        const std::string_view record = line.substr(4);
        // An article needs only enough characters to contain its key: 6 for PLU, 1 + 13 = 14 for
        // EAN.
        if (tag == "PLU" && record.size() >= 6) plu.put(record);
        else if (tag == "EAN" && record.size() >= 14) ean.put(record);
        else if (tag == "RAW") raw.emplace_back(record);
        else if (tag == "TKP" && record.size() >= kPluTakings) plu_takings.put(record);
        else if (tag == "TKE" && record.size() >= kEanTakings) ean_takings.put(record);
    });
    // Without this, put_raw would not find the loaded records and would append a second one
    // instead of replacing.
    index_raw();
    return found;
}

void TrevokStore::write(MemoryWriter& out) const {
    out.write(kHeading);
    // The tag is passed with its trailing space, making the four characters that load strips
    // before the record.
    auto lines = [&out](const char* tag, const RecordTable& table) {
        table.for_each([&](const std::string& record) {
            out.write(tag);
            out.write(record);
            out.put('\n');
        });
    };
    lines("PLU ", plu);
    lines("EAN ", ean);
    for (const auto& record : raw) {
        out.write("RAW ");
        out.write(record);
        out.put('\n');
    }
    lines("TKP ", plu_takings);
    lines("TKE ", ean_takings);
}

// Builds the map form by cutting each key out of its record; raw keeps its order and any
// duplicates.
TrevokMemory TrevokStore::memory() const {
    TrevokMemory m;
    plu.for_each([&](const std::string& r) { m.plu[r.substr(0, 6)] = r; });
    ean.for_each([&](const std::string& r) { m.ean[r.substr(1, 13)] = r; });
    m.raw = raw;
    plu_takings.for_each([&](const std::string& r) { m.plu_takings[r.substr(0, 6)] = r; });
    ean_takings.for_each([&](const std::string& r) { m.ean_takings[r.substr(1, 13)] = r; });
    return m;
}

void TrevokStore::assign(const TrevokMemory& memory) {
    clear();
    // A record is kept under the key it carries; one given under another
    // key keeps that key, as a whole record would in the file.
    for (const auto& [code, record] : memory.plu) plu.put(record);
    for (const auto& [code, record] : memory.ean) ean.put(record);
    raw = memory.raw;
    for (const auto& [code, record] : memory.plu_takings) plu_takings.put(record);
    for (const auto& [code, record] : memory.ean_takings) ean_takings.put(record);
    index_raw();
}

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

// Resets every field before opening the file, so a file that cannot be opened yields false and an
// empty memory. For a repeated key the later line wins, except RAW lines, which are all kept.
bool TrevokMemory::load(const std::string& path) {
    *this = TrevokMemory{};
    // Binary mode leaves line ends untouched on every platform; a trailing '\r' is removed below.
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

// Uses the same heading, tags and section order as TrevokStore::write, so either class can load
// the other's file. Change the two together.
std::string TrevokMemory::to_text() const {
    std::string out = kHeading;
    for (const auto& [code, record] : plu) out += "PLU " + record + '\n';
    for (const auto& [code, record] : ean) out += "EAN " + record + '\n';
    for (const auto& record : raw) out += "RAW " + record + '\n';
    for (const auto& [code, record] : plu_takings) out += "TKP " + record + '\n';
    for (const auto& [code, record] : ean_takings) out += "TKE " + record + '\n';
    return out;
}

// The failure reason is dropped; the caller learns only whether the save succeeded.
bool TrevokMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
