// The simulated register's memory and its file: one "key=value" a line,
//   ecr=, master=, unique=, unique_record=, capacity=, locked=, flags=
//   plu=number;name text;price;vat;flag;daily qty;daily value;total qty;total value
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "memory_file.h"
#include "sulvan_register.h"

namespace sim {
namespace {

// Pads or cuts at the end: fit("12", 4, '0') gives "1200", and text longer than n loses its last
// characters.
std::string fit(std::string s, std::size_t n, char fill) {
    s.resize(n, fill);
    return s;
}

// Empty text counts as zero too, since no character other than '0' is found in it.
bool all_zero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

constexpr std::size_t kNumber = 13, kName = 24, kPrice = 8, kVat = 2, kQty = 7, kValue = 9;
// 13 + 24 + 8 + 2 characters and one for the flag make 48. put() joins the fields in this order
// and article_at() takes them apart in it, so the three have to change together.
constexpr std::size_t kArticle = kNumber + kName + kPrice + kVat + 1;
// The number, then quantity and value for the day and again for the total: 13 + 2 * (7 + 9) = 45
// characters.
constexpr std::size_t kCounters = kNumber + 2 * (kQty + kValue);
// The leading '#' makes both loaders skip this line. SulvanMemory::to_text() spells the same
// heading out for itself.
constexpr const char* kHeading = "# simulated O-family register\n";
// Supplies the cleared figures for zero_daily() and zero_totals().
const SulvanArticle kFresh{};
// Room made at once for the memory's capacity at most (a file may name any).
constexpr std::size_t kMaxRoom = 100000;

// The fields of an article as the file has them, after its number.
std::string file_fields(const std::string& number, const SulvanArticle& a) {
    // This order serves the file line and also the record kept for an article that is not fixed(),
    // so file_article() and article_at() both depend on it.
    return number + ';' + a.name + ';' + a.price + ';' + a.vat + ';' + a.flag + ';' + a.daily_qty + ';' +
           a.daily_value + ';' + a.total_qty + ';' + a.total_value;
}

// An article with every field of its width and no ';' in any: a fixed record.
bool fixed(const std::string& number, const SulvanArticle& a) {
    // The search for ';' matters as much as the width: article_at() takes a record with a ';' in
    // it for file text, so a fixed record must hold none.
    auto fits = [](const std::string& f, std::size_t n) { return f.size() == n && f.find(';') == std::string::npos; };
    return fits(number, kNumber) && fits(a.name, kName) && fits(a.price, kPrice) && fits(a.vat, kVat) &&
           a.flag != ';' && fits(a.daily_qty, kQty) && fits(a.daily_value, kValue) && fits(a.total_qty, kQty) &&
           fits(a.total_value, kValue);
}

// Nothing is added for an empty field after the last ';': "a;b;" gives two fields. Callers that
// index up to nine must resize first.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> f;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ';')) f.push_back(part);
    return f;
}

// An article from the fields of its file line; nullopt when too few.
std::optional<std::pair<std::string, SulvanArticle>> file_article(const std::string& value) {
    // number;name text;price;vat;flag;daily qty;daily value;total qty;total value
    std::vector<std::string> f = split(value);
    // Number, name, price and VAT are required. The later fields may be left out; the resize turns
    // them into empty ones and drops fields after the ninth.
    if (f.size() < 4) return std::nullopt;
    f.resize(9);
    SulvanArticle a;
    a.name = fit(f[1], kName, '0');
    a.price = fit(f[2], kPrice, '0');
    a.vat = fit(f[3], kVat, '0');
    a.flag = f[4].empty() ? 'N' : f[4][0];
    // A figure left empty keeps SulvanArticle's default, while a short one is filled with zeros at
    // its end.
    if (!f[5].empty()) a.daily_qty = fit(f[5], kQty, '0');
    if (!f[6].empty()) a.daily_value = fit(f[6], kValue, '0');
    if (!f[7].empty()) a.total_qty = fit(f[7], kQty, '0');
    if (!f[8].empty()) a.total_value = fit(f[8], kValue, '0');
    return std::make_pair(fit(f[0], kNumber, '0'), a);
}

}  // namespace

// Two tables share the article number as key, so an article without sales needs no counters
// record. The last argument of the first, 47, is the offset of the flag, after 13 + 24 + 8 + 2
// characters.
SulvanStore::SulvanStore()
    : articles_(kArticle, 0, kNumber, RecordTable::Packing::hex, kArticle - 1),
      counters_(kCounters, 0, kNumber, RecordTable::Packing::hex) {}

// Only the room made in advance is capped; the table is still filled by put() without a check
// here, and the limit on new articles is the register's to apply.
void SulvanStore::reserve(std::size_t articles) { articles_.reserve(std::min(articles, kMaxRoom)); }

void SulvanStore::clear_articles() {
    articles_.clear();
    counters_.clear();
}

// Works for both kinds of record, as each begins with the number.
std::string SulvanStore::number_at(std::size_t index) const { return articles_.at(index).substr(0, kNumber); }

// Rebuilds an article from whichever form put() chose: file text with its figures inside, or a
// fixed record whose figures are looked up in counters_ by number.
SulvanArticle SulvanStore::article_at(std::size_t index) const {
    const std::string r = articles_.at(index);
    SulvanArticle a;
    if (r.find(';') != std::string::npos) {
        // Kept as the file has it: an article with a field of another width.
        std::vector<std::string> f = split(r);
        f.resize(9);
        a.name = f[1];
        a.price = f[2];
        a.vat = f[3];
        a.flag = f[4].empty() ? '\0' : f[4][0];
        a.daily_qty = f[5];
        a.daily_value = f[6];
        a.total_qty = f[7];
        a.total_value = f[8];
        return a;
    }
    std::size_t at = kNumber;
    auto take = [&](std::size_t n) {
        std::string f = r.substr(at, n);
        at += n;
        return f;
    };
    a.name = take(kName);
    a.price = take(kPrice);
    a.vat = take(kVat);
    a.flag = r[at];
    // A find() result of size() or more means no counters record. The article then keeps the
    // default figures it was constructed with.
    const std::size_t c = counters_.find(std::string_view(r).substr(0, kNumber));
    if (c < counters_.size()) {
        const std::string counts = counters_.at(c);
        at = kNumber;
        auto count = [&](std::size_t n) {
            std::string f = counts.substr(at, n);
            at += n;
            return f;
        };
        a.daily_qty = count(kQty);
        a.daily_value = count(kValue);
        a.total_qty = count(kQty);
        a.total_value = count(kValue);
    }
    return a;
}

// An index below size() is a hit; callers have to compare before they use it.
std::size_t SulvanStore::find(const std::string& number) const { return articles_.find(number); }

// Replaces the article and its figures together. The old counters go first, because the new
// article may have no sales or may be kept as file text with the figures inside; a leftover record
// would otherwise give it the earlier sales.
void SulvanStore::put(const std::string& number, const SulvanArticle& a) {
    counters_.erase(number);
    if (!fixed(number, a)) {
        articles_.put(file_fields(number, a));
        return;
    }
    articles_.put(number + a.name + a.price + a.vat + a.flag);
    // Figures that are all zeros are not stored, and article_at() reads them back as the defaults.
    if (a.has_sales()) counters_.put(number + a.daily_qty + a.daily_value + a.total_qty + a.total_value);
}

void SulvanStore::erase(const std::string& number) {
    articles_.erase(number);
    counters_.erase(number);
}

// Goes through put() so that both record forms are handled. If the totals are zero as well,
// has_sales() no longer holds and the counters record disappears.
void SulvanStore::zero_daily() {
    for (std::size_t i = 0; i < articles_.size(); ++i) {
        SulvanArticle a = article_at(i);
        // Articles already cleared are passed over, which saves rewriting a long list where few
        // items were sold.
        if (a.daily_qty == kFresh.daily_qty && a.daily_value == kFresh.daily_value) continue;
        a.daily_qty = kFresh.daily_qty;
        a.daily_value = kFresh.daily_value;
        put(number_at(i), a);
    }
}

// The counterpart of zero_daily(): the day's figures are carried over unchanged by the copy.
void SulvanStore::zero_totals() {
    for (std::size_t i = 0; i < articles_.size(); ++i) {
        SulvanArticle a = article_at(i);
        if (a.total_qty == kFresh.total_qty && a.total_value == kFresh.total_value) continue;
        a.total_qty = kFresh.total_qty;
        a.total_value = kFresh.total_value;
        put(number_at(i), a);
    }
}

// Reads into a fresh store and moves it over this one at the end, so a file that cannot be read
// leaves the store as it was, and a key absent from the file takes its default. Of two lines for
// the same article the later one holds.
bool SulvanStore::load(const std::string& path) {
    SulvanStore m;
    const bool found = read_lines(path, [&m](std::string_view text) {
        std::string line(text);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') return;
        const auto eq = line.find('=');
        if (eq == std::string::npos) return;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ecr") m.ecr = std::atoi(value.c_str());
        else if (key == "master") m.master = std::atoi(value.c_str());
        else if (key == "unique") m.unique = fit(value, 11, ' ');
        else if (key == "unique_record") m.unique_record = value == "1";
        else if (key == "capacity") {
            // The capacity is kept as the file names it, while reserve() caps the room:
            // capacity=250000 stays 250000 but makes room for 100000.
            m.capacity = static_cast<std::size_t>(std::atol(value.c_str()));
            m.reserve(m.capacity);
        } else if (key == "locked") m.locked = value == "1";
        else if (key == "flags") m.flags = fit(value, 78, '0');
        else if (key == "plu") {
            if (auto a = file_article(value)) m.put(a->first, a->second);
        }
    });
    if (!found) return false;
    *this = std::move(m);
    return true;
}

// Gives the same text as SulvanMemory::to_text(), but article by article, without building the
// whole file in memory.
void SulvanStore::write(MemoryWriter& out) const {
    out.write(kHeading);
    // The capacity precedes the articles, so load() has made room before the first of them
    // arrives.
    out.write("ecr=" + std::to_string(ecr) + "\nmaster=" + std::to_string(master) + "\nunique=" + unique +
              "\nunique_record=" + (unique_record ? "1" : "0") + "\ncapacity=" + std::to_string(capacity) +
              "\nlocked=" + (locked ? "1" : "0") + "\nflags=" + flags + "\n");
    for (std::size_t i = 0; i < articles_.size(); ++i) {
        out.write("plu=");
        out.write(file_fields(number_at(i), article_at(i)));
        out.put('\n');
    }
}

// Expands every packed record into a map entry, a full copy that later changes to the store do not
// touch.
SulvanMemory SulvanStore::memory() const {
    SulvanMemory m;
    m.ecr = ecr;
    m.master = master;
    m.unique = unique;
    m.unique_record = unique_record;
    m.capacity = capacity;
    m.locked = locked;
    m.flags = flags;
    for (std::size_t i = 0; i < articles_.size(); ++i) m.articles[number_at(i)] = article_at(i);
    return m;
}

// The old articles are cleared first, as put() replaces only those whose number is in m.
void SulvanStore::assign(const SulvanMemory& m) {
    ecr = m.ecr;
    master = m.master;
    unique = m.unique;
    unique_record = m.unique_record;
    capacity = m.capacity;
    locked = m.locked;
    flags = m.flags;
    clear_articles();
    for (const auto& [number, a] : m.articles) put(number, a);
}

// One figure other than zero is enough. The register uses this to refuse deleting or renaming a
// sold article, and put() to decide on a counters record.
bool SulvanArticle::has_sales() const {
    return !all_zero(daily_qty) || !all_zero(daily_value) || !all_zero(total_qty) || !all_zero(total_value);
}

// Follows the same rules as SulvanStore::load(), with a map in place of the packed tables, so a
// new key has to be added to both.
bool SulvanMemory::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    SulvanMemory m;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ecr") m.ecr = std::atoi(value.c_str());
        else if (key == "master") m.master = std::atoi(value.c_str());
        else if (key == "unique") m.unique = fit(value, 11, ' ');
        else if (key == "unique_record") m.unique_record = value == "1";
        else if (key == "capacity") m.capacity = static_cast<std::size_t>(std::atol(value.c_str()));
        else if (key == "locked") m.locked = value == "1";
        else if (key == "flags") m.flags = fit(value, 78, '0');
        else if (key == "plu") {
            if (auto a = file_article(value)) m.articles[a->first] = a->second;
        }
    }
    *this = m;
    return true;
}

// Articles come out in the map's order, by number.
std::string SulvanMemory::to_text() const {
    std::ostringstream out;
    out << "# simulated O-family register\n"
        << "ecr=" << ecr << "\nmaster=" << master << "\nunique=" << unique
        << "\nunique_record=" << (unique_record ? 1 : 0) << "\ncapacity=" << capacity
        << "\nlocked=" << (locked ? 1 : 0) << "\nflags=" << flags << "\n";
    for (const auto& [number, a] : articles)
        out << "plu=" << number << ';' << a.name << ';' << a.price << ';' << a.vat << ';' << a.flag << ';'
            << a.daily_qty << ';' << a.daily_value << ';' << a.total_qty << ';' << a.total_value << "\n";
    return out.str();
}

// The reason for a failure is dropped here; the caller learns only whether it worked.
bool SulvanMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
