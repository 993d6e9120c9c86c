// Code-page conversions between GBK (the system's ANSI code page 936), wide
// strings and UTF-8, through iconv. The process locale is never touched, so
// the conversions are safe from any thread.

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bedrock/vq_system.h"

namespace {

const char kGbk[] = "GBK";
const char kUtf8[] = "UTF-8";
const char kWide[] = "WCHAR_T";

// Bytes of the UTF-8 character at s (of n bytes left), 0 when s does not
// start a well-formed one.
size_t utf8CharLength(const unsigned char* s, size_t n) {
    if (n == 0) return 0;
    const unsigned char c = s[0];
    size_t len;
    unsigned min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    unsigned cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// What a conversion does with input it cannot convert, at in (left bytes):
// how many input bytes it passes over, and whether a '?' stands for them.
// Into GBK, a character that has no GBK form becomes '?', as the system's
// own conversion writes it, so a name keeps its length and shape; bytes
// that are no character at all (malformed UTF-8, half a GBK pair) are
// dropped.
size_t skipUnconvertible(const char* from, const char* to, const char* in, size_t left,
                         bool* substitute) {
    const bool intoGbk = std::strcmp(to, kGbk) == 0;
    if (std::strcmp(from, kWide) == 0) {
        *substitute = intoGbk;
        return std::min(sizeof(wchar_t), left);
    }
    if (std::strcmp(from, kUtf8) == 0) {
        const size_t len = utf8CharLength(reinterpret_cast<const unsigned char*>(in), left);
        *substitute = intoGbk && len > 0;
        return len > 0 ? len : 1;
    }
    *substitute = false;
    return 1;
}

// Converts len bytes (unconvertible input as skipUnconvertible says, an
// incomplete sequence at the end dropped). False only when iconv lacks the
// pair.
bool convert(const char* from, const char* to, const char* src, size_t len, std::string& result) {
    result.clear();
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(src);
    size_t inLeft = len;
    char chunk[1024];
    bool ok = true;
    try {
        while (inLeft > 0) {
            char* outPtr = chunk;
            size_t outLeft = sizeof(chunk);
            const size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
            result.append(chunk, sizeof(chunk) - outLeft);
            if (rc != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            if (errno == EILSEQ) {
                bool substitute = false;
                const size_t skip = skipUnconvertible(from, to, in, inLeft, &substitute);
                in += skip;
                inLeft -= skip;
                if (substitute) result += '?';
                continue;
            }
            break;  // EINVAL: the text ends inside a sequence
        }
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        result.append(chunk, sizeof(chunk) - outLeft);
    } catch (...) {
        ok = false;
    }
    ::iconv_close(cd);
    return ok;
}

std::string toBytes(const char* from, const char* to, const std::string& in) {
    std::string out;
    if (!convert(from, to, in.data(), in.size(), out)) out.clear();
    return out;
}

std::wstring bytesToWide(const std::string& bytes) {
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string wideToBytes(const wchar_t* s, size_t n) {
    return std::string(reinterpret_cast<const char*>(s), n * sizeof(wchar_t));
}

// Largest prefix of a converted text not longer than limit that ends on a
// character boundary, so a text cut to fit never ends in half a character.
size_t gbkBoundary(const std::string& s, size_t limit) {
    size_t pos = 0;
    while (pos < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        const size_t len = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        if (pos + len > limit) break;
        pos += len;
    }
    return pos;
}

size_t utf8Boundary(const std::string& s, size_t limit) {
    if (limit >= s.size()) return s.size();
    size_t pos = limit;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// Fills a caller's buffer of count elements with a converted text (without
// terminator) and a terminator. Returns the elements written, terminator
// included; when it does not fit, the part that fits (cut at fitPrefix) is
// terminated at dst[count - 1] and the result is count. A null dst with a
// zero count measures.
template <typename Char, typename Fit>
int fillBuffer(const Char* text, size_t len, Char* dst, int count, Fit fitPrefix) {
    const size_t needed = len + 1;
    if (dst == nullptr) return count == 0 && needed <= 0x7FFFFFFF ? static_cast<int>(needed) : 0;
    if (count <= 0) return 0;
    if (needed <= static_cast<size_t>(count)) {
        std::memcpy(dst, text, len * sizeof(Char));
        dst[len] = 0;
        return static_cast<int>(needed);
    }
    const size_t keep = fitPrefix(static_cast<size_t>(count) - 1);
    std::memcpy(dst, text, keep * sizeof(Char));
    for (size_t i = keep; i < static_cast<size_t>(count); ++i) dst[i] = 0;
    return count;
}

int wideToNarrowBuffer(const char* to, const wchar_t* src, char* dst, int size,
                       size_t (*boundary)(const std::string&, size_t)) {
    if (src == nullptr) return 0;
    std::string out;
    if (!convert(kWide, to, reinterpret_cast<const char*>(src), std::wcslen(src) * sizeof(wchar_t), out))
        return 0;
    return fillBuffer(out.data(), out.size(), dst, size,
                      [&](size_t limit) { return boundary(out, limit); });
}

}  // namespace

extern "C" {

BEDROCK_API int vqStrToUnicode(const char* src, wchar_t* dst, int count) {
    try {
        if (src == nullptr) return 0;
        std::string out;
        if (!convert(kGbk, kWide, src, std::strlen(src), out)) return 0;
        const std::wstring wide = bytesToWide(out);
        return fillBuffer(wide.data(), wide.size(), dst, count, [](size_t limit) { return limit; });
    } catch (...) {
        return 0;
    }
}

BEDROCK_API int vqStrToAscii(const wchar_t* src, char* dst, int size) {
    try {
        return wideToNarrowBuffer(kGbk, src, dst, size, gbkBoundary);
    } catch (...) {
        return 0;
    }
}

BEDROCK_API int vqStrToUtf8(const wchar_t* src, char* dst, int size) {
    try {
        return wideToNarrowBuffer(kUtf8, src, dst, size, utf8Boundary);
    } catch (...) {
        return 0;
    }
}

BEDROCK_API std::wstring vq_s2ws(const std::string& s) {
    try {
        return bytesToWide(toBytes(kGbk, kWide, s));
    } catch (...) {
        return std::wstring();
    }
}

BEDROCK_API std::string vq_ws2s(const std::wstring& ws) {
    try {
        return toBytes(kWide, kGbk, wideToBytes(ws.data(), ws.size()));
    } catch (...) {
        return std::string();
    }
}

BEDROCK_API std::string vq_ansi_to_utf8(const std::string& s) {
    try {
        return toBytes(kGbk, kUtf8, s);
    } catch (...) {
        return std::string();
    }
}

BEDROCK_API std::string vq_utf8_to_ansi(const std::string& s) {
    try {
        return toBytes(kUtf8, kGbk, s);
    } catch (...) {
        return std::string();
    }
}

}  // extern "C"
