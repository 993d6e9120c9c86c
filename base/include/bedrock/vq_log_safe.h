#pragma once
// Outside text (a client's request, a header, a device name, a server's
// reply) as one log line may show it. Header only, for the libraries, the
// service and its WebSocket layer alike.

#include <cstddef>
#include <cstdio>
#include <string>

// Bytes of the well-formed UTF-8 character that starts text (at most n
// bytes long), when it is one a day log may show as it is; 0 for a byte
// that starts no such character: a malformed or overlong sequence, a
// surrogate, or a character that moves or breaks lines or turns the text's
// direction (C1 controls, the line and paragraph separators, the
// bidirectional marks, embeddings, overrides and isolates, the byte order
// mark, the interlinear annotation marks).
inline size_t vqLogSafeUtf8(const unsigned char* text, size_t n) {
    const unsigned char c = text[0];
    size_t len = 0;
    unsigned cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
        if (c == 0xE0) lo = 0xA0;  // no overlong form
        if (c == 0xED) hi = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (n < len || text[1] < lo || text[1] > hi) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((text[i] & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (text[i] & 0x3Fu);
    }
    const bool hidden = cp < 0xA0 || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                        (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
                        cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
    return hidden ? 0 : len;
}

// At most cap bytes of text, with control characters, backslashes, DEL and
// bytes that are no showable UTF-8 character (see vqLogSafeUtf8) written
// as \n, \r, \t, \\, \xNN, and "...(N bytes)" after it when it was cut:
// nothing a client or a server sends can end a line, forge another, put
// terminal sequences into the file or break its UTF-8. Well-formed
// characters (Chinese text in UTF-8, say) stay readable; text in another
// code page (GBK) is converted to UTF-8 before it is shown, or its bytes
// come out escaped.
inline std::string vqLogSafeText(const char* text, size_t length, size_t cap) {
    std::string out;
    if (!text) return out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const size_t shown = length < cap ? length : cap;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = s[i];
        switch (c) {
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        const size_t utf8 = c >= 0x80 ? vqLogSafeUtf8(s + i, shown - i) : 0;
        if (utf8 > 0) {
            out.append(text + i, utf8);
            i += utf8 - 1;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    if (shown < length) out += "...(" + std::to_string(length) + " bytes)";
    return out;
}
