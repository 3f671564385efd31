#pragma once
// Records of one kind as a register keeps them: a fixed-size slot each, in
// one flat array. The first characters of a record (all of them for
// hexadecimal text, the code and the price of an article in digits) are
// kept two to a byte, the rest as they are. A record that does not fit its
// slot (another length, or a character outside the packed alphabet; only a
// hand-edited memory file makes one) is kept whole beside the slots.
//
// RecordList keeps them in the order they were placed, RecordTable in the
// order of their key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class RecordList {
public:
    // hex: 0-9 A-F; digits: blank, 0-9 and . , - + /; plain: none packed.
    enum class Packing { hex, digits, plain };

    // Records of `length` characters, the first `packed` of them (all when
    // larger than the length) in the alphabet of `packing`.
    RecordList(std::size_t length, Packing packing, std::size_t packed = SIZE_MAX);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Room for `records` without moving the slots again.
    void reserve(std::size_t records);
    void clear();

    // `record` (of any length) goes before the one at `index`, or last.
    void insert(std::size_t index, std::string_view record);
    void push_back(std::string_view record) { insert(count_, record); }
    // The record at `index` becomes `record`.
    void replace(std::size_t index, std::string_view record);
    void erase(std::size_t index);
    // The record at `index`, whole.
    std::string at(std::size_t index) const;
    // Up to `count` characters of the record at `index` from `from` on:
    // into `out` (room for `count`), or where the record is kept whole.
    std::string_view chars(std::size_t index, std::size_t from, std::size_t count, char* out) const;

private:
    static constexpr std::uint8_t kPacked = 1, kWhole = 0;

    bool packs(std::string_view record) const;
    std::size_t slot_size() const { return 1 + body_size_; }
    const std::uint8_t* slot(std::size_t index) const { return slots_.data() + index * slot_size(); }
    std::uint8_t* slot(std::size_t index) { return slots_.data() + index * slot_size(); }
    // The record kept whole for the slot `s` (one marked kWhole).
    std::uint32_t whole_index(const std::uint8_t* s) const;
    void store(std::uint8_t* at, std::string_view record);
    int code_of(char c) const;  // in the packed alphabet; -1 outside it
    char char_at(const std::uint8_t* body, std::size_t i) const;

    std::size_t length_;
    const char* alphabet_;  // 16 characters
    std::size_t packed_;    // leading characters kept two to a byte
    std::size_t body_size_;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> slots_;
    std::vector<std::string> whole_;  // records kept whole; a slot holds the index
};

class RecordTable {
public:
    using Packing = RecordList::Packing;
    static constexpr std::size_t kMaxKey = 32;

    // Records of `length` characters, each found by the `key_length`
    // (at most kMaxKey) characters at `key_at`; the first `packed` of them
    // (all when larger than the length) in the alphabet of `packing`.
    RecordTable(std::size_t length, std::size_t key_at, std::size_t key_length, Packing packing,
                std::size_t packed = SIZE_MAX);

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // Room for `records` without moving the slots again.
    void reserve(std::size_t records) { records_.reserve(records); }
    void clear() { records_.clear(); }

    // Whether a record with this key is kept.
    bool contains(std::string_view key) const;
    // A record with a key of its own goes in key order, one with the key of
    // a kept record replaces it. A record too short for its key is ignored.
    void put(std::string_view record);
    // The record at `index` (in key order), whole.
    std::string at(std::size_t index) const { return records_.at(index); }
    // The record at `index` becomes `record` (its key unchanged).
    void replace(std::size_t index, std::string_view record);
    // Removes the record with this key, if kept.
    void erase(std::string_view key);
    // The index of the record with this key, or size().
    std::size_t find(std::string_view key) const;

    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < records_.size(); ++i) f(records_.at(i));
    }

private:
    // The key of the record at `index`, into `out` (kMaxKey characters).
    std::string_view key_of(std::size_t index, char* out) const;
    std::size_t lower_bound(std::string_view key) const;

    std::size_t key_at_, key_length_;
    RecordList records_;
};

}  // namespace sim
