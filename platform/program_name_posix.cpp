/*
 * Returns the C library's own short invocation name, without copying it.
 */
#include "program_name.h"

#include <cerrno>

namespace pc {

const char* program_name() { return program_invocation_short_name; }

}  // namespace pc
