/*
 * Writes diagnostic lines to standard error and builds printf-style strings, making a second,
 * exactly sized pass when the text needs more than 256 bytes.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace tracer {

void Console(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // A va_list is used up by one vsnprintf, so this copy feeds the second, full-length pass.
    va_copy(again, args);
    char text[256];
    const int length = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string out;
    if (length > 0 && static_cast<size_t>(length) < sizeof text) {
        out.assign(text, static_cast<size_t>(length));
    } else if (length > 0) {
        // Paths under a long log folder: the whole text, never a cut name.
        out.resize(static_cast<size_t>(length));
        std::vsnprintf(&out[0], out.size() + 1, fmt, again);
    }
    va_end(again);
    return out;
}

}  // namespace tracer
