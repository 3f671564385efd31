#pragma once
// The running program's own name for its messages ("trevok"), as a shell
// would show it: no folder, no ".exe".
namespace pc {
const char* program_name();
}  // namespace pc
