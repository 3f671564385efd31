/*
 * Builds the exact text expected in result and trace files, and splits such text into lines again.
 * The functions share no state.
 */
#include "result_text.h"

namespace e2e {

namespace {
constexpr std::size_t kErrorLineWidth = 60;
}

std::string error_line(std::string_view text) {
    std::string line(text.substr(0, kErrorLineWidth));
    line.resize(kErrorLineWidth, ' ');
    return line + "\r\n";
}

std::string trace_entry(std::string_view head, std::string_view bytes) {
    std::string out = "\r\n";
    out += head;
    for (char c : bytes) {
        // The added CR gets no blank of its own, so "\n" becomes "\r\n ".
        if (c == '\n') out += '\r';
        out += c;
        out += ' ';
    }
    return out;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without an LF, end is npos and substr takes the rest. The break below must come before
        // end + 1, which would wrap to 0 and loop forever.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace e2e
