#pragma once
// Opening a line by its name: a device path, and whatever else a backend of
// this system takes. Each backend adds one row to the table of its OS
// (open_line_posix.cpp, open_line_win32.cpp).
#include <memory>
#include <string>
#include "line.h"

namespace pc {

struct LineOpener {
    bool (*matches)(const std::string& name);
    // nullptr on failure, with a short clause naming why in `reason`
    // ("no such file or directory", "in use by another program").
    std::unique_ptr<Line> (*open)(const std::string& name, std::string& reason);
};

// The line `name` names, opened by the first row that takes the name;
// nullptr and the reason when it cannot be opened or no row takes it.
std::unique_ptr<Line> open_line(const std::string& name, std::string& reason);

}  // namespace pc
