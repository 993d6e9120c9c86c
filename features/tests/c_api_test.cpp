// The C interface: argument checks, buffer sizes, version texts, scores
// through the handle table, and handles released while a call runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "facematch/VarnoqRecog.h"
#include "facematch/vq_face_recog.h"
#include "facematch_test_util.h"
#include "synapsev2/Synapse.h"

using namespace fm_test;

namespace {

// Float columns of the default description's feature, so its rows take 4 x kF bytes.
constexpr int kF = 192;
// With kD, PLDA rows are kD + 2 floats (1032 bytes) or, when quantised, kD int8 values plus a
// 4-byte extra (260 bytes).
constexpr int kD = 256;
// Must equal the library's own text, since the version test compares against it.
const char kLibraryVersion[] = "VarnoqRecog Version: 1.1.1.20200811Fri Aug 28 11:14:17 2020";

class CApi : public testing::Test {
protected:
    void SetUp() override {
        for (const char* net : {"fm_pooled.syn", "fm_attr.syn"}) dir.addNet(net);
        writePldaFiles(dir, kF, kD);
        // One 128 x 64 image holds two 64 x 64 images, so image i starts at byte i x 12288.
        images = noiseImage(2 * 64, 64, CV_8UC3, 21);  // two 64 x 64 images back to back
    }
    void TearDown() override {
        // Each handle that create kept is released. Releasing one that is already gone still
        // answers OK.
        for (FaceMatchHandle h : handles) vq_face_recog_release_handle(h);
    }

    static Description plda(bool quantised) {
        Description d;
        d.lda->model = "lda.bin";
        d.lda->pcaModel = "pca.bin";
        // The Quantize element switches the model to int8 rows.
        if (quantised) d.lda->quantize = Quantize();
        return d;
    }

    FaceMatchHandle create(const Description& d, int pattern = 0, int threads = 1, const int* ids = nullptr) {
        FaceMatchHandle h = nullptr;
        testing::internal::CaptureStderr();
        // The description is written as model.xml on each call. Stderr is kept in lastOut for
        // tests that check the messages create prints.
        const int r = vq_face_recog_create_handle(&h, "", dir.write("model.xml", d.xml()).c_str(), pattern, ids,
                                                  threads);
        lastOut = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, FACEMATCH_OK) << lastOut;
        if (h) handles.push_back(h);
        return h;
    }

    // Row bytes, features of `count` images into `out`.
    int symmetry(FaceMatchHandle h, std::vector<unsigned char>& out, int count = 1) {
        const int row = vq_face_recog_get_feature_length(h);
        // The buffer holds count rows. The value returned is what the call left in bytes, which is
        // one row's size on success.
        out.assign(static_cast<size_t>(row * count), 0);
        unsigned bytes = static_cast<unsigned>(out.size());
        EXPECT_EQ(vq_face_recog_SymmetryFeature(h, images.data, count, 64, 64, 3, out.data(), &bytes), 0);
        return static_cast<int>(bytes);
    }

    TempDir dir;
    cv::Mat images;
    std::vector<FaceMatchHandle> handles;
    std::string lastOut;
};

}  // namespace

TEST_F(CApi, NullAndNonPositiveArguments) {
    FaceMatchHandle h = create(Description());
    unsigned char out[1024];
    unsigned bytes = sizeof out;
    ST_FACE_ATTRIBUTE_FEA attr[2];
    float scores[4];
    const unsigned char* img = images.data;
    using Extract = FaceMatchError (*)(FaceMatchHandle, const unsigned char*, int, int, int, int, void*, unsigned*);
    for (Extract f : {vq_face_recog_GetFiledFeature, vq_face_recog_GetProbeFeature, vq_face_recog_SymmetryFeature}) {
        EXPECT_EQ(f(nullptr, img, 1, 64, 64, 3, out, &bytes), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, nullptr, 1, 64, 64, 3, out, &bytes), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, img, 1, 64, 64, 3, nullptr, &bytes), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, img, 1, 64, 64, 3, out, nullptr), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, img, 0, 64, 64, 3, out, &bytes), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, img, 1, 0, 64, 3, out, &bytes), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, img, 1, 64, -1, 3, out, &bytes), FACEMATCH_E_ARGUMENT);
    }
    EXPECT_EQ(vq_face_recog_SymmetryFeatureAndAttribute(h, img, 0, 64, 64, 3, out, attr, &bytes),
              FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_SymmetryFeatureAndAttribute(h, img, 1, 64, 64, 3, out, nullptr, &bytes),
              FACEMATCH_E_ARGUMENT);
    // None of the refused calls changed the caller's byte count.
    EXPECT_EQ(bytes, sizeof out);

    const float row[kF] = {};
    for (auto f : {vq_face_recog_ComputeMatchScore, vq_face_recog_SymmetryComputeMatchScore}) {
        EXPECT_EQ(f(nullptr, row, 4 * kF, 1, row, 4 * kF, 1, scores), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, nullptr, 4 * kF, 1, row, 4 * kF, 1, scores), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, row, 4 * kF, 1, nullptr, 4 * kF, 1, scores), FACEMATCH_E_ARGUMENT);
        EXPECT_EQ(f(h, row, 4 * kF, 1, row, 4 * kF, 1, nullptr), FACEMATCH_E_ARGUMENT);
        // Zero rows on one side is refused before the handle is used.
        EXPECT_EQ(f(h, row, 4 * kF, 0, row, 4 * kF, 1, scores), FACEMATCH_E_ARGUMENT);
        // The row-size mismatches print to stderr, so their messages are captured and discarded.
        testing::internal::CaptureStderr();
        EXPECT_EQ(f(h, row, 4 * kF, 1, row, 4 * kF - 4, 1, scores), FACEMATCH_E_ARGUMENT) << "sets differ";
        // Equal row sizes are still refused when they differ from the model's 4 x kF bytes.
        EXPECT_EQ(f(h, row, 4 * kF - 4, 1, row, 4 * kF - 4, 1, scores), FACEMATCH_E_ARGUMENT) << "model differs";
        testing::internal::GetCapturedStderr();
    }
    float probe[kF];
    EXPECT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(nullptr, row, 4 * kF, 1, probe), FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(h, nullptr, 4 * kF, 1, probe), FACEMATCH_E_ARGUMENT);
    // A zero row size and, next, a negative row count are both refused.
    EXPECT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(h, row, 0, 1, probe), FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(h, row, 4 * kF, -1, probe), FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_generate_Probe_feature(nullptr, probe), FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_generate_Probe_feature(h, nullptr), FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_get_feature_length(nullptr), -1);

    // A pointer that is no live handle is refused like a null one.
    int notAHandle = 0;
    // The address of a local is never a key in the handle table.
    const FaceMatchHandle stranger = reinterpret_cast<FaceMatchHandle>(&notAHandle);
    EXPECT_EQ(vq_face_recog_get_feature_length(stranger), -1);
    EXPECT_EQ(vq_face_recog_SymmetryFeature(stranger, img, 1, 64, 64, 3, out, &bytes), FACEMATCH_E_ARGUMENT);
    EXPECT_EQ(vq_face_recog_release_handle(stranger), FACEMATCH_OK);
    EXPECT_EQ(vq_face_recog_release_handle(nullptr), FACEMATCH_OK);

    FaceMatchHandle untouched = stranger;
    // A null model path returns before *handle is cleared, so untouched keeps its old value.
    EXPECT_EQ(vq_face_recog_create_handle(&untouched, "", nullptr, 0, nullptr, 1), FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(untouched, stranger);
    EXPECT_EQ(vq_face_recog_create_handle(nullptr, "", dir.file("model.xml").c_str(), 0, nullptr, 1),
              FACEMATCH_E_ARGUMENT);
    Description bad;
    // A missing weights file makes Init fail with FACEMATCH_E_NETWORK_FILE after *handle has been
    // cleared.
    bad.nets[0].weights = "gone.syn";
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq_face_recog_create_handle(&untouched, "", dir.write("bad.xml", bad.xml()).c_str(), 0, nullptr, 1),
              FACEMATCH_E_NETWORK_FILE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(untouched, nullptr) << "a failed load leaves no handle";
}

TEST_F(CApi, ChannelsOtherThanOneOrThreeWriteNothing) {
    FaceMatchHandle h = create(Description());
    std::vector<unsigned char> out(4 * kF, 0xAB);
    for (int channels : {4, 2, 0}) {
        unsigned bytes = static_cast<unsigned>(out.size());
        testing::internal::CaptureStderr();
        // The 32 x 32 size has no bearing here: the channel check answers FACEMATCH_E_INVALID
        // before any pixels are read.
        EXPECT_EQ(vq_face_recog_GetFiledFeature(h, images.data, 1, 32, 32, channels, out.data(), &bytes),
                  FACEMATCH_E_INVALID);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "error input image_channels with " + std::to_string(channels) + "\n");
        EXPECT_EQ(bytes, out.size());
    }
    // No attempt wrote a single byte into out.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), static_cast<long>(out.size()));
}

TEST_F(CApi, BufferSizesAndRowsWritten) {
    FaceMatchHandle h = create(Description());
    const unsigned row = 4 * kF;
    ASSERT_EQ(vq_face_recog_get_feature_length(h), static_cast<int>(row));

    std::vector<unsigned char> out(2 * row, 0xAB);
    // 1535 bytes against the 1536 that two 768-byte rows need.
    unsigned bytes = 2 * row - 1;  // one byte short
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq_face_recog_GetFiledFeature(h, images.data, 2, 64, 64, 3, out.data(), &bytes),
              FACEMATCH_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pre-allocation memory is not enough " + std::to_string(2 * row - 1) + "(byte)<" +
                  std::to_string(2 * row) + "(byte)\n");
    EXPECT_EQ(bytes, 2 * row - 1);
    // A short buffer leaves both the byte count and the buffer as they were.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), static_cast<long>(out.size()));

    bytes = 2 * row;
    ASSERT_EQ(vq_face_recog_GetFiledFeature(h, images.data, 2, 64, 64, 3, out.data(), &bytes), FACEMATCH_OK);
    EXPECT_EQ(bytes, row) << "the size of one row";
    // Image i starts at i x width x height x channels.
    std::vector<unsigned char> second(row);
    bytes = row;
    // The second image alone, at offset 12288, must give the second row of the two-image call and
    // differ from the first row.
    ASSERT_EQ(vq_face_recog_GetFiledFeature(h, images.data + 64 * 64 * 3, 1, 64, 64, 3, second.data(), &bytes),
              FACEMATCH_OK);
    EXPECT_EQ(std::memcmp(out.data() + row, second.data(), row), 0);
    EXPECT_NE(std::memcmp(out.data(), second.data(), row), 0);

    // Grey images wrap as one channel.
    const cv::Mat grey = noiseImage(64, 64, CV_8UC1, 3);
    bytes = row;
    EXPECT_EQ(vq_face_recog_GetProbeFeature(h, grey.data, 1, 64, 64, 1, out.data(), &bytes), FACEMATCH_OK);
}

TEST_F(CApi, FeatureLengthsOfPldaModels) {
    FaceMatchHandle f = create(plda(false));
    FaceMatchHandle q = create(plda(true));
    // 1032 is 258 floats x 4, and 260 is 256 int8 values plus the 4-byte extra.
    EXPECT_EQ(vq_face_recog_get_feature_length(f), 1032);
    EXPECT_EQ(vq_face_recog_get_feature_length(q), 260);
    std::vector<unsigned char> out;
    // With two images the reported size is still that of one row.
    EXPECT_EQ(symmetry(f, out, 2), 1032);
    EXPECT_EQ(symmetry(q, out, 2), 260);
}

TEST_F(CApi, VersionTexts) {
    char out[VQ_FACE_RECOG_VERSION_BYTES];
    const std::string library = std::string("#") + kLibraryVersion;
    testing::internal::CaptureStderr();
    // A missing model file still leaves the library part in out, and the path is named on stderr.
    EXPECT_EQ(vq_face_recog_GetVersion(out, dir.file("gone.xml").c_str()), FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not load xml : " + dir.file("gone.xml") + "\n");
    EXPECT_EQ(std::string(out), library);
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(vq_face_recog_GetVersion(out, nullptr), FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(std::string(out), library);
    EXPECT_EQ(vq_face_recog_GetVersion(nullptr, dir.file("x").c_str()), FACEMATCH_E_ARGUMENT);

    Description d;
    EXPECT_EQ(vq_face_recog_GetVersion(out, dir.write("v.xml", d.xml()).c_str()), FACEMATCH_OK);
    // The default Description carries the version text test-model-1.
    EXPECT_EQ(std::string(out), library + "#test-model-1");
    d.version.reset();
    // Without a version the call answers FACEMATCH_E_NO_VERSION, and out keeps only the library
    // part.
    EXPECT_EQ(vq_face_recog_GetVersion(out, dir.write("v.xml", d.xml()).c_str()), FACEMATCH_E_NO_VERSION);
    EXPECT_EQ(std::string(out), library);
    // A model's text is cut so that the whole fits the documented room.
    d.version = std::string(1000, 'v');
    char big[2 * VQ_FACE_RECOG_VERSION_BYTES];
    std::memset(big, 'x', sizeof big);
    EXPECT_EQ(vq_face_recog_GetVersion(big, dir.write("v.xml", d.xml()).c_str()), FACEMATCH_OK);
    // The text is cut to VQ_FACE_RECOG_VERSION_BYTES - 1 characters plus a terminator, and the
    // byte just past that room is still 'x'.
    EXPECT_EQ(std::strlen(big), static_cast<size_t>(VQ_FACE_RECOG_VERSION_BYTES - 1));
    EXPECT_EQ(big[VQ_FACE_RECOG_VERSION_BYTES], 'x');

    char fr[FR_VERSION_BYTES];
    EXPECT_EQ(FR_version(fr), 0);
    // The class interface has its own version text, with a comma before the build time. A null
    // buffer gives -1.
    EXPECT_STREQ(fr, "VarnoqRecog Version: 1.1.1.20200811, Fri Aug 28 11:14:17 2020");
    EXPECT_EQ(FR_version(nullptr), -1);
}

TEST_F(CApi, ThreadCountsAndCpuIds) {
    // A negative thread count prints the GPU message captured by create.
    FaceMatchHandle gpu = create(Description(), 0, -1);
    EXPECT_NE(lastOut.find("thread_num < 0, inference use gpu, cpu_id will not effect\n"), std::string::npos);
    const int ids[] = {0, 0, 0};
    // With two threads only the first two ids are read.
    FaceMatchHandle pinned = create(Description(), 0, 2, ids);
    std::vector<unsigned char> a, b;
    symmetry(gpu, a);
    symmetry(pinned, b);
    ASSERT_EQ(a.size(), b.size());
    const cv::Mat fa(1, kF, CV_32F, a.data()), fb(1, kF, CV_32F, b.data());
    // Handles built with different thread settings must give the same feature to within 1e-4.
    EXPECT_LT(maxAbsDiff(fa, fb), 1e-4);
}

// The C scores are the class's scores of the same rows, row-major; buffers
// need no alignment.
TEST_F(CApi, ScoresMatchTheClass) {
    const Description d = plda(false);
    FaceMatchHandle h = create(d);
    VarnoqRecog r;
    testing::internal::CaptureStderr();
    ASSERT_EQ(r.init(dir.file("model.xml"), "", FACEMATCH_PATTERN_EXTRACT, 1, {}), FACEMATCH_OK);
    testing::internal::GetCapturedStderr();
    const cv::Mat a = images.rowRange(0, 64), b = images.rowRange(64, 128);

    // filed is one byte larger and the rows are written at offset 1, so the float rows are
    // misaligned and scoring must take wrapRows' copy path.
    std::vector<unsigned char> probe(1032), filed(3 * 1032 + 1);
    unsigned bytes = 1032;
    ASSERT_EQ(vq_face_recog_GetProbeFeature(h, a.data, 1, 64, 64, 3, probe.data(), &bytes), FACEMATCH_OK);
    const cv::Mat three = noiseImage(3 * 64, 64, CV_8UC3, 5);
    bytes = 3 * 1032;
    ASSERT_EQ(vq_face_recog_GetFiledFeature(h, three.data, 3, 64, 64, 3, filed.data() + 1, &bytes), FACEMATCH_OK);
    float scores[3];
    // One probe against three filed rows gives a 1 x 3 score row.
    ASSERT_EQ(vq_face_recog_ComputeMatchScore(h, probe.data(), 1032, 1, filed.data() + 1, 1032, 3, scores),
              FACEMATCH_OK);
    cv::Mat cp, cf, cs;
    ASSERT_EQ(r.GetProbeFeature(a, cp), FACEMATCH_OK);
    ASSERT_EQ(r.GetFiledFeature({three.rowRange(0, 64), three.rowRange(64, 128), three.rowRange(128, 192)}, cf),
              FACEMATCH_OK);
    ASSERT_EQ(r.ComputeSimilarity(cp, cf, cs), FACEMATCH_OK);
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(scores[j], cs.at<float>(0, j));

    std::vector<unsigned char> sym;
    symmetry(h, sym, 2);
    float s4[4];
    ASSERT_EQ(vq_face_recog_SymmetryComputeMatchScore(h, sym.data(), 1032, 2, sym.data(), 1032, 2, s4), FACEMATCH_OK);
    cv::Mat csym, cscore;
    ASSERT_EQ(r.GetSymmetryFeature({a, b}, csym), FACEMATCH_OK);
    ASSERT_EQ(r.SymmetryComputeSimilarity(csym, csym, cscore), FACEMATCH_OK);
    // Index k is row k / 2 and column k % 2 of the row-major 2 x 2 result.
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s4[k], cscore.at<float>(k / 2, k % 2));
    // s4[1] is score (0, 1) and s4[2] is score (1, 0), so this checks that symmetry scores do not
    // depend on order.
    EXPECT_NEAR(s4[1], s4[2], 1e-6);
}

TEST_F(CApi, ConversionOfFiledRows) {
    FaceMatchHandle f = create(plda(false));
    FaceMatchHandle q = create(plda(true));
    float buf[258 * 2];
    testing::internal::CaptureStderr();
    // The quantised handle is refused before its buffer or row size is examined.
    EXPECT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(q, buf, 1032, 1, buf), FACEMATCH_E_INVALID);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "not necessary to convert Quantized feature\n");

    std::vector<float> filed(258 * 2), probe(258 * 2), extracted(258 * 2);
    unsigned bytes = 2 * 1032;
    ASSERT_EQ(vq_face_recog_GetFiledFeature(f, images.data, 2, 64, 64, 3, filed.data(), &bytes), FACEMATCH_OK);
    bytes = 2 * 1032;
    ASSERT_EQ(vq_face_recog_GetProbeFeature(f, images.data, 2, 64, 64, 3, extracted.data(), &bytes), FACEMATCH_OK);
    // Converting filed rows must give exactly the probe rows extracted from the same images.
    ASSERT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(f, filed.data(), 1032, 2, probe.data()), FACEMATCH_OK);
    for (size_t i = 0; i < probe.size(); ++i) ASSERT_FLOAT_EQ(probe[i], extracted[i]) << i;
    // In place.
    ASSERT_EQ(vq_face_recog_ConvertFiledFeatureToProbeFeature(f, filed.data(), 1032, 2, filed.data()), FACEMATCH_OK);
    for (size_t i = 0; i < probe.size(); ++i) ASSERT_FLOAT_EQ(filed[i], extracted[i]) << i;
}

TEST_F(CApi, SyntheticProbeRow) {
    FaceMatchHandle h = create(plda(false));
    std::vector<float> row(258, 7.0f);
    ASSERT_EQ(vq_face_recog_generate_Probe_feature(h, row.data()), FACEMATCH_OK);
    EXPECT_EQ(row[257], 1.0f);
    EXPECT_EQ(row[256], 1000.0f);
    // Every float except the last two is cleared, overwriting the 7s.
    EXPECT_EQ(std::count(row.begin(), row.end(), 0.0f), 256);

    // A row of four 8-bit values has no room for two floats.
    Description tiny;
    // A quantised model whose output is cols has 4-byte rows, which is below the 8 bytes that two
    // floats need.
    tiny.nets[0].weights = "fm_attr.syn";
    tiny.nets[0].outFeature = "cols";
    tiny.lda->quantize = Quantize();
    FaceMatchHandle t = create(tiny);
    ASSERT_EQ(vq_face_recog_get_feature_length(t), 4);
    EXPECT_EQ(vq_face_recog_generate_Probe_feature(t, row.data()), FACEMATCH_E_ARGUMENT);
}

TEST_F(CApi, AttributeRecords) {
    Description six;
    six.nets[0].weights = "fm_attr.syn";
    // This six-output description produces one attribute record per image.
    six.nets[0].outFeature = "fea,value,quad,rows,cols,dark";
    FaceMatchHandle h = create(six);
    std::vector<unsigned char> out(2 * 4 * kF);
    ST_FACE_ATTRIBUTE_FEA attr[2] = {};
    unsigned bytes = static_cast<unsigned>(out.size());
    ASSERT_EQ(vq_face_recog_SymmetryFeatureAndAttribute(h, images.data, 2, 64, 64, 3, out.data(), attr, &bytes),
              FACEMATCH_OK);
    EXPECT_EQ(bytes, 4u * kF);
    EXPECT_GT(attr[0].value0, 0.0f);
    EXPECT_GT(attr[1].max1, 0.0f);

    // Without records the features are written and the mismatch reported.
    FaceMatchHandle plain = create(Description());
    // A description without attribute outputs yields no records, so the call reports 1 of 0.
    std::fill(out.begin(), out.end(), 0xAB);
    bytes = static_cast<unsigned>(out.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq_face_recog_SymmetryFeatureAndAttribute(plain, images.data, 1, 64, 64, 3, out.data(), attr, &bytes),
              FACEMATCH_E_INFERENCE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "results not match images inputed 1 of 0\n");
    // Features and the row size are written before the record count is checked.
    EXPECT_EQ(bytes, 4u * kF);
    EXPECT_NE(out[0], 0xAB);
}

// What throws inside (here the quantiser's step assertion) answers 10 and
// writes nothing.
TEST_F(CApi, ExceptionsBecomeCodes) {
    Description d = plda(true);
    // These ranges make the filed and probe steps unequal, so the symmetry quantiser's assertion
    // throws inside the call.
    d.lda->quantize = Quantize{"1", "-1", "2", "-2"};
    FaceMatchHandle h = create(d);
    std::vector<unsigned char> out(260, 0xAB);
    unsigned bytes = 260;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq_face_recog_SymmetryFeature(h, images.data, 1, 64, 64, 3, out.data(), &bytes), FACEMATCH_E_INFERENCE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("probe_step_ == field_step_"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), 260);
    // Filed rows use only the filed step, so extraction on the same handle still works.
    EXPECT_EQ(vq_face_recog_GetFiledFeature(h, images.data, 1, 64, 64, 3, out.data(), &bytes), FACEMATCH_OK);
}

namespace {

// Holds every network run until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;

    void install() {
        // Each forward run marks entered, wakes any waiters and then blocks until open is set or
        // 30 seconds pass.
        synapse_seam::SetForwardHook([this](const Synapse&) {
            std::unique_lock<std::mutex> lock(m);
            entered = true;
            cv.notify_all();
            return cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m);
        // Answers false if no run has begun within 30 seconds.
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

// A release from another thread while a call runs lets the call finish on a
// live model, then the handle is gone.
TEST_F(CApi, ReleaseWhileACallRuns) {
    FaceMatchHandle h = create(Description());
    // The test releases h itself, so TearDown is not given it.
    handles.clear();
    Gate gate;
    gate.install();
    std::vector<unsigned char> out(4 * kF);
    std::atomic<int> result{-1};
    std::thread call([&] {
        unsigned bytes = static_cast<unsigned>(out.size());
        result = vq_face_recog_SymmetryFeature(h, images.data, 1, 64, 64, 3, out.data(), &bytes);
    });
    // The call thread now holds the slot lock inside a run, so the release thread can erase h but
    // then waits on that lock.
    ASSERT_TRUE(gate.waitEntered());
    std::atomic<bool> released{false};
    std::thread release([&] {
        EXPECT_EQ(vq_face_recog_release_handle(h), FACEMATCH_OK);
        released = true;
    });
    gate.release();
    call.join();
    release.join();
    // Clearing the hook lets later network runs proceed without waiting.
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(result, FACEMATCH_OK);
    EXPECT_TRUE(released);
    // After the release h is no longer in the table and is refused as unknown.
    EXPECT_EQ(vq_face_recog_get_feature_length(h), -1);
    unsigned bytes = static_cast<unsigned>(out.size());
    EXPECT_EQ(vq_face_recog_SymmetryFeature(h, images.data, 1, 64, 64, 3, out.data(), &bytes), FACEMATCH_E_ARGUMENT);
}

// Calls from several threads on one handle take turns; other handles run
// beside them.
TEST_F(CApi, ThreadsShareAHandleSafely) {
    // The two threads using shared take turns on its slot lock, while own has a slot of its own.
    // Both handles load the same model, so every run must match expected.
    FaceMatchHandle shared = create(plda(false));
    FaceMatchHandle own = create(plda(false));
    std::vector<unsigned char> expected;
    symmetry(shared, expected);
    std::atomic<int> mismatches{0};
    auto worker = [&](FaceMatchHandle h) {
        for (int i = 0; i < 10; ++i) {
            std::vector<unsigned char> out(1032);
            unsigned bytes = 1032;
            float score = 0;
            if (vq_face_recog_SymmetryFeature(h, images.data, 1, 64, 64, 3, out.data(), &bytes) != FACEMATCH_OK ||
                out != expected ||
                vq_face_recog_SymmetryComputeMatchScore(h, out.data(), 1032, 1, out.data(), 1032, 1, &score) != 0)
                ++mismatches;
        }
    };
    std::thread t1(worker, shared), t2(worker, shared), t3(worker, own);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(mismatches, 0);
}
