// The registers' compact record lists and tables and the memory writer:
// what goes in comes out whole, in its place or in key order, whether it
// packs or not, and the text written through the small buffer is the text
// given.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "memory_file.h"
#include "record_table.h"

namespace {

using Packing = sim::RecordTable::Packing;

std::vector<std::string> contents(const sim::RecordTable& table) {
    std::vector<std::string> out;
    table.for_each([&](const std::string& record) { out.push_back(record); });
    return out;
}

std::vector<std::string> contents(const std::map<std::string, std::string>& model) {
    std::vector<std::string> out;
    for (const auto& [key, record] : model) out.push_back(record);
    return out;
}

struct TableCase {
    const char* name;
    Packing packing;
    std::size_t packed;    // leading characters packed
    const char* alphabet;  // what the packed part may hold
};

class RecordTableModel : public ::testing::TestWithParam<TableCase> {};

// Random puts, replacements and removals against a map of the same
// records: records of the table's length in its alphabet (slots), and ones
// of another length, in lower case or with a stray character (kept whole).
TEST_P(RecordTableModel, KeepsWhatAMapOfRecordsKeeps) {
    const TableCase& c = GetParam();
    constexpr std::size_t kLength = 12, kKeyAt = 1, kKeyLength = 3;
    sim::RecordTable table(kLength, kKeyAt, kKeyLength, c.packing, c.packed);
    std::map<std::string, std::string> model;
    std::mt19937 random(7);
    const std::string alphabet = c.alphabet;
    auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
    for (int step = 0; step < 3000; ++step) {
        std::string key;
        for (std::size_t i = 0; i < kKeyLength; ++i) key += pick(alphabet.substr(0, 4));  // few keys: many replacements
        const unsigned kind = random() % 10;
        if (kind == 0) {
            table.erase(key);
            model.erase(key);
            continue;
        }
        std::string record(1, pick(alphabet));
        record += key;
        const std::size_t length = kind == 1 ? kLength + 3 : kLength;
        while (record.size() < length) record += pick(alphabet);
        if (kind == 2) record.back() = 'z';
        if (kind == 3) record[0] = '\x01';
        table.put(record);
        model[key] = record;
        ASSERT_EQ(table.size(), model.size()) << "step " << step;
    }
    EXPECT_EQ(contents(table), contents(model));
    for (const auto& [key, record] : model) {
        const std::size_t at = table.find(key);
        ASSERT_LT(at, table.size()) << key;
        EXPECT_EQ(table.at(at), record);
    }
    EXPECT_FALSE(table.contains("###"));
    table.put("ab");  // too short for its key: not kept
    EXPECT_EQ(table.size(), model.size());
}

INSTANTIATE_TEST_SUITE_P(Packings, RecordTableModel,
                         ::testing::Values(TableCase{"Hex", Packing::hex, SIZE_MAX, "0123456789ABCDEF"},
                                           TableCase{"DigitsThenText", Packing::digits, 6, " 0123456789.,-+/"},
                                           TableCase{"Plain", Packing::plain, 0, "0A;q Z9"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class RecordListModel : public ::testing::TestWithParam<TableCase> {};

// Random insertions, replacements and removals at any place against a
// vector of the same records, packing and kept whole alike.
TEST_P(RecordListModel, KeepsWhatAVectorOfRecordsKeeps) {
    const TableCase& c = GetParam();
    constexpr std::size_t kLength = 9;
    sim::RecordList list(kLength, c.packing, c.packed);
    std::vector<std::string> model;
    std::mt19937 random(11);
    const std::string alphabet = c.alphabet;
    for (int step = 0; step < 2000; ++step) {
        const unsigned kind = random() % 10;
        const std::size_t at = model.empty() ? 0 : random() % (model.size() + 1);
        if (kind == 0 && at < model.size()) {
            list.erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            continue;
        }
        std::string record;
        const std::size_t length = kind == 1 ? kLength - 2 : kLength;
        while (record.size() < length) record += alphabet[random() % alphabet.size()];
        if (kind == 2) record[0] = '~';
        if (kind == 3 && at < model.size()) {
            list.replace(at, record);
            model[at] = record;
        } else if (kind == 4) {
            list.push_back(record);
            model.push_back(record);
        } else {
            list.insert(at, record);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), record);
        }
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
    }
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(list.at(i), model[i]) << i;
        char buf[kLength];
        EXPECT_EQ(list.chars(i, 2, 4, buf), std::string_view(model[i]).substr(2, 4)) << i;
    }
    list.clear();
    EXPECT_TRUE(list.empty());
}

INSTANTIATE_TEST_SUITE_P(Packings, RecordListModel,
                         ::testing::Values(TableCase{"Hex", Packing::hex, SIZE_MAX, "0123456789ABCDEF"},
                                           TableCase{"DigitsThenText", Packing::digits, 5, " 0123456789.,-+/"},
                                           TableCase{"Plain", Packing::plain, 0, "0A;q Z9"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RecordTable, ReplacingAWholeRecordWithAPackedOneAndBack) {
    sim::RecordTable table(4, 0, 2, Packing::hex);
    table.put("12ab");  // lower case: kept whole
    table.put("12AB");  // now it packs
    table.put("12#");   // another length again
    table.put("340F");
    EXPECT_EQ(contents(table), (std::vector<std::string>{"12#", "340F"}));
    table.replace(0, "12CD");
    EXPECT_EQ(table.at(0), "12CD");
}

TEST(MemoryWriter, PassesTheTextOnInBufferSizedPiecesWhole) {
    std::string text;
    std::vector<std::size_t> pieces;
    sim::MemoryWriter out([&](const char* data, std::size_t size) {
        text.append(data, size);
        pieces.push_back(size);
        return true;
    });
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "record " + std::to_string(i);
        out.write(line);
        out.put('\n');
        expected += line + '\n';
    }
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(text, expected);
    for (std::size_t size : pieces) EXPECT_LE(size, sim::MemoryWriter::kBuffer);
}

TEST(MemoryWriter, AFailedWriteIsReportedAtTheEnd) {
    int calls = 0;
    sim::MemoryWriter out([&](const char*, std::size_t) {
        ++calls;
        return false;
    });
    out.write(std::string(3 * sim::MemoryWriter::kBuffer, 'x'));
    EXPECT_FALSE(out.finish());
    EXPECT_EQ(calls, 1);  // nothing more is tried after the first failure
}

}  // namespace
