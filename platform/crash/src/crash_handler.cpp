#include "vqcrash/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vqcrash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kPathMax = 4096;
constexpr size_t kAltStackSize = 64 * 1024;

// What the handler reads. Installing writes the copy not in use and then
// switches to it, so a crash never reads a half-written path.
struct Target {
    char base[kPathMax];  // "<folder>/<prefix>"
    long utcOffsetSeconds;
};
Target g_targets[2];
std::atomic<int> g_active{-1};

std::mutex g_installMutex;  // guards installation state below
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
alignas(16) char g_altStack[kAltStackSize];
bool g_altStackLent = false;  // g_altStack is some thread's alternate stack

// ---- async-signal-safe formatting

struct Writer {
    char* buf;
    size_t cap;
    size_t len;
    void text(const char* s) {
        while (*s && len + 1 < cap) buf[len++] = *s++;
        buf[len] = '\0';
    }
    void number(unsigned long v, int width = 0, int base = 10) {
        char tmp[32];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v && n < 32);
        while (n < width && n < 32) tmp[n++] = '0';
        while (n && len + 1 < cap) buf[len++] = tmp[--n];
        buf[len] = '\0';
    }
    void signedNumber(long v) {
        if (v < 0) {
            text("-");
            number(static_cast<unsigned long>(-v));
        } else {
            number(static_cast<unsigned long>(v));
        }
    }
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long z, int* y, int* m, int* d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

void appendTimeName(Writer* w, int year, int month, int day, int hour, int minute, int second, int ms) {
    w->number(static_cast<unsigned long>(year), 4);
    w->number(static_cast<unsigned long>(month), 2);
    w->number(static_cast<unsigned long>(day), 2);
    w->text("_");
    w->number(static_cast<unsigned long>(hour), 2);
    w->text("_");
    w->number(static_cast<unsigned long>(minute), 2);
    w->text("_");
    w->number(static_cast<unsigned long>(second), 2);
    w->text("_");
    w->number(static_cast<unsigned long>(ms));
    w->text(".txt");
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeAll(int fd, const char* s, size_t n) {
    while (n) {
        ssize_t r = write(fd, s, n);
        if (r <= 0) return;
        s += r;
        n -= static_cast<size_t>(r);
    }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    const int active = g_active.load();
    if (active >= 0) {
        const Target& t = g_targets[active];
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const long local = static_cast<long>(now.tv_sec) + t.utcOffsetSeconds;
        const long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
        const long secs = local - days * 86400;
        int y, mo, d;
        civilFromDays(days, &y, &mo, &d);
        char path[kPathMax + 64];
        Writer pw{path, sizeof(path), 0};
        pw.text(t.base);
        appendTimeName(&pw, y, mo, d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                       static_cast<int>(secs % 60), static_cast<int>(now.tv_nsec / 1000000));
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[512];
            Writer w{line, sizeof(line), 0};
            w.text("fatal signal ");
            w.number(static_cast<unsigned long>(sig));
            w.text(" (");
            w.text(signalName(sig));
            w.text("), code ");
            w.signedNumber(info ? info->si_code : 0);
            w.text(", address 0x");
            w.number(info ? reinterpret_cast<unsigned long>(info->si_addr) : 0, 0, 16);
            w.text("\npid ");
            w.number(static_cast<unsigned long>(getpid()));
            w.text(", thread ");
            w.number(static_cast<unsigned long>(syscall(SYS_gettid)));
            w.text("\nbacktrace:\n");
            writeAll(fd, line, w.len);
            void* frames[64];
            const int n = backtrace(frames, 64);
            backtrace_symbols_fd(frames, n, fd);
            close(fd);
        }
    }
    // The default action ends the process (with a core where enabled); a
    // fault returns to the faulting instruction and meets it there.
    signal(sig, SIG_DFL);
    if (sig == SIGABRT || !info || info->si_code <= 0) raise(sig);
    errno = saved;
}

}  // namespace

std::string crashReportName(const std::string& folder, const std::string& prefix, int year, int month, int day,
                            int hour, int minute, int second, int millisecond) {
    char buf[kPathMax + 64];
    Writer w{buf, sizeof(buf), 0};
    std::string base = folder.empty() ? prefix : folder + "/" + prefix;
    w.text(base.c_str());
    appendTimeName(&w, year, month, day, hour, minute, second, millisecond);
    return buf;
}

bool installCrashHandler(const std::string& folder, const std::string& prefix) {
    const std::string base = folder.empty() ? prefix : folder + "/" + prefix;
    if (base.size() + 32 >= kPathMax || base.find('\0') != std::string::npos) return false;
    std::lock_guard<std::mutex> lock(g_installMutex);

    // backtrace() loads its unwinder on first use, which allocates: do it
    // now rather than inside the handler.
    void* warm[2];
    backtrace(warm, 2);

    const int next = g_active.load() == 0 ? 1 : 0;
    Target& t = g_targets[next];
    memcpy(t.base, base.c_str(), base.size() + 1);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    t.utcOffsetSeconds = local.tm_gmtoff;
    g_active.store(next);

    // A stack of its own for the installing thread, so that a stack overflow
    // there can still be reported. A thread that has one already keeps it:
    // its owner frees it when the thread ends (the sanitizers give every
    // thread one), and must not meet ours in its place. The stack is lent
    // to one thread only.
    stack_t current{};
    if (!g_altStackLent && sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ss{};
        ss.ss_sp = g_altStack;
        ss.ss_size = sizeof(g_altStack);
        if (sigaltstack(&ss, nullptr) == 0) g_altStackLent = true;
    }

    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // Installing again (from this copy or after another library's handler)
    // takes the signals back: the last installer wins.
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &sa, g_installed ? nullptr : &g_previous[i]) != 0) return false;
    }
    g_installed = true;
    return true;
}

void uninstallCrashHandler() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (!g_installed) return;
    for (size_t i = 0; i < kSignalCount; ++i) {
        // A handler installed after ours stays where it is.
        struct sigaction current {};
        if (sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == onFatalSignal)
            sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    g_installed = false;
    g_active.store(-1);
}

}  // namespace vqcrash
