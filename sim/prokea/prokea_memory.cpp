// The simulated register's memory and its file (its layout is described
// with ProkeaMemory).
#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

#include "memory_file.h"
#include "prokea_register.h"

namespace sim {
namespace {

constexpr std::size_t kCodeLen = kProkeaCodeLength;
constexpr std::size_t kValueLen = kProkeaValueLength;
constexpr std::size_t kNameLen = kProkeaNameLength;

// Pads with blanks or cuts, so that each field has a fixed place: at width 4 "12" becomes "12  "
// and "12345" becomes "1234".
std::string fit(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// The last 1 is the single character of `vat`.
constexpr std::size_t kArticleLen = kCodeLen + kValueLen + kNameLen + 1;

std::string article_record(const ProkeaArticle& a) {
    return fit(a.code, kCodeLen) + fit(a.price, kValueLen) + fit(a.name, kNameLen) + a.vat;
}

// The inverse of article_record(), cutting at the same offsets. A record without its last
// character gives a blank vat; one that ends before the name's offset makes substr() throw.
ProkeaArticle article_of(const std::string& a) {
    return ProkeaArticle{a.substr(0, kCodeLen), a.substr(kCodeLen, kValueLen), a.substr(kCodeLen + kValueLen, kNameLen),
                         a.size() > kArticleLen - 1 ? a[kArticleLen - 1] : ' '};
}

// Padded first, so a short line of the file gives blank fields and substr() stays in range.
ProkeaItem item_of(const std::string& line) {
    const std::string t = fit(line, kCodeLen + 2 * kValueLen);
    return {t.substr(0, kCodeLen), t.substr(kCodeLen, kValueLen), t.substr(kCodeLen + kValueLen, kValueLen)};
}

void write_item(MemoryWriter& out, const ProkeaItem& t) {
    out.write("T ");
    out.write(fit(t.code, kCodeLen));
    out.write(fit(t.value1, kValueLen));
    out.write(fit(t.value2, kValueLen));
    out.write("\r\n");
}

// Each entry of the memory file from its start: its kind ('A' an article,
// 'T' an item of takings) and its fields, to `entry`.
void read_entries(std::istream& in, const std::function<void(char kind, std::string_view fields)>& entry) {
    // A pass that ran to the end can leave failbit set, and seekg() does nothing on a failed
    // stream; load() followed by read_articles() makes up to three passes.
    in.clear();
    in.seekg(0);
    read_lines(in, [&](std::string_view text) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // "A 0001" gives 'A' and "0001". A line of another shape is skipped without an error.
        if (text.size() >= 2 && text[1] == ' ') entry(text[0], text.substr(2));
    });
}

}  // namespace

ProkeaTakings::ProkeaTakings() : records_(kCodeLen + 2 * kValueLen, RecordList::Packing::digits) {}

void ProkeaTakings::push_back(const ProkeaItem& item) {
    records_.push_back(fit(item.code, kCodeLen) + fit(item.value1, kValueLen) + fit(item.value2, kValueLen));
}

ProkeaItem ProkeaTakings::at(std::size_t index) const { return item_of(records_.at(index)); }

ProkeaStore::ProkeaStore() : articles_(kArticleLen, 0, kCodeLen, RecordTable::Packing::digits, kCodeLen + kValueLen) {}

void ProkeaStore::put(const ProkeaArticle& article) {
    // The file's articles have to be in the table first, or a later reading would put its older
    // entries on top of this one.
    read_articles();
    articles_.put(article_record(article));
}

const RecordTable& ProkeaStore::articles() const {
    read_articles();
    return articles_;
}

void ProkeaStore::assign(const ProkeaMemory& memory) {
    // Closing drops the articles not read yet; left open, the first put() below would bring them
    // in beside the new ones.
    unread_.close();
    articles_.clear();
    for (const auto& [code, a] : memory.articles) put(a);
    takings.clear();
    for (const ProkeaItem& t : memory.takings) takings.push_back(t);
}

ProkeaMemory ProkeaStore::memory() const {
    ProkeaMemory m;
    // Goes through articles() and not articles_, so that a file still unread is taken in first.
    articles().for_each([&](const std::string& record) {
        ProkeaArticle a = article_of(record);
        m.articles[a.code] = a;
    });
    for (std::size_t i = 0; i < takings.size(); ++i) m.takings.push_back(takings.at(i));
    return m;
}

// Takings are read at once, but articles are only counted: the stream stays open as the mark that
// they are still to be read, and read_articles() fetches them at first use. With no path, or a
// file that does not open, the store is empty with place for `room`.
void ProkeaStore::load(const std::string& path, std::size_t room) {
    unread_.close();
    articles_.clear();
    takings.clear();
    unread_.clear();
    if (!path.empty()) unread_.open(path, std::ios::binary);
    if (!unread_.is_open()) {
        articles_.reserve(room);
        takings.reserve(room);
        return;
    }
    // Counted first, so that they are read into their place without growing.
    std::size_t article_entries = 0, taking_entries = 0;
    read_entries(unread_, [&](char kind, std::string_view) {
        if (kind == 'A') ++article_entries;
        else if (kind == 'T') ++taking_entries;
    });
    // Kept for read_articles(), which reserves only then: a room of 1000 and 1200 entries in the
    // file give 1200.
    room_ = std::max(room, article_entries);
    takings.reserve(std::max(room, taking_entries));
    read_entries(unread_, [this](char kind, std::string_view f) {
        if (kind == 'T') takings.push_back(item_of(std::string(f)));
    });
}

// Changes the table and the stream behind const calls, so even readers need a lock; ProkeaRegister
// holds its mutex_ around put(), memory() and write().
void ProkeaStore::read_articles() const {
    if (!unread_.is_open()) return;
    articles_.reserve(room_);
    read_entries(unread_, [this](char kind, std::string_view f) {
        if (kind == 'A') articles_.put(fit(std::string(f), kArticleLen));
    });
    // From here on the closed stream says that the articles are in the table, and later calls
    // return at once.
    unread_.close();
}

// Writes the form that read_entries() takes back. Articles nobody has asked for yet are read in by
// articles() first, so they are written too.
void ProkeaStore::write(MemoryWriter& out) const {
    articles().for_each([&](const std::string& record) {
        out.write("A ");
        out.write(record);
        out.write("\r\n");
    });
    for (std::size_t i = 0; i < takings.size(); ++i) write_item(out, takings.at(i));
}

// A file that does not open counts as an empty memory and gives true. False means a read error
// part way, with the entries before it kept.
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
            // A code that comes twice keeps its last entry.
            articles[art.code] = art;
        } else if (line[0] == 'T') {
            const std::string t = fit(f, kCodeLen + 2 * kValueLen);
            takings.push_back({t.substr(0, kCodeLen), t.substr(kCodeLen, kValueLen),
                               t.substr(kCodeLen + kValueLen, kValueLen)});
        }
    }
    // Reaching the end sets failbit as well, so only badbit tells a read error from the end of the
    // file.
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

// The caller learns only whether it worked; the reason is dropped.
bool ProkeaMemory::save(const std::string& path) const {
    std::string reason;
    return save_atomically(path, to_text(), reason);
}

}  // namespace sim
