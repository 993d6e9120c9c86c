// The dual cameras' detector base over a scripted detector: creation and
// model paths, the refusals without a detector, the feature operations'
// results, and the settings that reach the detector's parameters.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bedrock/vq_codec.h"
#include "dual/nir_depth_alg_base.h"
#include "dual/nir_dual_cam.h"
#include "fake_prism.h"
#include "ldcam_config.h"
#include "model_files.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using vigil::dual::CNirDepthAlgBase;

// Makes the abstract detector base constructible by giving both detector callbacks empty bodies.
// No test here reads what the callbacks would receive, so nothing is recorded.
class ProbeAlg : public CNirDepthAlgBase {
public:
    void OnVisFaceDetectCallback(const DetectorImage*, const DetectorImage*, int32_t, int,
                                 const DetectFaceInfo*, int) override {}
    void OnNirLivenessDetectCallback(const DetectorImage*, const DetectorImage*,
                                     const DetectorImage*, const DetectorImage*, int32_t, int,
                                     const DetectFaceInfo*, const FaceLivenessResult*,
                                     int) override {}
};

// Names six model files, both liveness models among them, so one settings text serves the infrared
// creation (nir.bin) and the structured-light creation (depth.bin) alike.
const char kModels[] =
    "[ModelName]\nmatrixFile=engine.xml\nfaceDetectFile=detect.bin\n"
    "faceQualityDetFile=quality.bin\nlivenessDetectFile=nir.bin\n"
    "structuredLivenessDetFile=depth.bin\nfaceCompareFile=recog.bin\n";

// The picture's colour does not matter. The tests need bytes that decode and have a known size: 64
// x 48 is the size the crop rectangles of the feature cases are checked against.
std::vector<char> Jpeg(int width, int height) {
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<unsigned char> out;
    cv::imencode(".jpg", img, out);
    return std::vector<char>(out.begin(), out.end());
}

// Each test starts from a fresh folder whose settings hold only the model section. The scripted
// library is installed anew, so its counters and recorded paths start from zero. TearDown removes
// it again.
class DualAlgBase : public ::testing::Test {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        vigiltest::WriteVigilConfig("", kModels);
        fakeprism::Install();
    }
    void TearDown() override { fakeprism::Uninstall(); }
};

TEST_F(DualAlgBase, CreateHandsTheModelPathsAndRefusesASecondDetector) {
    ProbeAlg alg;
    // With the second argument on, face comparison is enabled and the recognition file is handed
    // over. With the first argument on, as in the second object below, the structured-light mode
    // and depth.bin are used instead.
    ASSERT_EQ(alg.CreateLivenessDetector(false, true, false), VIGIL_OK);
    const std::string folder = VigilWorkDir() + "/AlgorithmModel/";
    const fakeprism::State& s = fakeprism::S();
    // Index 5 is read below, so the count is asserted before any path is indexed.
    ASSERT_EQ(s.paths.size(), 6u);
    EXPECT_EQ(s.paths[0], folder + "engine.xml");
    EXPECT_EQ(s.paths[1], folder + "detect.bin");
    EXPECT_EQ(s.paths[2], folder);  // key missing: the bare folder
    EXPECT_EQ(s.paths[4], folder + "nir.bin");
    EXPECT_EQ(s.paths[5], folder + "recog.bin");
    EXPECT_EQ(s.livenessMode, LIVENESS_MODE_NIR);
    // A second creation on the same object is refused. The scripted library's creation count stays
    // at 1, so no second handle is made and the first one is kept.
    EXPECT_EQ(alg.CreateLivenessDetector(false, true, false), VIGIL_ERR_DETECTOR);
    EXPECT_EQ(fakeprism::S().created, 1);
    EXPECT_TRUE(alg.HasDetector());
    // Release hands the one handle back exactly once.
    alg.ReleaseLivenessDetector();
    EXPECT_EQ(fakeprism::S().released, 1);

    // The scripted library is not reinstalled, so its recorded paths and mode are overwritten by
    // this creation while its counters keep adding up.
    ProbeAlg depth;
    ASSERT_EQ(depth.CreateLivenessDetector(true, false, true), VIGIL_OK);
    EXPECT_EQ(fakeprism::S().livenessMode, LIVENESS_MODE_STRUCTURED);
    EXPECT_EQ(fakeprism::S().paths[4], folder + "depth.bin");
    // Face comparison is off here, so the library gets no recognition path at all rather than the
    // bare folder.
    EXPECT_TRUE(fakeprism::S().recogNull);
    EXPECT_TRUE(fakeprism::S().multiThread);
    depth.ReleaseLivenessDetector();
}

// Face comparison switched on without a recognition model hands the library
// the bare model folder, which it refuses: the day log names the key.
TEST_F(DualAlgBase, FaceCompareWithoutRecognitionModelNamesTheKey) {
    // The exact log text is searched for, so it must change together with the code that writes it.
    const char kLine[] = "FaceCompareEnable is set but ModelName names no faceCompareFile";
    // The case with the file named runs first. The day log may still hold lines from an earlier
    // case, and the case that expects no line must not see them.
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "faceCompareFile named" : "no faceCompareFile");
        // Without the full section only matrixFile is named, so faceCompareFile is missing while
        // comparison is switched on.
        vigiltest::WriteVigilConfig("", named ? kModels : "[ModelName]\nmatrixFile=engine.xml\n");
        VigilLogSetup();
        ProbeAlg alg;
        // Creation still succeeds against the scripted library. Only the day log tells the two
        // cases apart.
        ASSERT_EQ(alg.CreateLivenessDetector(false, true, false), VIGIL_OK);
        EXPECT_EQ(vigiltest::ReadVigilLog().find(kLine) != std::string::npos, !named);
        alg.ReleaseLivenessDetector();
        VigilLogClose();
    }
}

// When the engine cannot be made, the day log names what is missing: the
// models' folder alone when it is gone, else each missing file with its
// setting and each setting that names no file.
TEST_F(DualAlgBase, MissingModelsAreNamedInTheLog) {
    // Only engine.xml is written into this folder, so detect.bin is a file that is really absent.
    const std::string folder = vigiltest::MakeTempFolder("vigil_models");
    ASSERT_FALSE(folder.empty());
    vigiltest::WriteTextFile(folder + "/engine.xml", "<x/>");
    const vigil::ModelFile there{"matrixFile of [ModelName]", folder + "/engine.xml"};
    const vigil::ModelFile gone{"faceDetectFile of [ModelName]", folder + "/detect.bin"};
    // A path that ends in the folder's slash is what a setting without a file turns into.
    // LogMissingModels reports it as a setting that names no file, not as a missing file.
    const vigil::ModelFile bare{"faceCompareFile of [ModelName]", folder + "/"};
    const std::vector<vigil::ModelFile> all = {there, gone, bare};
    // lines is the count LogMissingModels is expected to return. It equals the number of lines it
    // writes.
    struct Case {
        const char* name;
        std::string folder;
        std::vector<vigil::ModelFile> files;
        int lines;
        std::vector<std::string> logged;
        std::vector<std::string> not_logged;
    } cases[] = {
        {"everything there", folder, {there}, 0, {}, {"probe"}},
        {"folder gone", folder + "/none", all, 1, {"probe: the model folder " + folder + "/none is missing"},
         {"detect.bin"}},
        {"folder is a file", folder + "/engine.xml", all, 1,
         {"probe: the model folder " + folder + "/engine.xml is missing: not a folder"}, {}},
        {"a file gone, a setting without a file", folder, all, 2,
         {"probe: the model file " + folder + "/detect.bin (faceDetectFile of [ModelName]) is missing",
          "probe: faceCompareFile of [ModelName] names no model file"},
         {"engine.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vigiltest::WriteVigilConfig();
        VigilLogSetup();
        // The day log grows across cases, so only the text written after this point is searched.
        const size_t before = vigiltest::ReadVigilLog().size();
        // In the last case, engine.xml exists and stays out of the log. detect.bin and the bare
        // faceCompareFile give one line each, which makes 2.
        EXPECT_EQ(vigil::LogMissingModels("probe", c.folder, c.files), c.lines);
        const std::string logged = vigiltest::ReadVigilLog().substr(before);
        for (const std::string& text : c.logged) EXPECT_NE(logged.find(text), std::string::npos) << logged;
        for (const std::string& text : c.not_logged) EXPECT_EQ(logged.find(text), std::string::npos) << logged;
        VigilLogClose();
    }
}

TEST_F(DualAlgBase, CreateFailures) {
    struct Case {
        const char* name;
        std::function<void()> script;
        int expected;
    };
    // The scripted library can refuse creation, refuse either callback registration, or the
    // settings file can be hidden. Every refusal from the library maps to VIGIL_ERR_DETECTOR, and
    // an unreadable settings file maps to VIGIL_ERR_CONFIG_FILE.
    const Case cases[] = {
        {"library refuses", [] { fakeprism::S().createCode = LIVENESS_ERR_CONFIG; }, VIGIL_ERR_DETECTOR},
        {"face callback refused", [] { fakeprism::S().faceCbResult = false; }, VIGIL_ERR_DETECTOR},
        {"liveness callback refused", [] { fakeprism::S().livenessCbResult = false; },
         VIGIL_ERR_DETECTOR},
        {"settings unreadable", [] { vigiltest::HideVigilConfig(true); }, VIGIL_ERR_CONFIG_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is reinstalled and the settings made visible before each script runs. That
        // way a refusal scripted by one case, or the hidden settings of the last one, cannot leak
        // into the next case.
        fakeprism::Install();
        vigiltest::HideVigilConfig(false);
        c.script();
        ProbeAlg alg;
        EXPECT_EQ(alg.CreateLivenessDetector(false, false, false), c.expected);
        // A handle the library made is released once, by the owner.
        alg.ReleaseLivenessDetector();
        // Equal counts hold whether the refusal came before the handle existed (nothing made,
        // nothing released) or after it (made once, released once).
        EXPECT_EQ(fakeprism::S().released, fakeprism::S().created);
    }
    // The last case leaves the settings hidden, so they are shown again for the tests that follow.
    vigiltest::HideVigilConfig(false);
}

TEST_F(DualAlgBase, WithoutADetectorEveryOperationIsRefused) {
    ProbeAlg alg;
    DetectorParam p{};
    DetectorImage img{};
    DetectFaceRect rects[2];
    // The count is the capacity of the rectangle array passed in.
    int count = 2;
    // Parameter get, set and frame push answer VIGIL_ERR_INVALID without a detector, while face
    // detection answers VIGIL_ERR_DETECTOR. The codes differ by operation.
    EXPECT_EQ(alg.DetectorGetParam(&p), VIGIL_ERR_INVALID);
    EXPECT_EQ(alg.DetectorSetParam(p), VIGIL_ERR_INVALID);
    EXPECT_EQ(alg.DetectorPushFrame(&img, nullptr, nullptr), VIGIL_ERR_INVALID);
    EXPECT_EQ(alg.Detector_DetectFace(&img, rects, &count), VIGIL_ERR_DETECTOR);
    // No push reached the library, so the refusal happens before any library call.
    EXPECT_TRUE(fakeprism::S().pushes.empty());
}

// Results of the feature operations, one scripted situation each.
TEST_F(DualAlgBase, FeatureOperationResults) {
    const std::vector<char> pic = Jpeg(64, 48);
    const int n = static_cast<int>(pic.size());
    // The base64 form of the same picture is used by the last case, which compares two base64
    // pictures.
    const std::string b64 = vqBase64Encode_stds(reinterpret_cast<const unsigned char*>(pic.data()), n);
    struct Case {
        const char* name;
        bool faceCompare;
        bool create;
        std::function<void()> script;
        std::function<int(CNirDepthAlgBase&)> call;
        int expected;
    };
    char out[64];
    int outLen = 0;
    float scores[4] = {};
    const char feature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Builds a raw-output feature extraction for the given input form, crop and data. Data pointer
    // and length are captured by value. The output buffer and its length are captured by
    // reference, so every case writes into the same 64 bytes.
    auto get = [&](bool b64in, const VigilFaceRect* crop, const char* data, int len) {
        return [=, &out, &outLen](CNirDepthAlgBase& a) {
            return a.Detector_FaceGetFeature(b64in, crop, data, len, false, out, sizeof(out), &outLen);
        };
    };
    // Against the 64 x 48 picture the inside rectangle fits: 10 + 30 = 40 across and 10 + 20 = 30
    // down.
    static const VigilFaceRect kOutside{40, 10, 30, 20};  // 40 + 30 > 64
    static const VigilFaceRect kInside{10, 10, 30, 20};
    const char notPicture[] = "not a picture at all";
    // With comparison off, all five feature operations answer VIGIL_ERR_NOT_SUPPORTED. A released
    // detector answers VIGIL_ERR_DETECTOR. A detector that was never created answers
    // VIGIL_ERR_NOT_SUPPORTED, like comparison off.
    const Case cases[] = {
        {"compare off: length", false, true, [] {},
         [](CNirDepthAlgBase& a) { int l; return a.Detector_GetFeatureLength(&l); }, VIGIL_ERR_NOT_SUPPORTED},
        {"compare off: feature", false, true, [] {}, get(false, nullptr, pic.data(), n), VIGIL_ERR_NOT_SUPPORTED},
        {"compare off: pic pic", false, true, [] {},
         [&](CNirDepthAlgBase& a) { return a.Detector_FeatureComparePicPic(false, nullptr, pic.data(), n, pic.data(), n, scores); },
         VIGIL_ERR_NOT_SUPPORTED},
        {"compare off: pic feature", false, true, [] {},
         [&](CNirDepthAlgBase& a) { return a.Detector_FaceComparePicFeature(false, nullptr, pic.data(), n, feature, 8, 1, scores); },
         VIGIL_ERR_NOT_SUPPORTED},
        {"compare off: feature feature", false, true, [] {},
         [&](CNirDepthAlgBase& a) { return a.Detector_FeatureCompareFeatureFeature(false, feature, 8, 1, feature, 8, 1, scores); },
         VIGIL_ERR_NOT_SUPPORTED},
        {"detector released", true, true, [] {},
         [&](CNirDepthAlgBase& a) {
             a.ReleaseLivenessDetector();
             return a.Detector_FaceGetFeature(false, nullptr, pic.data(), n, false, out, sizeof(out), &outLen);
         },
         VIGIL_ERR_DETECTOR},
        {"never created", true, false, [] {}, get(false, nullptr, pic.data(), n), VIGIL_ERR_NOT_SUPPORTED},
        {"length refused", true, true, [] { fakeprism::S().featureLength = 0; },
         get(false, nullptr, pic.data(), n), VIGIL_ERR_DETECTOR},
        {"picture not decodable", true, true, [] {}, get(false, nullptr, notPicture, sizeof(notPicture)),
         vigil::dual::kErrPictureDecode},
        {"base64 not decodable", true, true, [] {}, get(true, nullptr, "@@@@", 4), vigil::dual::kErrPictureDecode},
        {"no face", true, true, [] { fakeprism::S().detectFaces = 0; }, get(false, nullptr, pic.data(), n),
         vigil::dual::kErrNoFace},
        {"two faces", true, true, [] { fakeprism::S().detectFaces = 2; }, get(false, nullptr, pic.data(), n),
         vigil::dual::kErrManyFaces},
        {"detection refused", true, true, [] { fakeprism::S().detectCode = LIVENESS_ERR_DETECTION; },
         get(false, nullptr, pic.data(), n), VIGIL_ERR_DETECTOR},
        {"extraction refused", true, true, [] { fakeprism::S().featureCode = LIVENESS_ERR_FEATURE; },
         get(false, nullptr, pic.data(), n), VIGIL_ERR_DETECTOR},
        {"crop outside the picture", true, true, [] {}, get(false, &kOutside, pic.data(), n), VIGIL_ERR_INVALID},
        {"crop inside the picture", true, true, [] {}, get(false, &kInside, pic.data(), n), VIGIL_OK},
        {"similarity refused", true, true, [] { fakeprism::S().compareCode = LIVENESS_ERR_FEATURE; },
         [&](CNirDepthAlgBase& a) { return a.Detector_FeatureComparePicPic(false, nullptr, pic.data(), n, pic.data(), n, scores); },
         vigil::dual::kErrSimilarity},
        {"pic feature similarity refused", true, true, [] { fakeprism::S().compareCode = LIVENESS_ERR_FEATURE; },
         [&](CNirDepthAlgBase& a) { return a.Detector_FaceComparePicFeature(false, nullptr, pic.data(), n, feature, 8, 1, scores); },
         vigil::dual::kErrSimilarity},
        {"feature feature similarity refused", true, true, [] { fakeprism::S().compareCode = LIVENESS_ERR_FEATURE; },
         [&](CNirDepthAlgBase& a) { return a.Detector_FeatureCompareFeatureFeature(false, feature, 8, 1, feature, 8, 1, scores); },
         vigil::dual::kErrSimilarity},
        {"second picture without a face", true, true, [] {},
         [&](CNirDepthAlgBase& a) {
             // The second input is not a picture at all, so the result is the decode error. A
             // valid first picture does not hide a failure in the second.
             return a.Detector_FeatureComparePicPic(false, nullptr, pic.data(), n, notPicture, sizeof(notPicture), scores);
         },
         vigil::dual::kErrPictureDecode},
        {"pictures compare", true, true, [] {},
         [&](CNirDepthAlgBase& a) { return a.Detector_FeatureComparePicPic(true, nullptr, b64.data(), static_cast<int>(b64.size()), b64.data(), static_cast<int>(b64.size()), scores); },
         VIGIL_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeprism::Install();
        c.script();
        ProbeAlg alg;
        // Cases with create off call the operation on an object that never had a detector.
        if (c.create) {
            ASSERT_EQ(alg.CreateLivenessDetector(false, c.faceCompare, false), VIGIL_OK);
        }
        // The zero is set again after creation, so it is in place when the feature call asks for
        // the length, whatever creation did with it.
        if (c.name == std::string("length refused")) fakeprism::S().featureLength = 0;
        EXPECT_EQ(c.call(alg), c.expected);
        // Released in every case so that the scripted library's counters balance before the next
        // reinstall.
        alg.ReleaseLivenessDetector();
    }
}

// The base64 output needs 4 * ceil(n / 3) + 1 bytes, also below 30 bytes of
// feature, and nothing is written past the caller's length.
TEST_F(DualAlgBase, FeatureOutputSizes) {
    const std::vector<char> pic = Jpeg(32, 32);
    struct Case {
        int featureLength;
        bool base64;
        int dstLen;
        int expected;
        int outLen;
    };
    // Base64 output needs 4 * ceil(n / 3) characters plus a terminator. For 10 bytes that is 16 +
    // 1 = 17, for 1 byte 4 + 1 = 5, and for 512 bytes 171 * 4 + 1 = 685. A refusal reports the
    // needed size in outLen, and success reports the text length without the terminator. Raw
    // output needs exactly the feature length.
    const Case cases[] = {
        {10, true, 16, VIGIL_ERR_BUFFER_SMALL, 17},  // 10 * 3 / 2 = 15 would be too small
        {10, true, 17, VIGIL_OK, 16},
        {1, true, 5, VIGIL_OK, 4},
        {1, true, 4, VIGIL_ERR_BUFFER_SMALL, 5},
        {512, true, 685, VIGIL_OK, 684},
        {8, false, 7, VIGIL_ERR_BUFFER_SMALL, 8},
        {8, false, 8, VIGIL_OK, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("feature " + std::to_string(c.featureLength) + (c.base64 ? " b64" : " raw") +
                     " into " + std::to_string(c.dstLen));
        fakeprism::Install();
        fakeprism::S().featureLength = c.featureLength;
        ProbeAlg alg;
        ASSERT_EQ(alg.CreateLivenessDetector(false, true, false), VIGIL_OK);
        // Eight guard bytes of '#' sit past the length the call is given. Any write beyond that
        // length shows up in them.
        std::vector<char> dst(static_cast<size_t>(c.dstLen) + 8, '#');
        int outLen = -1;
        EXPECT_EQ(alg.Detector_FaceGetFeature(false, nullptr, pic.data(), static_cast<int>(pic.size()),
                                              c.base64, dst.data(), c.dstLen, &outLen),
                  c.expected);
        EXPECT_EQ(outLen, c.outLen);
        for (size_t i = static_cast<size_t>(c.dstLen); i < dst.size(); ++i) {
            ASSERT_EQ(dst[i], '#') << "written past the caller's length at " << i;
        }
        if (c.expected == VIGIL_OK && c.base64) {
            // The scripted feature is featureLength bytes of 'A'. Decoding the output must give
            // them back unchanged.
            const std::string expected(static_cast<size_t>(c.featureLength), 'A');
            EXPECT_EQ(vqBase64Decode_stds(std::string(dst.data(), static_cast<size_t>(outLen))), expected);
        }
        alg.ReleaseLivenessDetector();
    }
}

// A base64 picture is read by its given length: a text without a
// terminator decodes, and garbage after the length is not read.
TEST_F(DualAlgBase, Base64PictureIsReadByItsLength) {
    const std::vector<char> pic = Jpeg(32, 32);
    std::string text = vqBase64Encode_stds(reinterpret_cast<const unsigned char*>(pic.data()),
                                           static_cast<int>(pic.size()));
    // The length excludes the four '!' bytes. These bytes are not base64, so if they were read the
    // picture would not decode and the call would fail.
    const int len = static_cast<int>(text.size());
    std::vector<char> unterminated(text.begin(), text.end());
    unterminated.insert(unterminated.end(), {'!', '!', '!', '!'});  // no NUL after the text
    ProbeAlg alg;
    ASSERT_EQ(alg.CreateLivenessDetector(false, true, false), VIGIL_OK);
    // The scripted feature is 8 bytes, so 16 bytes of raw output are enough.
    char out[16];
    int outLen = 0;
    EXPECT_EQ(alg.Detector_FaceGetFeature(true, nullptr, unterminated.data(), len, false, out,
                                          sizeof(out), &outLen),
              VIGIL_OK);
    alg.ReleaseLivenessDetector();
}

// The library is told the row size and the row count of each side: the row
// size it gets is the model's feature length, and a feature text is taken
// only when it holds exactly the rows it claims (raw, one base64 text, or
// one base64 text per row laid end to end), read by its given length.
TEST_F(DualAlgBase, FeatureRowsAreTheModelsFeatureLength) {
    const int kRow = 8;  // the scripted model's feature length
    // Each row is 8 bytes cycling from the given letter. Different letters keep the probe rows
    // apart from the gallery rows.
    auto rows = [](int n, char first) {
        std::string r;
        for (int i = 0; i < n * 8; ++i) r += static_cast<char>(first + i % 8);
        return r;
    };
    auto b64 = [](const std::string& bytes) {
        return vqBase64Encode_stds(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
    };
    const std::string one = rows(1, 'a');
    struct Case {
        const char* name;
        bool base64;
        std::string gallery;  // the second side's text or bytes
        int count;
        int expected;
    };
    // Three base64 texts laid end to end are each 12 characters with padding, and each decodes to
    // one row. One row followed by 24 blanks matches the length of three such texts but decodes to
    // a single row, so a claim of three is refused. Seventeen raw bytes are not a whole number of
    // 8-byte rows.
    const Case cases[] = {
        {"raw, one row", false, one, 1, VIGIL_OK},
        {"raw, three rows", false, rows(3, 'k'), 3, VIGIL_OK},
        {"base64, one text of three rows", true, b64(rows(3, 'k')), 3, VIGIL_OK},
        {"base64, three texts end to end", true, b64(one) + b64(one) + b64(one), 3, VIGIL_OK},
        {"raw, one row claimed as three", false, one, 3, vigil::dual::kErrPictureDecode},
        {"raw, two rows and a byte", false, rows(2, 'k') + "x", 2, vigil::dual::kErrPictureDecode},
        // Blanks decode to nothing: one row however long the text is.
        {"base64, one row and blanks", true, b64(one) + std::string(2 * 12, ' '), 3,
         vigil::dual::kErrPictureDecode},
        {"base64, not base64", true, "@@@@@@@@@@@@", 1, vigil::dual::kErrPictureDecode},
        {"no rows", false, one, 0, VIGIL_ERR_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe takes the same form as the case's gallery: one row, raw or base64.
        const std::string probe = c.base64 ? b64(one) : one;
        // One byte past the given length, which must not be read.
        const std::string probeText = probe + "!";
        const std::string galleryText = c.gallery + "!";
        float scores[4] = {};
        for (bool withPicture : {false, true}) {
            SCOPED_TRACE(withPicture ? "picture and feature" : "feature and feature");
            fakeprism::Install();
            ProbeAlg alg;
            ASSERT_EQ(alg.CreateLivenessDetector(false, true, false), VIGIL_OK);
            int rc;
            if (withPicture) {
                const std::vector<char> pic = Jpeg(32, 32);
                const std::string picture =
                    c.base64 ? b64(std::string(pic.begin(), pic.end())) : std::string(pic.begin(), pic.end());
                rc = alg.Detector_FaceComparePicFeature(c.base64, nullptr, picture.data(),
                                                        static_cast<int>(picture.size()),
                                                        galleryText.data(),
                                                        static_cast<int>(c.gallery.size()), c.count, scores);
            } else {
                rc = alg.Detector_FeatureCompareFeatureFeature(
                    c.base64, probeText.data(), static_cast<int>(probe.size()), 1, galleryText.data(),
                    static_cast<int>(c.gallery.size()), c.count, scores);
            }
            EXPECT_EQ(rc, c.expected);
            if (c.expected == VIGIL_OK) {
                // The library is told the row size and the row count, probe first and gallery
                // second: {8, 1, 8, count}.
                EXPECT_EQ(fakeprism::S().compareLengths, (std::vector<int>{kRow, 1, kRow, c.count}));
            } else {
                // Refused inputs are caught before the library is reached.
                EXPECT_TRUE(fakeprism::S().compareLengths.empty()) << "the library was called";
            }
            alg.ReleaseLivenessDetector();
        }
    }
}

TEST(DualEngineParam, SettingsReachTheDetectorParameters) {
    CLDCamConfig cfg;
    cfg.m_cfg_roi[0] = 10;
    cfg.m_cfg_roi[1] = 20;
    cfg.m_cfg_roi[2] = 300;
    cfg.m_cfg_roi[3] = 200;
    cfg.m_cfg_face_min_size = 30;
    cfg.m_cfg_face_max_size = 800;
    cfg.m_cfg_alg_max_face_count = 2;
    cfg.m_cfg_alg_perform_level = 6;
    // A pitch of 25 becomes the range -25 to 25. The hat value of -1 passes through unchanged.
    cfg.m_cfg_quality.pitch = 25;
    cfg.m_cfg_quality.clarity = 0.3f;
    cfg.m_cfg_quality.integrity_3d = 0.8f;
    cfg.m_cfg_quality.hat = -1.0f;
    struct Case {
        bool combined;
        int roiWidthSetting;
        int maxFace;
        int roiX;
        float integrity;
    };
    // The module's own values that the settings leave alone show as 77.
    const Case cases[] = {
        {false, 300, 300, 10, 77.0f},  // the region's width caps the face size
        {false, 0, 800, 10, 77.0f},
        {false, 900, 800, 10, 77.0f},
        {true, 300, 800, 77, 0.8f},    // no region, no cap; depth integrity set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.combined ? "combined" : "visible+nir") + " roi width " +
                     std::to_string(c.roiWidthSetting));
        // The configuration is shared by all cases, and only the region's width changes between
        // them.
        cfg.m_cfg_roi[2] = c.roiWidthSetting;
        DetectorParam p{};
        // These start values show which fields the mapping leaves alone. In the separate-camera
        // cases 77 stays in integrity_3d; in the combined case it stays in roi_x.
        p.roi_x = 77;
        p.integrity_3d = 77.0f;
        p.confidence = 0.66f;
        vigil::dual::MapDetectorParam(cfg, c.combined, &p);
        EXPECT_EQ(p.max_face_size, c.maxFace);
        EXPECT_EQ(p.roi_x, c.roiX);
        EXPECT_FLOAT_EQ(p.integrity_3d, c.integrity);
        EXPECT_FLOAT_EQ(p.pitch_min, -25.0f);
        EXPECT_FLOAT_EQ(p.pitch_max, 25.0f);
        EXPECT_FLOAT_EQ(p.clarity, 0.3f);
        EXPECT_FLOAT_EQ(p.hat, -1.0f);
        EXPECT_FLOAT_EQ(p.confidence, 0.66f);  // no setting reaches it
        EXPECT_EQ(p.min_face_size, 30);
        EXPECT_EQ(p.max_face_num_perImg, 2);
    }
}

}  // namespace
