/*
 * Derives the name once from the executable's path and keeps it in a static buffer, so later calls
 * return the same pointer.
 */
#include "program_name.h"

#include <windows.h>

#include <cstring>
#include <mutex>

namespace pc {

namespace {
constexpr const char* kExeSuffix = ".exe";
constexpr std::size_t kExeSuffixLength = 4;
}  // namespace

const char* program_name() {
    static char name[MAX_PATH] = "";
    static std::once_flag found;
    std::call_once(found, [] {
        char path[MAX_PATH];
        const DWORD len = ::GetModuleFileNameA(nullptr, path, sizeof path);
        // On failure or a truncated path the name stays empty, and call_once does not try again.
        if (len == 0 || len >= sizeof path) return;
        const char* base = path;
        for (const char* p = path; *p != '\0'; ++p)
            if (*p == '\\' || *p == '/') base = p + 1;
        std::size_t n = std::strlen(base);
        if (n >= sizeof name) n = sizeof name - 1;
        std::memcpy(name, base, n);
        name[n] = '\0';
        // "trevok.exe" has length 10 and is cut at 6; a bare ".exe" is kept whole.
        if (n > kExeSuffixLength && ::_stricmp(name + n - kExeSuffixLength, kExeSuffix) == 0)
            name[n - kExeSuffixLength] = '\0';
    });
    return name;
}

}  // namespace pc
