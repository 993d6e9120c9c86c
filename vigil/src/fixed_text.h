#pragma once
// Copying a caller's text into a fixed-size field of a record.

#include <cstddef>
#include <cstring>

namespace vigil {

// Copies src (null: empty) into dst of size bytes, cut to fit, always
// terminated, the rest of the field zero-filled.
inline void CopyFixedText(char* dst, size_t size, const char* src) {
    if (dst == nullptr || size == 0) return;
    size_t n = 0;
    if (src) {
        while (n + 1 < size && src[n] != '\0') ++n;
        std::memcpy(dst, src, n);
    }
    std::memset(dst + n, 0, size - n);
}

}  // namespace vigil
