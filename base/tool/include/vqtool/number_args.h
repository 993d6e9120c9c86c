// The numbers a program takes from its command line, read whole and in
// range: "abc" and "5x" are no numbers, "5.5" is no whole number, "1e99"
// is no frame rate, and a text past what 64 bits hold never wraps into
// another number. A refused text ends the program with status 2 after one
// line naming the option (or the plain argument) and the text:
//   prism_demo: --mode abc: not a whole number from 0 to 3
#pragma once

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace vqtool {

// Whether `text` begins as a number is typed: a digit, after a sign or a
// point. The C readers would also skip leading blanks and read "inf" or
// "nan", none of which is a number a user means.
inline bool BeginsAsNumber(const char* text) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (*p == '.') ++p;
    return std::isdigit(static_cast<unsigned char>(*p)) != 0;
}

// Whether the whole of `text` is a whole number from lo to hi, written in
// `base` (10; 0 also takes 0x hex and 0 octal, for bit masks); the number
// in *out then.
inline bool ParseWhole(const char* text, long long lo, long long hi, long long* out,
                       int base = 10) {
    if (text == nullptr || !BeginsAsNumber(text)) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, base);
    if (errno == ERANGE || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Whether the whole of `text` is a finite number from lo to hi; the number
// in *out then.
inline bool ParseReal(const char* text, double lo, double hi, double* out) {
    if (text == nullptr || !BeginsAsNumber(text)) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Reads `text`, given for `what` (an option such as "--mode", or a plain
// argument's name), as a whole number from lo to hi into *out, which must
// hold it; else says "<program>: <what> <text>: not a whole number from lo
// to hi" on standard error and returns false, and the program ends with
// status 2.
template <typename T>
bool ReadWhole(const char* program, const char* what, const char* text, long long lo, long long hi,
               T* out, int base = 10) {
    static_assert(std::is_integral<T>::value && std::is_signed<T>::value, "a signed whole number");
    long long v = 0;
    if (ParseWhole(text, lo, hi, &v, base) && v >= std::numeric_limits<T>::min() &&
        v <= std::numeric_limits<T>::max()) {
        *out = static_cast<T>(v);
        return true;
    }
    std::fprintf(stderr, "%s: %s %s: not a whole number from %lld to %lld\n", program, what, text,
                 lo, hi);
    return false;
}

// The same for a number with a fraction: a finite number from lo to hi
// (which the type of *out holds), else "... not a number from lo to hi".
template <typename T>
bool ReadReal(const char* program, const char* what, const char* text, double lo, double hi,
              T* out) {
    static_assert(std::is_floating_point<T>::value, "a floating-point number");
    double v = 0;
    if (ParseReal(text, lo, hi, &v) &&
        std::fabs(v) <= static_cast<double>(std::numeric_limits<T>::max())) {
        *out = static_cast<T>(v);
        return true;
    }
    std::fprintf(stderr, "%s: %s %s: not a number from %g to %g\n", program, what, text, lo, hi);
    return false;
}

// The ranges the programs share: a camera's index (far beyond any machine's
// count), a camera frame's side (the largest a camera offers), and a
// detection's time-out (an hour at most).
constexpr int kMaxCameraIndex = 1 << 20;
constexpr int kMaxFrameSide = 8192;
constexpr int kMaxDetectTimeoutMs = 3600 * 1000;

// A frame size "WxH", each side a whole number from 1 to kMaxFrameSide;
// else says "... not a size WxH with sides from 1 to 8192" and returns
// false.
inline bool ReadSize(const char* program, const char* what, const char* text, int* width,
                     int* height) {
    const char* x = text != nullptr ? std::strchr(text, 'x') : nullptr;
    long long w = 0, h = 0;
    if (x != nullptr && ParseWhole(std::string(text, x).c_str(), 1, kMaxFrameSide, &w) &&
        ParseWhole(x + 1, 1, kMaxFrameSide, &h)) {
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        return true;
    }
    std::fprintf(stderr, "%s: %s %s: not a size WxH with sides from 1 to %d\n", program, what, text,
                 kMaxFrameSide);
    return false;
}

}  // namespace vqtool
