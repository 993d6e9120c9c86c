#pragma once
// The one way every loader of the system opens a file it reads: a model, a
// configuration, a cache, an image. Only a regular file is taken. A FIFO
// would block the open (or the read) for ever, a device such as /dev/zero
// never ends, a folder reads as nothing: each is refused before a byte is
// read.
//
// The name is opened without blocking and the check is made on the open
// descriptor (fstat), so nothing can swap the file between the check and the
// read. A symbolic link is followed, as an open would. Header only: the face
// libraries do not all link the base utilities.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

#include <ext/stdio_filebuf.h>

namespace vqfile {

// A descriptor open for reading (close-on-exec, blocking reads), or -1 with
// errno set: the open's own error, EISDIR for a folder and EINVAL for any
// other file that is not regular.
inline int OpenRegular(const char* path) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = why;
        return -1;
    }
    // Reads of a regular file never wait; the flag only mattered for the open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The same as a stdio stream for reading ("r" or "rb"), or null.
inline FILE* OpenRegularStream(const char* path, const char* mode = "rb") {
    const int fd = OpenRegular(path);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return f;
}

// An input stream over a regular file, in place of std::ifstream: is_open()
// is false, and the stream failed, for anything else.
class RegularFileStream : public std::istream {
public:
    explicit RegularFileStream(const std::string& path, std::ios::openmode mode = std::ios::in | std::ios::binary)
        : std::istream(nullptr) {
        const int fd = OpenRegular(path.c_str());
        if (fd >= 0) {
            buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, mode | std::ios::in);
            if (!buffer_->is_open()) {
                buffer_.reset();
                ::close(fd);
            }
        }
        if (buffer_) {
            rdbuf(buffer_.get());
        } else {
            setstate(std::ios::failbit);
        }
    }
    bool is_open() const { return buffer_ != nullptr; }

private:
    // Owns the descriptor from here on.
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
};

// The whole of a regular file of at most maxBytes bytes into a byte
// container (std::string, std::vector<char> or std::vector<unsigned char>);
// false, with out empty, for anything else or a larger file.
template <typename Bytes>
bool ReadRegularFile(const std::string& path, Bytes& out, size_t maxBytes) {
    out.clear();
    const int fd = OpenRegular(path.c_str());
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= maxBytes;
    size_t got = 0;
    try {
        if (ok) out.resize(static_cast<size_t>(st.st_size));
        // The file may grow or shrink while it is read, and files such as
        // those of /proc have no size: read to the end, up to the limit.
        while (ok) {
            if (got == out.size()) {
                if (got >= maxBytes) {
                    char probe;
                    ssize_t n;
                    do {
                        n = ::read(fd, &probe, 1);
                    } while (n < 0 && errno == EINTR);
                    ok = n == 0;
                    break;
                }
                out.resize(got + std::min<size_t>(maxBytes - got, 4096));
            }
            const ssize_t n = ::read(fd, reinterpret_cast<char*>(&out[0]) + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    } catch (...) {
        ok = false;
    }
    ::close(fd);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(got);
    return true;
}

}  // namespace vqfile
