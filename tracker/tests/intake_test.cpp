// Image intake, detection paths, quality options, key points and alignment.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

using tracer::LivenessTracker;

struct TransformCase {
    int width, height, level;
    float scale;
    int outWidth, outHeight;
};

// Each row also checks that full keeps the source size, so a caller can map detection coordinates
// back by multiplying with the returned factor. For 1280 x 720 at level 4 the detection image
// becomes 480 x 270 and the factor is 1280 / 480. Level 6 leaves 1920 x 1080 unscaled, while level
// 5 brings it to 640 x 360 with factor 3.
TEST(TracerIntake, TransformScalesByLevelAndSize) {
    const TransformCase cases[] = {
        {640, 480, 5, 1, 640, 480},    {640, 480, 1, 4, 160, 120},     {640, 480, 6, 1, 640, 480},
        {200, 200, 1, 1, 200, 200},    {2000, 150, 1, 3.125f, 640, 48}, {2000, 150, 5, 3.125f, 640, 48},
        {1280, 720, 4, 1280.0f / 480, 480, 270}, {1920, 1080, 5, 3, 640, 360}, {1920, 1080, 6, 1, 1920, 1080},
        {1000, 1000, 2, 1000.0f / 360, 360, 360},
    };
    for (const TransformCase& c : cases) {
        cv::Mat image(c.height, c.width, CV_8UC3, cv::Scalar::all(50)), full;
        // Rotation and mirror codes are 0 here, so only the level decides the scaling; full
        // receives the unscaled copy.
        const float s = LivenessTracker::TransformImg(image, &full, 0, 0, c.level);
        EXPECT_FLOAT_EQ(s, c.scale) << c.width << "x" << c.height << " L" << c.level;
        EXPECT_EQ(image.size(), cv::Size(c.outWidth, c.outHeight)) << c.width << "x" << c.height << " L" << c.level;
        EXPECT_EQ(full.size(), cv::Size(c.width, c.height));
    }
}

// One white pixel at the top-left of a 3 x 2 image is traced through each code pair. For rotate 3
// with mirror 1, the mirror first moves the pixel to (2, 0). The turn then sends it to (1, 2).
// Turning first would leave it at (0, 0), so the expected spots pin the order.
TEST(TracerIntake, MirrorThenRotate) {
    struct Case {
        int rotate, mirror;
        cv::Point at;  // where the top-left pixel of a 3 x 2 image ends
    };
    // Codes out of range, as in the last row with rotate 7 and mirror 9, leave the pixel at the
    // origin.
    const Case cases[] = {{0, 1, {2, 0}}, {0, 2, {0, 1}}, {0, 3, {2, 1}}, {1, 0, {0, 2}},
                          {2, 0, {2, 1}}, {3, 0, {1, 0}}, {3, 1, {1, 2}}, {7, 9, {0, 0}}};
    for (const Case& c : cases) {
        cv::Mat image = cv::Mat::zeros(2, 3, CV_8UC3), full;
        image.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
        // The checks read full, which holds the turned image at its source scale.
        LivenessTracker::TransformImg(image, &full, c.rotate, c.mirror, 5);
        EXPECT_EQ(full.at<cv::Vec3b>(c.at)[0], 255) << c.rotate << " " << c.mirror;
        // Three non-zero bytes means exactly one white pixel: the transform moves the pixel and
        // does not smear it over its neighbours.
        EXPECT_EQ(cv::countNonZero(full.reshape(1)), 3);
    }
}

// A smooth colour gradient survives every pixel format.
cv::Mat gradient() {
    // Every channel stays within a byte: x * 3 reaches 189, y * 4 reaches 188 and 128 + x reaches
    // 191.
    cv::Mat m(48, 64, CV_8UC3);
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 3, y * 4, 128 + x);
    }
    return m;
}

// Returns the decoded image and hands back DecodeImage's code through rc, so a case can check
// both.
cv::Mat decode(InputImage in, int* rc) {
    cv::Mat out;
    *rc = LivenessTracker::DecodeImage(in, &out);
    return out;
}

InputImage raw(const cv::Mat& m, int format) {
    InputImage in{};
    in.data = m.data;
    in.width = m.cols;
    // Planar YUV buffers carry one and a half rows per image row, so the image height is two
    // thirds of the buffer rows. The 48-row gradient's I420 buffer has 72 rows, giving height 48.
    // Formats numbered at or above TRACK_FORMAT_I420 are treated this way.
    in.height = format >= TRACK_FORMAT_I420 ? m.rows * 2 / 3 : m.rows;
    in.format = format;
    return in;
}

// Encoded input gives only the byte count; width and height stay zero for the decoder to find.
InputImage encoded(std::vector<unsigned char>& bytes) {
    InputImage in{};
    in.data = bytes.data();
    in.length = static_cast<int>(bytes.size());
    in.format = TRACK_FORMAT_ENCODED;
    return in;
}

// A PNG of grey and alpha (colour type 4), which the image encoder does not
// write: stored deflate blocks, so only the two checksums need computing.
std::vector<unsigned char> greyAlphaPng(int w, int h) {
    // Reflected CRC-32 as PNG uses it, started at the given offset so that the chunk's length
    // field is left out.
    auto crc32 = [](const std::vector<unsigned char>& d, size_t from) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = from; i < d.size(); ++i) {
            c ^= d[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](std::vector<unsigned char>& d, uint32_t v) {
        // Most significant byte first, as PNG stores its integers.
        for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<unsigned char>(v >> s));
    };
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A chunk is length, type, body and CRC; start marks the type, so the checksum covers type and
    // body only.
    auto chunk = [&](const char* type, const std::vector<unsigned char>& body) {
        be32(png, static_cast<uint32_t>(body.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        be32(png, crc32(png, start));
    };
    std::vector<unsigned char> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // Bit depth 8 and colour type 4, then compression, filter and interlace methods all 0.
    ihdr.insert(ihdr.end(), {8, 4, 0, 0, 0});
    chunk("IHDR", ihdr);
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        // Grey rises by 20 per column and alpha is opaque. An 8-pixel row is 1 + 16 = 17 bytes, so
        // 8 rows give 136.
        for (int x = 0; x < w; ++x) raw.insert(raw.end(), {static_cast<unsigned char>(x * 20), 255});
    }
    uint32_t a = 1, b = 0;
    // Adler-32 of the uncompressed bytes, which zlib puts after the data: a sums the bytes
    // starting from 1, b sums the running a, both modulo 65521.
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    // A stored block holds at most 65535 bytes, so w and h must stay small; 8 x 8 needs 136.
    const uint16_t n = static_cast<uint16_t>(raw.size());
    // zlib header, then the header of one final stored block with its length and the ones'
    // complement of that length, both little-endian.
    std::vector<unsigned char> z = {0x78, 0x01, 0x01, static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(~n & 0xFF), static_cast<unsigned char>((~n >> 8) & 0xFF)};
    z.insert(z.end(), raw.begin(), raw.end());
    be32(z, (b << 16) | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

// Mean absolute difference per channel value: the L1 norm divided by pixel count times 3, which
// assumes three-channel images.
double meanDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_L1) / static_cast<double>(a.total() * 3); }

TEST(TracerIntake, EveryFormatDecodesToBgr) {
    const cv::Mat bgr = gradient();
    cv::Mat grey, bgra, i420;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    // NV12 and NV21 interleave the two chroma planes of I420.
    const int ySize = bgr.rows * bgr.cols, cSize = ySize / 4;
    cv::Mat nv12 = i420.clone(), nv21 = i420.clone();
    // Each quarter-size chroma plane has cSize bytes after the same luma. NV12 stores U then V in
    // each pair, and NV21 stores V then U.
    for (int i = 0; i < cSize; ++i) {
        const uchar u = i420.data[ySize + i], v = i420.data[ySize + cSize + i];
        nv12.data[ySize + 2 * i] = u, nv12.data[ySize + 2 * i + 1] = v;
        nv21.data[ySize + 2 * i] = v, nv21.data[ySize + 2 * i + 1] = u;
    }
    cv::Mat greyBgr;
    cv::cvtColor(grey, greyBgr, cv::COLOR_GRAY2BGR);
    std::vector<unsigned char> jpg, png, pngBgra, pngGrey, png16;
    std::vector<unsigned char> pngGreyAlpha = greyAlphaPng(8, 8);
    // Quality 98 keeps the JPEG loss within the tolerance of 3 used below.
    cv::imencode(".jpg", bgr, jpg, {cv::IMWRITE_JPEG_QUALITY, 98});
    cv::imencode(".png", bgr, png);
    cv::imencode(".png", bgra, pngBgra);
    cv::imencode(".png", grey, pngGrey);
    {
        // The hand-made file is a readable picture (the decoder widens it).
        const cv::Mat check = cv::imdecode(pngGreyAlpha, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(check.size(), cv::Size(8, 8));
    }
    cv::Mat wide;
    // Scaling by 256 puts each 8-bit value in the high byte, so narrowing back gives the gradient
    // exactly; the 16-bit case therefore has tolerance 0.
    bgr.convertTo(wide, CV_16UC3, 256.0);
    cv::imencode(".png", wide, png16);

    struct Case {
        const char* name;
        InputImage in;
        int rc;
        cv::Mat expected;  // empty: nothing decoded
        double tolerance;
    };
    // YUV rows allow 4 per channel for chroma subsampling and conversion rounding. The grey+alpha
    // PNG is refused with TRACK_ERR_FORMAT although imdecode reads it. Raw format numbers 7 and -1
    // are refused as well.
    const Case cases[] = {
        {"grey", raw(grey, TRACK_FORMAT_GREY), 0, greyBgr, 0},
        {"bgr", raw(bgr, TRACK_FORMAT_BGR), 0, bgr, 0},
        {"bgra", raw(bgra, TRACK_FORMAT_BGRA), 0, bgr, 0},
        {"i420", raw(i420, TRACK_FORMAT_I420), 0, bgr, 4},
        {"nv12", raw(nv12, TRACK_FORMAT_NV12), 0, bgr, 4},
        {"nv21", raw(nv21, TRACK_FORMAT_NV21), 0, bgr, 4},
        {"jpeg", encoded(jpg), 0, bgr, 3},
        {"png", encoded(png), 0, bgr, 0},
        {"png bgra", encoded(pngBgra), 0, bgr, 0},
        {"png grey", encoded(pngGrey), 0, greyBgr, 0},
        {"png 16-bit", encoded(png16), 0, bgr, 0},
        {"png grey+alpha", encoded(pngGreyAlpha), TRACK_ERR_FORMAT, cv::Mat(), 0},
        {"format 7", raw(bgr, 7), TRACK_ERR_FORMAT, cv::Mat(), 0},
        {"format -1", raw(bgr, -1), TRACK_ERR_FORMAT, cv::Mat(), 0},
    };
    for (const Case& c : cases) {
        // rc starts at -1 so a decoder that leaves it untouched fails the comparison.
        int rc = -1;
        const cv::Mat out = decode(c.in, &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        if (c.expected.empty()) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        // ASSERT ends the whole test on a wrong type or size, since meanDiff would otherwise
        // compare mismatched matrices.
        ASSERT_EQ(out.type(), CV_8UC3) << c.name;
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        EXPECT_LE(meanDiff(out, c.expected), c.tolerance) << c.name;
    }

    // Chroma needs even sides; nothing to decode is an empty frame.
    InputImage odd = raw(i420, TRACK_FORMAT_I420);
    odd.width = 63;
    int rc = -1;
    EXPECT_TRUE(decode(odd, &rc).empty());
    EXPECT_EQ(rc, TRACK_ERR_FORMAT);
    // Half as many rows again would not count in an int.
    for (int format : {TRACK_FORMAT_I420, TRACK_FORMAT_NV12, TRACK_FORMAT_NV21}) {
        InputImage tall = raw(i420, format);
        tall.height = 2147483646;
        rc = -1;
        EXPECT_TRUE(decode(tall, &rc).empty()) << format;
        EXPECT_EQ(rc, TRACK_ERR_FORMAT) << format;
    }
    std::vector<unsigned char> junk(100, 7);
    // Undecodable bytes give an empty image while DecodeImage returns 0. It is vqFaceDetectTrack
    // that turns the empty frame into TRACK_ERR_EMPTY below.
    EXPECT_TRUE(decode(encoded(junk), &rc).empty());
    EXPECT_EQ(rc, 0);

    Handle handle;
    TrackedFace face;
    // count and status start non-zero so the test can see that an empty frame resets count to 0.
    int count = 3, status = 3;
    InputImage nothing = encoded(junk);
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &nothing, &face, 1, &count, &status, 0x04), TRACK_ERR_EMPTY);
    nothing = raw(bgr, TRACK_FORMAT_BGR);
    nothing.data = nullptr;
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &nothing, &face, 1, &count, &status, 0x04), TRACK_ERR_EMPTY);
    EXPECT_EQ(count, 0);
    InputImage pngGreyAlphaIn = encoded(pngGreyAlpha);
    // A decoding error passes through vqFaceDetectTrack with its own code rather than
    // TRACK_ERR_EMPTY.
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &pngGreyAlphaIn, &face, 1, &count, &status, 0x04), TRACK_ERR_FORMAT);
}

// 106 landmarks at the origin except the nine the tracker picks.
std::vector<float> landmarks(const cv::Point2f (&picked)[9]) {
    // Indices among the 106 landmark pairs; landmark k is stored as x at 2k and y at 2k + 1 of the
    // 212 floats.
    static const int kPick[9] = {64, 68, 72, 78, 82, 33, 39, 36, 42};
    std::vector<float> v(212, 0.0f);
    for (int k = 0; k < 9; ++k) v[2 * kPick[k]] = picked[k].x, v[2 * kPick[k] + 1] = picked[k].y;
    return v;
}

// The pairs (90, 100) with (110, 100), (190, 100) with (210, 100) and (140, 200) with (160, 200)
// have as midpoints the anchors A, B and C named below.
TEST(TracerIntake, KeyPointsAndAlignedFace) {
    // Anchors A (100, 100), B (200, 100), C (150, 200): with the crop ratios
    // 1.5, 1.2, 0.5 the crop runs from x 25 to 275 and from y -20 to 250.
    const cv::Point2f picked[9] = {{150, 150}, {90, 100}, {110, 100}, {190, 100}, {210, 100},
                                   {140, 200}, {160, 200}, {0, 0},     {0, 0}};
    Handle handle;
    handle.parts.analyser->answer.landmarks = landmarks(picked);
    ASSERT_EQ(vqSetParam(handle.h, "perfmonLevel", 1), 0);  // detection at a quarter size
    Frame frame(0, 1);
    // White runs from x 100 across the frame; at a quarter size that is x 25, the left edge of the
    // crop.
    cv::rectangle(frame.pixels, cv::Rect(100, 0, 1000, 1000), cv::Scalar::all(255), cv::FILLED);
    // The key points are read on the detection image, a quarter of the
    // frame: the white region starts at x 25 there.
    TrackedFace face{};
    int count = 0, status = 0;
    // TRACK_FLAG_ALIGN yields both the key points and the aligned face.
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, TRACK_FLAG_ALIGN), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(face.keyPointCount, 9);
    for (int k = 0; k < 9; ++k) {
        // Key points come back in frame coordinates: each detection-image point times the factor
        // 4.
        EXPECT_FLOAT_EQ(face.keyPoints[k][0], picked[k].x * 4) << k;
        EXPECT_FLOAT_EQ(face.keyPoints[k][1], picked[k].y * 4) << k;
    }
    // Entries past keyPointCount stay zero.
    EXPECT_EQ(face.keyPoints[9][0], 0.0f);
    // The face rectangle is scaled back by the same factor.
    EXPECT_EQ(face.rect[0], kFaceX * 4);
    ASSERT_EQ(face.alignedWidth, 224);
    EXPECT_EQ(face.alignedHeight, 224);
    EXPECT_EQ(face.alignedChannels, 3);
    // Views the face's buffer in place as a 224 x 224 BGR image.
    const cv::Mat aligned(224, 224, CV_8UC3, face.alignedFace);
    // Rows above the detection image are black; inside it the white region
    // fills the crop.
    EXPECT_EQ(aligned.at<cv::Vec3b>(5, 112), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(aligned.at<cv::Vec3b>(112, 112), cv::Vec3b(255, 255, 255));

    // Without landmarks all nine points lie at the origin and the face is
    // black; without the alignment bit there is no face at all.
    handle.parts.analyser->answer.landmarks.clear();
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, TRACK_FLAG_ALIGN), 0);
    EXPECT_EQ(face.keyPoints[1][0], 0.0f);
    EXPECT_EQ(face.alignedWidth, 224);
    // The buffer is read as 224 rows of 672 bytes, so all three channels are counted.
    EXPECT_EQ(cv::countNonZero(cv::Mat(224, 224 * 3, CV_8UC1, face.alignedFace)), 0);
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, TRACK_FLAG_KEYPOINTS), 0);
    // Without the alignment bit the width is set to 0 rather than left from the previous call, and
    // the channel count reads 1.
    EXPECT_EQ(face.alignedWidth, 0);
    EXPECT_EQ(face.alignedChannels, 1);
}

// Among the widths tried, 1.7 and 1.9 change the ratios. 1.6 is not one of the three and leaves
// the previous set 1.7, 1.4, 0.6 in place.
TEST(TracerIntake, CropRatiosFollowOnlyTheirThreeWidths) {
    Handle handle;
    LivenessTracker& t = handle.tracker();
    t.SetCropRatios(1.7f);
    EXPECT_FLOAT_EQ(t.cropRatios[1], 1.4f);
    t.SetCropRatios(1.6f);  // keeps the last ratios
    EXPECT_FLOAT_EQ(t.cropRatios[0], 1.7f);
    EXPECT_FLOAT_EQ(t.cropRatios[2], 0.6f);
    t.SetCropRatios(1.9f);
    EXPECT_FLOAT_EQ(t.cropRatios[2], 0.7f);
}

// The detector finds an 80-wide face and a 120-wide face. With flags 0x24 at stage 2 only the
// 120-wide one at x 300 is analysed and written to record 0, while count still reports both
// detections.
TEST(TracerIntake, LivenessStagesFollowTheWidestFace) {
    Handle handle;
    ScriptedDetector& det = *handle.parts.detector;
    det.faces = {cv::Rect(50, 50, 80, 80), cv::Rect(300, 100, 120, 120)};
    ASSERT_EQ(vqSetParam(handle.h, "maxFaceNumPerImg", 2), 0);
    Frame frame(2, 1000);
    TrackedFace faces[2]{};
    int count = 0, status = 0;
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, faces, 2, &count, &status, 0x24), 0);
    // One face goes through; the record of the second found face is empty.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(faces[0].valid, 1);
    EXPECT_EQ(faces[0].rect[0], 300);
    EXPECT_EQ(faces[0].rect[2], 120);
    EXPECT_EQ(faces[1].valid, 0);
    // The analyser runs once, on the widest rectangle.
    EXPECT_EQ(handle.parts.analyser->calls.size(), 1u);
    EXPECT_EQ(handle.parts.analyser->calls[0].face, cv::Rect(300, 100, 120, 120));

    TrackedFace one{};
    // With room for a single record the widest face is still the one kept, not the first found.
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &one, 1, &count, &status, 0x24), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(one.rect[0], 300);

    // Outside liveness stages every face is analysed.
    frame.image.stage = 0;
    handle.parts.analyser->calls.clear();
    // At stage 0 with flags 0x04 both records are filled and valid; the second holds the 80-wide
    // face.
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, faces, 2, &count, &status, 0x04), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(faces[1].valid, 1);
    EXPECT_EQ(faces[1].rect[2], 80);
    EXPECT_EQ(handle.parts.analyser->calls.size(), 2u);
}

// Three scripted frames place the face at x 100, then x 400, then x 410. The reference is kept
// when a new face lies more than twice its width away, so one jump does not move it. The history
// takes the jumped face instead.
TEST(TracerIntake, ReferenceRectangleIgnoresAJump) {
    Handle handle;
    LivenessTracker& t = handle.tracker();
    ScriptedDetector& det = *handle.parts.detector;
    // With mode 0 the first call detects globally and later calls detect locally around the given
    // rectangles.
    ASSERT_EQ(vqSetParam(handle.h, "detection_global_mode", 0), 0);
    det.script = {{cv::Rect(100, 100, 100, 100)}, {cv::Rect(400, 100, 100, 100)}, {cv::Rect(410, 100, 100, 100)}};
    Frame frame(2, 1000);
    TrackedFace face{};
    int count = 0, status = 0;
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    EXPECT_FALSE(det.calls.back().local);  // nothing tracked yet
    EXPECT_EQ(t.reference, cv::Rect(100, 100, 100, 100));
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    // The history was within twice the width: it is given, then the reference.
    ASSERT_EQ(det.calls.back().given.size(), 2u);
    EXPECT_TRUE(det.calls.back().local);
    // The face jumped 300 pixels, more than twice the width.
    EXPECT_EQ(t.reference, cv::Rect(100, 100, 100, 100));
    EXPECT_EQ(t.history.front().rect, cv::Rect(400, 100, 100, 100));
    // The reported face follows the detection even when the reference stays put.
    EXPECT_EQ(face.rect[0], 400);
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    // The far history entry is no longer given.
    ASSERT_EQ(det.calls.back().given.size(), 1u);
    EXPECT_EQ(det.calls.back().given[0], cv::Rect(100, 100, 100, 100));
}

// Each row gives a stage, the call flags and the option mask the analyser must receive. Liveness
// stages use the op 191 set. Stage 2 drops the occlusion bit 0x100. Stage 1 adds the glasses bit
// 0x2 because sunglass is on. Flags 0x40 alone at stage 0 ask only for 0x1000.
TEST(TracerIntake, AnalysisOptionsFollowStageAndSwitches) {
    Handle handle;
    RecordingAnalyser& an = *handle.parts.analyser;
    // Needed for the glasses bit in the stage 1 row.
    ASSERT_EQ(vqSetParam(handle.h, "sunglass", 1), 0);
    struct Case {
        int stage, flags, mask;
    };
    const int base = 0x101C00 | 0x80 | 0x2000 | 0x4000 | 0x80000;  // liveness op 191
    const Case cases[] = {
        {2, 0x24, base},                 // no occlusion while turning
        {8, 0x24, base | 0x100},         // occlusion
        {1, 0x24, base | 0x100 | 0x2},   // glasses in the prepare stage with the sunglass switch
        {0, 0x04, 0x101C00 | 0x100 | 0x2 | 0x40 | 0x80},  // quality mode, op 15
        {0, 0x40, 0x1000},               // skin alone
    };
    for (const Case& c : cases) {
        Frame frame(c.stage, 1000);
        TrackedFace face{};
        int count = 0, status = 0;
        ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, c.flags), 0);
        // Compares the options of the most recent analyser call.
        EXPECT_EQ(an.calls.back().options, c.mask) << c.stage << " " << c.flags;
    }
}

TEST(TracerIntake, UnloadedKeyPointModuleIsNotAskedFor) {
    // Op 63 loads no key-point module; the liveness op 191 would ask for it.
    Handle handle("quality63.bin");
    Frame frame(8, 1000);
    TrackedFace face{};
    int count = 0, status = 0;
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    // The bit 0x80000, part of the op 191 mask, is left out when the loaded quality op is 63.
    EXPECT_EQ(handle.parts.analyser->calls.back().options & 0x80000, 0);
}

}  // namespace
}  // namespace tracer_test
