#pragma once
// Records of one kind as a register keeps them: a fixed-size slot each, in
// the order of their key, in one flat array. Records of hexadecimal text
// are kept two characters to a byte. A record that does not fit its slot
// (another length, or other characters where the table packs hexadecimal;
// only a hand-edited memory file makes one) is kept whole beside the slots.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class RecordTable {
public:
    enum class Packing { hex, plain };
    static constexpr std::size_t kMaxKey = 32;

    // Records of `length` characters, each found by the `key_length`
    // (at most kMaxKey) characters at `key_at`.
    RecordTable(std::size_t length, std::size_t key_at, std::size_t key_length, Packing packing);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Room for `records` without moving the slots again.
    void reserve(std::size_t records);
    void clear();

    // Whether a record with this key is kept.
    bool contains(std::string_view key) const;
    // A record with a key of its own goes in key order, one with the key of
    // a kept record replaces it. A record too short for its key is ignored.
    void put(std::string_view record);
    // The record at `index` (in key order), whole.
    std::string at(std::size_t index) const;
    // The record at `index` becomes `record` (its key unchanged).
    void replace(std::size_t index, std::string_view record);
    // The index of the record with this key, or size().
    std::size_t find(std::string_view key) const;

    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < count_; ++i) f(at(i));
    }

private:
    static constexpr std::uint8_t kPacked = 1, kWhole = 0;

    bool packs(std::string_view record) const;
    std::size_t slot_size() const { return 1 + body_size_; }
    const std::uint8_t* slot(std::size_t index) const { return slots_.data() + index * slot_size(); }
    std::uint8_t* slot(std::size_t index) { return slots_.data() + index * slot_size(); }
    // The key of the record at `index`, into `out` (kMaxKey characters).
    std::string_view key_of(std::size_t index, char* out) const;
    void store(std::uint8_t* at, std::string_view record);
    std::size_t lower_bound(std::string_view key) const;

    std::size_t length_, key_at_, key_length_;
    Packing packing_;
    std::size_t body_size_;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> slots_;
    std::vector<std::string> whole_;  // records kept whole; a slot holds the index
};

}  // namespace sim
