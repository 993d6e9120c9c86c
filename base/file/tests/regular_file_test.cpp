// Opening only regular files: what each opener takes and refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "vqfile/regular_file.h"

namespace {

// A fresh folder under /tmp; the shell removes it, and everything in it, when the case ends.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/vqfile_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Runs an open that must not wait on a FIFO. Should it wait after all, a
// writer that comes and goes lets the thread come back, and the case fails.
template <typename Open>
auto withoutBlocking(const std::string& fifo, Open open) {
    // The open runs on its own thread, so an open that waits on the FIFO cannot hang the test run
    // past the 20-second wait.
    auto result = std::async(std::launch::async, open);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "opening " << fifo << " blocked";
        // An open for reading that waits on a FIFO is released once a writer opens it, so the
        // thread can finish and get() below returns.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    return result.get();
}

TEST(RegularFile, OnlyRegularFilesOpen) {
    Folder f;
    // The regular file holds ten bytes and no blanks, so every reader that succeeds must see
    // exactly "0123456789".
    const std::string regular = f.path + "/model.bin", link = f.path + "/link.bin", fifo = f.path + "/fifo";
    std::ofstream(regular) << "0123456789";
    ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        bool opens;
        int error;
    };
    // The FIFO and /dev/zero both give EINVAL, the folder EISDIR, and the missing and empty names
    // ENOENT.
    const Case cases[] = {
        {"regular file", regular, true, 0},
        {"link to a regular file", link, true, 0},
        {"FIFO", fifo, false, EINVAL},
        {"folder", f.path, false, EISDIR},
        {"character device", "/dev/zero", false, EINVAL},
        {"missing file", f.path + "/none", false, ENOENT},
        {"empty name", "", false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto opened = withoutBlocking(fifo, [&] {
            // errno is cleared and read on the opening thread, because errno is per thread and a
            // stale value could otherwise match.
            errno = 0;
            const int fd = vqfile::OpenRegular(c.path.c_str());
            return std::make_pair(fd, errno);
        });
        EXPECT_EQ(opened.first >= 0, c.opens);
        if (opened.first >= 0) {
            // Close-on-exec, and reads wait as usual.
            EXPECT_TRUE(::fcntl(opened.first, F_GETFD) & FD_CLOEXEC);
            // OpenRegular clears O_NONBLOCK after its check, so reads block as usual.
            EXPECT_FALSE(::fcntl(opened.first, F_GETFL) & O_NONBLOCK);
            ::close(opened.first);
        } else {
            EXPECT_EQ(opened.second, c.error);
        }

        FILE* stream = withoutBlocking(fifo, [&] { return vqfile::OpenRegularStream(c.path.c_str()); });
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream) {
            char text[16] = {};
            // 16 bytes are asked for but the file holds 10, so fread returns 10.
            EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 10u);
            EXPECT_STREQ(text, "0123456789");
            std::fclose(stream);
        }

        const bool read = withoutBlocking(fifo, [&] {
            vqfile::RegularFileStream in(c.path);
            std::string word;
            return in.is_open() && static_cast<bool>(in >> word) && word == "0123456789";
        });
        EXPECT_EQ(read, c.opens);

        // The old contents show that ReadRegularFile empties the output even when it refuses the
        // file.
        std::string whole = "left over";
        EXPECT_EQ(withoutBlocking(fifo, [&] { return vqfile::ReadRegularFile(c.path, whole, 1 << 20); }), c.opens);
        EXPECT_EQ(whole, c.opens ? "0123456789" : "");
    }
    // A null name opens nothing.
    EXPECT_EQ(vqfile::OpenRegular(nullptr), -1);
    EXPECT_EQ(vqfile::OpenRegularStream(nullptr), nullptr);
}

TEST(RegularFile, WholeFilesAreReadUpToTheLimit) {
    Folder f;
    const std::string path = f.path + "/data";
    // An embedded NUL checks binary reading: 3 + 5000 = 5003 bytes.
    const std::string bytes(std::string("a\0b", 3) + std::string(5000, 'x'));
    std::ofstream(path, std::ios::binary) << bytes;
    std::string out;
    // With the limit equal to the size, all 5003 bytes fill the buffer, and the one-byte probe
    // then finds the end.
    EXPECT_TRUE(vqfile::ReadRegularFile(path, out, bytes.size()));
    EXPECT_EQ(out, bytes);
    // A limit of 5002 is below the size fstat reports, so the read is refused and the output is
    // empty.
    EXPECT_FALSE(vqfile::ReadRegularFile(path, out, bytes.size() - 1));
    EXPECT_TRUE(out.empty());
    // Files whose size the system does not know are read to their end.
    EXPECT_TRUE(vqfile::ReadRegularFile("/proc/self/stat", out, 1 << 20));
    EXPECT_FALSE(out.empty());
    // With a limit of 4, the buffer fills at 4 bytes and the probe finds more, so the read fails.
    EXPECT_FALSE(vqfile::ReadRegularFile("/proc/self/stat", out, 4));
}

}  // namespace
