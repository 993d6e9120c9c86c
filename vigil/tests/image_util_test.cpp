// Frame operations of the camera objects against OpenCV references.

#include "image_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "vigil/vigil.h"

namespace {

// Fills every byte with a uniform value in 0..255 from an RNG seeded with `seed`, so each test
// sees the same pseudo-random picture on every run, and different seeds give unrelated pictures.
cv::Mat noise(int rows, int cols, int type, int seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// A smooth picture: bilinear resampling at 1/64 against OpenCV's 1/32
// coordinates differs only by rounding on it.
cv::Mat smooth(int rows, int cols) {
    cv::Mat m(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The first byte ramps with x, the second with y, and the third follows a sine wave
            // that stays in 28..228. Neighbouring pixels therefore differ only slightly, which
            // keeps interpolation differences small.
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / cols), static_cast<uchar>(y * 255 / rows),
                          static_cast<uchar>(128 + 100 * std::sin(x * 0.05 + y * 0.03)));
        }
    }
    return m;
}

// Largest absolute difference over all pixels and channels, so 0 means the two images are
// byte-identical; both images must have the same size and type.
double maxDiff(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
}

TEST(ImageUtil_Scaler, EdgeCasesTakeExactPixels) {
    // 4 x 4 to 2 x 2 (steps 128) takes the pixels at (0,0), (2,0), (0,2), (2,2).
    const cv::Mat src = noise(4, 4, CV_8UC3, 1);
    cv::Mat half(2, 2, CV_8UC3);
    // Arguments run destination, source, source width and height, then destination width and
    // height; the step is 4 * 64 / 2 = 128 in 1/64 units, so output x maps to source x 2x.
    ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(half.data, src.data, 4, 4, 2, 2));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(half.at<cv::Vec3b>(y, x), src.at<cv::Vec3b>(2 * y, 2 * x)) << x << "," << y;
        }
    }

    // Same size (steps 64) copies the image.
    const cv::Mat big = noise(37, 53, CV_8UC3, 2);
    cv::Mat same(37, 53, CV_8UC3);
    ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(same.data, big.data, 53, 37, 53, 37));
    EXPECT_EQ(maxDiff(same, big), 0);

    // A row 0, 64 to four pixels (step 32): 0, 32, 64, and the last pixel
    // takes the edge value instead of reading past the row.
    const uint8_t row[6] = {0, 0, 0, 64, 64, 64};
    uint8_t wide[12];
    // The step is 2 * 64 / 4 = 32, so outputs sit at source positions 0, 0.5, 1 and 1.5. Position
    // 1.5 has no right neighbour and repeats the value 64.
    ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(wide, row, 2, 1, 4, 1));
    const uint8_t expected[12] = {0, 0, 0, 32, 32, 32, 64, 64, 64, 64, 64, 64};
    EXPECT_EQ(std::memcmp(wide, expected, sizeof(wide)), 0);
}

TEST(ImageUtil_Scaler, MatchesTopLeftAlignedBilinear) {
    // The scaler maps output pixel x to source position x * step / 64 (step
    // truncated), edge pixels repeated: warpAffine with that map and a
    // replicated border is the same resampling.
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{640, 480, 300, 200},
                 {64, 48, 200, 150},
                 {100, 80, 99, 80},
                 {120, 90, 120, 45},
                 {33, 17, 128, 128}};
    for (const auto& c : cases) {
        const cv::Mat src = smooth(c.sh, c.sw);
        cv::Mat out(c.dh, c.dw, CV_8UC3);
        ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(out.data, src.data, c.sw, c.sh, c.dw, c.dh));
        // The step is truncated to whole 1/64 units before dividing, as the scaler does. For
        // example, 640 * 64 / 300 = 136 (not 136.53), giving a scale of 2.125 instead of 2.1333.
        const double xs = (c.sw * 64 / c.dw) / 64.0, ys = (c.sh * 64 / c.dh) / 64.0;
        const cv::Matx23d map(xs, 0, 0, 0, ys, 0);
        cv::Mat ref;
        // WARP_INVERSE_MAP makes the matrix map each output pixel to its source position, which is
        // the same direction the scaler uses.
        cv::warpAffine(src, ref, map, cv::Size(c.dw, c.dh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        // Up to 2 levels are allowed for the rounding differences that the smooth picture keeps
        // small.
        EXPECT_LE(maxDiff(out, ref), 2) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(ImageUtil_Scaler, TinyImagesStayInsideTheirBuffers) {
    const uint8_t pixel[3] = {10, 20, 30};
    // The output vector is exactly 5 x 4 x 3 bytes, so any write past the last pixel would fall
    // outside it.
    std::vector<uint8_t> out(5 * 4 * 3);
    ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(out.data(), pixel, 1, 1, 5, 4));
    // Scaling a single source pixel up must repeat its three bytes at every output pixel.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], pixel[i % 3]);

    const cv::Mat src = noise(3, 7, CV_8UC3, 3);
    uint8_t one[3];
    // Scaling 7 x 3 down to 1 x 1 samples source position 0, so the result is the first source
    // pixel.
    ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(one, src.data, 7, 3, 1, 1));
    EXPECT_EQ(std::memcmp(one, src.data, 3), 0);

    // A zero destination width, a null source and a zero source width are each rejected with
    // false.
    EXPECT_FALSE(vigil::ScalerRGB24_Bilinear(one, src.data, 7, 3, 0, 1));
    EXPECT_FALSE(vigil::ScalerRGB24_Bilinear(one, nullptr, 7, 3, 1, 1));
    EXPECT_FALSE(vigil::ScalerRGB24_Bilinear(one, src.data, 0, 3, 1, 1));
}

TEST(ImageUtil_Mirror, MatchesHorizontalFlip) {
    // Widths around the five-pixel steps of the 3-byte path, and a camera's.
    for (int bpp : {1, 3, 4}) {
        // The 641 width is odd and not a multiple of five, so the 3-byte path ends on a partial
        // step.
        for (int width : {1, 2, 4, 5, 6, 7, 10, 11, 16, 641}) {
            const cv::Mat src = noise(5, width, CV_8UC(bpp), width + bpp);
            cv::Mat mine = src.clone(), ref;
            // Mirrors the rows in place, given width, height and bytes per pixel; flip code 1
            // reverses columns in the same way.
            vigil::MirrorRows(mine.data, width, 5, bpp);
            cv::flip(src, ref, 1);
            EXPECT_EQ(maxDiff(mine, ref), 0) << "bpp " << bpp << " width " << width;
        }
    }
}

TEST(ImageUtil_Rotate, MatchesOpenCvRotation) {
    const struct {
        int angle;
        int code;
    } turns[] = {{90, cv::ROTATE_90_CLOCKWISE},
                 {180, cv::ROTATE_180},
                 {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (int channels = 1; channels <= 3; ++channels) {
        const cv::Mat src = noise(6, 10, CV_8UC(channels), channels);
        for (const auto& t : turns) {
            cv::Mat ref;
            cv::rotate(src, ref, t.code);
            // The work is done on a copy because RotateFrame turns the buffer in place. A 90 or
            // 270 degree turn makes the 10 x 6 frame 6 x 10, so the result is read with the
            // reference's dimensions.
            std::vector<uint8_t> buf(src.data, src.data + src.total() * src.elemSize());
            ASSERT_EQ(vigil::RotateFrame(buf.data(), 10, 6, channels, t.angle), VIGIL_OK);
            const cv::Mat mine(ref.rows, ref.cols, ref.type(), buf.data());
            EXPECT_EQ(maxDiff(mine, ref), 0) << t.angle << " degrees, " << channels << " channels";
        }
    }
}

TEST(ImageUtil_Rotate, RefusesOtherAnglesAndChannels) {
    cv::Mat src = noise(4, 4, CV_8UC3, 9);
    const cv::Mat before = src.clone();
    // 45 degrees and 4 channels are both refused with VIGIL_ERR_INVALID, and 0 degrees returns
    // VIGIL_OK. The final comparison shows that none of the three calls touched the pixels.
    EXPECT_EQ(vigil::RotateFrame(src.data, 4, 4, 3, 45), VIGIL_ERR_INVALID);
    EXPECT_EQ(vigil::RotateFrame(src.data, 4, 4, 4, 90), VIGIL_ERR_INVALID);
    EXPECT_EQ(vigil::RotateFrame(src.data, 4, 4, 3, 0), VIGIL_OK);
    EXPECT_EQ(maxDiff(src, before), 0);
}

TEST(ImageUtil_DrawFaceRect, FullOutlineMatchesRectangle) {
    // The colour's high byte lands in the pixel's first byte and its low byte in the third, so
    // 0x0000FF fills the third (red) byte.
    const int colour = 0x0000FF;  // red in a blue-green-red frame
    const cv::Scalar red(0, 0, 255);
    const struct {
        int l, t, r, b, thickness;
    } cases[] = {{10, 12, 89, 70, 1}, {10, 12, 89, 70, 3}, {0, 0, 99, 79, 2}, {40, 30, 43, 33, 9}};
    for (const auto& c : cases) {
        cv::Mat mine(80, 100, CV_8UC3, cv::Scalar(7, 8, 9));
        cv::Mat ref = mine.clone();
        // Here the value 1 before the thickness draws the full outline, which this test expects;
        // the next test passes 0 and gets only corners. Right and bottom are inclusive.
        vigil::DrawFaceRect(mine.data, 100, 80, c.l, c.t, c.r, c.b, 1, c.thickness, colour);
        // Outer block minus the inner block: strokes lie inside the rectangle.
        cv::rectangle(ref, cv::Point(c.l, c.t), cv::Point(c.r, c.b), red, cv::FILLED);
        // When the box is no wider or taller than two strokes, no inner block is cut out and the
        // whole box is filled. For example, the 4 x 4 box with thickness 9 comes out solid red.
        if (c.r - c.l + 1 > 2 * c.thickness && c.b - c.t + 1 > 2 * c.thickness) {
            cv::rectangle(ref, cv::Point(c.l + c.thickness, c.t + c.thickness),
                          cv::Point(c.r - c.thickness, c.b - c.thickness), cv::Scalar(7, 8, 9),
                          cv::FILLED);
        }
        EXPECT_EQ(maxDiff(mine, ref), 0) << c.l << "," << c.t << "," << c.r << "," << c.b;
    }
}

TEST(ImageUtil_DrawFaceRect, CornersAreAnEighthOfTheWidth) {
    cv::Mat img(100, 120, CV_8UC3, cv::Scalar::all(0));
    // The box is 80 wide, so an eighth of the width is 10. The top and bottom arms cover columns
    // 0..10 and 70..79 of the box.
    const int left = 20, top = 5, right = 99, bottom = 94;  // 80 x 90
    vigil::DrawFaceRect(img.data, 120, 100, left, top, right, bottom, 0, 1, 0x123456);
    const cv::Vec3b c(0x12, 0x34, 0x56);
    for (int j = 0; j < 80; ++j) {
        const bool corner = j <= 10 || j >= 70;  // 11 and 10 pixels
        EXPECT_EQ(img.at<cv::Vec3b>(top, left + j) == c, corner) << j;
        EXPECT_EQ(img.at<cv::Vec3b>(bottom, left + j) == c, corner) << j;
    }
    for (int row = top; row <= bottom; ++row) {
        // The side arms also use the width: rows top..top+10 and top+70..bottom are drawn, which
        // here means rows 5..15 and 75..94.
        const bool stroke = !(row > top + 10 && row < top + 80 - 10);
        EXPECT_EQ(img.at<cv::Vec3b>(row, left) == c, stroke) << row;
        EXPECT_EQ(img.at<cv::Vec3b>(row, right) == c, stroke) << row;
    }
}

TEST(ImageUtil_DrawFaceRect, OutsideOrEmptyDrawsNothing) {
    const struct {
        int l, t, r, b;
    } cases[] = {{10, 10, 40, 30}, {0, 0, 0, 0},   {-1, 5, 20, 20},
                 {5, -1, 20, 20},  {5, 5, 20, 30}, {30, 5, 20, 20}};
    // The first rectangle has right == width (40).
    for (const auto& c : cases) {
        cv::Mat img(30, 40, CV_8UC3, cv::Scalar::all(1));
        vigil::DrawFaceRect(img.data, 40, 30, c.l, c.t, c.r, c.b, 1, 2, 0xFFFFFF);
        // The image is reshaped to one channel so that countNonZero can count every byte that
        // changed from its fill value of 1.
        EXPECT_EQ(cv::countNonZero(img.reshape(1) != 1), 0) << c.l << "," << c.t << "," << c.r;
    }
}

TEST(ImageUtil_Blend, TransparentOverlayPixelsAndWeights) {
    const int frame = 0x102030;
    // With alpha 128, a black overlay pixel and one whose bytes are all above 250 (here 251) both
    // leave the frame pixel unchanged.
    EXPECT_EQ(vigil::BlendPixel(128, frame, 0x000000), frame);
    EXPECT_EQ(vigil::BlendPixel(128, frame, 0xFBFBFB), frame);
    // (250, 251, 251) is not above 250 in every byte: blended, truncated.
    const int blended = vigil::BlendPixel(128, frame, 0xFAFBFB);
    // Each byte averages overlay and frame, truncated: (0x10 + 0xFA) / 2 = 133, (0x20 + 0xFB) / 2
    // = 141 and (0x30 + 0xFB) / 2 = 149.
    EXPECT_EQ(blended, ((0x10 + 0xFA) / 2 << 16) | ((0x20 + 0xFB) / 2 << 8) | (0x30 + 0xFB) / 2);
    // Against a black frame with weight 64, each byte is 100 * 64 / 256 = 25, which is 0x19.
    EXPECT_EQ(vigil::BlendPixel(64, 0x000000, 0x646464), 0x191919);
}

TEST(ImageUtil_Blend, OverlayMatchesAddWeighted) {
    const cv::Mat frame = noise(20, 30, CV_8UC3, 4);
    cv::Mat overlay = noise(20, 30, CV_8UC3, 5);
    // The black block and the nearly white block are regions the blend must skip.
    overlay(cv::Rect(0, 0, 10, 5)).setTo(cv::Scalar::all(0));
    overlay(cv::Rect(10, 5, 10, 5)).setTo(cv::Scalar::all(255));
    cv::Mat mine = frame.clone(), ref;
    // The 0x100 bit sits above the weight; only the low byte, 96, weights the overlay, and the
    // reference uses that same 96/256.
    vigil::BlendOverlay(0x100 | 96, mine.data, 30, 20, overlay.data);  // low byte 96
    cv::addWeighted(overlay, 96 / 256.0, frame, 1 - 96 / 256.0, 0, ref);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            const cv::Vec3b o = overlay.at<cv::Vec3b>(y, x);
            // This matches the blend's rule for transparent overlay pixels: all zero, or every
            // byte above 250.
            const bool clear = o == cv::Vec3b(0, 0, 0) || (o[0] > 250 && o[1] > 250 && o[2] > 250);
            const cv::Vec3b want = clear ? frame.at<cv::Vec3b>(y, x) : ref.at<cv::Vec3b>(y, x);
            // The blend truncates where addWeighted rounds.
            EXPECT_LE(cv::norm(mine.at<cv::Vec3b>(y, x), want, cv::NORM_INF), clear ? 0 : 1)
                << x << "," << y;
        }
    }
}

// A guide as the preview blends it: dim grey around a white oval with
// soft (anti-aliased) edges and a green outline, a black bar, a patch of
// noise and bytes on both sides of the "nearly white" bound of 250.
cv::Mat DrawnGuide(int rows, int cols) {
    cv::Mat guide(rows, cols, CV_8UC3, cv::Scalar(70, 70, 70));
    // The oval is centred slightly above the middle, with axes of 3/10 of the width and 2/5 of the
    // height.
    const cv::Point centre(cols / 2, rows * 9 / 20);
    const cv::Size axes(cols * 3 / 10, rows * 2 / 5);
    cv::ellipse(guide, centre, axes, 0, 0, 360, cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(guide, centre, axes, 0, 0, 360, cv::Scalar(60, 200, 40), 3, cv::LINE_AA);
    guide(cv::Rect(0, rows - 6, cols, 6)).setTo(cv::Scalar::all(0));
    noise(12, 20, CV_8UC3, 7).copyTo(guide(cv::Rect(2, 2, 20, 12)));
    // {251,251,251} is transparent. The two pixels with a single 250 byte, and the two near-black
    // pixels, are visible because not every byte passes its bound.
    const cv::Vec3b edge[] = {{251, 251, 251}, {250, 251, 251}, {251, 251, 250}, {0, 0, 1}, {1, 0, 0}};
    // These pixels go on row rows/2 (24), below the noise patch, which covers rows 2..13.
    for (int i = 0; i < 5; ++i) guide.at<cv::Vec3b>(rows / 2, i) = edge[i];
    return guide;
}

// The guide's visible runs, found once, give every byte the real-number
// blend of each pixel gives; frames of another size are left alone.
TEST(ImageUtil_Blend, GuideRunsGiveThePixelBlendsBytes) {
    const int rows = 48, cols = 64;
    const cv::Mat guide = DrawnGuide(rows, cols);
    vigil::OverlayImage overlay;
    // Set takes packed 3-byte pixels with width and height, and here the byte count matches 64 x
    // 48.
    ASSERT_TRUE(overlay.Set(std::vector<uint8_t>(guide.data, guide.data + guide.total() * 3), cols, rows));
    size_t visible = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const cv::Vec3b o = guide.at<cv::Vec3b>(y, x);
            // Counts the pixels that the transparency rule keeps, independent of how the overlay
            // stores its runs.
            visible += !(o == cv::Vec3b(0, 0, 0) || (o[0] > 250 && o[1] > 250 && o[2] > 250));
        }
    }
    EXPECT_EQ(overlay.VisiblePixels(), visible);
    EXPECT_GT(visible, 0u);
    EXPECT_LT(visible, static_cast<size_t>(rows) * cols);

    const cv::Mat frame = noise(rows, cols, CV_8UC3, 8);
    // The alphas include both weight extremes and one value with the 0x100 bit set, which the
    // reference masks off with alpha & 0xFF.
    for (int alpha : {0, 1, 96, 128, 200, 255, 0x100 | 64}) {
        SCOPED_TRACE(alpha);
        cv::Mat runs = frame.clone(), whole = frame.clone(), reference = frame.clone();
        overlay.BlendInto(alpha, runs.data, cols, rows);
        vigil::BlendOverlay(alpha, whole.data, cols, rows, guide.data);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                cv::Vec3b& f = reference.at<cv::Vec3b>(y, x);
                const cv::Vec3b o = guide.at<cv::Vec3b>(y, x);
                // Packs the three bytes with the first byte highest, the layout BlendPixel's
                // colours use in the tests above.
                const int b = vigil::BlendPixel(alpha & 0xFF, (f[0] << 16) | (f[1] << 8) | f[2],
                                                (o[0] << 16) | (o[1] << 8) | o[2]);
                f = cv::Vec3b(static_cast<uchar>(b >> 16), static_cast<uchar>(b >> 8), static_cast<uchar>(b));
            }
        }
        // Both the precomputed runs and the whole-frame BlendOverlay must equal the pixel-by-pixel
        // blend exactly, byte for byte.
        EXPECT_EQ(cv::countNonZero(runs.reshape(1) != reference.reshape(1)), 0);
        EXPECT_EQ(cv::countNonZero(whole.reshape(1) != reference.reshape(1)), 0);
    }

    // This frame has the guide's byte count but transposed dimensions (48 wide, 64 high), so the
    // size check alone must make BlendInto skip it.
    cv::Mat other = noise(cols, rows, CV_8UC3, 9), before = other.clone();
    overlay.BlendInto(128, other.data, rows, cols);
    EXPECT_EQ(cv::countNonZero(other.reshape(1) != before.reshape(1)), 0);
    // Ten bytes cannot hold a 64 x 48 picture, so Set fails, and the overlay that held the guide
    // is left empty.
    EXPECT_FALSE(overlay.Set(std::vector<uint8_t>(10), cols, rows));
    EXPECT_TRUE(overlay.Empty());
}

TEST(ImageUtil_Crop, InsideMatchesRoiAndEdgesRepeat) {
    const cv::Mat src = noise(40, 50, CV_8UC3, 6);
    cv::Mat padded;
    // A 20-pixel replicated border lets every case, which overhangs by at most 10, be read as a
    // plain region of the padded image.
    cv::copyMakeBorder(src, padded, 20, 20, 20, 20, cv::BORDER_REPLICATE);
    const cv::Rect cases[] = {
        {5, 6, 20, 10}, {0, 0, 50, 40}, {-7, -3, 20, 10}, {40, 35, 20, 10}, {-5, -5, 60, 50}};
    for (const cv::Rect& r : cases) {
        cv::Mat mine(r.height, r.width, CV_8UC3);
        // Arguments are source, its width and height, destination, then the crop's x, y, width and
        // height. Parts outside the source repeat the edge pixels.
        ASSERT_TRUE(vigil::CropBGR24(src.data, 50, 40, mine.data, r.x, r.y, r.width, r.height));
        const cv::Mat ref = padded(r + cv::Point(20, 20));
        EXPECT_EQ(maxDiff(mine, ref), 0) << r;
    }
    uint8_t out[3];
    // A zero-width crop and a null source both return false.
    EXPECT_FALSE(vigil::CropBGR24(src.data, 50, 40, out, 0, 0, 0, 1));
    EXPECT_FALSE(vigil::CropBGR24(nullptr, 50, 40, out, 0, 0, 1, 1));
}

TEST(ImageUtil_Paste, ClipsToTheDestination) {
    const cv::Mat src = noise(10, 12, CV_8UC3, 7);
    const cv::Point spots[] = {{3, 4}, {25, 15}, {-5, -3}, {-20, 0}, {30, 20}};
    for (const cv::Point& at : spots) {
        cv::Mat mine(20, 30, CV_8UC3, cv::Scalar::all(0));
        cv::Mat ref = mine.clone();
        vigil::PasteBGR24(mine.data, 30, 20, at.x, at.y, src.data, 12, 10);
        // The expected area is the intersection with the destination. At (-20, 0) the 12-wide
        // source ends at x = -8, and at (30, 20) it starts past the edge, so both leave the
        // destination untouched.
        const cv::Rect target = cv::Rect(at, src.size()) & cv::Rect(0, 0, 30, 20);
        // Subtracting the paste point turns destination coordinates back into source coordinates.
        if (!target.empty()) src(target - at).copyTo(ref(target));
        EXPECT_EQ(maxDiff(mine, ref), 0) << at;
    }
}

TEST(ImageUtil_Overlap, RatioOfTheFirstRectangle) {
    EXPECT_FLOAT_EQ(vigil::OverlapRatio(10, 10, 50, 30, 10, 10, 50, 30), 1.0f);
    // The overlap is 5 x 10 = 50 out of the first rectangle's 100, which gives 0.5.
    EXPECT_FLOAT_EQ(vigil::OverlapRatio(0, 0, 10, 10, 5, 0, 15, 10), 0.5f);
    // Apart in both directions the two negative extents give a positive value.
    EXPECT_GT(vigil::OverlapRatio(0, 0, 10, 10, 20, 20, 30, 30), 0.0f);
    // Apart only in x, the extent -10 times the height 10 gives -100 / 100, a negative value.
    EXPECT_LT(vigil::OverlapRatio(0, 0, 10, 10, 20, 0, 30, 10), 0.0f);
    // The first rectangle has zero width, and the result must be exactly 0; a NaN would fail this
    // equality.
    EXPECT_EQ(vigil::OverlapRatio(5, 5, 5, 9, 0, 0, 10, 10), 0.0f);
}

TEST(ImageUtil_Grey, ThreeEqualBytes) {
    const cv::Mat grey = noise(7, 9, CV_8UC1, 8);
    cv::Mat mine(7, 9, CV_8UC3), ref;
    vigil::GrayToBGR24(grey.data, 9, 7, mine.data);
    cv::cvtColor(grey, ref, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(maxDiff(mine, ref), 0);
}

class ImageUtil_FaceMask : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the writable array with a unique name and creates that
        // directory.
        char tmpl[] = "/tmp/vigil_mask_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The loader is given `dir`, so the marks go in this subdirectory beneath it.
        std::filesystem::create_directory(dir + "/FacePositionMark");
        // Mark 1 blue, mark 2 green, sizes unlike the frame's.
        cv::imwrite(dir + "/FacePositionMark/facemark1.jpg",
                    cv::Mat(30, 20, CV_8UC3, cv::Scalar(255, 0, 0)));
        cv::imwrite(dir + "/FacePositionMark/facemark2.jpg",
                    cv::Mat(20, 30, CV_8UC3, cv::Scalar(0, 255, 0)));
    }
    // Removes the whole temporary tree after each test.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(ImageUtil_FaceMask, PicksTheMarkByRotation) {
    const struct {
        int angle;
        bool rotated;
        bool green;
    } cases[] = {{0, false, true}, {180, false, true}, {90, false, false},
                 {90, true, true}, {270, true, true},  {0, true, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> mask;
        // The mark is loaded and resized to a 64 x 48 frame of 3-byte pixels, whatever the file's
        // own size.
        ASSERT_EQ(vigil::LoadFaceMaskImage(dir.c_str(), c.angle, c.rotated, 64, 48, mask),
                  VIGIL_OK);
        ASSERT_EQ(mask.size(), 64u * 48 * 3);
        // Middle pixel of the resized mark.
        const uint8_t* px = &mask[(24 * 64 + 32) * 3];
        // A threshold of 200 absorbs JPEG error. Green is the second byte and blue the first, in
        // the order the marks were written.
        EXPECT_EQ(px[1] > 200, c.green) << c.angle << " rotated " << c.rotated;
        EXPECT_EQ(px[0] > 200, !c.green) << c.angle << " rotated " << c.rotated;
    }
}

TEST_F(ImageUtil_FaceMask, MissingFileFails) {
    std::vector<uint8_t> mask;
    // A directory with no marks fails with VIGIL_ERR_FACE_MASK, and the mask stays empty.
    EXPECT_EQ(vigil::LoadFaceMaskImage((dir + "/none").c_str(), 0, false, 64, 48, mask),
              VIGIL_ERR_FACE_MASK);
    EXPECT_TRUE(mask.empty());
}

}  // namespace
