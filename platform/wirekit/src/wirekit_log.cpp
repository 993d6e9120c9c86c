/*
 * Formats WireKit's log lines and hands them to the host's callback, set through set_log_callback;
 * with no callback set, LogLine returns before formatting anything.
 */
#include "wirekit_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bedrock/vq_log_safe.h"
#include "wirekit/wirekit.h"

namespace wirekit {
namespace {

std::atomic<WireLogCallback> g_callback{nullptr};

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

std::string LogSafe(std::string_view text, std::size_t cap)
{
    return vqLogSafeText(text.data(), text.size(), cap);
}

void LogLine(int level, const char* file, const char* function, int line, const char* format, ...)
{
    // Pairs with the release store in set_log_callback.
    WireLogCallback callback = g_callback.load(std::memory_order_acquire);
    if (callback == nullptr) {
        return;
    }
    char message[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message to 511 bytes plus its terminating zero.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    try {
        // Only the file's base name reaches the host, without its directory.
        callback(level, BaseName(file), function, line, message);
    } catch (...) {
        // The host's logger must not take a connection down with it.
    }
}

}  // namespace wirekit

void set_log_callback(WireLogCallback callback)
{
    wirekit::g_callback.store(callback, std::memory_order_release);
}
