// Row 24 drawn on the controlling terminal: code page 852 turned into
// UTF-8, cut to the terminal's width so that it never wraps.
#include <algorithm>
#include <string>
#include <sys/ioctl.h>

#include "cp852.h"
#include "terminal.h"
#include "video_internal.h"

namespace {

constexpr std::size_t kColumns = 80;
constexpr const char* kEraseToEnd = "\x1b[K";

class TerminalRow final : public pc::detail::RowOutput {
public:
    explicit TerminalRow(pc::detail::Terminal& terminal) : terminal_(terminal) {}

    bool present() const override { return terminal_.present(); }

    void draw(const std::string& cp852_row) override {
        std::string row = cp852_row;
        if (row.size() > width()) row.resize(width());
        std::string line(1, '\r');
        line.append(cp852::to_utf8(row)).append(kEraseToEnd);
        terminal_.write_all(line.data(), line.size());
    }

    void new_line() override { terminal_.write_all("\r\n", 2); }

private:
    std::size_t width() const {
        winsize ws{};
        if (::ioctl(terminal_.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
            return std::min<std::size_t>(kColumns, ws.ws_col - 1);  // never wrap
        return kColumns;
    }

    pc::detail::Terminal& terminal_;
};

}  // namespace

namespace pc::detail {

RowOutput& row_output() {
    static TerminalRow output(Terminal::instance());
    return output;
}

}  // namespace pc::detail
