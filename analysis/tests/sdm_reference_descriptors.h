#pragma once

// The landmark descriptors straight from their definitions, without the
// integral image, the parallel loop, the gradient cache or the fast
// approximations: what the tests compare against and the benchmarks measure
// against.

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace sdm_test {

// The upright, extended descriptor at (x, y) for key point size 16, straight
// from its definition: a 44 x 44 window of clamped pixels (window element
// (i, j) at column start_x + i, row start_y - j), averaged down to 21 x 21,
// Gaussian-weighted Haar differences, 4 x 4 blocks of 8 sums, unit length.
inline std::vector<float> referenceSurf(const cv::Mat& img, float x, float y) {
    const float s = 16 * 1.2f / 9.0f;
    const int win = static_cast<int>(21 * s);
    const int startX = cvRound(x - (win - 1) / 2.0f);
    const int startY = cvRound(y + (win - 1) / 2.0f);
    cv::Mat window(win, win, CV_8U);
    for (int i = 0; i < win; ++i) {
        for (int j = 0; j < win; ++j) {
            const int col = std::min(std::max(startX + i, 0), img.cols - 1);
            const int row = std::min(std::max(startY - j, 0), img.rows - 1);
            window.at<unsigned char>(i, j) = img.at<unsigned char>(row, col);
        }
    }
    cv::Mat p;
    cv::resize(window, p, cv::Size(21, 21), 0, 0, cv::INTER_AREA);
    // The 20-tap Gaussian of sigma 3.3 in single precision.
    const cv::Mat kernel = cv::getGaussianKernel(20, 3.3, CV_32F);
    const float* g = kernel.ptr<float>();
    std::vector<float> v(128, 0.f);
    for (int bi = 0; bi < 4; ++bi) {
        for (int bj = 0; bj < 4; ++bj) {
            float* b = &v[(bi * 4 + bj) * 8];
            for (int i = bi * 5; i < bi * 5 + 5; ++i) {
                for (int j = bj * 5; j < bj * 5 + 5; ++j) {
                    auto P = [&](int r, int c) { return static_cast<float>(p.at<unsigned char>(r, c)); };
                    const float w = g[i] * g[j];
                    const float dx = (P(i, j + 1) - P(i, j) + P(i + 1, j + 1) - P(i + 1, j)) * w;
                    const float dy = (P(i + 1, j) - P(i, j) + P(i + 1, j + 1) - P(i, j + 1)) * w;
                    (dy >= 0 ? b[0] : b[2]) += dx;
                    (dy >= 0 ? b[1] : b[3]) += std::fabs(dx);
                    (dx >= 0 ? b[4] : b[6]) += dy;
                    (dx >= 0 ? b[5] : b[7]) += std::fabs(dy);
                }
            }
        }
    }
    double sq = 0;
    for (float f : v) {
        sq += f * f;
    }
    const float scale = static_cast<float>(1.0 / (std::sqrt(sq) + 2.220446049250313e-16));
    for (float& f : v) {
        f *= scale;
    }
    return v;
}


// The SIFT-like descriptor at (x, y) with window 32 and 4 cells, every
// gradient computed where it is used with the standard functions.
inline std::vector<double> referenceSift(const cv::Mat& image, double x, double y) {
    const int cells = 4, window = 32, cell = window / cells, half = window / 2;
    std::vector<double> d(cells * cells * 8, 0.0);
    const int xi = static_cast<int>(x + 0.5);
    const int yi = static_cast<int>(y + 0.5);
    auto I = [&](int c, int r) { return image.at<double>(r, c); };
    for (int r = std::max(0, yi - half); r <= std::min(image.rows - 1, yi + half); ++r) {
        for (int c = std::max(0, xi - half); c <= std::min(image.cols - 1, xi + half); ++c) {
            const double gx = c == 0 ? I(1, r) - I(0, r)
                                     : c == image.cols - 1 ? I(c, r) - I(c - 1, r) : (I(c + 1, r) - I(c - 1, r)) * 0.5;
            const double gy = r == 0 ? I(c, 1) - I(c, 0)
                                     : r == image.rows - 1 ? I(c, r) - I(c, r - 1) : (I(c, r + 1) - I(c, r - 1)) * 0.5;
            const double m = std::sqrt(gx * gx + gy * gy);
            double theta = std::atan2(gy, gx);
            if (theta < 0) {
                theta += 2 * CV_PI;
            }
            const double nx = (c - x) / cell, ny = (r - y) / cell, nt = 8 * theta / (2 * CV_PI);
            const double g = std::exp(-(nx * nx + ny * ny) * 2 / (cells * cells));
            const int bx = static_cast<int>(std::floor(nx - 0.5)), by = static_cast<int>(std::floor(ny - 0.5));
            const int bt = static_cast<int>(std::floor(nt));
            for (int ex = 0; ex < 2; ++ex) {
                for (int ey = 0; ey < 2; ++ey) {
                    for (int et = 0; et < 2; ++et) {
                        const int cx = bx + ex, cy = by + ey;
                        if (cx < -cells / 2 || cx >= cells / 2 || cy < -cells / 2 || cy >= cells / 2) {
                            continue;
                        }
                        d[((cy + cells / 2) * cells + cx + cells / 2) * 8 + (bt + et) % 8] +=
                            g * m * std::fabs(1 - ex - (nx - bx - 0.5)) * std::fabs(1 - ey - (ny - by - 0.5)) *
                            std::fabs(1 - et - (nt - bt));
                    }
                }
            }
        }
    }
    double norm = 0;
    for (double v : d) {
        norm += v * v;
    }
    norm = std::sqrt(norm) + 2.220446049250313e-16;
    double again = 0;
    for (double& v : d) {
        v = std::min(v / norm, 0.2);
        again += v * v;
    }
    again = std::sqrt(again) + 2.220446049250313e-16;
    for (double& v : d) {
        v /= again;
    }
    return d;
}

}  // namespace sdm_test
