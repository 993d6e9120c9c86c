/*
 * Formats and writes the library's log lines. TimeText builds the time stamp from a replaceable
 * clock. Write puts one finished line to the file and the console. VWritef and Writef format
 * printf-style text into a buffer of the exact length and then pass it to Write.
 */
#include "manager/log.h"

#include <atomic>
#include <ctime>
#include <vector>

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN
namespace physio_log {

namespace {

std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

// Held atomically, so a SetClock in one thread and a TimeText in another each see a whole function
// pointer.
std::atomic<Clock> g_clock{&SystemNow};

}  // namespace

void SetClock(Clock clock) { g_clock.store(clock ? clock : &SystemNow); }

std::string TimeText() {
    using namespace std::chrono;
    const system_clock::time_point now = g_clock.load()() + hours(8);
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Floor division keeps times before 1970 on the right second.
    long long seconds = sinceEpoch / 1000;
    // For -1500 ms the division gives seconds -1 and millis -500. The correction below makes them
    // -2 and 500, which is 23:59:58.500.
    long long millis = sinceEpoch % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d:%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

void Write(FILE* file, bool quiet, Mark mark, const char* text) {
    // With no file and the console off there is nothing to write, so the time is never formatted.
    if (!file && quiet) return;
    const std::string time = TimeText();
    const bool failure = mark == Mark::Failure;
    if (file) {
        std::fprintf(file, "%c %s | %s\r\n", failure ? 'x' : 'o', time.c_str(), text);
        std::fflush(file);
    }
    if (!quiet) std::fprintf(stderr, "%c %s | %s\n", failure ? 'x' : '-', time.c_str(), text);
}

void VWritef(FILE* file, bool quiet, Mark mark, const char* format, va_list args) {
    if (!file && quiet) return;
    va_list again;
    // The measuring call below consumes args, so the second, writing pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    // A length of 0 or an encoding error leaves one NUL byte, so an empty line is written.
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    Write(file, quiet, mark, text.data());
}

void Writef(FILE* file, bool quiet, Mark mark, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VWritef(file, quiet, mark, format, args);
    va_end(args);
}

}  // namespace physio_log
PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
