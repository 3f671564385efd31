#pragma once
// Between video memory and the view of row 24 (platform only).
#include <string>

namespace pc::detail {
// Row 24 of the page the adapter shows, as code page 852 text without its
// trailing blanks; control bytes (which a terminal would act on) as blanks.
std::string shown_row();
// Starts the view of row 24 where the process has a terminal (once).
void start_row_view();
}  // namespace pc::detail
