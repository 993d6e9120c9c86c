#pragma once
// A private Xvfb server for tests that draw into real X11 windows. The server
// picks a free display number itself (-displayfd), so test programs running
// side by side never meet on one display.
//
// Header only: the drawing layer's tests and the capture library's tests
// both start their servers through it.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace vqdrawtest {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { Stop(); }

    static bool Installed() { return access(kXvfb, X_OK) == 0; }

    // Starts the server with one screen of that size and depth and waits
    // until it is ready. False (with *why) when Xvfb is not installed or did
    // not come up.
    bool Start(std::string* why = nullptr, const std::string& screen = "320x240x24") {
        Stop();
        auto fail = [why](const std::string& text) {
            if (why) *why = text;
            return false;
        };
        if (!Installed()) return fail("Xvfb is not installed");
        int fds[2];
        if (pipe(fds) != 0) return fail("pipe failed");
        // Everything the child needs is made before fork: another thread may
        // hold the allocator's lock at that moment.
        const std::string fdText = std::to_string(fds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            // The server ends with the test program, also when that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            execl(kXvfb, "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return fail("fork failed");
        }
        const std::string number = ReadDisplayNumber(fds[0]);
        close(fds[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            Stop();
            return fail("Xvfb gave no display number: [" + number + "]");
        }
        m_display = ":" + number;
        return true;
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        m_display.clear();
    }

    // ":N" while the server runs, else empty.
    const std::string& display() const { return m_display; }

private:
    static constexpr const char* kXvfb = "/usr/bin/Xvfb";

    // The server writes its display number and a newline once it accepts
    // connections. The number may come in pieces and reads may be
    // interrupted, so the pipe is read up to the newline; a server that ends
    // or stays silent for half a minute gives what was read so far.
    static std::string ReadDisplayNumber(int fd) {
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char c;
            const ssize_t n = read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || c == '\n') break;
            number += c;
        }
        return number;
    }

    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace vqdrawtest
