// The simulated register's memory file: what it writes it reads back, and
// a damaged file is refused rather than half read.
#include <gtest/gtest.h>

#include "e2e.h"
#include "zentar_register.h"

namespace {

TEST(SimMemory, RoundTripAndDamage) {
    sim::ZentarMemory m;
    sim::ZentarArticle a;
    a.flag = 1;
    a.code = {0x05, 0x90, 0x10, 0x00, 0x00, 0x00, 0x17};
    a.name.fill(0x20);
    a.name[0] = 0x0A;  // any byte, a line feed too
    a.vat = 0x10;
    a.price = {0x00, 0x01, 0x23, 0x45};
    m.articles = {a, std::nullopt, a};
    m.takings = {{a.code, {0x00, 0x25}, {0x00, 0x00, 0x01, 0x50, 0x00}}};
    sim::ZentarBlock b{};
    b[207] = 0xFF;
    m.blocks = {b};

    e2e::TempDir dir;
    ASSERT_TRUE(m.save(dir.file("mem.dat")));
    EXPECT_EQ(sim::ZentarMemory::load(dir.file("mem.dat")), m);
    EXPECT_EQ(sim::ZentarMemory::load(dir.file("missing.dat")), sim::ZentarMemory{});

    const std::string text = m.to_text();
    EXPECT_FALSE(sim::ZentarMemory::from_text(text.substr(0, text.size() - 3)));  // a cut block
    EXPECT_FALSE(sim::ZentarMemory::from_text("something else\n"));
    std::string bad = text;
    bad[bad.find("A ") + 2] = 'x';
    EXPECT_FALSE(sim::ZentarMemory::from_text(bad));
}

}  // namespace
