#pragma once

// Turns one 8-bit image into the float planes of the network input: colour
// route to the network's channels, bilinear resampling in which network
// pixel (x, y) samples image point (x * w / W, y * h / H) with edges
// clamped, then (value - mean[c]) * normal[c] per channel.

#include <cstddef>
#include <cstdint>

namespace synapse {

// Bytes per pixel of a colour type; 0 for a type the net cannot read.
int colorTypeBytes(int colorType);

struct SamplerTarget {
    int channels;  // 1 (grey), 3 (BGR) or 4 (RGBA)
    int width;
    int height;
    float mean[4];
    float normal[4];
};

// Writes target.channels planes of width x height floats to dst. False when
// the colour type or the channel count has no route.
bool sampleImage(const uint8_t* pixels, int width, int height, int colorType, const SamplerTarget& target,
                 float* dst);

}  // namespace synapse
