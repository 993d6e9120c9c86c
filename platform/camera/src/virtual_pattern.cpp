/*
 * Draws and reads back a BGR test frame made of four solid quadrants. A horizontal band of 16
 * black or white cells spells a 16-bit frame counter, most significant bit on the left.
 * drawTestPattern and readTestPatternCounter share counterBand, so the band geometry agrees when
 * both see the same width and height. insertJpegAppSegment separately splices an APPn segment
 * straight after the start-of-image marker of an encoded JPEG.
 */
#include <cstring>

#include "vqcam/virtual_camera.h"

namespace vqcam {

namespace {

// Only the low 16 bits of the counter are drawn, so 0x12345 reads back as 0x2345.
constexpr int kCounterBits = 16;

// The counter band: 16 cells across the whole width, centred vertically.
struct Band {
    int top, height, cellWidth;
};

// The height is a tenth of the frame, at least 8 rows but no more than the frame; 640x480 gives
// height 48, top 216 and cells 40 pixels wide.
Band counterBand(int width, int height) {
    Band b;
    b.height = height / 10 < 8 ? 8 : height / 10;
    if (b.height > height) b.height = height;
    b.top = (height - b.height) / 2;
    b.cellWidth = width / kCounterBits;
    return b;
}

}  // namespace

std::array<uint8_t, 3> testPatternQuadrantColour(int quadrant) {
    switch (quadrant) {
    case 0: return {0, 0, 255};      // red
    case 1: return {0, 255, 0};      // green
    case 2: return {255, 0, 0};      // blue
    default: return {255, 255, 255};  // white
    }
}

// bgr must hold width*height*3 bytes with rows packed without padding.
void drawTestPattern(uint8_t* bgr, int width, int height, uint32_t counter) {
    if (!bgr || width <= 0 || height <= 0) return;
    const std::array<uint8_t, 3> q[4] = {testPatternQuadrantColour(0), testPatternQuadrantColour(1),
                                         testPatternQuadrantColour(2), testPatternQuadrantColour(3)};
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgr + static_cast<size_t>(y) * width * 3;
        // Bottom half adds 2 and right half adds 1 to the quadrant index; with odd sizes the
        // middle row and column go to the bottom and right.
        const int bottom = y >= height / 2 ? 2 : 0;
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 3>& c = q[bottom + (x >= width / 2 ? 1 : 0)];
            memcpy(row + x * 3, c.data(), 3);
        }
    }
    const Band band = counterBand(width, height);
    // Frames narrower than 16 pixels get no band.
    if (band.cellWidth <= 0) return;
    for (int y = band.top; y < band.top + band.height; ++y) {
        uint8_t* row = bgr + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            int cell = x / band.cellWidth;
            uint8_t v = 0;
            // Leftover columns right of the 16th cell stay black.
            if (cell < kCounterBits) v = ((counter >> (kCounterBits - 1 - cell)) & 1) ? 255 : 0;
            memset(row + x * 3, v, 3);
        }
    }
}

bool readTestPatternCounter(const uint8_t* bgr, int width, int height, uint32_t* counter) {
    if (!bgr || !counter || width <= 0 || height <= 0) return false;
    const Band band = counterBand(width, height);
    // Cells smaller than 4x4 are rejected.
    if (band.cellWidth < 4 || band.height < 4) return false;
    uint32_t value = 0;
    for (int cell = 0; cell < kCounterBits; ++cell) {
        // The middle half of the cell, away from edges that compression blurs.
        const int x0 = cell * band.cellWidth + band.cellWidth / 4;
        const int x1 = cell * band.cellWidth + band.cellWidth * 3 / 4;
        const int y0 = band.top + band.height / 4, y1 = band.top + band.height * 3 / 4;
        long sum = 0, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = bgr + (static_cast<size_t>(y) * width + x) * 3;
                sum += p[0] + p[1] + p[2];
                n += 3;
            }
        const long mean = n ? sum / n : 0;
        // Above 160 is a one and below 96 a zero; a mean in between is ambiguous and fails the
        // whole read rather than guessing.
        if (mean > 160) {
            value |= 1u << (kCounterBits - 1 - cell);
        } else if (mean >= 96) {
            return false;
        }
    }
    *counter = value;
    return true;
}

bool insertJpegAppSegment(std::vector<uint8_t>* jpeg, int n, const uint8_t* payload,
                          size_t length) {
    // n selects APP0 to APP15 (marker 0xE0+n); the 16-bit length counts its own two bytes, capping
    // the payload at 65533.
    if (!jpeg || n < 0 || n > 15 || length > 65533 || (length && !payload)) return false;
    // The data must begin with the start-of-image marker FF D8.
    if (jpeg->size() < 2 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8) return false;
    const size_t segLen = length + 2;  // the length field counts itself
    std::vector<uint8_t> seg;
    seg.reserve(length + 4);
    seg.push_back(0xFF);
    seg.push_back(static_cast<uint8_t>(0xE0 + n));
    seg.push_back(static_cast<uint8_t>(segLen >> 8));
    seg.push_back(static_cast<uint8_t>(segLen & 0xFF));
    if (length) seg.insert(seg.end(), payload, payload + length);
    // The segment goes right after the start-of-image marker and ahead of existing segments, so
    // repeated calls put the newest segment first.
    jpeg->insert(jpeg->begin() + 2, seg.begin(), seg.end());
    return true;
}

}  // namespace vqcam
