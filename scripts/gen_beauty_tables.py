#!/usr/bin/env python3
"""Writes the whitening tables of the face beauty retouching as C++ source.

The tables are authored here and shipped as source
(liveness/src/beauty/whiten_tables.cpp); run this script only to change them:

    python3 scripts/gen_beauty_tables.py > liveness/src/beauty/whiten_tables.cpp

WhitenToneCurve: lifts the middle tones a little: never below the identity,
at most 6 above it, most at input 103, 0 and 255 unchanged, non-decreasing.

WhitenColourTable: a 16-level colour grading table, 64 x 64 pixels in B, G, R
order. Tile t (column t % 4, row t // 4) holds blue level t; inside a tile the
column is the red level and the row the green level; level l stands for 17 l.
Each channel goes through its own brightening curve; red is lifted less than
green and blue, so the middle tones come out brighter and slightly cooler.
"""

import math
import sys

TONE_PEAK = 103
TONE_LIFT = 6

# Control points of the per-channel curves (input value, output value).
CHANNEL_POINTS = {
    "B": [(0, 0), (51, 69), (102, 138), (255, 251)],
    "G": [(0, 0), (51, 69), (102, 137), (255, 249)],
    "R": [(0, 0), (51, 62), (102, 127), (255, 242)],
}


def tone_curve():
    a = 1.2
    c = a * (255 - TONE_PEAK) / TONE_PEAK  # the bump peaks at TONE_PEAK

    def bump(i):
        if i <= 0 or i >= 255:
            return 0.0
        return (i / TONE_PEAK) ** a * ((255 - i) / (255 - TONE_PEAK)) ** c

    curve = [i + int(math.floor(TONE_LIFT * bump(i) + 1e-9)) for i in range(256)]
    curve[TONE_PEAK] = TONE_PEAK + TONE_LIFT
    assert curve[0] == 0 and curve[255] == 255
    assert all(b >= a for a, b in zip(curve, curve[1:]))
    assert all(0 <= v - i <= TONE_LIFT for i, v in enumerate(curve))
    return curve


def pchip(points):
    """Monotone cubic (Fritsch-Carlson) through the points, as a function."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    n = len(points)
    h = [xs[k + 1] - xs[k] for k in range(n - 1)]
    d = [(ys[k + 1] - ys[k]) / h[k] for k in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for k in range(1, n - 1):
        if d[k - 1] * d[k] <= 0:
            m[k] = 0.0
        else:
            w1 = 2 * h[k] + h[k - 1]
            w2 = h[k] + 2 * h[k - 1]
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k])

    def f(x):
        k = max(i for i in range(n - 1) if xs[i] <= x) if x < xs[-1] else n - 2
        t = (x - xs[k]) / h[k]
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        return h00 * ys[k] + h10 * h[k] * m[k] + h01 * ys[k + 1] + h11 * h[k] * m[k + 1]

    return f


def colour_table():
    curves = {name: pchip(points) for name, points in CHANNEL_POINTS.items()}
    level = {
        name: [min(255, max(0, int(round(curves[name](17 * l))))) for l in range(16)]
        for name in curves
    }
    table = [[(0, 0, 0)] * 64 for _ in range(64)]
    for blue in range(16):
        x0 = (blue % 4) * 16
        y0 = (blue // 4) * 16
        for green in range(16):
            for red in range(16):
                table[y0 + green][x0 + red] = (level["B"][blue], level["G"][green], level["R"][red])
    # The grey levels the retouching relies on.
    def grey(l):
        return table[(l // 4) * 16 + l][(l % 4) * 16 + l]
    assert grey(0) == (0, 0, 0)
    assert grey(3) == (69, 69, 62)
    assert grey(6) == (138, 137, 127)
    assert grey(15) == (251, 249, 242)
    return table


def main():
    out = sys.stdout
    out.write("// Written by scripts/gen_beauty_tables.py; edit the script, not this file.\n\n")
    out.write('#include "whiten_tables.h"\n\n')
    out.write("const int32_t WhitenToneCurve[256] = {\n")
    curve = tone_curve()
    for row in range(0, 256, 16):
        out.write("    " + ", ".join("%3d" % v for v in curve[row:row + 16]) + ",\n")
    out.write("};\n\n")
    out.write("// 64 rows of 64 pixels, B G R.\n")
    out.write("const unsigned char WhitenColourTable[64 * 64 * 3] = {\n")
    for row in colour_table():
        flat = [v for pixel in row for v in pixel]
        for start in range(0, len(flat), 24):
            out.write("    " + ", ".join("%3d" % v for v in flat[start:start + 24]) + ",\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
