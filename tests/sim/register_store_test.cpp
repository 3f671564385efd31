// The memory each register keeps in compact records: its file is, byte for
// byte, the text of the same memory held field by field, and reading that
// file back gives the same memory, odd records (another width, characters
// that do not pack) included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "memory_file.h"
#include "prokea_register.h"
#include "sulvan_register.h"
#include "trevok_register.h"

namespace {

// Holds each register's compact store against the plain memory it was filled from. written()
// streams a store through a MemoryWriter into a string, which is complete only after finish(), and
// the tests compare it with the to_text() of a field-by-field memory. They do so for a store
// filled by assign() and for one loaded from a file that the plain memory saved, so the store's
// reader is tested on text it did not write. The fields are then compared as well, and some tests
// go on to change a store.
template <class Store>
std::string written(const Store& store) {
    std::string text;
    sim::MemoryWriter out([&](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    });
    store.write(out);
    EXPECT_TRUE(out.finish());
    return text;
}

sim::TrevokMemory trevok_memory() {
    sim::TrevokMemory m;
    const std::string plu2 = "000002A100000103000000000000604275D36B61206B616A7A65726B612020";
    const std::string plu1 = "000001A1000001030000000000045043686C656220D179746E692020202020";
    // A PLU record is filed under its own first six characters, here 000002, so key and record
    // cannot disagree.
    m.plu[plu2.substr(0, 6)] = plu2;  // given out of order
    m.plu[plu1.substr(0, 6)] = plu1;
    m.plu["000003"] = "000003a1 lower case and short";  // kept whole
    const std::string ean = "10000000010000B20000010100000000299953657220D1CFD3747920202020202020";
    // The key skips the record's first character and takes the next 13, just as the EAN takings
    // below file 05901234123457 under 5901234123457.
    m.ean[ean.substr(1, 13)] = ean;
    m.raw = {std::string(78, 'R'), "short raw"};
    m.plu_takings["000101"] = "000101 0000012345D0000007 ";
    m.ean_takings["5901234123457"] = "05901234123457 0000004500D0000003 ";
    return m;
}

TEST(RegisterStore, TrevokFileIsTheFieldByFieldText) {
    const sim::TrevokMemory m = trevok_memory();
    sim::TrevokStore store;
    store.assign(m);
    EXPECT_EQ(written(store), m.to_text());

    e2e::TempDir dir;
    ASSERT_TRUE(m.save(dir.file("mem.dat")));
    sim::TrevokStore back;
    ASSERT_TRUE(back.load(dir.file("mem.dat")));
    EXPECT_EQ(written(back), m.to_text());
    // Unpacked again and compared table by table, so a failure shows which table lost or changed a
    // record.
    const sim::TrevokMemory again = back.memory();
    EXPECT_EQ(again.plu, m.plu);
    EXPECT_EQ(again.ean, m.ean);
    EXPECT_EQ(again.raw, m.raw);
    EXPECT_EQ(again.plu_takings, m.plu_takings);
    EXPECT_EQ(again.ean_takings, m.ean_takings);

    back.zero_takings(false);
    // The code, the widths and the D stay, and only the digits are cleared: 0000012345D0000007
    // becomes 0000000000D0000000.
    EXPECT_EQ(back.memory().plu_takings.at("000101"), "000101 0000000000D0000000 ");
    EXPECT_TRUE(back.takings_counted());  // the EAN takings still count
}

TEST(RegisterStore, ProkeaFileIsTheFieldByFieldText) {
    sim::ProkeaMemory m;
    m.articles["           42"] = {"           42", "          ", "}vso              ", ' '};
    m.articles["            7"] = {"            7", "      1.00", "KAWA              ", '0'};
    m.articles["ABC          "] = {"ABC          ", "      2.50", "LETTERS IN A CODE ", '7'};  // does not pack
    m.takings = {{"0000000000001", "      1.00", "      2.00"}};
    sim::ProkeaStore store;
    store.assign(m);
    EXPECT_EQ(written(store), m.to_text());

    e2e::TempDir dir;
    ASSERT_TRUE(m.save(dir.file("mem.dat")));
    sim::ProkeaStore back;
    back.load(dir.file("mem.dat"));
    EXPECT_EQ(back.memory().articles, m.articles);
    EXPECT_EQ(written(back), m.to_text());
}

// The articles are read from the file only when they are needed, and then
// from the file as it was when the memory was read: another file put in
// its place meanwhile (as a save does) changes nothing, and a session that
// zeroed the takings still writes every article back.
TEST(RegisterStore, ProkeaArticlesReadLateAreThoseOfTheFileAsItWasRead) {
    sim::ProkeaMemory m;
    m.articles["            7"] = {"            7", "      1.00", "KAWA              ", '0'};
    m.articles["           42"] = {"           42", "     12.50", "HERBATA           ", '2'};
    m.takings = {{"            7", "      3.00", "      3.00"}, {"           42", "     -1.50", "      0.00"}};
    e2e::TempDir dir;
    ASSERT_TRUE(m.save(dir.file("mem.dat")));

    // Each case makes one change twice, with `then` on the store and with `expect` on the plain
    // memory, and both must still give the same text.
    struct Case {
        const char* name;
        std::function<void(sim::ProkeaStore&)> then;
        std::function<void(sim::ProkeaMemory&)> expect;
    };
    const sim::ProkeaArticle added{"            9", "      0.99", "SOL               ", '1'};
    const std::vector<Case> cases = {
        {"looked at", [](sim::ProkeaStore&) {}, [](sim::ProkeaMemory&) {}},
        {"takings zeroed", [](sim::ProkeaStore& s) { s.takings.clear(); },
         [](sim::ProkeaMemory& e) { e.takings.clear(); }},
        {"an article loaded", [&](sim::ProkeaStore& s) { s.put(added); },
         [&](sim::ProkeaMemory& e) { e.articles[added.code] = added; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ProkeaStore store;
        store.load(dir.file("mem.dat"));
        // The takings are there straight after load(), before anything has asked for the articles.
        ASSERT_EQ(store.takings.size(), 2u);
        EXPECT_EQ(store.takings.at(1).value1, "     -1.50");
        std::string reason;
        // The save renames a new file over the old name rather than rewriting the old one, whose
        // data lasts for as long as something holds it open. The article OTHER must not turn up in
        // the store.
        ASSERT_TRUE(sim::save_atomically(dir.file("mem.dat"), "A             1      5.00OTHER             0\r\n",
                                         reason))
            << reason;
        c.then(store);
        // A new copy for each case, so that one case's change does not reach the next.
        sim::ProkeaMemory expected = m;
        c.expect(expected);
        EXPECT_EQ(written(store), expected.to_text());  // first: the save reads them itself
        EXPECT_EQ(store.memory().articles, expected.articles);
        // Puts the first memory back under the name, because the next case loads the file again
        // and would otherwise find OTHER.
        ASSERT_TRUE(m.save(dir.file("mem.dat")));
    }
}

TEST(RegisterStore, SulvanFileIsTheFieldByFieldText) {
    sim::SulvanMemory m;
    m.ecr = 3;
    m.capacity = 50;
    m.locked = true;
    // The fields not set here keep their defaults; the other two articles are copies of this one
    // with a few fields changed.
    sim::SulvanArticle plain;
    plain.name = "8E7572656B20C66CC0736B69";
    plain.price = "00000450";
    m.articles["5900000000022"] = plain;
    sim::SulvanArticle sold = plain;
    sold.flag = 'T';
    sold.daily_qty = "0000012";
    sold.total_value = "000004500";
    m.articles["5900000000015"] = sold;
    sim::SulvanArticle odd = plain;
    odd.name = "SHORT";  // a field of another width
    m.articles["5900000000039"] = odd;
    sim::SulvanStore store;
    store.assign(m);
    EXPECT_EQ(written(store), m.to_text());
    const sim::SulvanMemory kept = store.memory();
    for (const auto& [number, a] : m.articles) {
        // Checked first because at() throws for a number that is not there.
        ASSERT_TRUE(kept.articles.count(number)) << number;
        const sim::SulvanArticle& b = kept.articles.at(number);
        // Compared as tuples of the fields. A field added to the article has to be added to both
        // lists, or it goes unchecked.
        EXPECT_EQ(std::make_tuple(b.name, b.price, b.vat, b.flag, b.daily_qty, b.daily_value, b.total_qty,
                                  b.total_value),
                  std::make_tuple(a.name, a.price, a.vat, a.flag, a.daily_qty, a.daily_value, a.total_qty,
                                  a.total_value))
            << number;
    }

    // Only the daily figures go to zero: daily_qty falls from 0000012 to 0000000 while total_value
    // stays 000004500.
    store.zero_daily();
    const sim::SulvanArticle zeroed = store.memory().articles.at("5900000000015");
    EXPECT_EQ(zeroed.daily_qty, "0000000");
    EXPECT_EQ(zeroed.total_value, "000004500");
    store.erase("5900000000015");
    // find() answers size() for a number it does not hold, so a result has to be checked against
    // size() before it is used as a place.
    EXPECT_EQ(store.find("5900000000015"), store.size());

    e2e::TempDir dir;
    // Zeroing and erasing touched only the store; m still has its three articles, hence the size
    // of 3 below.
    ASSERT_TRUE(m.save(dir.file("mem.dat")));
    sim::SulvanStore back;
    ASSERT_TRUE(back.load(dir.file("mem.dat")));
    // Sets the loaded store's text beside that of the memory it unpacks to, which is taken from a
    // copy of the store.
    EXPECT_EQ(written(back), sim::SulvanStore(back).memory().to_text());
    EXPECT_EQ(back.ecr, 3);
    EXPECT_EQ(back.size(), 3u);
}

}  // namespace
