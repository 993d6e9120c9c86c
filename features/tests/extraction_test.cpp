// Face images to feature rows through the class: image preparation, the
// mirrored and JPEG paths, rows in order, attribute records and the back
// end's forms of the rows.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facematch/VarnoqRecog.h"
#include "facematch_test_util.h"
#include "synapsev2/Synapse.h"

using namespace fm_test;

namespace {

// Pooled feature length: three planes of 8 x 8 block means, 3 * 64 = 192. This is the width that
// pooled() builds and that writePldaFiles takes as the PCA input.
constexpr int kF = 192;
// PLDA dimension written into lda.bin and pca.bin. Depending on the back end, the tests expect
// rows of kD, kD + 2 or kD + 4 columns.
constexpr int kD = 16;

// fm_pooled by hand: the mean of every 8 x 8 block of each BGR plane, / 255.
cv::Mat pooled(const cv::Mat& bgr) {
    // Column index is c * 64 + by * 8 + bx, so plane 0 fills columns 0 to 63. For example, plane 1
    // block (row 2, column 3) lands at 64 + 16 + 3 = 83. The input must be a 64 x 64 three-channel
    // 8-bit image, since at<Vec3b> reads it that way.
    cv::Mat f(1, kF, CV_32F);
    for (int c = 0; c < 3; ++c)
        for (int by = 0; by < 8; ++by)
            for (int bx = 0; bx < 8; ++bx) {
                // A double sum of 64 bytes stays exact; the largest possible sum is 64 * 255 =
                // 16320.
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) sum += bgr.at<cv::Vec3b>(by * 8 + y, bx * 8 + x)[c];
                // Dividing by 64 gives the block mean, and dividing by 255 maps it into [0, 1]. A
                // block of all 255 gives 1.0; a block of all 50 gives about 0.196.
                f.at<float>(c * 64 + by * 8 + bx) = static_cast<float>(sum / 64 / 255);
            }
    return f;
}

// cv::normalize with its defaults scales to L2 length 1. This is the form the tests expect a filed
// feature to take when no back end transforms it.
cv::Mat unit(const cv::Mat& m) {
    cv::Mat u;
    cv::normalize(m, u);
    return u;
}

// IMREAD_UNCHANGED keeps the channel count, so a three-channel image comes back with three
// channels. The default JPEG quality loses detail, which lets the tests tell encoded paths from
// plain ones.
cv::Mat jpeg(const cv::Mat& image) {
    std::vector<uchar> b;
    cv::imencode(".jpg", image, b);
    return cv::imdecode(b, cv::IMREAD_UNCHANGED);
}

// Each test gets its own folder, and SetUp fills it before any description is loaded, so every
// load() finds the networks and the PLDA files.
class Extraction : public testing::Test {
protected:
    void SetUp() override {
        // Descriptions name these packages by bare file name in Weights, beside the model.xml that
        // load() writes into the same folder.
        for (const char* net : {"fm_pooled.syn", "fm_pooled_grey.syn", "fm_attr.syn"}) dir.addNet(net);
        // lda.bin and pca.bin map the 192 pooled values to kD = 16 dimensions. Descriptions use
        // them only when their LDA names Model or PCAModel.
        writePldaFiles(dir, kF, kD);
    }

    // Each call rewrites model.xml, so a later load reads the newest description. Stderr is
    // captured so that a failed init prints its log inside the expectation message.
    VarnoqRecog load(const Description& d, FaceMatchPattern pattern = FACEMATCH_PATTERN_EXTRACT) {
        VarnoqRecog r;
        testing::internal::CaptureStderr();
        const FaceMatchError code = r.init(dir.write("model.xml", d.xml()), "", pattern, 1, {});
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, FACEMATCH_OK) << out;
        return r;
    }

    // The filed feature of one image under a NET edited by `net`.
    cv::Mat filed(const cv::Mat& image, const Net& net) {
        // The rest of the description keeps its defaults, including an LDA with no model files, so
        // the result is the network row with no PLDA stage. On failure out stays empty, and
        // maxAbsDiff's mismatch value makes the caller's comparison fail.
        Description d;
        d.nets = {net};
        VarnoqRecog r = load(d);
        cv::Mat out;
        EXPECT_EQ(r.GetFiledFeature(image, out), FACEMATCH_OK);
        return out;
    }

    TempDir dir;
};

// Passing std::nullopt for encode leaves the Encode element out of the XML, which is how the tests
// reach the reader's default. OutFeature stays the single name fea.
Net net(const char* flip, std::optional<std::string> encode, const char* weights = "fm_pooled.syn") {
    Net n;
    n.weights = weights;
    n.flip = flip;
    n.encode = std::move(encode);
    return n;
}

}  // namespace

// At the input size the image goes in untouched: the feature is the unit
// row of its block means, planes in B, G, R order.
TEST_F(Extraction, InputSizeImageIsPooledAsIs) {
    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 1);
    const cv::Mat f = filed(image, net("false", "false"));
    ASSERT_EQ(f.size(), cv::Size(kF, 1));
    // The 1e-5 tolerance covers float differences between the class's pooling and this
    // double-precision sum.
    EXPECT_LT(maxAbsDiff(f, unit(pooled(image))), 1e-5);
}

TEST_F(Extraction, OtherSizesAreResizedBilinearly) {
    // 96 rows by 128 columns is not 64 x 64, so the expected row comes from OpenCV's own
    // INTER_LINEAR resize. Landing within 1e-5 requires the class to resize the same way.
    const cv::Mat image = noiseImage(96, 128, CV_8UC3, 2);
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
    EXPECT_LT(maxAbsDiff(filed(image, net("false", "false")), unit(pooled(resized))), 1e-5);
}

TEST_F(Extraction, GreyAndColourImagesMeetTheNetworksChannels) {
    const cv::Mat grey = noiseImage(64, 64, CV_8UC1, 3);
    cv::Mat bgr, backToGrey;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    // A grey image given to the colour network must file exactly like its three-plane BGR copy.
    EXPECT_LT(maxAbsDiff(filed(grey, net("false", "false")), filed(bgr, net("false", "false"))), 1e-6);

    const cv::Mat colour = noiseImage(64, 64, CV_8UC3, 4);
    cv::cvtColor(colour, backToGrey, cv::COLOR_BGR2GRAY);
    // The grey package yields one plane of 64 block means, hence 64 columns rather than kF.
    const Net greyNet = net("false", "false", "fm_pooled_grey.syn");
    const cv::Mat fromColour = filed(colour, greyNet);
    EXPECT_EQ(fromColour.cols, 64);
    // A colour image given to the grey network must file like its COLOR_BGR2GRAY conversion.
    EXPECT_LT(maxAbsDiff(fromColour, filed(backToGrey, greyNet)), 1e-6);
}

// Mirroring averages the features of the image and of its mirror; only
// "TRUE" and "true" turn it on.
TEST_F(Extraction, MirroringAveragesImageAndMirror) {
    const cv::Mat sym = symmetricImage(64, 64, CV_8UC3, 5);
    // A picture equal to its mirror pools to the same row either way, so mirroring on or off files
    // the same.
    EXPECT_LT(maxAbsDiff(filed(sym, net("true", "false")), filed(sym, net("false", "false"))), 1e-6);

    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 6);
    cv::Mat mirror;
    cv::flip(image, mirror, 1);
    // Sum rather than mean: the factor of two vanishes once the row is scaled to unit length.
    const cv::Mat expected = unit(pooled(image) + pooled(mirror));
    const cv::Mat on = filed(image, net("true", "false"));
    EXPECT_LT(maxAbsDiff(on, expected), 1e-5);
    EXPECT_LT(maxAbsDiff(filed(image, net("TRUE", "false")), on), 1e-6);
    // Mirroring must change an unsymmetric image, or the equalities above would prove nothing.
    EXPECT_GT(maxAbsDiff(filed(image, net("false", "false")), on), 1e-3);
    // Mixed-case True is not one of the accepted spellings, so it files like false.
    EXPECT_LT(maxAbsDiff(filed(image, net("True", "false")), filed(image, net("false", "false"))), 1e-6);
}

// Unless Encode says "FALSE" or "false", every image (and mirror) passes
// through a JPEG round trip first.
TEST_F(Extraction, JpegRoundTripUnlessEncodeIsFalse) {
    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 7);
    const cv::Mat plain = filed(image, net("false", "false"));
    const cv::Mat absent = filed(image, net("false", std::nullopt));
    // An absent Encode element means the round trip is on, and it must move the row by more than
    // 1e-3.
    EXPECT_GT(maxAbsDiff(absent, plain), 1e-3);
    // Filing an image that the test encoded itself, with Encode off, gives the same row. So the
    // class encodes before pooling, with settings that match imencode's defaults.
    EXPECT_LT(maxAbsDiff(absent, filed(jpeg(image), net("false", "false"))), 1e-6);
    EXPECT_LT(maxAbsDiff(filed(image, net("false", "true")), absent), 1e-6);
    // Upper-case FALSE turns the round trip off, just like false.
    EXPECT_LT(maxAbsDiff(filed(image, net("false", "FALSE")), plain), 1e-6);

    cv::Mat mirror;
    cv::flip(image, mirror, 1);
    // Any other text, here yes, keeps encoding on. The expected row encodes the image and its
    // mirror separately, so the flip comes before each JPEG round trip.
    EXPECT_LT(maxAbsDiff(filed(image, net("true", "yes")), unit(pooled(jpeg(image)) + pooled(jpeg(mirror)))), 1e-5);
}

TEST_F(Extraction, ImagesFillRowsInOrder) {
    // b is 80 x 70, so it also goes through the resize; distinct seeds keep a and b apart.
    const cv::Mat a = noiseImage(64, 64, CV_8UC3, 8), b = noiseImage(80, 70, CV_8UC3, 9);
    const cv::Mat big = noiseImage(100, 100, CV_8UC3, 10);
    const cv::Mat roi = big(cv::Rect(10, 20, 64, 64));  // rows with gaps between them
    ASSERT_FALSE(roi.isContinuous());
    // The default description is the pooled network with Flip and Encode false and an LDA without
    // files, so rows are the unit pooled rows.
    VarnoqRecog r = load(Description());
    cv::Mat rows, fa, fb, froi, fclone;
    // The vector form gives one row per image, in the order given, matching the single-image
    // calls.
    ASSERT_EQ(r.GetFiledFeature(std::vector<cv::Mat>{a, b}, rows), FACEMATCH_OK);
    ASSERT_EQ(r.GetFiledFeature(a, fa), FACEMATCH_OK);
    ASSERT_EQ(r.GetFiledFeature(b, fb), FACEMATCH_OK);
    ASSERT_EQ(rows.rows, 2);
    EXPECT_LT(maxAbsDiff(rows.row(0), fa), 1e-6);
    EXPECT_LT(maxAbsDiff(rows.row(1), fb), 1e-6);
    // a and b must differ, or the row order check could not fail.
    EXPECT_GT(maxAbsDiff(fa, fb), 1e-3);
    ASSERT_EQ(r.GetFiledFeature(roi, froi), FACEMATCH_OK);
    ASSERT_EQ(r.GetFiledFeature(roi.clone(), fclone), FACEMATCH_OK);
    // Filing the view and its continuous clone alike shows the class follows the row step rather
    // than reading the data as one block.
    EXPECT_LT(maxAbsDiff(froi, fclone), 1e-6);
    // Without PLDA, probe rows are filed rows.
    cv::Mat probe;
    ASSERT_EQ(r.GetProbeFeature(a, probe), FACEMATCH_OK);
    EXPECT_LT(maxAbsDiff(probe, fa), 1e-6);
}

// Six listed outputs give one record per unmirrored image: the B mean, the
// brightest B quadrant, G band, R column band and the darkest B quadrant.
TEST_F(Extraction, SixOutputsAppendOneRecordPerImage) {
    Description d;
    d.nets = {net("true", "false", "fm_attr.syn")};
    // Eight fields with two empty ones leave six names, which is what turns records on; fea comes
    // first and gives the feature.
    d.nets[0].outFeature = "fea,,value,,quad,rows,cols,dark";
    VarnoqRecog r = load(d);
    // Every channel starts at 50; three bright regions then each set one channel.
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar(50, 50, 50));
    // B is 250 in the bottom-right quadrant, x and y from 32 to 63, which is a quarter of the
    // pixels. So the B mean is 50 * 0.75 + 250 * 0.25 = 100, about 0.392 after dividing by 255.
    image(cv::Rect(32, 32, 32, 32)).forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[0] = 250; });
    // G is 250 in rows 16 to 31, the second of four 16-row bands, which the record reports as
    // index2 = 1.
    image(cv::Rect(0, 16, 64, 16)).forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[1] = 250; });
    // R is 250 in columns 32 to 47, band 2 of four 16-column bands. In the mirror these become
    // columns 16 to 31, band 1, so index3 = 2 shows the record was taken from the image.
    image(cv::Rect(32, 0, 16, 64)).forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[2] = 250; });
    // One record holding 77 is there first, so the test can see that the call appends rather than
    // replaces.
    std::vector<ST_FACE_ATTRIBUTE_FEA> records(1);
    records[0].index1 = 77;
    cv::Mat out;
    // Two images with Flip on give two new records, one per image and none for the mirrors.
    ASSERT_EQ(r.GetSymmetryFeature({image, image}, out, &records), FACEMATCH_OK);
    ASSERT_EQ(records.size(), 3u) << "appended to what the list held";
    EXPECT_EQ(records[0].index1, 77);
    EXPECT_EQ(out.cols, kF) << "the feature is the first listed output";
    for (size_t i = 1; i < 3; ++i) {
        const ST_FACE_ATTRIBUTE_FEA& a = records[i];
        EXPECT_NEAR(a.value0, (50 * 0.75 + 250 * 0.25) / 255, 1e-4);
        // The bright B block is the bottom-right quadrant, which the test expects at position 3.
        EXPECT_EQ(a.index1, 3);
        EXPECT_NEAR(a.max1, 250.0 / 255, 1e-4);
        EXPECT_EQ(a.index2, 1);
        EXPECT_EQ(a.index3, 2) << "from the image, not its mirror";
        EXPECT_EQ(a.index4, 0) << "ties keep the lowest position";
        // max4 holds the negated mean of the darkest quadrant: three quadrants tie at 50, giving
        // -50 / 255.
        EXPECT_NEAR(a.max4, -50.0 / 255, 1e-4);
    }
    // Without six names there are no records.
    d.nets[0].outFeature = "fea,value";
    VarnoqRecog two = load(d);
    records.clear();
    ASSERT_EQ(two.GetSymmetryFeature({image}, out, &records), FACEMATCH_OK);
    EXPECT_TRUE(records.empty());
}

TEST_F(Extraction, BackEndFormsOfTheRows) {
    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 11), other = noiseImage(64, 64, CV_8UC3, 12);
    cv::Mat out, sym;

    Description plain8;
    // Both ranges are plus and minus 0.5 and there are no PLDA files, so filed rows are the unit
    // rows stored as 8-bit values.
    plain8.lda->quantize = Quantize{"0.5", "-0.5", "0.5", "-0.5"};
    VarnoqRecog q = load(plain8);
    EXPECT_TRUE(q.isQuantize());
    ASSERT_EQ(q.GetFiledFeature(image, out), FACEMATCH_OK);
    ASSERT_EQ(out.type(), CV_8SC1);
    cv::Mat expected;
    // So 0.2 maps to 51, and the tolerance of 1 absorbs rounding differences.
    unit(pooled(image)).convertTo(expected, CV_8S, 255.0);  // step 1/255
    EXPECT_LE(maxAbsDiff(out, expected), 1.0);

    Description pca8;
    // A PCA file without an LDA Model, plus the default quantise ranges. The test expects filed
    // and probe rows to be refused with a message, while symmetry rows work.
    pca8.lda->pcaModel = "pca.bin";
    pca8.lda->quantize = Quantize();
    VarnoqRecog p = load(pca8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.GetFiledFeature(image, out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(p.GetProbeFeature(image, out), FACEMATCH_E_NOT_LOADED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "this API not support feature quantize,please use *symmetry*\n"),
              std::string::npos);
    ASSERT_EQ(p.GetSymmetryFeature({image}, sym), FACEMATCH_OK);
    // Symmetry rows here are kD wide and 8-bit.
    EXPECT_EQ(sym.size(), cv::Size(kD, 1));
    EXPECT_EQ(sym.type(), CV_8SC1);

    Description plda;
    // Both files are present and there is no quantise element: this is the float PLDA back end.
    plda.lda->model = "lda.bin";
    plda.lda->pcaModel = "pca.bin";
    VarnoqRecog f = load(plda);
    cv::Mat filedRows, probe, converted, symRows, match, symmetry;
    ASSERT_EQ(f.GetFiledFeature(std::vector<cv::Mat>{image, other}, filedRows), FACEMATCH_OK);
    ASSERT_EQ(f.GetProbeFeature(image, probe), FACEMATCH_OK);
    ASSERT_EQ(f.ConvertFiledFeatureToProbeFeature(filedRows.row(0), converted), FACEMATCH_OK);
    // The probe taken from the image and the probe converted from its filed row must agree.
    EXPECT_LT(maxAbsDiff(probe, converted), 1e-6);
    ASSERT_EQ(f.GetSymmetryFeature({image, other}, symRows), FACEMATCH_OK);
    ASSERT_EQ(f.ComputeSimilarity(probe, filedRows, match), FACEMATCH_OK);
    ASSERT_EQ(f.SymmetryComputeSimilarity(symRows.row(0), symRows, symmetry), FACEMATCH_OK);
    // Probe-against-filed scores and symmetry-against-symmetry scores of the same two images must
    // agree within 1e-5. maxAbsDiff also fails on any shape difference.
    EXPECT_LT(maxAbsDiff(match, symmetry), 1e-5);
}

// Symmetry rows of 8-bit models need one step for both sides; the class
// lets the quantiser's assertion through while filed and probe rows work.
TEST_F(Extraction, UnequalRangesFailSymmetryQuantisationOnly) {
    Description d;
    d.lda->model = "lda.bin";
    d.lda->pcaModel = "pca.bin";
    // Filed range plus or minus 1 against probe range plus or minus 2.
    d.lda->quantize = Quantize{"1", "-1", "2", "-2"};
    VarnoqRecog r = load(d);
    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 13);
    cv::Mat filedRow, probe, sym, scores;
    ASSERT_EQ(r.GetFiledFeature(image, filedRow), FACEMATCH_OK);
    ASSERT_EQ(r.GetProbeFeature(image, probe), FACEMATCH_OK);
    // 8-bit filed rows carry kD + 4 columns, 20 here.
    EXPECT_EQ(filedRow.size(), cv::Size(kD + 4, 1));
    EXPECT_EQ(r.ComputeSimilarity(probe, filedRow, scores), FACEMATCH_OK);
    EXPECT_THROW(r.GetSymmetryFeature({image}, sym), cv::Exception);
}

TEST_F(Extraction, RefusedImagesAndMissingModels) {
    VarnoqRecog r = load(Description());
    // out starts as a 1 x 1 row of ones, so any write to it shows up against the clone.
    cv::Mat out = cv::Mat::ones(1, 1, CV_32F);
    const cv::Mat untouched = out.clone();
    const struct {
        const char* what;
        cv::Mat image;
    } images[] = {
        {"four channels", cv::Mat(64, 64, CV_8UC4, cv::Scalar::all(1))},
        {"two channels", cv::Mat(64, 64, CV_8UC2, cv::Scalar::all(1))},
        {"16-bit", cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(1))},
        {"empty", cv::Mat()},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : images) {
        EXPECT_EQ(r.GetFiledFeature(c.image, out), FACEMATCH_E_IMAGE) << c.what;
        // The good image comes first, so the refusal must come from the second one.
        EXPECT_EQ(r.GetSymmetryFeature({noiseImage(64, 64, CV_8UC3, 1), c.image}, out), FACEMATCH_E_IMAGE)
            << c.what;
    }
    testing::internal::GetCapturedStderr();
    // An empty list is an argument error, not an image error.
    EXPECT_EQ(r.GetFiledFeature(std::vector<cv::Mat>{}, out), FACEMATCH_E_ARGUMENT);
    // None of the refused calls above wrote to out.
    EXPECT_EQ(maxAbsDiff(out, untouched), 0.0);

    // A failed network run answers 10 and leaves out as it was.
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    EXPECT_EQ(r.GetProbeFeature(noiseImage(64, 64, CV_8UC3, 1), out), FACEMATCH_E_INFERENCE);
    // The hook is reset at once so that later calls run the network normally.
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(maxAbsDiff(out, untouched), 0.0);

    // A default-constructed object: every call reports not loaded and isQuantize is false.
    VarnoqRecog empty;
    std::string version;
    int bytes = 0;
    EXPECT_FALSE(empty.isQuantize());
    EXPECT_EQ(empty.GetProbeFeature(noiseImage(64, 64, CV_8UC3, 1), out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.GetFiledFeature(noiseImage(64, 64, CV_8UC3, 1), out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.GetSymmetryFeature({noiseImage(64, 64, CV_8UC3, 1)}, out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.GetModelVersion(version), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.GetFeatureLength(bytes), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.ComputeSimilarity(out, out, out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.SymmetryComputeSimilarity(out, out, out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.LevelOneComputeSimilarity(out, out, out), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(empty.ConvertFiledFeatureToProbeFeature(out, out), FACEMATCH_E_NOT_LOADED);

    // A failed init leaves the object empty.
    Description bad;
    // An unknown ModelType fails init.
    bad.modelType = "other";
    EXPECT_EQ(r.init(dir.write("bad.xml", bad.xml()), "", FACEMATCH_PATTERN_EXTRACT, 1, {}),
              FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(r.GetFeatureLength(bytes), FACEMATCH_E_NOT_LOADED);
}

// A compare-only PLDA object extracts nothing and compares rows.
TEST_F(Extraction, CompareOnlyObjectScoresRowsOfAnExtractingOne) {
    Description d;
    d.lda->model = "lda.bin";
    d.lda->pcaModel = "pca.bin";
    // The same description is loaded twice: once to extract and once to compare.
    VarnoqRecog full = load(d), compare = load(d, FACEMATCH_PATTERN_COMPARE);
    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 14);
    cv::Mat sym, a, b;
    // Two different images give two symmetry rows, so the score matrix has a self entry and a
    // cross entry.
    ASSERT_EQ(full.GetSymmetryFeature({image, noiseImage(64, 64, CV_8UC3, 15)}, sym), FACEMATCH_OK);
    EXPECT_EQ(compare.GetSymmetryFeature({image}, a), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(compare.GetFiledFeature(image, a), FACEMATCH_E_NOT_LOADED);
    EXPECT_EQ(compare.GetProbeFeature(image, a), FACEMATCH_E_NOT_LOADED);
    int bytes = 0;
    ASSERT_EQ(compare.GetFeatureLength(bytes), FACEMATCH_OK);
    // kD + 2 floats of 4 bytes each: 4 * 16 + 8 = 72 bytes.
    EXPECT_EQ(bytes, 4 * kD + 8);
    ASSERT_EQ(full.SymmetryComputeSimilarity(sym, sym, a), FACEMATCH_OK);
    ASSERT_EQ(compare.SymmetryComputeSimilarity(sym, sym, b), FACEMATCH_OK);
    // Both objects must score the rows the same way.
    EXPECT_LT(maxAbsDiff(a, b), 1e-6);
    EXPECT_GT(a.at<float>(0, 0), a.at<float>(0, 1)) << "a face is closest to itself";
    // Rows of another width are an error of the matrix code, not a crash.
    EXPECT_THROW(compare.SymmetryComputeSimilarity(sym.colRange(0, kD), sym.colRange(0, kD), b), cv::Exception);
    EXPECT_THROW(compare.SymmetryComputeSimilarity(sym, sym.colRange(0, kD), b), cv::Exception);
}

// Copies share the loaded model; it stays until the last copy lets go.
TEST_F(Extraction, CopiesShareTheModel) {
    const cv::Mat image = noiseImage(64, 64, CV_8UC3, 16);
    VarnoqRecog copy;
    cv::Mat before, after;
    {
        VarnoqRecog original = load(Description());
        ASSERT_EQ(original.GetFiledFeature(image, before), FACEMATCH_OK);
        // Copy assignment, copy construction and assignment between copies all share one loaded
        // model.
        copy = original;
        VarnoqRecog second(original);
        second = copy;
        Description q;
        q.lda->quantize = Quantize();
        testing::internal::CaptureStderr();
        // Reloading original with a quantised description changes only original; copy keeps the
        // float model.
        ASSERT_EQ(original.init(dir.write("q.xml", q.xml()), "", FACEMATCH_PATTERN_EXTRACT, 1, {}), FACEMATCH_OK);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(original.isQuantize());
        EXPECT_FALSE(copy.isQuantize());
    }
    // original has gone out of scope, yet copy still extracts the same row as before.
    ASSERT_EQ(copy.GetFiledFeature(image, after), FACEMATCH_OK);
    EXPECT_LT(maxAbsDiff(before, after), 1e-6);
    // Assigning an empty object releases copy's share, after which it reports not loaded.
    copy = VarnoqRecog();
    EXPECT_EQ(copy.GetFiledFeature(image, after), FACEMATCH_E_NOT_LOADED);
}
