// FaceBeautyProcess: input checks, which operations run, the frame histories
// and the input and output formats. A spy records the image operations the
// render step calls (and still runs them).

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "prism/face_beauty.h"

namespace {

// Each override appends the operation's name to calls and then runs the base operation, so the
// output frame is still retouched. FaceLift also keeps the landmark vector it was handed in
// liftLandmarks. With these, a case can compare Join(calls) against an expected order and choice
// of operations, and can tell whether a lift used the call's own face or a stored or blended one.
class SpyBeauty : public FaceBeauty {
public:
    std::vector<std::string> calls;
    std::vector<std::vector<float>> liftLandmarks;

    void FaceLift(cv::Mat& image, const std::vector<float>& landmarks, bool better,
                  float intensity) override {
        calls.push_back(better ? "lift-better" : "lift");
        liftLandmarks.push_back(landmarks);
        FaceBeauty::FaceLift(image, landmarks, better, intensity);
    }
    void Whiten(cv::Mat& image) override {
        calls.push_back("whiten");
        FaceBeauty::Whiten(image);
    }
    void WhitenBetter(cv::Mat& image) override {
        calls.push_back("whiten-better");
        FaceBeauty::WhitenBetter(image);
    }
    void Smooth(cv::Mat& image) override {
        calls.push_back("smooth");
        FaceBeauty::Smooth(image);
    }
    // rfind("lift", 0) == 0 is a prefix check, so it matches both "lift" and "lift-better".
    // Callers clear calls between frames so the answer covers one frame only.
    bool Lifted() const {
        for (const std::string& c : calls)
            if (c.rfind("lift", 0) == 0) return true;
        return false;
    }
};

// Joins the names with single spaces and no leading space. An empty list gives "", which is the
// expected string for cases where no operation runs.
std::string Join(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
}

// OperationsAndCodes expects every written output to have these dimensions, 160 by 120.
const cv::Size kSize(160, 120);

// Seed 11 is fixed, so every Call gets identical pixels and any two frames of the same size are
// equal. The blur makes neighbouring pixels correlated rather than independent noise.
cv::Mat Frame(cv::Size size = kSize) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
    return image;
}

// Nine landmarks of a face centred at (cx, cy); x values, then y values.
std::vector<float> Landmarks(float cx, float cy) {
    // The layout is v[0..8] for x and v[9..17] for y. For Landmarks(80, 60) the nose tip is at
    // (80, 60), the eye corners are at y 40 with x 50, 70, 90 and 110, and the lip middles are at
    // y 74 and 86. All of these lie inside the 40, 20, 80, 80 rectangle that Call sets. Index 3 is
    // the x of the fourth point and index 12 is its y.
    const float x[9] = {cx, cx - 30, cx - 10, cx + 10, cx + 30, cx - 18, cx + 18, cx, cx};
    const float y[9] = {cy, cy - 20, cy - 20, cy - 20, cy - 20, cy + 20, cy + 20, cy + 14, cy + 26};
    std::vector<float> v(x, x + 9);
    v.insert(v.end(), y, y + 9);
    return v;
}

// A caller's record over an image it owns, and its output buffer.
struct Call {
    // The struct owns image, so input.data stays valid for as long as the Call lives. Cases then
    // change single fields of input before processing.
    cv::Mat image = Frame();
    std::vector<unsigned char> encoded;
    BeautyInput input;
    std::vector<unsigned char> buffer;
    BeautyOutput output;

    Call() {
        input.data = image.data;
        // 160 x 120 x 3 = 57600 bytes, exactly one BGR24 frame. The "frame shorter than its size"
        // case lowers this to 57599 and expects 26160003.
        input.length = static_cast<int32_t>(image.total() * image.elemSize());
        input.width = image.cols;
        input.height = image.rows;
        input.input_format = DETECTOR_IMAGE_BGR24;
        input.output_format = DETECTOR_IMAGE_BGR24;
        input.rect_x = 40;
        input.rect_y = 20;
        input.rect_width = 80;
        input.rect_height = 80;
        input.landmarks = Landmarks(80, 60);
        // The buffer is sized for a BGR24 output and filled with the marker 0xAB. Written reports
        // whether any byte changed, which separates calls that wrote a frame from those refused
        // before writing.
        buffer.assign(static_cast<size_t>(image.cols) * image.rows * 3, 0xAB);
        output.data = buffer.data();
    }
    bool Written() const {
        for (unsigned char b : buffer)
            if (b != 0xAB) return true;
        return false;
    }
    // Wraps the buffer without copying, as three channels when output.channels is 3 and one
    // channel otherwise. It is only valid while the Call lives. The const_cast is there because
    // cv::Mat takes a non-const pointer.
    cv::Mat Out() const {
        return cv::Mat(output.height, output.width, output.channels == 3 ? CV_8UC3 : CV_8UC1,
                       const_cast<unsigned char*>(buffer.data()));
    }
};

// Starts from the defaults and changes only the two use_prepared flags, to 0 or 1.
FaceBeautyParam Params(bool rect, bool landmarks) {
    FaceBeautyParam p;
    p.use_prepared_rect = rect ? 1 : 0;
    p.use_prepared_landmarks = landmarks ? 1 : 0;
    return p;
}

}  // namespace

// Each case starts from a fresh FaceBeauty so that a refused change cannot carry over into the
// next case.
TEST(FaceBeauty, DefaultsAndParameterRanges) {
    FaceBeauty beauty;
    const FaceBeautyParam& d = beauty.Param();
    EXPECT_EQ(d.face_lift_intensity, 1.f);
    EXPECT_EQ(d.smooth_intensity, 1.f);
    EXPECT_EQ(d.whiten_intensity, 1.f);
    EXPECT_EQ(d.use_prepared_rect, 0);
    EXPECT_EQ(d.use_prepared_landmarks, 0);
    EXPECT_EQ(d.landmarks_num, 9);
    EXPECT_EQ(d.s_frame_skip_num, 1);
    EXPECT_EQ(d.s_no_face_frame_storage_len, 9);
    EXPECT_EQ(d.s_smooth_landmarks_ratio, 0.7f);
    EXPECT_EQ(d.draw_rect_and_landmarks, 0);

    struct Case {
        const char* what;
        void (*change)(FaceBeautyParam&);
        int result;
    };
    const Case cases[] = {
        {"upper bounds",
         [](FaceBeautyParam& p) {
             p.face_lift_intensity = 2.f;
             p.s_smooth_landmarks_ratio = 1.f;
             p.landmarks_num = 68;
         },
         0},
        {"lift above 2", [](FaceBeautyParam& p) { p.face_lift_intensity = 2.01f; }, 1},
        {"negative smoothing", [](FaceBeautyParam& p) { p.smooth_intensity = -0.1f; }, 1},
        {"whitening not a number", [](FaceBeautyParam& p) { p.whiten_intensity = std::nanf(""); },
         1},
        {"flag 2", [](FaceBeautyParam& p) { p.use_prepared_rect = 2; }, 1},
        {"10 landmarks", [](FaceBeautyParam& p) { p.landmarks_num = 10; }, 1},
        {"skip 0", [](FaceBeautyParam& p) { p.s_frame_skip_num = 0; }, 1},
        {"storage 0", [](FaceBeautyParam& p) { p.s_no_face_frame_storage_len = 0; }, 1},
        {"ratio above 1", [](FaceBeautyParam& p) { p.s_smooth_landmarks_ratio = 1.5f; }, 1},
        {"draw 3", [](FaceBeautyParam& p) { p.draw_rect_and_landmarks = 3; }, 1},
    };
    for (const Case& c : cases) {
        FaceBeauty b;
        FaceBeautyParam p = b.Param();
        c.change(p);
        EXPECT_EQ(b.SetParam(&p), c.result) << c.what;
        // When SetParam refuses, the stored parameters keep the default lift of 1. Only the "upper
        // bounds" case is accepted, and it then reads back 2.
        EXPECT_EQ(b.Param().face_lift_intensity, c.result == 0 ? p.face_lift_intensity : 1.f)
            << c.what;
    }
    // A null parameter pointer is refused with 1.
    EXPECT_EQ(beauty.SetParam(nullptr), 1);
}

// According to the cases, op is a bit mask: 1 is the plain lift, 8 the better lift, 4 the plain
// whitening, 16 the better whitening and 2 smoothing. Where both the plain and better bits are
// set, the plain one runs. Operations run in the order lift, whiten, smooth. A face problem
// returns its own code, yet the whitening and smoothing still run and a frame is written. A format
// or size problem returns before anything is written.
TEST(FaceBeautyProcess, OperationsAndCodes) {
    struct Case {
        const char* what;
        int op;
        bool rect, landmarks;
        void (*change)(Call&);
        int code;
        bool written;
        const char* calls;
    };
    const auto none = [](Call&) {};
    const Case cases[] = {
        {"nothing asked", 0, false, false, none, 26160000, true, ""},
        {"whiten and smooth need no face", 4 | 2, false, false, none, 26160000, true,
         "whiten smooth"},
        {"better whitening", 16, false, false, none, 26160000, true, "whiten-better"},
        {"plain whitening wins", 4 | 16, false, false, none, 26160000, true, "whiten"},
        {"lift from landmarks", 1, false, true, none, 26160000, true, "lift"},
        {"plain lift wins", 1 | 8, false, true, none, 26160000, true, "lift"},
        {"better lift", 8, false, true, none, 26160000, true, "lift-better"},
        {"all in order", 1 | 2 | 4, true, true, none, 26160000, true, "lift whiten smooth"},
        {"lift without landmarks", 1, false, false, none, 26160007, false, ""},
        {"136 values for 9 landmarks", 1 | 4 | 2, false, true,
         [](Call& c) { c.input.landmarks.resize(136, 10.f); }, 26160005, true, "whiten smooth"},
        {"landmark at x = width", 1 | 4, false, true, [](Call& c) { c.input.landmarks[3] = 160.f; },
         26160006, true, "whiten"},
        {"landmark not a number", 1, false, true,
         [](Call& c) { c.input.landmarks[12] = std::nanf(""); }, 26160006, true, ""},
        {"rectangle reaching the edge", 1 | 4, true, true,
         [](Call& c) { c.input.rect_width = 120; }, 26160008, true, "whiten"},
        {"rectangle outside, no landmarks", 1, true, false, [](Call& c) { c.input.rect_x = -1; },
         26160008, true, ""},
        {"face missing in the landmarks", 1 | 2, false, true,
         [](Call& c) { c.input.landmarks[0] = 0.f; }, 26160013, true, "smooth"},
        {"output format 2", 4, false, false, [](Call& c) { c.input.output_format = 2; }, 26160007,
         false, ""},
        {"input format 7", 4, false, false, [](Call& c) { c.input.input_format = 7; }, 26160003,
         false, ""},
        {"frame shorter than its size", 4, false, false, [](Call& c) { c.input.length -= 1; },
         26160003, false, ""},
        {"negative length", 0, false, false, [](Call& c) { c.input.length = -1; }, 26160003, false,
         ""},
        {"no pixels", 0, false, false, [](Call& c) { c.input.data = nullptr; }, 26160003, false,
         ""},
        {"zero width", 0, false, false, [](Call& c) { c.input.width = 0; }, 26160003, false, ""},
        {"odd height for I420 output", 0, false, false,
         [](Call& c) {
             c.input.height = 119;
             c.input.output_format = 3;
         },
         26160007, false, ""},
    };
    // A fresh spy and Call per case keep any frame history from one case out of the next.
    for (const Case& c : cases) {
        SpyBeauty beauty;
        const FaceBeautyParam p = Params(c.rect, c.landmarks);
        ASSERT_EQ(beauty.SetParam(&p), 0);
        Call call;
        c.change(call);
        EXPECT_EQ(FaceBeautyProcess(&beauty, &call.input, &call.output, c.op), c.code) << c.what;
        EXPECT_EQ(call.Written(), c.written) << c.what;
        EXPECT_EQ(Join(beauty.calls), c.calls) << c.what;
        // Output dimensions are only meaningful when a frame was written.
        if (c.written) {
            EXPECT_EQ(call.output.width, 160) << c.what;
            EXPECT_EQ(call.output.height, 120) << c.what;
            EXPECT_EQ(call.output.channels, 3) << c.what;
        }
    }
}

// A null object, input or output, or a null output.data, each give 26160002.
TEST(FaceBeautyProcess, MissingRecords) {
    FaceBeauty beauty;
    Call call;
    EXPECT_EQ(FaceBeautyProcess(nullptr, &call.input, &call.output, 0), 26160002);
    EXPECT_EQ(FaceBeautyProcess(&beauty, nullptr, &call.output, 0), 26160002);
    EXPECT_EQ(FaceBeautyProcess(&beauty, &call.input, nullptr, 0), 26160002);
    call.output.data = nullptr;
    EXPECT_EQ(FaceBeautyProcess(&beauty, &call.input, &call.output, 0), 26160002);
}

// With op 0 the frame is copied back unchanged, byte for byte, in BGR24.
TEST(FaceBeautyProcess, OpZeroWritesTheFrameBack) {
    FaceBeauty beauty;
    Call call;
    ASSERT_EQ(FaceBeautyProcess(&beauty, &call.input, &call.output, 0), 26160000);
    EXPECT_EQ(cv::norm(call.Out(), call.image, cv::NORM_INF), 0.0);
}

TEST(FaceBeautyProcess, FrameSkipReusesTheStoredFace) {
    SpyBeauty beauty;
    FaceBeautyParam p = Params(true, true);
    p.s_frame_skip_num = 3;
    ASSERT_EQ(beauty.SetParam(&p), 0);
    // Each call gives a face somewhere; the faces a call takes as its own do
    // not overlap the one stored before them, so nothing is smoothed.
    const int places[6][2] = {{5, 5}, {95, 55}, {95, 55}, {5, 5}, {5, 5}, {5, 5}};
    std::vector<std::vector<float>> given;
    for (const auto& at : places) {
        Call call;
        call.input.rect_x = at[0];
        call.input.rect_y = at[1];
        call.input.rect_width = 60;
        call.input.rect_height = 60;
        call.input.landmarks = Landmarks(at[0] + 30.f, at[1] + 30.f);
        given.push_back(call.input.landmarks);
        ASSERT_EQ(FaceBeautyProcess(&beauty, &call.input, &call.output, 1), 26160000);
    }
    // op 1 lifts on every call, so there is one landmark record per call, six in all.
    ASSERT_EQ(beauty.liftLandmarks.size(), 6u);
    // Call 1 takes its own face (nothing stored yet); 2 reuses it; 3 (a
    // multiple of 3) takes its own; 4 and 5 reuse that; 6 takes its own.
    const int source[6] = {0, 0, 2, 2, 2, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(beauty.liftLandmarks[i], given[source[i]]) << "call " << i + 1;
        // A reused face must differ from the call's own landmarks; otherwise equality would not
        // prove reuse. For example, call 2 gives a face at (95, 55) but lifts with call 1's face
        // at (5, 5).
        if (source[i] != i) {
            EXPECT_NE(given[i], given[source[i]]) << "call " << i + 1;
        }
    }
}

// op 1 | 4 whitens every frame, while Lifted looks only at the lift. The bad rectangle at k = 1
// returns 26160008 and skips the lift. Frames k = 2 to 9 return 26160000 but still skip it, and
// the lift returns at k = 10, so nine frames pass without one.
TEST(FaceBeautyProcess, OneBadRectangleHoldsTheLiftForNineFrames) {
    SpyBeauty beauty;
    const FaceBeautyParam p = Params(true, true);
    ASSERT_EQ(beauty.SetParam(&p), 0);
    std::vector<int> codes;
    std::vector<bool> lifted;
    for (int k = 0; k < 12; ++k) {
        Call call;
        if (k == 1) call.input.rect_x = -5;  // the invalid rectangle
        // Cleared per frame so that Lifted reports only this frame's calls.
        beauty.calls.clear();
        codes.push_back(FaceBeautyProcess(&beauty, &call.input, &call.output, 1 | 4));
        lifted.push_back(beauty.Lifted());
    }
    EXPECT_EQ(codes[1], 26160008);
    EXPECT_TRUE(lifted[0]);
    for (int k = 1; k <= 9; ++k) EXPECT_FALSE(lifted[k]) << "frame " << k;
    EXPECT_TRUE(lifted[10]);
    EXPECT_TRUE(lifted[11]);
    for (int k = 2; k < 12; ++k) EXPECT_EQ(codes[k], 26160000) << "frame " << k;
}

// Both calls keep the 40, 20, 80, 80 rectangle, while the second face moves by (4, 2). The second
// lift gets 0.3 of the current landmarks plus 0.7 of the previous ones, where 0.7 is the default
// s_smooth_landmarks_ratio. For the nose tip that gives x 0.3 x 84 + 0.7 x 80 = 81.2 and y 0.3 x
// 62 + 0.7 x 60 = 60.6. The first lift gets its landmarks unchanged.
TEST(FaceBeautyProcess, IdenticalRectanglesBlendTheLandmarks) {
    SpyBeauty beauty;
    const FaceBeautyParam p = Params(true, true);
    ASSERT_EQ(beauty.SetParam(&p), 0);
    Call first;
    const std::vector<float> previous = first.input.landmarks;
    ASSERT_EQ(FaceBeautyProcess(&beauty, &first.input, &first.output, 1), 26160000);
    Call second;
    second.input.landmarks = Landmarks(84, 62);
    const std::vector<float> current = second.input.landmarks;
    ASSERT_EQ(FaceBeautyProcess(&beauty, &second.input, &second.output, 1), 26160000);
    ASSERT_EQ(beauty.liftLandmarks.size(), 2u);
    EXPECT_EQ(beauty.liftLandmarks[0], previous);
    const std::vector<float>& blended = beauty.liftLandmarks[1];
    ASSERT_EQ(blended.size(), current.size());
    for (size_t i = 0; i < current.size(); ++i)
        EXPECT_NEAR(blended[i], 0.3f * current[i] + 0.7f * previous[i], 1e-4) << i;
}

// 0 | 1 is just op 1, a lift. The checks expect the nose tip (80, 60) to be drawn in pure blue and
// the rectangle's top edge at y 20 to be drawn in pure green, both visible in the written output.
TEST(FaceBeautyProcess, DrawsTheFaceWhenAsked) {
    FaceBeauty beauty;
    FaceBeautyParam p = Params(true, true);
    p.draw_rect_and_landmarks = 1;
    ASSERT_EQ(beauty.SetParam(&p), 0);
    Call call;
    ASSERT_EQ(FaceBeautyProcess(&beauty, &call.input, &call.output, 0 | 1), 26160000);
    const cv::Mat out = call.Out();
    EXPECT_EQ(out.at<cv::Vec3b>(60, 80), cv::Vec3b(255, 0, 0));  // the nose tip's dot
    EXPECT_EQ(out.at<cv::Vec3b>(20, 60), cv::Vec3b(0, 255, 0));  // the rectangle's top edge
}

// ------------------------------------------------------------------- formats

namespace {

// The test frame in each input format the retouching reads.
std::vector<unsigned char> Encode(const cv::Mat& bgr, int format) {
    // Builds the raw bytes for each input format. The encoded format returns PNG file bytes
    // instead of pixels.
    cv::Mat out;
    switch (format) {
        case DETECTOR_IMAGE_GRAY:
            cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
            break;
        case DETECTOR_IMAGE_BGR24:
            out = bgr;
            break;
        case DETECTOR_IMAGE_BGRA32:
            cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
            break;
        case DETECTOR_IMAGE_I420:
        case DETECTOR_IMAGE_NV12:
        case DETECTOR_IMAGE_NV21: {
            // Gives a one-channel Mat of h x 3/2 rows: the w x h luma plane, then a quarter-size U
            // plane, then V. For 64 x 48 that is 3072 luma bytes, two chroma planes of 768 bytes,
            // and 4608 bytes in total.
            cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420);
            if (format == DETECTOR_IMAGE_I420) break;
            // Interleave the U and V planes (V first for NV21).
            const int luma = bgr.cols * bgr.rows;
            const int quarter = luma / 4;
            // The clone keeps the luma plane, and the loop overwrites the chroma area with
            // interleaved pairs.
            cv::Mat semi = out.clone();
            const unsigned char* u = out.data + luma;
            const unsigned char* v = u + quarter;
            for (int i = 0; i < quarter; ++i) {
                semi.data[luma + 2 * i] = format == DETECTOR_IMAGE_NV12 ? u[i] : v[i];
                semi.data[luma + 2 * i + 1] = format == DETECTOR_IMAGE_NV12 ? v[i] : u[i];
            }
            out = semi;
            break;
        }
        case DETECTOR_IMAGE_ENCODED: {
            std::vector<unsigned char> png;
            cv::imencode(".png", bgr, png);
            return png;
        }
    }
    // For the BGR24 case, out shares bgr's pixels, and this copy detaches the returned bytes from
    // them.
    return std::vector<unsigned char>(out.data, out.data + out.total() * out.elemSize());
}

}  // namespace

// Case 0 is compared with the grey frame expanded to three equal channels, since the colour is
// lost on input. Cases 3 to 5 allow a mean difference of 3 for chroma subsampling.
TEST(FaceBeautyProcess, SevenInputFormatsTwoOutputs) {
    const cv::Mat bgr = Frame(cv::Size(64, 48));
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat greyBgr;
    cv::cvtColor(grey, greyBgr, cv::COLOR_GRAY2BGR);
    struct Case {
        int format;
        double tolerance;  // mean difference to the source frame
    };
    // Chroma subsampling costs a little; the rest comes back as it was.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 3}, {4, 3}, {5, 3}, {6, 0}};
    for (const Case& c : cases) {
        const std::vector<unsigned char> bytes = Encode(bgr, c.format);
        // Each input is also written as I420, which tolerates 3 more for its own subsampling.
        for (const int outputFormat : {DETECTOR_IMAGE_BGR24, DETECTOR_IMAGE_I420}) {
            FaceBeauty beauty;
            BeautyInput in;
            in.data = bytes.data();
            in.length = static_cast<int32_t>(bytes.size());
            in.width = 64;
            in.height = 48;
            in.input_format = c.format;
            in.output_format = outputFormat;
            std::vector<unsigned char> buffer(64 * 48 * 3, 0xAB);
            BeautyOutput out;
            out.data = buffer.data();
            ASSERT_EQ(FaceBeautyProcess(&beauty, &in, &out, 0), 26160000) << c.format;
            const cv::Mat expected = c.format == 0 ? greyBgr : bgr;
            cv::Mat got;
            if (outputFormat == DETECTOR_IMAGE_BGR24) {
                EXPECT_EQ(out.width, 64);
                EXPECT_EQ(out.height, 48);
                EXPECT_EQ(out.channels, 3);
                got = cv::Mat(48, 64, CV_8UC3, buffer.data());
            } else {
                EXPECT_EQ(out.width, 64);
                // 72 rows is 48 x 3/2, one channel. The byte at 4608 must keep its marker, so
                // nothing is written past the I420 size within the 9216-byte buffer.
                EXPECT_EQ(out.height, 72);
                EXPECT_EQ(out.channels, 1);
                EXPECT_EQ(buffer[64 * 72], 0xAB) << "nothing beyond w x h x 3/2";
                cv::cvtColor(cv::Mat(72, 64, CV_8UC1, buffer.data()), got, cv::COLOR_YUV2BGR_I420);
            }
            const double tolerance =
                outputFormat == DETECTOR_IMAGE_I420 ? c.tolerance + 3 : c.tolerance;
            // L1 norm over pixels and over three channels gives the mean absolute difference per
            // channel value.
            EXPECT_LE(cv::norm(got, expected, cv::NORM_L1) / got.total() / 3, tolerance)
                << "format " << c.format << " to " << outputFormat;
        }
    }
}

// The decoded PNG's size must equal the record's width and height. Grey and alpha PNGs are
// accepted, and a 16-bit PNG is refused with 26160003. The buffer is sized from the record.
TEST(FaceBeautyProcess, EncodedFramesMustMatchTheRecord) {
    const cv::Mat bgr = Frame(cv::Size(64, 48));
    struct Case {
        const char* what;
        cv::Mat image;
        int width, height;
        int code;
    };
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat deep;
    bgr.convertTo(deep, CV_16UC3, 256);
    const Case cases[] = {
        {"grey file", grey, 64, 48, 26160000},
        {"file with alpha", bgra, 64, 48, 26160000},
        {"file larger than the record", bgr, 32, 24, 26160003},
        {"file smaller than the record", bgr, 128, 96, 26160003},
        {"16-bit file", deep, 64, 48, 26160003},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> png;
        ASSERT_TRUE(cv::imencode(".png", c.image, png));
        FaceBeauty beauty;
        BeautyInput in;
        in.data = png.data();
        in.length = static_cast<int32_t>(png.size());
        in.width = c.width;
        in.height = c.height;
        in.input_format = DETECTOR_IMAGE_ENCODED;
        std::vector<unsigned char> buffer(static_cast<size_t>(c.width) * c.height * 3, 0xAB);
        BeautyOutput out;
        out.data = buffer.data();
        EXPECT_EQ(FaceBeautyProcess(&beauty, &in, &out, 0), c.code) << c.what;
    }
    // Bytes that are no image, and an empty file.
    FaceBeauty beauty;
    // Sixteen bytes with only the first three set, which do not decode as an image. A length of 0
    // is refused the same way.
    const unsigned char junk[16] = {1, 2, 3};
    BeautyInput in;
    in.data = junk;
    in.length = sizeof(junk);
    in.width = 4;
    in.height = 4;
    in.input_format = DETECTOR_IMAGE_ENCODED;
    std::vector<unsigned char> buffer(48);
    BeautyOutput out;
    out.data = buffer.data();
    EXPECT_EQ(FaceBeautyProcess(&beauty, &in, &out, 0), 26160003);
    in.length = 0;
    EXPECT_EQ(FaceBeautyProcess(&beauty, &in, &out, 0), 26160003);
}

// A grey input is one byte per pixel. After plain whitening (op 4), the three output channels must
// still be equal to one another and differ from the input.
TEST(FaceBeautyProcess, GreyFrameStaysGreyUnderWhitening) {
    cv::Mat grey;
    cv::cvtColor(Frame(), grey, cv::COLOR_BGR2GRAY);
    FaceBeauty beauty;
    BeautyInput in;
    in.data = grey.data;
    in.length = static_cast<int32_t>(grey.total());
    in.width = grey.cols;
    in.height = grey.rows;
    in.input_format = DETECTOR_IMAGE_GRAY;
    std::vector<unsigned char> buffer(grey.total() * 3);
    BeautyOutput out;
    out.data = buffer.data();
    ASSERT_EQ(FaceBeautyProcess(&beauty, &in, &out, 4), 26160000);
    std::vector<cv::Mat> planes;
    cv::split(cv::Mat(grey.rows, grey.cols, CV_8UC3, buffer.data()), planes);
    EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(planes[0], grey, cv::NORM_L1), 0.0);
}
