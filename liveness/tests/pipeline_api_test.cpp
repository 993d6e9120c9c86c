// The C interface of a detector: refusals, conversion and cropping into the
// caller's buffers, version text, and release against running callbacks.

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "pipeline_rig.h"
#include "prism/prism_codes.h"

namespace pipeline_test {
namespace {

// Each case builds its own rig and differs from the working one in a single argument, so the
// returned code belongs to that argument alone. Model mode 2 and liveness modes 4 and -1 are
// refused as arguments. Model mode 1 answers LIVENESS_ERR_RECOG_HANDLE. The configuration name
// must end in lower-case ".xml" and must name a file that exists.
TEST(PrismApi, CreationRefusals) {
    struct Case {
        const char* name;
        int model_mode;
        int liveness_mode;
        const char* config_name;
        int expected;
    };
    // The last case is the control: liveness mode 2, model mode 0 and config.xml succeed, which
    // shows the rig's directory already holds a usable config.xml before the extra names are
    // written.
    const Case cases[] = {
        {"model mode 2", 2, 2, "config.xml", LIVENESS_ERR_ARGUMENT},
        {"liveness mode 4", 0, 4, "config.xml", LIVENESS_ERR_ARGUMENT},
        {"liveness mode -1", 0, -1, "config.xml", LIVENESS_ERR_ARGUMENT},
        {"model mode 1", 1, 2, "config.xml", LIVENESS_ERR_RECOG_HANDLE},
        {"path without .xml", 0, 2, "config.txt", LIVENESS_ERR_CONFIG},
        {"upper-case .XML", 0, 2, "config.XML", LIVENESS_ERR_CONFIG},
        {"missing file", 0, 2, "absent.xml", LIVENESS_ERR_CONFIG},
        {"works", 0, 2, "config.xml", LIVENESS_OK},
    };
    // A new DetectorRig per case keeps the handle made by "works", and the files written for one
    // case, from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        // The other names hold the same valid XML, so only the name decides.
        rig.config.Write(rig.dir / "config.txt");
        rig.config.Write(rig.dir / "config.XML");
        EXPECT_EQ(rig.Create(c.liveness_mode, false, c.model_mode, c.config_name), c.expected);
        // A refused creation must leave no handle and a taken one must give one, so the pointer is
        // checked against the code rather than on its own.
        EXPECT_EQ(rig.handle != nullptr, c.expected == LIVENESS_OK);
    }
}

// Thresholds that are not numbers would judge every face alive, and a
// detector without its largest image could take no frame: neither is made.
TEST(PrismApi, CreationRefusesNumbersOutsideTheirRanges) {
    // Captured by value into the lambdas that set it; a quiet NaN compares false with every
    // number, itself included.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int liveness_mode;
        // The change is applied to the rig's configuration before Create, so the detector is made
        // from the altered settings; Set and Remove chain, as the depth case shows.
        std::function<void(ConfigFile&)> change;
    };
    // Each key is paired with the liveness mode its case creates in: nir_thres with 2, ir_thres
    // and the depth thresholds with 3. The last case removes both largest-image keys at once.
    const Case cases[] = {
        {"nir_thres not a number", 2, [nan](ConfigFile& c) { c.Set("nir_thres", nan); }},
        {"ir_thres not a number", 3, [nan](ConfigFile& c) { c.Set("ir_thres", nan); }},
        {"depth thresholds not numbers", 3,
         [nan](ConfigFile& c) { c.Set("depth_thres_1", nan).Set("depth_thres_2", nan); }},
        {"no largest image", 2, [](ConfigFile& c) { c.Remove("max_image_height").Remove("max_image_width"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        c.change(rig.config);
        // Refusal messages go to standard error; capturing it keeps them out of the test output,
        // and the captured text is dropped since only the code and the missing handle are checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.Create(c.liveness_mode, false), LIVENESS_ERR_CONFIG);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.handle, nullptr);
    }
}

// The file storage reader narrows a whole number to int: 4294967296 would
// read 0 and switch the infrared test off, 4294967312 would size every
// buffer for 16 rows, 2^63 would read -1. Each number is judged as written,
// so none of these makes a detector, and the parameter log and standard
// error name the key.
TEST(PrismApi, CreationRefusesNumbersThatDoNotFitTheirKind) {
    // RawText holds the text written for the key, so a value can appear in hexadecimal, with
    // blanks or a sign, as a real, or as a list of entries.
    struct Case {
        const char* name;
        int liveness_mode;
        const char* key;
        RawText value;
        // taken marks the values that fit their key and must still give a working detector.
        bool taken;
    };
    // Worked narrowing: 4294967936 is 2^32 + 640, so a reader that cut it to int would see 640,
    // the width already in use, and notice nothing; -4294967296 would cut to 0. Values past a
    // double's range, past 2^64, or with a fraction for a whole-number key are refused too. Among
    // the taken values, 0x1E0 is 480, the height already in use, and 640.0 is a whole number
    // written as a real.
    const Case cases[] = {
        {"nir_thres 2^32", 2, "nir_thres", {"4294967296"}, false},
        {"max_image_height 2^32 + 16", 2, "max_image_height", {"4294967312"}, false},
        {"max_image_width 2^32 + 640", 2, "max_image_width", {"4294967936"}, false},
        {"depth_extra_invalid_value -2^32", 3, "depth_extra_invalid_value", {"-4294967296"}, false},
        {"nir_thres 2^63", 2, "nir_thres", {"9223372036854775808"}, false},
        {"ir_thres far past 2^64", 3, "ir_thres", {"99999999999999999999999"}, false},
        {"gpu_id 2^64", 2, "gpu_id", {"18446744073709551616"}, false},
        {"save_image -2^63 - 1", 2, "save_image", {"-9223372036854775809"}, false},
        {"det_conf_thres 2^32 in hexadecimal", 2, "det_conf_thres", {"0x100000000"}, false},
        {"load_pose_model 2^32 + 1", 2, "load_pose_model", {"4294967297"}, false},
        {"a CPU id of 2^32", 2, "detect_1_cpuids", {"0 4294967296"}, false},
        {"a CPU id of 2^32 as an entry", 2, "liveness_1_cpuids", {"<_>1</_><_>4294967297</_>"}, false},
        {"att_thres_f past the doubles", 1, "att_thres_f", {"1e400"}, false},
        {"max_image_width a huge real", 2, "max_image_width", {"1e300"}, false},
        {"max_image_height 2^32 as a real", 2, "max_image_height", {"4294967296.0"}, false},
        {"open_kpt_detector with a fraction", 2, "open_kpt_detector", {"1.5"}, false},
        {"strl_es_supp -1e400", 3, "strl_es_supp", {"-1e400"}, false},
        // What fits is taken as before, however it is written.
        {"max_image_height in hexadecimal", 2, "max_image_height", {"0x1E0"}, true},
        {"nir_thres -1 switches the test off", 2, "nir_thres", {"-1"}, true},
        {"save_image with a sign and blanks", 2, "save_image", {" +0 "}, true},
        {"max_image_width 640 as a real", 2, "max_image_width", {"640.0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        // save_log and save_path make the detector write its parameter log under rig.dir/logs,
        // where logs/param_info.txt is read after a refusal; the key under test is set last.
        rig.config.Set("save_log", 1).Set("save_path", rig.dir / "logs").Set(c.key, c.value);
        testing::internal::CaptureStderr();
        const int code = rig.Create(c.liveness_mode, false);
        // Standard error is kept here, not dropped: a taken case prints it on failure, and a
        // refused case must name the key in it.
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.taken) {
            EXPECT_EQ(code, LIVENESS_OK) << said;
            EXPECT_NE(rig.handle, nullptr);
            continue;
        }
        EXPECT_EQ(code, LIVENESS_ERR_CONFIG);
        EXPECT_EQ(rig.handle, nullptr);
        // The parameter log line for a refused key begins " FAIL SetConfig: " with the key and ":
        // ", and standard error carries "refused: " with the same key, so both places must say
        // which key stopped creation.
        const std::string line = std::string(" FAIL SetConfig: ") + c.key + ": ";
        const std::string log = rig.dir.Read("logs/param_info.txt");
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_NE(said.find(std::string("refused: ") + c.key + ": "), std::string::npos) << said;
    }
}

// The handle is refused before any other argument is looked at: the zeroed image and parameter
// records here are not usable, yet each call must answer LIVENESS_ERR_HANDLE.
TEST(PrismApi, NullHandleRefusals) {
    DetectorImage image{};
    DetectorParam param{};
    int n = 1;
    float score = 0;
    DetectFaceRect rect{};
    RecogFeatureInfo info{};
    // The eight-byte buffer serves as feature data, and also, in the last call and in
    // vqReleaseDetector, as a pointer that creation never returned.
    char buffer[8] = {};
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"GetDetectorParam", [&] { return vqGetDetectorParam(nullptr, &param); }},
        {"SetDetectorParam", [&] { return vqSetDetectorParam(nullptr, &param); }},
        {"DataTransform", [&] { return vqDataTransform(nullptr, &image, &image); }},
        {"CaptureFace", [&] { return vqCaptureFaceFromFrameImage(nullptr, &image, 0, 0, 1, 1, &image, 0.0f); }},
        {"GetRecogFeatureLength", [&] { return vqGetRecogFeatureLength(nullptr, &n); }},
        {"GetFaceRecogFeature", [&] { return vqGetFaceRecogFeature(nullptr, &image, 0, 0, 1, 1, 1, false, &info); }},
        {"ComputeRecogSimilarity", [&] { return vqComputeRecogSimilarity(nullptr, buffer, 4, 1, buffer, 4, 1, &score); }},
        {"PushFrameImage", [&] { return vqPushFrameImage(nullptr, &image, 0); }},
        {"PushFrameImageAll", [&] { return vqPushFrameImageAll(nullptr, &image, nullptr, nullptr); }},
        {"FaceDetect", [&] { return vqFaceDetect(nullptr, &image, &rect, &n); }},
        // A pointer that is no handle is refused, not followed.
        {"foreign pointer", [&] { return vqGetDetectorParam(buffer, &param); }},
    };
    // Structured bindings hand each call's name to SCOPED_TRACE, so a failure names the call that
    // answered wrongly.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), LIVENESS_ERR_HANDLE);
    }
    // The calls that answer with bool return false for a null handle, and release returns false
    // for the foreign buffer instead of freeing it.
    EXPECT_FALSE(vqReleaseDetector(nullptr));
    EXPECT_FALSE(vqReleaseDetector(buffer));
    EXPECT_FALSE(vqSetLogCallback(nullptr));
    EXPECT_FALSE(vqSetFaceDetectCallback(nullptr, nullptr, nullptr));
    EXPECT_FALSE(vqSetLivenessDetectCallback(nullptr, nullptr, nullptr));
    // The filed-to-probe conversion answers LIVENESS_ERR_NOT_SUPPORTED even with a null handle and
    // null buffers, so that answer does not hang on the handle.
    EXPECT_EQ(vqConvertFiledFeatureToProbeFeature(nullptr, nullptr, 0, nullptr, nullptr), LIVENESS_ERR_NOT_SUPPORTED);
}

// Each lambda returns its call's code minus the expected code, so one loop can require zero of
// every entry; a different code shows as a nonzero difference under the call's trace name.
TEST(PrismApi, ArgumentRefusalsOnAUsableHandle) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    void* h = rig.handle;
    // The frame is 64 x 48. A crop at x 60 with width 8 reaches 68, and a feature face at x 40
    // with width 32 reaches 72; both pass 64 and so lie outside.
    Frame frame = Colour(5, 64, 48);
    std::vector<unsigned char> room(64 * 48 * 3);
    // Width and height 0 in the target ask for the source's own size, and the room holds exactly
    // that, so a target is refused only for the argument under test.
    DetectorImage target{room.data(), static_cast<int32_t>(room.size()), 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
    // These are copies of a valid record that each differ in one field. Null pixels must give
    // LIVENESS_ERR_IMAGE_MISSING, while a width of 0 gives LIVENESS_ERR_IMAGE.
    DetectorImage no_pixels = frame.record;
    no_pixels.data = nullptr;
    DetectorImage zero_size = frame.record;
    zero_size.width = 0;
    int n = 0;
    float score = 0;
    float features[4] = {};
    DetectFaceRect rects[4];
    RecogFeatureInfo info{};
    // The "detect no room" lambda sets n to 0 itself. vqFaceDetect writes -1 into n on failure,
    // and the "detect null pixels" call just before it leaves that -1 behind.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"GetDetectorParam null", [&] { return vqGetDetectorParam(h, nullptr) - LIVENESS_ERR_ARGUMENT; }},
        {"SetDetectorParam null", [&] { return vqSetDetectorParam(h, nullptr) - LIVENESS_ERR_ARGUMENT; }},
        {"DataTransform null", [&] { return vqDataTransform(h, nullptr, &target) - LIVENESS_ERR_ARGUMENT; }},
        {"DataTransform size 0", [&] { return vqDataTransform(h, &zero_size, &target) - LIVENESS_ERR_IMAGE; }},
        {"crop scale 0", [&] { return vqCaptureFaceFromFrameImage(h, frame.p(), 0, 0, 8, 8, &target, 0.0f) - LIVENESS_ERR_ARGUMENT; }},
        {"crop scale below 1", [&] { return vqCaptureFaceFromFrameImage(h, frame.p(), 0, 0, 8, 8, &target, 0.9f) - LIVENESS_ERR_ARGUMENT; }},
        {"crop face outside", [&] { return vqCaptureFaceFromFrameImage(h, frame.p(), 60, 0, 8, 8, &target, 1.0f) - LIVENESS_ERR_ARGUMENT; }},
        {"crop negative x", [&] { return vqCaptureFaceFromFrameImage(h, frame.p(), -1, 0, 8, 8, &target, 1.0f) - LIVENESS_ERR_ARGUMENT; }},
        {"crop null target", [&] { return vqCaptureFaceFromFrameImage(h, frame.p(), 0, 0, 8, 8, nullptr, 1.0f) - LIVENESS_ERR_ARGUMENT; }},
        {"feature length null", [&] { return vqGetRecogFeatureLength(h, nullptr) - LIVENESS_ERR_ARGUMENT; }},
        {"feature type 3", [&] { return vqGetFaceRecogFeature(h, frame.p(), 8, 8, 32, 32, 3, false, &info) - LIVENESS_ERR_ARGUMENT; }},
        {"feature face outside", [&] { return vqGetFaceRecogFeature(h, frame.p(), 40, 8, 32, 32, 1, false, &info) - LIVENESS_ERR_ARGUMENT; }},
        {"similarity null", [&] { return vqComputeRecogSimilarity(h, nullptr, 16, 1, features, 16, 1, &score) - LIVENESS_ERR_ARGUMENT; }},
        {"similarity negative count", [&] { return vqComputeRecogSimilarity(h, features, 16, -1, features, 16, 1, &score) - LIVENESS_ERR_ARGUMENT; }},
        {"push null pixels", [&] { return vqPushFrameImage(h, &no_pixels, 0) - LIVENESS_ERR_IMAGE_MISSING; }},
        {"detect null pixels", [&] { return vqFaceDetect(h, &no_pixels, rects, &n) - LIVENESS_ERR_IMAGE_MISSING; }},
        {"detect no room", [&] { n = 0; return vqFaceDetect(h, frame.p(), rects, &n) - LIVENESS_ERR_ARGUMENT; }},
        {"converted feature", [&] { return vqConvertFiledFeatureToProbeFeature(h, features, 16, features, &n) - LIVENESS_ERR_NOT_SUPPORTED; }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
    }
    // After all the refusals above, the handle is still whole: vqSetLogCallback on it answers
    // true.
    EXPECT_TRUE(vqSetLogCallback(h));
    // Room for more faces than any search is given: the search fails.
    n = INT_MAX;
    EXPECT_EQ(vqFaceDetect(h, frame.p(), rects, &n), LIVENESS_ERR_DETECTION);
    EXPECT_EQ(n, -1);
}

// The rig's scripted models give a 16-byte feature here, and for feature type 2 a face image 128
// wide with 3 channels and five key points.
TEST(PrismApi, FeaturesThroughTheHandle) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    int length = 0;
    ASSERT_EQ(vqGetRecogFeatureLength(rig.handle, &length), LIVENESS_OK);
    EXPECT_EQ(length, 16);
    Frame frame = Colour(3, 96, 96);
    // feature_length points at the caller's capacity, 16 bytes, which matches the length the
    // handle reports.
    std::vector<unsigned char> feature(16);
    int32_t room = 16;
    RecogFeatureInfo info{};
    info.feature = feature.data();
    info.feature_length = &room;
    // Key points are x, y pairs, so indices 2 and 3 are the second point: with the face at x 10, y
    // 10 that is 10 + 1 = 11 and 10 + 10 = 20.
    ASSERT_EQ(vqGetFaceRecogFeature(rig.handle, frame.p(), 10, 10, 64, 64, 2, false, &info), LIVENESS_OK);
    EXPECT_EQ(info.face_image_width, 128);
    EXPECT_EQ(info.face_image_channels, 3);
    EXPECT_EQ(info.key_point_count, 5);
    EXPECT_FLOAT_EQ(info.key_points[2], 11.0f);  // the fake's second point: (x + 1, y + 10)
    EXPECT_FLOAT_EQ(info.key_points[3], 20.0f);
    float score = 0;
    // Comparing a feature with itself, one feature on each side, scores exactly 1.
    EXPECT_EQ(vqComputeRecogSimilarity(rig.handle, feature.data(), 16, 1, feature.data(), 16, 1, &score), LIVENESS_OK);
    EXPECT_FLOAT_EQ(score, 1.0f);

    // A rig created with its fifth argument false still makes a detector, but the feature-length
    // call refuses it with LIVENESS_ERR_HANDLE. It also overwrites the 7 with 0, so the caller is
    // not left holding the earlier value.
    DetectorRig bare;
    ASSERT_EQ(bare.Create(2, false, 0, "config.xml", false), LIVENESS_OK);
    length = 7;
    EXPECT_EQ(vqGetRecogFeatureLength(bare.handle, &length), LIVENESS_ERR_HANDLE);
    EXPECT_EQ(length, 0);
}

// Liveness mode 0 is enough for conversion. The source is random BGR, so a plain copy and a
// resample can be told apart, and its timestamp 77 must reach every output.
TEST(PrismApi, DataTransformSizesAndFormats) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(0, false), LIVENESS_OK);
    cv::Mat source(48, 64, CV_8UC3);
    cv::randu(source, 0, 255);
    DetectorImage src{source.data, 64 * 48 * 3, 64, 48, DETECTOR_IMAGE_BGR24, 0, 0, 77};
    struct Case {
        const char* name;
        int width, height, format, rotate;
        int code;
        int out_width, out_height, out_length;  // out_length -1: any positive
    };
    // A 5000 x 10 target keeps the source's 64 x 48, while 4999 x 2 is honoured. I420 takes 64 *
    // 48 * 3 / 2 = 4608 bytes. Rotate 1 swaps the sides to 48 x 64 with the same byte count. A
    // BGRA32 target is refused as an image error.
    const Case cases[] = {
        {"resized BGR", 32, 24, DETECTOR_IMAGE_BGR24, 0, LIVENESS_OK, 32, 24, 32 * 24 * 3},
        {"size kept", 0, 0, DETECTOR_IMAGE_BGR24, 0, LIVENESS_OK, 64, 48, 64 * 48 * 3},
        {"5000 wide keeps", 5000, 10, DETECTOR_IMAGE_BGR24, 0, LIVENESS_OK, 64, 48, 64 * 48 * 3},
        {"4999 resizes", 4999, 2, DETECTOR_IMAGE_GRAY, 0, LIVENESS_OK, 4999, 2, 4999 * 2},
        {"grey", 0, 0, DETECTOR_IMAGE_GRAY, 0, LIVENESS_OK, 64, 48, 64 * 48},
        {"I420", 0, 0, DETECTOR_IMAGE_I420, 0, LIVENESS_OK, 64, 48, 64 * 48 * 3 / 2},
        {"JPEG", 0, 0, DETECTOR_IMAGE_ENCODED, 0, LIVENESS_OK, 64, 48, -1},
        {"rotated", 0, 0, DETECTOR_IMAGE_BGR24, 1, LIVENESS_OK, 48, 64, 64 * 48 * 3},
        {"BGRA target refused", 0, 0, DETECTOR_IMAGE_BGRA32, 0, LIVENESS_ERR_IMAGE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh room filled with 0xEE and sized for the largest case, 5000 * 10 *
        // 3 = 150000 bytes, so bytes written by an earlier case cannot pass for this one's.
        std::vector<unsigned char> room(5000 * 10 * 3, 0xEE);
        DetectorImage in = src;
        in.rotate = c.rotate;
        // flip 2 and rotate 3 are set in the target so the checks below can see them cleared to 0
        // on output.
        DetectorImage target{room.data(), static_cast<int32_t>(room.size()), c.width, c.height, c.format, 2, 3, 0};
        // ASSERT ends the case on a wrong code, since the target's fields would then say nothing.
        ASSERT_EQ(vqDataTransform(rig.handle, &in, &target), c.code);
        if (c.code != LIVENESS_OK) continue;
        EXPECT_EQ(target.width, c.out_width);
        EXPECT_EQ(target.height, c.out_height);
        if (c.out_length >= 0) {
            EXPECT_EQ(target.data_length, c.out_length);
        }
        EXPECT_EQ(target.timestamp, 77);
        EXPECT_EQ(target.flip, 0);
        EXPECT_EQ(target.rotate, 0);
        // Nothing beyond what was reported is touched.
        EXPECT_EQ(room[static_cast<size_t>(target.data_length)], 0xEE);
        if (c.format == DETECTOR_IMAGE_ENCODED) {
            // The encoded output is decoded from exactly data_length bytes, so a wrong length or
            // size shows as a failed decode or as other dimensions.
            const cv::Mat decoded = cv::imdecode(std::vector<unsigned char>(room.begin(), room.begin() + target.data_length),
                                                 cv::IMREAD_COLOR);
            EXPECT_EQ(decoded.cols, 64);
            EXPECT_EQ(decoded.rows, 48);
        }
        // With size and format kept, the output must be a byte-for-byte copy of the source, not a
        // resampled one.
        if (c.name == std::string("size kept")) {
            EXPECT_EQ(std::memcmp(room.data(), source.data, 64 * 48 * 3), 0);
        }
    }
}

// The room has 100 bytes and the target declares 90, while a 64 x 48 BGR frame needs 64 * 48 * 3 =
// 9216. The call refuses and writes that need into data_length, so the caller can size a buffer.
TEST(PrismApi, OutputsNeverOverrunTheCallersBuffer) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(0, false), LIVENESS_OK);
    Frame frame = Colour(9, 64, 48);
    std::vector<unsigned char> room(100, 0xEE);
    DetectorImage target{room.data(), 90, 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
    EXPECT_EQ(vqDataTransform(rig.handle, frame.p(), &target), LIVENESS_ERR_ARGUMENT);
    EXPECT_EQ(target.data_length, 64 * 48 * 3);
    DetectorImage crop{room.data(), 90, 0, 0, 0, 0, 0, 0};
    // A 10 x 10 crop at scale 1 needs 10 * 10 * 3 = 300 bytes, more than the 90 declared, so it
    // too is refused and reports its need.
    EXPECT_EQ(vqCaptureFaceFromFrameImage(rig.handle, frame.p(), 4, 4, 10, 10, &crop, 1.0f), LIVENESS_ERR_ARGUMENT);
    EXPECT_EQ(crop.data_length, 10 * 10 * 3);
    // No byte of the 100 changes, including the ten past the declared 90.
    for (unsigned char b : room) ASSERT_EQ(b, 0xEE);
    // Null pixels with a capacity are refused the same way.
    DetectorImage none{nullptr, 1000000, 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
    // A capacity of a million bytes would hold the frame, so only the null pointer causes this
    // refusal.
    EXPECT_EQ(vqDataTransform(rig.handle, frame.p(), &none), LIVENESS_ERR_ARGUMENT);
}

TEST(PrismApi, CropMargins) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(0, false), LIVENESS_OK);
    // Every pixel says where it is: B = x, G = y.
    cv::Mat pixels(80, 100, CV_8UC3);
    // Coordinates fit a byte, since x stays below 100 and y below 80.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 7);
    Frame frame(pixels, DETECTOR_IMAGE_BGR24, 31);
    struct Case {
        int x, y, w, h;
        float scale;
        cv::Rect expected;
    };
    // The expected rectangles grow the face by (scale - 1) * min(w, h) / 2 on each side, cut to
    // the face's smallest distance from any frame edge. For 40, 30, 20, 20 at scale 9 that margin
    // is 80, cut to 30 by the top and bottom, giving 10, 0, 80, 80. At x 0 the distance is 0, so
    // there is no margin.
    const Case cases[] = {
        {10, 10, 20, 20, 1.0f, {10, 10, 20, 20}},
        {30, 30, 20, 20, 2.0f, {20, 20, 40, 40}},
        {30, 30, 20, 10, 2.0f, {25, 25, 30, 20}},  // the smaller side's margin on every side
        {0, 5, 20, 20, 3.0f, {0, 5, 20, 20}},      // at the border: no margin at all
        {70, 50, 30, 30, 1.5f, {70, 50, 30, 30}},  // touches the right and bottom edges
        {40, 30, 20, 20, 9.0f, {10, 0, 80, 80}},   // the bottom edge limits the margin
        // A margin too large for any int is limited by the frame alike.
        {40, 30, 20, 20, 1e30f, {10, 0, 80, 80}},
        {40, 30, 20, 20, std::numeric_limits<float>::infinity(), {10, 0, 80, 80}},
    };
    for (const Case& c : cases) {
        // Cases are labelled by their x in the trace.
        SCOPED_TRACE(c.x);
        std::vector<unsigned char> room(100 * 80 * 3);
        // The output record comes in with another format value and with flip and rotate set to 1;
        // the call must write BGR24 into it.
        DetectorImage out{room.data(), static_cast<int32_t>(room.size()), 0, 0, 9, 1, 1, 0};
        ASSERT_EQ(vqCaptureFaceFromFrameImage(rig.handle, frame.p(), c.x, c.y, c.w, c.h, &out, c.scale), LIVENESS_OK);
        EXPECT_EQ(out.width, c.expected.width);
        EXPECT_EQ(out.height, c.expected.height);
        // The crop is tightly packed, so its byte count is width * height * 3, for example 40 * 40
        // * 3 = 4800 in the second case.
        EXPECT_EQ(out.data_length, c.expected.area() * 3);
        EXPECT_EQ(out.format, DETECTOR_IMAGE_BGR24);
        EXPECT_EQ(out.timestamp, 31);
        // The output bytes are wrapped without a copy. Since each pixel holds its own x and y, the
        // first pixel must equal the expected top-left corner and the last the bottom-right corner
        // minus one.
        const cv::Mat crop(out.height, out.width, CV_8UC3, room.data());
        EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(c.expected.x, c.expected.y, 7));
        EXPECT_EQ(crop.at<cv::Vec3b>(out.height - 1, out.width - 1),
                  cv::Vec3b(c.expected.br().x - 1, c.expected.br().y - 1, 7));
    }
}

// Every call that reads a record refuses it as an unusable image, writes
// nothing into the caller's buffer and calls nothing back; a push refuses
// it in both push modes.
void ExpectEveryReaderRefuses(const DetectorImage& record) {
    // A local copy of the record is what the calls are given.
    DetectorImage image = record;
    // Two rigs are used: one in liveness mode 2 for the synchronous calls and the full push, one
    // in mode 1 for the single push. Each listens, so any callback would be counted.
    DetectorRig sets;
    ASSERT_EQ(sets.Create(2, false), LIVENESS_OK);
    sets.Listen();
    // A face is scripted, so a reader that went on to detection would have something to report;
    // the refusal has to come first.
    sets.Faces({cv::Rect(100, 80, 120, 120)});
    void* h = sets.handle;
    std::vector<unsigned char> room(64 * 64 * 3, 0xEE);
    DetectorImage target{room.data(), static_cast<int32_t>(room.size()), 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
    DetectFaceRect rects[4];
    int n = 4;
    RecogFeatureInfo info{};
    EXPECT_EQ(vqDataTransform(h, &image, &target), LIVENESS_ERR_IMAGE);
    EXPECT_EQ(vqCaptureFaceFromFrameImage(h, &image, 0, 0, 8, 8, &target, 1.0f), LIVENESS_ERR_IMAGE);
    EXPECT_EQ(vqFaceDetect(h, &image, rects, &n), LIVENESS_ERR_IMAGE);
    EXPECT_EQ(vqGetFaceRecogFeature(h, &image, 0, 0, 8, 8, 1, true, &info), LIVENESS_ERR_IMAGE);
    EXPECT_EQ(vqPushFrameImageAll(h, &image, nullptr, nullptr), LIVENESS_ERR_IMAGE);
    // The room keeps its 0xEE fill, so no refused call wrote pixels.
    for (unsigned char b : room) ASSERT_EQ(b, 0xEE);

    DetectorRig singles;
    ASSERT_EQ(singles.Create(1, false), LIVENESS_OK);
    singles.Listen();
    EXPECT_EQ(vqPushFrameImage(singles.handle, &image, 0), LIVENESS_ERR_IMAGE);
    // Both recorders must be empty, meaning no call reached a callback on either detector.
    EXPECT_EQ(sets.recorder.Count() + singles.recorder.Count(), 0u);
}

// A record that claims INT_MAX x INT_MAX pixels over a few bytes: its byte
// count overflows 64 bits.
TEST(PrismApi, RecordsLargerThanAnyImageAreRefused) {
    // Each of the three formats gets a record claiming INT_MAX x INT_MAX pixels over 1000 bytes,
    // so its least byte count is far past the bytes given and past any int.
    for (int format : {DETECTOR_IMAGE_BGRA32, DETECTOR_IMAGE_DEPTH16, DETECTOR_IMAGE_DEPTH_RAW_A}) {
        SCOPED_TRACE(format);
        std::vector<unsigned char> bytes(1000, 0x5A);
        ExpectEveryReaderRefuses({bytes.data(), 1000, INT_MAX, INT_MAX, format, 0, 0, 4});
    }
}

// A PNG or JPEG of a few kilobytes that declares more pixels than the
// detector's largest image (640 x 480 here) is refused from its header,
// before it is decoded; one within it is taken.
TEST(PrismApi, EncodedFramesLargerThanTheLargestImageAreRefused) {
    // A single-coloured picture compresses well, so even 3000 x 3000 encodes small. Bounding it
    // below 200000 bytes shows the refusal comes from the declared 9000000 pixels, not from the
    // byte count.
    const auto encode = [](const char* ext, int cols, int rows) {
        std::vector<unsigned char> bytes;
        cv::imencode(ext, cv::Mat(rows, cols, CV_8UC3, cv::Scalar(40, 90, 160)), bytes);
        return bytes;
    };
    for (const char* ext : {".png", ".jpg"}) {
        SCOPED_TRACE(ext);
        std::vector<unsigned char> huge = encode(ext, 3000, 3000);
        ASSERT_LT(huge.size(), 200000u);
        ExpectEveryReaderRefuses(
            {huge.data(), static_cast<int32_t>(huge.size()), 0, 0, DETECTOR_IMAGE_ENCODED, 0, 0, 1});

        // 640 x 480 is exactly the largest image, so it must be taken: converted at full width,
        // and pushed through to a callback that carries its timestamp 2.
        std::vector<unsigned char> fits = encode(ext, 640, 480);
        DetectorImage small{fits.data(), static_cast<int32_t>(fits.size()), 0, 0, DETECTOR_IMAGE_ENCODED, 0, 0, 2};
        DetectorRig rig;
        ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
        rig.Listen();
        rig.Faces({cv::Rect(100, 80, 120, 120)});
        std::vector<unsigned char> room(640 * 480 * 3);
        DetectorImage target{room.data(), static_cast<int32_t>(room.size()), 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
        EXPECT_EQ(vqDataTransform(rig.handle, &small, &target), LIVENESS_OK);
        EXPECT_EQ(target.width, 640);
        EXPECT_EQ(vqPushFrameImageAll(rig.handle, &small, nullptr, nullptr), LIVENESS_OK);
        ASSERT_TRUE(rig.recorder.WaitFor(1));
        EXPECT_EQ(rig.recorder.Events()[0].timestamp, 2);
    }
}

// vqFaceDetect writes how many faces it found; a failure writes -1 whatever
// refused the call, so a count never reads as faces that were not found.
TEST(PrismApi, FaceDetectCountIsMinusOneOnEveryFailure) {
    DetectorRig rig;
    // The scripted detection returns two faces, so the count written on success is 2.
    rig.script->detect["alone"] = [](const cv::Mat&, int, std::vector<cv::Rect>& out) {
        out = {cv::Rect(4, 4, 20, 20), cv::Rect(30, 4, 20, 20)};
        return 0;
    };
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    void* h = rig.handle;
    Frame frame = Colour(5, 64, 48);
    DetectorImage no_pixels = frame.record;
    no_pixels.data = nullptr;
    DetectorImage no_width = frame.record;
    no_width.width = 0;
    DetectorImage too_few_bytes = frame.record;
    too_few_bytes.data_length = 100;
    // These are 64 bytes that no decoder reads as an image.
    std::vector<unsigned char> junk(64, 0x11);
    const DetectorImage not_decodable{junk.data(), 64, 0, 0, DETECTOR_IMAGE_ENCODED, 0, 0, 5};
    std::vector<unsigned char> huge;
    // A 3000 x 3000 PNG, over the 640 x 480 limit.
    cv::imencode(".png", cv::Mat(3000, 3000, CV_8UC3, cv::Scalar(40, 90, 160)), huge);
    const DetectorImage too_large{huge.data(), static_cast<int32_t>(huge.size()), 0, 0, DETECTOR_IMAGE_ENCODED,
                                  0, 0, 5};
    DetectorImage rotated = frame.record;
    // A rotate of 4 is refused as an argument, not as an image.
    rotated.rotate = 4;
    char foreign[64] = {};
    DetectFaceRect rects[4];
    struct Case {
        const char* name;
        void* handle;
        const DetectorImage* image;
        DetectFaceRect* rects;
        int room;
        int code;
    };
    // The cases span handle, missing-image, unusable-image, argument and failed-search refusals.
    // Every one must leave -1; only "found" leaves the two faces.
    const Case cases[] = {
        {"null handle", nullptr, frame.p(), rects, 4, LIVENESS_ERR_HANDLE},
        {"a pointer that is no handle", foreign, frame.p(), rects, 4, LIVENESS_ERR_HANDLE},
        {"null image", h, nullptr, rects, 4, LIVENESS_ERR_IMAGE_MISSING},
        {"null pixels", h, &no_pixels, rects, 4, LIVENESS_ERR_IMAGE_MISSING},
        {"width 0", h, &no_width, rects, 4, LIVENESS_ERR_IMAGE},
        {"too few bytes", h, &too_few_bytes, rects, 4, LIVENESS_ERR_IMAGE},
        {"undecodable file", h, &not_decodable, rects, 4, LIVENESS_ERR_IMAGE},
        {"file past the largest image", h, &too_large, rects, 4, LIVENESS_ERR_IMAGE},
        {"rotate 4", h, &rotated, rects, 4, LIVENESS_ERR_ARGUMENT},
        {"no room", h, frame.p(), rects, 0, LIVENESS_ERR_ARGUMENT},
        {"negative room", h, frame.p(), rects, -3, LIVENESS_ERR_ARGUMENT},
        {"null rects", h, frame.p(), nullptr, 4, LIVENESS_ERR_ARGUMENT},
        {"room past any search", h, frame.p(), rects, INT_MAX, LIVENESS_ERR_DETECTION},
        {"found", h, frame.p(), rects, 4, LIVENESS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count starts at each case's room, so a refusal that left it untouched would show
        // that number instead of -1.
        int n = c.room;
        // Standard error is captured and dropped for the refusals that print a line.
        testing::internal::CaptureStderr();
        EXPECT_EQ(vqFaceDetect(c.handle, c.image, c.rects, &n), c.code);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(n, c.code == LIVENESS_OK ? 2 : -1);
    }
    // Without a count there is nothing to write.
    EXPECT_EQ(vqFaceDetect(h, frame.p(), rects, nullptr), LIVENESS_ERR_ARGUMENT);
}

// An encoded image past the largest image is refused with the code of any
// unusable image; the line beside it names the image's size and the limit,
// whichever call was given it.
TEST(PrismApi, EncodedImagesTooLargeAreNamedWithTheLimit) {
    // The picture is 3000 rows by 2000 columns. The message gives the image width first, 2000 x
    // 3000, and the limit height first, 480 x 640, whose product is 307200 pixels.
    std::vector<unsigned char> huge;
    cv::imencode(".jpg", cv::Mat(3000, 2000, CV_8UC3, cv::Scalar(40, 90, 160)), huge);
    DetectorImage image{huge.data(), static_cast<int32_t>(huge.size()), 0, 0, DETECTOR_IMAGE_ENCODED, 0, 0, 1};
    std::vector<unsigned char> room(64 * 64 * 3);
    DetectorImage target{room.data(), static_cast<int32_t>(room.size()), 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
    DetectFaceRect rects[4];
    RecogFeatureInfo info{};
    struct Case {
        const char* call;
        int liveness_mode;
        std::function<int(void*)> run;
    };
    // The labels are the names the messages use, which differ from some function names, such as
    // CropFaceFromFrameImage and DetectFace. PushFrameImage runs in liveness mode 1, the mode its
    // other tests push in.
    const Case cases[] = {
        {"DataTransform", 2, [&](void* h) { return vqDataTransform(h, &image, &target); }},
        {"CropFaceFromFrameImage", 2,
         [&](void* h) { return vqCaptureFaceFromFrameImage(h, &image, 0, 0, 8, 8, &target, 1.0f); }},
        {"DetectFace", 2, [&](void* h) { int n = 4; return vqFaceDetect(h, &image, rects, &n); }},
        {"GetFaceRecogFeature", 2, [&](void* h) { return vqGetFaceRecogFeature(h, &image, 0, 0, 8, 8, 1, true, &info); }},
        {"PushFrameImageAll", 2, [&](void* h) { return vqPushFrameImageAll(h, &image, nullptr, nullptr); }},
        {"PushFrameImage", 1, [&](void* h) { return vqPushFrameImage(h, &image, 0); }},
    };
    const std::string what =
        ": encoded image 2000 x 3000 is larger than the configuration takes: max_image_height x max_image_width "
        "480 x 640, 307200 pixels";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A new rig per case, each with its own log directory: a handle names an oversized size
        // only once until the size changes, and each call must print its own line.
        DetectorRig rig;
        rig.config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
        ASSERT_EQ(rig.Create(c.liveness_mode, false), LIVENESS_OK);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.run(rig.handle), LIVENESS_ERR_IMAGE);
        const std::string said = testing::internal::GetCapturedStderr();
        // Standard error prefixes the line with "Prism: " and the call, the parameter log with "
        // FAIL " and the call, and both must carry the same size text.
        EXPECT_NE(said.find(std::string("Prism: ") + c.call + what), std::string::npos) << said;
        const std::string log = rig.dir.Read("logs/param_info.txt");
        EXPECT_NE(log.find(std::string(" FAIL ") + c.call + what), std::string::npos) << log;
    }
    // The text for the code itself names the two keys that bound the image.
    EXPECT_NE(std::string(prism_code_text(LIVENESS_ERR_IMAGE)).find("max_image_height x max_image_width"),
              std::string::npos);
}

// The sizes named by the lines that start with `start` in `text`, in order.
std::vector<std::string> NamedSizes(const std::string& text, const std::string& start) {
    // For example, "Prism: PushFrameImageAll: encoded image 2000 x 3000 is larger ..." yields
    // "2000 x 3000". A line that does not begin with start, or lacks either marker, adds nothing.
    std::vector<std::string> sizes;
    std::istringstream lines(text);
    const std::string said = "encoded image ";
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 tests for a prefix without searching the rest of the line.
        if (line.rfind(start, 0) != 0) continue;
        const size_t at = line.find(said);
        const size_t end = line.find(" is larger");
        if (at != std::string::npos && end != std::string::npos)
            sizes.push_back(line.substr(at + said.size(), end - at - said.size()));
    }
    return sizes;
}

// A camera whose frames are larger than the configuration takes is refused
// on every frame, but named once, and again only when the refused size
// changes: it does not fill standard error and the parameter log with a
// line a frame.
TEST(PrismApi, OversizeFramesAreNamedOnceForEachNewSize) {
    const auto encode = [](int cols, int rows) {
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", cv::Mat(rows, cols, CV_8UC3, cv::Scalar(40, 90, 160)), bytes);
        return bytes;
    };
    // tall is 2000 wide by 3000 high and wide is the reverse; both exceed 640 x 480.
    std::vector<unsigned char> tall = encode(2000, 3000), wide = encode(3000, 2000);
    const DetectorImage tall_frame{tall.data(), static_cast<int32_t>(tall.size()), 0, 0, DETECTOR_IMAGE_ENCODED,
                                   0, 0, 1};
    const DetectorImage wide_frame{wide.data(), static_cast<int32_t>(wide.size()), 0, 0, DETECTOR_IMAGE_ENCODED,
                                   0, 0, 1};
    struct Push {
        const DetectorImage* frame;
        int times;
    };
    // Forty tall frames, then three wide, then two tall again make 45 refusals but only three
    // lines, because going back to the tall size is a change from the wide one.
    const Push pushes[] = {{&tall_frame, 40}, {&wide_frame, 3}, {&tall_frame, 2}};
    DetectorRig rig;
    rig.config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    testing::internal::CaptureStderr();
    for (const Push& p : pushes)
        for (int i = 0; i < p.times; ++i) {
            DetectorImage frame = *p.frame;
            // Timestamps differ from push to push, so a line can only be held back by its size.
            frame.timestamp = i + 1;
            ASSERT_EQ(vqPushFrameImageAll(rig.handle, &frame, nullptr, nullptr), LIVENESS_ERR_IMAGE) << i;
        }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::vector<std::string> named = {"2000 x 3000", "3000 x 2000", "2000 x 3000"};
    // The same three sizes, in push order, must appear both on standard error and in the parameter
    // log.
    EXPECT_EQ(NamedSizes(said, "Prism: PushFrameImageAll: "), named) << said;
    EXPECT_EQ(NamedSizes(rig.dir.Read("logs/param_info.txt"), " FAIL PushFrameImageAll: "), named);
}

// The configured largest image (640 x 480 here) bounds every pushed frame,
// whose bytes fill a slot sized from it, and every encoded file, which is
// refused before it is decoded. The synchronous calls convert a raw picture
// larger than that at its own size.
TEST(PrismApi, ConfiguredLargestImageBoundsPushesAndEncodedFiles) {
    // An 800 x 600 picture exceeds the 640 x 480 largest image. The synchronous calls take the raw
    // copy at its own size, both pushes refuse it, and every call refuses the PNG of it.
    const cv::Mat picture(600, 800, CV_8UC3, cv::Scalar(40, 90, 160));
    Frame raw(picture.clone(), DETECTOR_IMAGE_BGR24, 3);
    std::vector<unsigned char> png;
    cv::imencode(".png", picture, png);
    DetectorImage encoded{png.data(), static_cast<int32_t>(png.size()), 0, 0, DETECTOR_IMAGE_ENCODED, 0, 0, 3};
    std::vector<unsigned char> room(800 * 600 * 3);
    DetectorImage target{};
    DetectFaceRect rects[4];
    RecogFeatureInfo info{};
    struct Case {
        const char* name;
        std::function<int(void*, const DetectorImage*)> run;
        bool raw_taken;
    };
    const Case cases[] = {
        {"DataTransform",
         [&](void* h, const DetectorImage* image) {
             // The target is reset on each run because the call writes its size and length back
             // into it.
             target = {room.data(), static_cast<int32_t>(room.size()), 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
             const int code = vqDataTransform(h, image, &target);
             if (code == LIVENESS_OK) {
                 // A width of 800 shows the raw picture was converted at its own size, not cut to
                 // 640.
                 EXPECT_EQ(target.width, 800);
             }
             return code;
         },
         true},
        {"CaptureFaceFromFrameImage",
         [&](void* h, const DetectorImage* image) {
             target = {room.data(), static_cast<int32_t>(room.size()), 0, 0, DETECTOR_IMAGE_BGR24, 0, 0, 0};
             // The face at 700, 500 lies wholly outside 640 x 480, so the crop succeeds only if
             // the full picture is used.
             return vqCaptureFaceFromFrameImage(h, image, 700, 500, 60, 60, &target, 1.0f);
         },
         true},
        {"FaceDetect",
         [&](void* h, const DetectorImage* image) {
             int n = 4;
             return vqFaceDetect(h, image, rects, &n);
         },
         true},
        {"GetFaceRecogFeature",
         [&](void* h, const DetectorImage* image) {
             // Here too, the face at 700, 500 of size 64 reaches 764 x 564, which is inside 800 x
             // 600 but outside 640 x 480.
             return vqGetFaceRecogFeature(h, image, 700, 500, 64, 64, 1, true, &info);
         },
         true},
        {"PushFrameImage", [&](void* h, const DetectorImage* image) { return vqPushFrameImage(h, image, 0); },
         false},
        {"PushFrameImageAll",
         [&](void* h, const DetectorImage* image) { return vqPushFrameImageAll(h, image, nullptr, nullptr); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        // Detection reports a face at 700, 500, past the configured size, for the calls that
        // detect.
        rig.script->detect["alone"] = [](const cv::Mat&, int, std::vector<cv::Rect>& out) {
            out = {cv::Rect(700, 500, 60, 60)};
            return 0;
        };
        // PushFrameImage is run in liveness mode 1, and all the other calls in mode 2.
        ASSERT_EQ(rig.Create(c.name == std::string("PushFrameImage") ? 1 : 2, false), LIVENESS_OK);
        EXPECT_EQ(c.run(rig.handle, raw.p()), c.raw_taken ? LIVENESS_OK : LIVENESS_ERR_IMAGE);
        testing::internal::CaptureStderr();
        // Each call refuses the encoded picture, whether or not it took the raw one; its standard
        // error line is captured and dropped.
        EXPECT_EQ(c.run(rig.handle, &encoded), LIVENESS_ERR_IMAGE);
        testing::internal::GetCapturedStderr();
    }
}

TEST(PrismApi, VersionTextIsBoundedAndTerminated) {
    // Sixteen bytes beyond the declared size, all set to 'x', show whether anything is written
    // past it.
    char buffer[PRISM_VERSION_BUFFER_BYTES + 16];
    std::memset(buffer, 'x', sizeof buffer);
    vqGetVersionInfo(buffer);
    const std::string text(buffer);
    // The text and its terminator fit in PRISM_VERSION_BUFFER_BYTES, so the string is shorter than
    // that.
    EXPECT_LT(text.size(), static_cast<size_t>(PRISM_VERSION_BUFFER_BYTES));
    EXPECT_EQ(text.rfind("PrismKit Version: 3.4.1.202103010m\nlibVqNirLivDet version: 5.3.0.20200924\n"
                         "DidoRezurada Version: ",
                         0),
              0u)
        << text;
    // The first byte past the declared buffer keeps its 'x'.
    EXPECT_EQ(buffer[PRISM_VERSION_BUFFER_BYTES], 'x');
    // A null buffer must not stop the test; the call simply returns.
    vqGetVersionInfo(nullptr);
}

// A taken record becomes the cached one that vqGetDetectorParam returns, and a refused one leaves
// the cache as it was.
TEST(PrismApi, ParametersRoundTripAndRefusalsKeepTheCache) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    DetectorParam p{};
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &p), LIVENESS_OK);
    // The liveness switch starts on in liveness mode 2.
    EXPECT_TRUE(rig.Object()->LivenessSwitch());
    DetectorParam changed = p;
    changed.min_face_size = p.min_face_size + 10;
    ASSERT_EQ(vqSetDetectorParam(rig.handle, &changed), LIVENESS_OK);
    DetectorParam back{};
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &back), LIVENESS_OK);
    EXPECT_EQ(back.min_face_size, changed.min_face_size);

    DetectorParam bad = back;
    bad.race = 1;  // never offered
    // The refused record also asks for liveness off, so a partly applied record would show in
    // race, in the switch, or in both.
    bad.open_liveness = 0;
    EXPECT_NE(vqSetDetectorParam(rig.handle, &bad), LIVENESS_OK);
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &back), LIVENESS_OK);
    // After the refusal the cache still holds the earlier change, min_face_size raised by 10,
    // along with the earlier race.
    EXPECT_EQ(back.min_face_size, changed.min_face_size);
    EXPECT_EQ(back.race, changed.race);
    // A refused record leaves the switch with the record that is kept.
    EXPECT_TRUE(rig.Object()->LivenessSwitch());
}

// The liveness switch follows the record the detector keeps: a record the
// engine takes sets it, a refused one leaves it as the kept record says,
// whichever way the refused record would have turned it.
TEST(PrismApi, LivenessSwitchChangesOnlyWithATakenRecord) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    DetectorParam taken{};
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &taken), LIVENESS_OK);
    struct Case {
        const char* name;
        int open_liveness;
        bool refused;
        bool switch_after;
    };
    // The cases run in order on one detector, so each starts from the state the last one left. The
    // first refusal keeps the switch on, the second case turns it off, the third refusal keeps it
    // off though it asked for on, and the fourth turns it on.
    const Case cases[] = {
        {"refused, asking off", 0, true, true},
        {"taken, off", 0, false, false},
        {"refused, asking on", 1, true, false},
        {"taken, on", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorParam p = taken;
        p.open_liveness = c.open_liveness;
        // min_face_size 0 is what makes the record refused, so the open_liveness it carries must
        // then have no effect.
        if (c.refused) p.min_face_size = 0;
        EXPECT_EQ(vqSetDetectorParam(rig.handle, &p) == LIVENESS_OK, !c.refused);
        EXPECT_EQ(rig.Object()->LivenessSwitch(), c.switch_after);
        DetectorParam kept{};
        ASSERT_EQ(vqGetDetectorParam(rig.handle, &kept), LIVENESS_OK);
        EXPECT_EQ(kept.open_liveness, c.switch_after ? 1 : 0);
    }
}

TEST(PrismApi, ReleaseRefusedFromItsOwnCallbackAndDoneAfterwards) {
    // Run without workers and with them. In both, a release made from inside the handle's own
    // detect callback must fail, while a parameter read from there works.
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        DetectorRig rig;
        ASSERT_EQ(rig.Create(0, multi), LIVENESS_OK);
        rig.Listen();
        // These are atomics because the callback may run on a worker thread while the test thread
        // reads the answers.
        std::atomic<int> release_answer{-1};
        std::atomic<int> param_answer{-1};
        std::atomic<int> push_answer{-1};
        Frame inner = Colour(50);
        // The callback tries, in this order, a parameter read, a nested push, and a release of the
        // very handle it runs under.
        rig.recorder.inside_detect = [&] {
            DetectorParam p{};
            param_answer = vqGetDetectorParam(rig.handle, &p);
            push_answer = vqPushFrameImageAll(rig.handle, inner.p(), nullptr, nullptr);
            release_answer = vqReleaseDetector(rig.handle) ? 1 : 0;
        };
        Frame frame = Colour(10);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, frame.p(), nullptr, nullptr), LIVENESS_OK);
        // Two events, detect and liveness, show the callback ran and the frame went through
        // despite the attempted release.
        ASSERT_TRUE(rig.recorder.WaitFor(2));  // detect and liveness
        EXPECT_EQ(release_answer, 0);
        EXPECT_EQ(param_answer, LIVENESS_OK);
        // Without workers the push runs inside the caller's push: refused.
        // With them the pipeline is busy with this frame: dropped.
        EXPECT_EQ(push_answer, multi ? LIVENESS_OK : LIVENESS_ERR_HANDLE);
        // With the callback cleared, the handle must still work and must release once; a second
        // release is refused because the handle is gone.
        rig.recorder.inside_detect = nullptr;
        EXPECT_TRUE(vqSetLogCallback(rig.handle));
        EXPECT_TRUE(vqReleaseDetector(rig.handle));
        EXPECT_FALSE(vqReleaseDetector(rig.handle));
        // Cleared so the rig holds no pointer to the released handle.
        rig.handle = nullptr;
    }
}

// A callback on a worker that asks for the parameters while another thread
// releases the handle: the release neither deadlocks nor frees the handle
// under the callback, and the callback is told the handle is going.
TEST(PrismApi, ReleaseWhileAWorkerCallbackCallsIn) {
    // Workers are on, so the detect callback runs off the test thread, and a second thread
    // releases the handle while that callback is still inside.
    DetectorRig rig;
    ASSERT_EQ(rig.Create(0, true), LIVENESS_OK);
    rig.Listen();
    std::mutex m;
    std::condition_variable cv;
    // inside and releasing, guarded by m and signalled through cv, order the steps: the callback
    // reports it is inside, then waits until the release has begun.
    bool inside = false, releasing = false;
    int last_answer = 0;
    rig.recorder.inside_detect = [&] {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        // The 20-second waits bound the test if the other side never arrives; the callback then
        // returns without calling in.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return releasing; })) return;
        lock.unlock();
        // The release is under way on the other thread and waits for this
        // callback; calls from here are answered, not blocked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The callback keeps asking for the parameters until an answer is not LIVENESS_OK. The
        // release must turn that answer into LIVENESS_ERR_HANDLE while it waits, or the loop runs
        // to its deadline and the final check fails.
        do {
            DetectorParam p{};
            last_answer = vqGetDetectorParam(rig.handle, &p);
            std::this_thread::yield();
        } while (last_answer == LIVENESS_OK && std::chrono::steady_clock::now() < deadline);
    };
    Frame frame = Colour(10);
    // The push starts the pipeline, and the test thread waits until the callback is inside before
    // starting the release.
    ASSERT_EQ(vqPushFrameImageAll(rig.handle, frame.p(), nullptr, nullptr), LIVENESS_OK);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
    }
    // releasing is set under the lock before the notify, so the callback's wait predicate sees it;
    // only then is the release called.
    std::thread releaser([&] {
        {
            std::lock_guard<std::mutex> g(m);
            releasing = true;
        }
        cv.notify_all();
        EXPECT_TRUE(vqReleaseDetector(rig.handle));
    });
    // Once the join returns the release is done, and since the release waited for the callback,
    // last_answer holds the callback's final answer.
    releaser.join();
    // Cleared so the rig does not touch the released handle.
    rig.handle = nullptr;
    EXPECT_EQ(last_answer, LIVENESS_ERR_HANDLE);
}

}  // namespace
}  // namespace pipeline_test
