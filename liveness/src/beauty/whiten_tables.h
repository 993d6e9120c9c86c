#pragma once
// The authored whitening tables of the face beauty retouching (written by
// scripts/gen_beauty_tables.py).

#include <cstdint>

// A gentle lift of the middle tones: non-decreasing, 0 and 255 kept, never
// below the identity and at most 6 above it (most at input 103).
extern const int32_t WhitenToneCurve[256];

// A 16-level colour grading table of 64 x 64 pixels, B G R: tile t (column
// t % 4, row t / 4) holds blue level t, and inside a tile the column is the
// red level and the row the green level (level l stands for 17 l).
extern const unsigned char WhitenColourTable[64 * 64 * 3];
constexpr int kWhitenColourTableSide = 64;
