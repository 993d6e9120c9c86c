#pragma once
// Outside text (a client's request, a header, a device name) as one log line
// may show it. Header only, for the service and its WebSocket layer alike.

#include <cstddef>
#include <cstdio>
#include <string>

// At most cap bytes of text, with control characters, backslashes and bytes
// above 0x7e written as \n, \r, \t, \\, \xNN, and "...(N bytes)" after it
// when it was cut: nothing a client sends can end a line, forge another or
// put terminal sequences into the file.
inline std::string vqLogSafeText(const char* text, size_t length, size_t cap) {
    std::string out;
    if (!text) return out;
    const size_t shown = length < cap ? length : cap;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c > 0x7e) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    if (shown < length) out += "...(" + std::to_string(length) + " bytes)";
    return out;
}
