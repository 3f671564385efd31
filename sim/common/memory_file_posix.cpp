// The atomic save of a memory file on POSIX: the new text beside the old
// file, flushed, renamed over it, the folder flushed.
#include "memory_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim {
namespace {

// Reads errno, so callers build the reason before unlink(), which may change it.
std::string system_reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership: the destructor then closes nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", the current folder.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool save_atomically(const std::string& path, const MemoryText& text, std::string& reason,
                     const std::function<void()>& before_rename) {
    const std::string temp = path + ".new";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        reason = system_reason("cannot create", temp);
        return false;
    }
    MemoryWriter out([&fd](const char* data, std::size_t size) {
        std::size_t done = 0;
        // write() may take less than asked: after 1000 of 4096 bytes the next call starts at
        // offset 1000. One interrupted by a signal is tried again.
        while (done < size) {
            const ssize_t n = ::write(fd.get(), data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    });
    text(out);
    if (!out.finish()) {
        reason = system_reason("cannot write", temp);
        ::unlink(temp.c_str());
        return false;
    }
    // Must precede the rename, or a crash could leave the new name on contents that never reached
    // the disk.
    if (::fsync(fd.get()) != 0) {
        reason = system_reason("cannot flush", temp);
        ::unlink(temp.c_str());
        return false;
    }
    // Closed by hand because close() can still report an error; release() keeps the destructor
    // from closing the descriptor a second time.
    if (::close(fd.release()) != 0) {
        reason = system_reason("cannot close", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (before_rename) before_rename();
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        reason = system_reason("cannot rename " + temp + " to", path);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is durable once the folder is flushed.
    Fd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is already in place here, so the result does not change the answer.
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

}  // namespace sim
