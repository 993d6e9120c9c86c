// The SIFT-like landmark descriptor: an upright gradient-orientation histogram
// (cells x cells x 8 bins, Gaussian weighting, trilinear interpolation,
// normalise, clip at 0.2, normalise again) on a double-precision grey image.
// The regressors of SIFT models were learned on exactly these values, fast
// approximations included, so the formulas are part of the model format.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "sdm/function.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBins = 8;
constexpr int kExpSize = 257;

// exp(-k * 25/256) for k = 0..256. Filled once for the whole process; every
// detector reads it, on any thread.
const double* expTable() {
    static double table[kExpSize];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 0; k < kExpSize; ++k) {
            table[k] = std::exp(-k * 0.09765625);
        }
    });
    return table;
}

// Gradient magnitude and angle of pixel (c, r): central differences inside,
// one-sided ones on the border.
void gradient(const double* image, int width, int height, int c, int r, double* magnitude, double* angle) {
    const double* row = image + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    double gx = 0.0;
    if (width > 1) {
        if (c == 0) {
            gx = row[1] - row[0];
        } else if (c == width - 1) {
            gx = row[c] - row[c - 1];
        } else {
            gx = (row[c + 1] - row[c - 1]) * 0.5;
        }
    }
    double gy = 0.0;
    if (height > 1) {
        const std::ptrdiff_t w = width;
        if (r == 0) {
            gy = row[w + c] - row[c];
        } else if (r == height - 1) {
            gy = row[c] - row[c - w];
        } else {
            gy = (row[c + w] - row[c - w]) * 0.5;
        }
    }
    *magnitude = FastSqrt(gx * gx + gy * gy);
    *angle = FastAtan2(gy, gx);
}

}  // namespace

double FastSqrt(double q) {
    if (q < 1e-8) {
        return 0.0;
    }
    // Reciprocal square root from the bit pattern, then two Newton steps.
    std::int64_t bits = 0;
    std::memcpy(&bits, &q, sizeof(bits));
    const std::int64_t guess = 0x5FE6EC85E7DE30DALL - (bits >> 1);
    double z = 0.0;
    std::memcpy(&z, &guess, sizeof(z));
    z = z * (1.5 - 0.5 * q * z * z);
    z = z * (1.5 - 0.5 * q * z * z);
    return q * z;
}

double FastAtan2(double gy, double gx) {
    const double a = std::fabs(gy) + kEpsilon;
    double r = 0.0;
    double theta0 = 0.0;
    if (gx >= 0) {
        r = (gx - a) / (gx + a);
        theta0 = kPi / 4;
    } else {
        r = (gx + a) / (a - gx);
        theta0 = 3 * kPi / 4;
    }
    double theta = (0.1821 * r * r - 0.9675) * r + theta0;
    if (gy < 0) {
        theta = -theta;
    }
    theta += 2 * kPi;
    while (theta > 2 * kPi) {
        theta -= 2 * kPi;
    }
    while (theta < 0) {
        theta += 2 * kPi;
    }
    return theta;
}

double FastExp(double d) {
    if (!(d <= 25.0)) {  // also NaN
        return 0.0;
    }
    if (d < 0) {
        d = 0;
    }
    const double* table = expTable();
    const double u = d * 10.24;
    const int k = static_cast<int>(u);
    if (k >= kExpSize - 1) {
        return table[kExpSize - 1];
    }
    const double f = u - k;
    return table[k] + (table[k + 1] - table[k]) * f;
}

namespace {

// The pixels a point's descriptor reads: columns and rows within half a
// window of its rounded position, clipped to the image. False when the point
// lies too far outside (or is not a number).
bool visitedArea(int width, int height, double x, double y, int window, int cells, cv::Rect* area) {
    if (width < 1 || height < 1 || cells < 1 || window / cells < 1) {
        return false;
    }
    const int half = window / 2;
    // Refused before it is turned into an integer.
    const double xr = x + 0.5;
    const double yr = y + 0.5;
    if (!(xr > -half - 1.0 && xr < width + half + 1.0 && yr > -half - 1.0 && yr < height + half + 1.0)) {
        return false;
    }
    const int xi = static_cast<int>(xr);  // toward zero
    const int yi = static_cast<int>(yr);
    if (xi < -half || xi >= width + half || yi < -half || yi >= height + half) {
        return false;
    }
    const int c0 = xi + std::max(-xi, -half);
    const int c1 = xi + std::min(half, width - xi - 1);
    const int r0 = yi + std::max(-yi, -half);
    const int r1 = yi + std::min(half, height - yi - 1);
    *area = cv::Rect(c0, r0, c1 - c0 + 1, r1 - r0 + 1);
    return true;
}

// Gradients (magnitude, angle, computed flag) of the pixels of one area of
// the image, computed on first use and shared by the points of one call.
class GradientCache {
public:
    // Over the caller's zeroed cache of the whole image.
    GradientCache(double* whole, int width) : data_(whole), area_(0, 0, width, 1 << 30) {}
    // Owning a zeroed cache of `area` only.
    explicit GradientCache(const cv::Rect& area)
        : own_(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 3, 0.0),
          data_(own_.data()), area_(area) {}

    double* at(int c, int r) {
        return data_ + (static_cast<std::size_t>(r - area_.y) * static_cast<std::size_t>(area_.width) +
                        static_cast<std::size_t>(c - area_.x)) * 3;
    }

private:
    std::vector<double> own_;
    double* data_;
    cv::Rect area_;
};

int describePoint(const double* image, GradientCache& cache, int width, int height, double x, double y,
                  double* descriptor, int window, int cells, double threshold) {
    cv::Rect area;
    if (!visitedArea(width, height, x, y, window, cells, &area)) {
        return -1;
    }
    const int cell = window / cells;
    const int length = cells * cells * kBins;
    std::fill(descriptor, descriptor + length, 0.0);

    const double invCell = 1.0 / cell;
    const int cellsSquared = cells * cells;
    const int halfCells = cells / 2;
    const long visited = static_cast<long>(area.width) * area.height;

    for (int r = area.y; r < area.y + area.height; ++r) {
        for (int c = area.x; c < area.x + area.width; ++c) {
            double* g = cache.at(c, r);
            if (g[2] == 0.0) {
                gradient(image, width, height, c, r, &g[0], &g[1]);
                g[2] = 1.0;
            }
            const double m = g[0];
            const double theta = g[1];
            const double nx = (c - x) * invCell;
            const double ny = (r - y) * invCell;
            const double nt = kBins * theta / (2 * kPi);
            const double weight = FastExp((nx * nx + ny * ny) * 2 / cellsSquared);
            const int bx = static_cast<int>(std::floor(nx - 0.5));
            const int by = static_cast<int>(std::floor(ny - 0.5));
            const int bt = static_cast<int>(std::floor(nt));
            const double fx = nx - (bx + 0.5);
            const double fy = ny - (by + 0.5);
            const double ft = nt - bt;
            for (int ex = 0; ex < 2; ++ex) {
                const int cx = bx + ex;
                if (cx < -halfCells || cx >= halfCells) {
                    continue;
                }
                for (int ey = 0; ey < 2; ++ey) {
                    const int cy = by + ey;
                    if (cy < -halfCells || cy >= halfCells) {
                        continue;
                    }
                    for (int et = 0; et < 2; ++et) {
                        const int bin = (bt + et) % kBins;
                        descriptor[((cy + halfCells) * cells + (cx + halfCells)) * kBins + bin] +=
                            weight * m * std::fabs(1 - ex - fx) * std::fabs(1 - ey - fy) * std::fabs(1 - et - ft);
                    }
                }
            }
        }
    }

    auto normalise = [&] {
        double sum = 0.0;
        for (int i = 0; i < length; ++i) {
            sum += descriptor[i] * descriptor[i];
        }
        const double norm = std::sqrt(sum) + kEpsilon;
        const double scale = 1.0 / norm;
        for (int i = 0; i < length; ++i) {
            descriptor[i] *= scale;
        }
        return norm;
    };
    const double norm = normalise();
    if (threshold != 0 && threshold * static_cast<double>(visited) > norm) {
        std::fill(descriptor, descriptor + length, 0.0);
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        if (descriptor[i] > 0.2) {
            descriptor[i] = 0.2;
        }
    }
    normalise();
    return 0;
}

}  // namespace

int ComputeSIFTAtPoint(const double* image, double* cache, int width, int height, double x, double y,
                       double* descriptor, int window, int cells, double threshold) {
    if (image == nullptr || cache == nullptr || descriptor == nullptr) {
        return -1;
    }
    GradientCache whole(cache, width);
    return describePoint(image, whole, width, height, x, y, descriptor, window, cells, threshold);
}

int ComputeSIFTAtPoints(const double* image, int width, int height, const double* points, int n, double* out,
                        int window, int cells, double threshold) {
    if (image == nullptr || points == nullptr) {
        return -1;
    }
    if (width < 1 || height < 1 || n <= 0 || out == nullptr || cells < 1) {
        return 0;
    }
    expTable();
    // One cache for the points of this call, so overlapping windows reuse
    // gradients; it covers only the pixels some window reads.
    cv::Rect covered;
    for (int i = 0; i < n; ++i) {
        cv::Rect area;
        if (visitedArea(width, height, points[i], points[n + i], window, cells, &area)) {
            covered = covered.empty() ? area : (covered | area);
        }
    }
    if (covered.empty()) {
        return 0;
    }
    GradientCache cache(covered);
    const std::size_t stride = static_cast<std::size_t>(cells) * static_cast<std::size_t>(cells) * kBins;
    for (int i = 0; i < n; ++i) {
        describePoint(image, cache, width, height, points[i], points[n + i], out + i * stride, window, cells,
                      threshold);
    }
    return 0;
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
