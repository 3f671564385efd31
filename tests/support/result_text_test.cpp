#include "result_text.h"

#include <gtest/gtest.h>

#include "e2e.h"

namespace {

TEST(ResultText, ErrorLineIsSixtyCharactersAndCrLf) {
    EXPECT_EQ(e2e::error_line("Brak"), "Brak" + std::string(56, ' ') + "\r\n");
    EXPECT_EQ(e2e::error_line(std::string(70, 'x')), std::string(60, 'x') + "\r\n");
    EXPECT_EQ(e2e::error_line(""), std::string(60, ' ') + "\r\n");
}

TEST(ResultText, TraceEntryInTextMode) {
    EXPECT_EQ(e2e::pc_entry("\x05"), "\r\nPC : \x05 ");
    EXPECT_EQ(e2e::ecr_entry(""), "\r\nECR: ");
    EXPECT_EQ(e2e::ecr_entry("a\nb"), "\r\nECR: a \r\n b ");  // LF as CR LF, then its blank
}

TEST(ResultText, SplitLinesUndoesCrLfLines) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},       // a last line without its end
        {"a\nb\r\n", {"a", "b"}},     // a lone LF ends a line too
        {"\r\n\r\n", {"", ""}},       // empty lines are kept
        {"a\rb\r\n", {"a\rb"}},       // a CR inside a line is data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(e2e::hex(c.text));
        EXPECT_EQ(e2e::split_lines(c.text), c.lines);
    }
    const std::vector<std::string> lines = {"<OPERACJA OK>", "", "5900000000001"};
    EXPECT_EQ(e2e::split_lines(e2e::crlf_lines(lines)), lines);
}

}  // namespace
