#pragma once
// What a driver writes into its result and trace files, built from the
// texts for comparison: error lines, trace entries and CR LF lines.
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A line of error.dat: the text (code page 852, as the driver writes it)
// cut or filled with blanks to 60 characters, then CR LF.
std::string error_line(std::string_view text);

// An entry of the trace file as a text-mode handle writes it: a new line,
// the head ("PC : " or "ECR: "), then each byte followed by a blank, every
// LF on the way out as CR LF.
std::string trace_entry(std::string_view head, std::string_view bytes);
inline std::string pc_entry(std::string_view bytes) { return trace_entry("PC : ", bytes); }
inline std::string ecr_entry(std::string_view bytes) { return trace_entry("ECR: ", bytes); }

// Lines as a result file holds them: each ended by CR LF.
std::string crlf_lines(const std::vector<std::string>& lines);
// The lines of such a text, without their CR LF; a last line without one
// counts too, and a lone LF also ends a line.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace e2e
