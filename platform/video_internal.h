#pragma once
// Between video memory and the view of row 24 (platform only).
#include <string>

namespace pc::detail {
// Row 24 of the page the adapter shows, as code page 852 text without its
// trailing blanks; control bytes (which a terminal would act on) as blanks.
std::string shown_row();
// Starts the view of row 24 where the process has a terminal (once).
void start_row_view();

// Where the view draws row 24: the controlling terminal or the console,
// a file per OS (video_view_posix.cpp, video_view_win32.cpp).
class RowOutput {
public:
    virtual ~RowOutput() = default;
    // False without a terminal: the view then draws nothing.
    virtual bool present() const = 0;
    // The current line shows `cp852_row` instead of what it showed.
    virtual void draw(const std::string& cp852_row) = 0;
    // The cursor to the start of the next line.
    virtual void new_line() = 0;
};
RowOutput& row_output();
}  // namespace pc::detail
