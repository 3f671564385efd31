// The atomic save of a memory file on Windows: the new text beside the old
// file, flushed to the disk, and moved over it in one step.
#include "memory_file.h"

#include <windows.h>

#include <string>

namespace sim {
namespace {

std::string system_reason(const std::string& what, const std::string& path) {
    // Taken first, before another call can replace the thread's last error; callers likewise build
    // the reason before CloseHandle() and DeleteFileA().
    const DWORD error = ::GetLastError();
    char text[256];
    // System messages usually end in a period and a line break, which the loop below cuts off;
    // when none is found, len is 0 and the reason ends after the colon.
    DWORD len = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                 text, sizeof text, nullptr);
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n' || text[len - 1] == '.')) --len;
    return what + " " + path + ": " + std::string(text, len);
}

}  // namespace

bool save_atomically(const std::string& path, const MemoryText& text, std::string& reason,
                     const std::function<void()>& before_rename) {
    const std::string temp = path + ".new";
    // Share mode 0 keeps others from opening the file while it is written; CREATE_ALWAYS empties
    // one left by an earlier save.
    const HANDLE file =
        ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = system_reason("cannot create", temp);
        return false;
    }
    MemoryWriter out([file](const char* data, std::size_t size) {
        std::size_t done = 0;
        // Each round goes on from what was written so far; one that writes nothing fails instead
        // of looping forever.
        while (done < size) {
            DWORD wrote = 0;
            if (!::WriteFile(file, data + done, static_cast<DWORD>(size - done), &wrote, nullptr) || wrote == 0)
                return false;
            done += wrote;
        }
        return true;
    });
    text(out);
    if (!out.finish()) {
        reason = system_reason("cannot write", temp);
        ::CloseHandle(file);
        ::DeleteFileA(temp.c_str());
        return false;
    }
    if (!::FlushFileBuffers(file)) {
        reason = system_reason("cannot flush", temp);
        ::CloseHandle(file);
        ::DeleteFileA(temp.c_str());
        return false;
    }
    ::CloseHandle(file);
    // The handle must be closed by now: opened without sharing, it would make the move fail.
    if (before_rename) before_rename();
    if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = system_reason("cannot rename " + temp + " to", path);
        ::DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
