/*
 * Stores records as slots of one tag byte and a body, end to end in one byte vector. Writing goes
 * through store, which packs a record or, when it does not fit, puts it in whole_ and leaves its
 * index in the body. Reading looks at the tag first, then unpacks or copies. RecordTable adds
 * order on top: it finds keys by binary search over the unpacked key characters, so a search is
 * right only while the slots stay sorted by key.
 */
#include "record_table.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kDigits[] = " 0123456789.,-+/";
constexpr std::size_t kIndexBytes = sizeof(std::uint32_t);

}  // namespace

// The body takes one byte for two packed characters, odd counts rounded up, but at least the four
// bytes of an index: length 7 with 5 packed needs 3 + 2 = 5 bytes, length 2 all packed gets 4
// instead of 1.
RecordList::RecordList(std::size_t length, Packing packing, std::size_t packed)
    : length_(length),
      alphabet_(packing == Packing::digits ? kDigits : kHexDigits),
      packed_(packing == Packing::plain ? 0 : std::min(packed, length)),
      body_size_(std::max((packed_ + 1) / 2 + (length - packed_), kIndexBytes)) {}

void RecordList::reserve(std::size_t records) { slots_.reserve(records * slot_size()); }

void RecordList::clear() {
    count_ = 0;
    slots_.clear();
    whole_.clear();
}

int RecordList::code_of(char c) const {
    for (int i = 0; i < 16; ++i)
        if (alphabet_[i] == c) return i;
    return -1;
}

// The high half of a byte holds the even position, the low half the odd one; unpacked characters
// start after the rounded-up packed bytes.
char RecordList::char_at(const std::uint8_t* body, std::size_t i) const {
    if (i >= packed_) return static_cast<char>(body[(packed_ + 1) / 2 + (i - packed_)]);
    const std::uint8_t b = body[i / 2];
    return alphabet_[i % 2 == 0 ? b >> 4 : b & 0x0F];
}

bool RecordList::packs(std::string_view record) const {
    if (record.size() != length_) return false;
    for (std::size_t i = 0; i < packed_; ++i)
        if (code_of(record[i]) < 0) return false;
    return true;
}

// Copied bytewise because the index sits one byte into the slot and may be unaligned.
std::uint32_t RecordList::whole_index(const std::uint8_t* s) const {
    std::uint32_t which = 0;
    std::memcpy(&which, s + 1, kIndexBytes);
    return which;
}

// For a record kept whole the view points into whole_, so it must not be used after the list
// changes.
std::string_view RecordList::chars(std::size_t index, std::size_t from, std::size_t count, char* out) const {
    const std::uint8_t* s = slot(index);
    if (s[0] == kWhole) {
        const std::string& whole = whole_[whole_index(s)];
        return from < whole.size() ? std::string_view(whole).substr(from, count) : std::string_view();
    }
    if (from >= length_) return {};
    count = std::min(count, length_ - from);
    for (std::size_t i = 0; i < count; ++i) out[i] = char_at(s + 1, from + i);
    return {out, count};
}

void RecordList::store(std::uint8_t* at, std::string_view record) {
    // A slot that held a whole record gives its place up.
    if (at[0] == kWhole && !whole_.empty()) {
        const std::uint32_t which = whole_index(at);
        if (which < whole_.size()) {
            // Another record that does not pack takes over the same index.
            if (!packs(record)) {
                whole_[which] = std::string(record);
                return;
            }
            // Emptied, not removed: erasing the entry would shift the indices that other slots
            // hold.
            whole_[which].clear();
            whole_[which].shrink_to_fit();
        }
    }
    std::uint8_t* body = at + 1;
    if (!packs(record)) {
        at[0] = kWhole;
        const auto which = static_cast<std::uint32_t>(whole_.size());
        whole_.emplace_back(record);
        std::memcpy(body, &which, kIndexBytes);
        return;
    }
    at[0] = kPacked;
    std::memset(body, 0, body_size_);
    // In the digits alphabet '1' has code 2 and '2' code 3, so "12" becomes 0x23; the zeroed body
    // lets the halves be or-ed in.
    for (std::size_t i = 0; i < packed_; ++i) {
        const auto n = static_cast<std::uint8_t>(code_of(record[i]));
        body[i / 2] |= i % 2 == 0 ? static_cast<std::uint8_t>(n << 4) : n;
    }
    std::memcpy(body + (packed_ + 1) / 2, record.data() + packed_, length_ - packed_);
}

void RecordList::insert(std::size_t index, std::string_view record) {
    index = std::min(index, count_);
    const auto offset = static_cast<std::ptrdiff_t>(index * slot_size());
    // The new slot is filled with the packed tag so that store does not take its bytes for an
    // index into whole_.
    slots_.insert(slots_.begin() + offset, slot_size(), kPacked);
    ++count_;
    store(slot(index), record);
}

void RecordList::replace(std::size_t index, std::string_view record) {
    if (index < count_) store(slot(index), record);
}

void RecordList::erase(std::size_t index) {
    if (index >= count_) return;
    const std::uint8_t* s = slot(index);
    if (s[0] == kWhole) {
        std::string& whole = whole_[whole_index(s)];
        whole.clear();
        whole.shrink_to_fit();
    }
    const auto offset = static_cast<std::ptrdiff_t>(index * slot_size());
    slots_.erase(slots_.begin() + offset, slots_.begin() + offset + static_cast<std::ptrdiff_t>(slot_size()));
    --count_;
}

std::string RecordList::at(std::size_t index) const {
    const std::uint8_t* s = slot(index);
    if (s[0] == kWhole) return whole_[whole_index(s)];
    std::string out(length_, '\0');
    for (std::size_t i = 0; i < length_; ++i) out[i] = char_at(s + 1, i);
    return out;
}

RecordTable::RecordTable(std::size_t length, std::size_t key_at, std::size_t key_length, Packing packing,
                         std::size_t packed)
    : key_at_(key_at), key_length_(std::min(key_length, kMaxKey)), records_(length, packing, packed) {}

std::string_view RecordTable::key_of(std::size_t index, char* out) const {
    return records_.chars(index, key_at_, key_length_, out);
}

// Gives the first index whose key is not less than `key`, or the count. Keys before lo are
// smaller, those from hi on are not.
std::size_t RecordTable::lower_bound(std::string_view key) const {
    const std::size_t count = records_.size();
    std::size_t lo = 0, hi = count;
    // Loads come in key order mostly: the end is the likely place.
    if (count > 0) {
        char buf[kMaxKey];
        if (key_of(count - 1, buf) < key) return count;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        char buf[kMaxKey];
        if (key_of(mid, buf) < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

std::size_t RecordTable::find(std::string_view key) const {
    const std::size_t at = lower_bound(key);
    char buf[kMaxKey];
    return at < records_.size() && key_of(at, buf) == key ? at : records_.size();
}

bool RecordTable::contains(std::string_view key) const { return find(key) < records_.size(); }

void RecordTable::put(std::string_view record) {
    // Without this, substr could throw or give a shortened key.
    if (record.size() < key_at_ + key_length_) return;
    const std::string_view key = record.substr(key_at_, key_length_);
    const std::size_t at = lower_bound(key);
    char buf[kMaxKey];
    if (at < records_.size() && key_of(at, buf) == key) records_.replace(at, record);
    else records_.insert(at, record);
}

void RecordTable::erase(std::string_view key) {
    const std::size_t at = find(key);
    if (at < records_.size()) records_.erase(at);
}

// The slot stays where it is, so a changed key would break the order lower_bound relies on.
void RecordTable::replace(std::size_t index, std::string_view record) { records_.replace(index, record); }

}  // namespace sim
