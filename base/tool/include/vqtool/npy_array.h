#pragma once

// Reads the .npy arrays of the model generator: little-endian
// float32 in C order, header format versions 1 to 3.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vqfile/regular_file.h"

namespace vqtool {

struct NpyArray {
    std::vector<int> shape;
    std::vector<float> data;
};

// False (with the reason) when the file is no C-ordered float32 array.
inline bool readNpy(const std::string& path, NpyArray& out, std::string& error) {
    // Only a regular file: a FIFO or a device would hold the program for ever.
    vqfile::RegularFileStream f(path);
    if (!f.is_open()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    char magic[8];
    if (!f.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0) {
        error = path + " is not a .npy file";
        return false;
    }
    uint32_t headerLength = 0;
    unsigned char len[4] = {0, 0, 0, 0};
    const int lengthBytes = magic[6] == 1 ? 2 : 4;
    if (!f.read(reinterpret_cast<char*>(len), lengthBytes)) {
        error = path + ": truncated header";
        return false;
    }
    for (int i = lengthBytes - 1; i >= 0; --i) headerLength = (headerLength << 8) | len[i];
    // A header is a short Python dict text; a bigger count is a broken file.
    if (headerLength > (1u << 20)) {
        error = path + ": malformed header";
        return false;
    }
    std::string header(headerLength, '\0');
    if (!f.read(&header[0], headerLength)) {
        error = path + ": truncated header";
        return false;
    }
    if (header.find("'descr': '<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos) {
        error = path + ": not a C-ordered float32 array";
        return false;
    }
    const size_t open = header.find('(', header.find("'shape'"));
    const size_t close = header.find(')', open);
    if (open == std::string::npos || close == std::string::npos) {
        error = path + ": no shape";
        return false;
    }
    out.shape.clear();
    size_t count = 1;
    for (size_t p = open + 1; p < close;) {
        while (p < close && (header[p] == ' ' || header[p] == ',')) ++p;
        if (p >= close) break;
        // An extent is a plain decimal number; the file's data must hold them all.
        long d = 0;
        size_t digits = 0;
        for (; p < close && header[p] >= '0' && header[p] <= '9' && d <= (1L << 30); ++p, ++digits)
            d = d * 10 + (header[p] - '0');
        while (p < close && header[p] == ' ') ++p;
        if (digits == 0 || d > (1L << 30) || (p < close && header[p] != ',')) {
            error = path + ": malformed shape";
            return false;
        }
        out.shape.push_back(static_cast<int>(d));
        count = d == 0 || count <= (size_t(1) << 62) / static_cast<size_t>(d) ? count * static_cast<size_t>(d)
                                                                                 : SIZE_MAX;
    }
    const std::streamoff start = f.tellg();
    f.seekg(0, std::ios::end);
    const std::streamoff left = f.tellg() - start;
    f.seekg(start);
    if (start < 0 || left < 0 || count > static_cast<size_t>(left) / sizeof(float)) {
        error = path + ": truncated data";
        return false;
    }
    out.data.resize(count);
    if (!f.read(reinterpret_cast<char*>(out.data.data()), static_cast<std::streamsize>(count * sizeof(float)))) {
        error = path + ": truncated data";
        return false;
    }
    return true;
}

// An N x C x H x W array with the channels of each pixel side by side
// (N x H x W x C), the order in which the inference core takes floats.
inline std::vector<float> channelsInterleaved(const NpyArray& a) {
    const size_t n = a.shape.at(0), c = a.shape.at(1), plane = static_cast<size_t>(a.shape.at(2)) * a.shape.at(3);
    std::vector<float> out(a.data.size());
    for (size_t b = 0; b < n; ++b)
        for (size_t ch = 0; ch < c; ++ch)
            for (size_t p = 0; p < plane; ++p) out[(b * plane + p) * c + ch] = a.data[(b * c + ch) * plane + p];
    return out;
}

}  // namespace vqtool
