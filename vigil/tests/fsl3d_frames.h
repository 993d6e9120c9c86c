#pragma once
// Frames of the 3D camera made in a test: a real JPEG with application
// segments, and result records laid out as the camera sends them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bedrock/vq_codec.h"

namespace fsl3dtest {

using Bytes = std::vector<uint8_t>;

// A real JPEG of a small drawn picture: a bright square on a dark ground.
inline Bytes SmallJpeg(int width = 64, int height = 48) {
    std::vector<unsigned char> bgr(static_cast<size_t>(width) * height * 3, 40);
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = width / 4; x < width * 3 / 4; ++x) {
            bgr[(static_cast<size_t>(y) * width + x) * 3 + 2] = 230;
        }
    }
    Bytes out(static_cast<size_t>(width) * height * 3 + 4096);
    int size = static_cast<int>(out.size());
    const int n = vqRGBEncode2Jpg(bgr.data(), true, width, height, 96, 96, 90, out.data(), &size);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

inline Bytes Segment(uint8_t marker, const Bytes& payload) {
    Bytes s = {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8),
               static_cast<uint8_t>((payload.size() + 2) & 0xFF)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// jpeg with the segments inserted right after its start-of-image marker.
inline Bytes WithSegments(Bytes jpeg, const std::vector<Bytes>& segments) {
    size_t at = 2;
    for (const Bytes& s : segments) {
        jpeg.insert(jpeg.begin() + static_cast<long>(at), s.begin(), s.end());
        at += s.size();
    }
    return jpeg;
}

// A result record as the camera lays it out.
inline Bytes Record(uint16_t facePresent, int x, int y, int w, int h, uint16_t tag,
                    int32_t result, const Bytes& jpeg, int jpegLengthField = -1) {
    Bytes r(1160, 0);
    auto u16 = [&r](size_t at, uint16_t v) {
        r[at] = v & 0xFF;
        r[at + 1] = v >> 8;
    };
    auto i32 = [&r](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    };
    i32(128, result);
    u16(170, facePresent);
    i32(172, x);
    i32(176, y);
    i32(180, w);
    i32(184, h);
    u16(1156, tag);
    u16(1158, static_cast<uint16_t>(jpegLengthField >= 0 ? jpegLengthField : jpeg.size()));
    r.insert(r.end(), jpeg.begin(), jpeg.end());
    return r;
}

// The record split over segments of at most `chunk` bytes each.
inline std::vector<Bytes> RecordSegments(const Bytes& record, size_t chunk, uint8_t marker) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < record.size(); at += chunk) {
        const size_t n = std::min(chunk, record.size() - at);
        out.push_back(Segment(marker, Bytes(record.begin() + static_cast<long>(at),
                                            record.begin() + static_cast<long>(at + n))));
    }
    return out;
}

// A whole frame: the JPEG with the record in APP4 segments.
inline Bytes FrameWithRecord(const Bytes& record, int width = 64, int height = 48) {
    return WithSegments(SmallJpeg(width, height), RecordSegments(record, 65533, 0xE4));
}

}  // namespace fsl3dtest
