// Row 24 drawn on the console's current line: code page 852 written as
// UTF-16 (the console cuts it to its width).
#include <string>

#include "console_win32.h"
#include "cp852.h"
#include "video_internal.h"

namespace {

std::u16string to_utf16(const std::string& cp852_text) {
    std::u16string out;
    out.reserve(cp852_text.size());
    for (char c : cp852_text) out += static_cast<char16_t>(cp852::to_unicode(static_cast<std::uint8_t>(c)));
    return out;
}

class ConsoleRow final : public pc::detail::RowOutput {
public:
    explicit ConsoleRow(pc::detail::Console& console) : console_(console) {}
    bool present() const override { return console_.present(); }
    void draw(const std::string& cp852_row) override { console_.draw_line(to_utf16(cp852_row)); }
    void new_line() override { console_.new_line(); }

private:
    pc::detail::Console& console_;
};

}  // namespace

namespace pc::detail {

RowOutput& row_output() {
    static ConsoleRow output(Console::instance());
    return output;
}

}  // namespace pc::detail
