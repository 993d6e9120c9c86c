// Loading a model folder ("param" and the stage files) and an in-memory
// model record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

#include "spotter/CascadeDetector.h"
#include "spotter_test_util.h"
#include "synapsev2/Synapse.h"

using namespace vqSpotter;
using namespace spotter_test;

namespace {

const char* const kHead = "public_param_num 6\nnet_param_num 2\nstride 2\ncellsize 12\nhave_keypnt 1\n";
const char* const kStages =
    "net1_threshold 0.6\nnet1_batchsize 16\nnet2_threshold 0.7\nnet2_batchsize 64\nnet3_threshold 0.7\n";
const std::vector<std::string> kNets{"pnet", "rnet", "onet"};

// A square a little below min_size: one face for the bright-square cascade.
cv::Mat Square() { return squares(160, 120, {cv::Rect(60, 40, 28, 28)}); }

// Detects on Square(): the code, the number of faces and the network runs it took.
struct Detection {
    TYPE_RET_DET_DL code;
    int faces;
    long runs;
};

Detection Detect(CascadeDetector& d, const cv::Mat& image = Square()) {
    cv::Rect_<int> faces[8];
    int count = 8;
    const long before = synapse_seam::ForwardCount();
    const TYPE_RET_DET_DL r = d.DoDetection(image, faces, count);
    return {r, count, synapse_seam::ForwardCount() - before};
}

StageThreadCounts Threads(const CascadeDetector& d) {
    StageThreadCounts t;
    d.GetLocalParam(t);
    return t;
}

// Everything a caller sees of a detector, as text: whether it is empty, its
// parameters and thread counts, and what it finds on a picture whose
// candidates pass every stage (faces with their scores and key points,
// network runs). Worker threads hand back faces of one size in any order:
// the faces are listed sorted.
std::string Observed(CascadeDetector& d) {
    std::ostringstream out;
    out << std::setprecision(9) << "empty " << d.Empty();
    CascadeParam p;
    const TYPE_RET_DET_DL got = d.GetParam(p);
    out << "\nparam " << got;
    if (got == DET_DL_OK)
        out << " " << p.threshold << " " << p.min_size << " " << p.max_count << " " << p.scale_factor << " "
            << p.stride << " " << p.max_width << " " << p.max_height;
    const StageThreadCounts t = Threads(d);
    out << "\nthreads " << t.pnet << " " << t.rnet << " " << t.onet;
    const cv::Mat img = squares(160, 120, {cv::Rect(5, 5, 28, 28), cv::Rect(60, 40, 50, 50)});
    cv::Rect_<int> faces[8];
    float scores[8];
    int count = 8;
    const long before = synapse_seam::ForwardCount();
    const TYPE_RET_DET_DL r = d.DoDetection(img, faces, count, scores);
    out << "\ndetect " << r << ", " << synapse_seam::ForwardCount() - before << " runs";
    std::vector<std::vector<float>> points;
    out << "\nkey points " << d.GetKeyPoints(points);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::ostringstream line;
        line << std::setprecision(9) << faces[i] << " " << scores[i];
        if (static_cast<size_t>(i) < points.size())
            for (const float v : points[static_cast<size_t>(i)]) line << " " << v;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) out << "\n  " << line;
    return out.str();
}

// A detector loaded the way a caller sets one up: threaded, with counts of
// its own, then parameters of its own.
void LoadAndTune(CascadeDetector& d) {
    ASSERT_EQ(d.SetLocalParam({2, 2, 2}), DET_DL_OK);
    ASSERT_EQ(d.LoadModel(folder("bright").c_str(), -2), DET_DL_OK);
    CascadeParam p;
    ASSERT_EQ(d.GetParam(p), DET_DL_OK);
    p.threshold = 0.65f;
    p.min_size = 20;
    p.scale_factor = 0.6f;
    p.max_width = 1000;
    ASSERT_EQ(d.SetParam(p), DET_DL_OK);
}

// A refused load leaves a detector exactly as it was: a fresh one stays a
// fresh one, and a loaded one answers as it did before the call.
template <typename Load>
void ExpectRefusalChangesNothing(const Load& load, TYPE_RET_DET_DL want) {
    CascadeDetector fresh, untouched;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(fresh), want);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Observed(fresh), Observed(untouched));
    CascadeDetector loaded;
    LoadAndTune(loaded);
    const std::string before = Observed(loaded);
    ASSERT_NE(before.find("detect 0"), std::string::npos) << before;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(loaded), want);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Observed(loaded), before);
}

struct FolderCase {
    const char* name;
    std::string param;
    std::vector<std::string> nets;
    TYPE_RET_DET_DL want;
    bool empty;
    std::function<void(CascadeDetector&)> check;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SpotterFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(SpotterFolder, Loads) {
    const FolderCase& c = GetParam();
    TempDir dir;
    makeFolder(dir, c.param, c.nets);
    CascadeDetector d;
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.LoadModel(dir.path().c_str(), -1), c.want);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.Empty(), c.empty);
    if (c.check) c.check(d);
    if (c.want != DET_DL_OK)
        ExpectRefusalChangesNothing([&](CascadeDetector& e) { return e.LoadModel(dir.path().c_str(), -1); }, c.want);
}

const std::string kNetnum3 = "netnum 3\n";

// The usual head with one key of it given first (the first value of a key
// is the one kept).
std::string WithHead(const std::string& line) { return line + "\n" + kHead; }

INSTANTIATE_TEST_SUITE_P(
    Spotter, SpotterFolder,
    testing::Values(
        FolderCase{"Complete", kHead + kNetnum3 + kStages, kNets, DET_DL_OK, false,
                   [](CascadeDetector& d) {
                       CascadeParam p;
                       ASSERT_EQ(d.GetParam(p), DET_DL_OK);
                       EXPECT_FLOAT_EQ(p.threshold, 0.7f);  // the last net's
                       EXPECT_FLOAT_EQ(p.stride, 2.0f);
                       EXPECT_EQ(Detect(d).faces, 1);
                   }},
        // Every refusal below leaves the detector as it was (see Loads), so a
        // fresh one stays empty: a stage of each place, and the whole model.
        FolderCase{"MissingNet2Threshold", kHead + kNetnum3 + "net1_threshold 0.6\nnet3_threshold 0.7\n", kNets,
                   DET_DL_ERR_MODEL_PARAM, true, [](CascadeDetector& d) { EXPECT_EQ(Detect(d).code, DET_DL_ERR_NOT_LOADED); }},
        FolderCase{"Net1Threshold1.5", kHead + kNetnum3 + "net1_threshold 1.5\nnet2_threshold 0.7\nnet3_threshold 0.7\n",
                   kNets, DET_DL_ERR_MODEL_PARAM, true,
                   [](CascadeDetector& d) { EXPECT_EQ(Detect(d).code, DET_DL_ERR_NOT_LOADED); }},
        FolderCase{"NanThreshold", kHead + kNetnum3 + "net1_threshold 0.6\nnet2_threshold nan\nnet3_threshold 0.7\n",
                   kNets, DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"Net3ThresholdBelow0", kHead + kNetnum3 + "net1_threshold 0.6\nnet2_threshold 0.7\nnet3_threshold -0.1\n",
                   kNets, DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"NoNetnum", std::string(kHead) + kStages, kNets, DET_DL_OK, true,
                   [](CascadeDetector& d) { EXPECT_EQ(Detect(d).code, DET_DL_ERR_NOT_LOADED); }},
        FolderCase{"OneNet", kHead + std::string("netnum 1\n") + kStages, kNets, DET_DL_OK, true, nullptr},
        FolderCase{"MissingNetFile", kHead + kNetnum3 + kStages, {"pnet", "rnet"}, DET_DL_ERR_MODEL_PARAM, true,
                   nullptr},
        FolderCase{"MissingFirstNetFile", kHead + kNetnum3 + kStages, {"", "rnet", "onet"}, DET_DL_ERR_MODEL_PARAM,
                   true, nullptr},
        FolderCase{"MissingMiddleNetFile", kHead + kNetnum3 + kStages, {"pnet", "", "onet"}, DET_DL_ERR_MODEL_PARAM,
                   true, nullptr},
        FolderCase{"NoWindow", "netnum 2\nstride 2\ncellsize 0\nnet1_threshold 0.6\nnet2_threshold 0.7\n",
                   {"pnet", "onet"}, DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"AbsurdNetnum", kHead + std::string("netnum 2000000000\n") + kStages, kNets, DET_DL_ERR_MODEL_PARAM,
                   true, nullptr},
        // Values no cascade has: the stage that would use them is not built.
        // A 300-pixel window would scan a 512 x 512 picture ten times enlarged.
        FolderCase{"Cellsize300", WithHead("cellsize 300") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true,
                   [](CascadeDetector& d) { EXPECT_EQ(Detect(d).code, DET_DL_ERR_NOT_LOADED); }},
        FolderCase{"Cellsize25", WithHead("cellsize 25") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"Cellsize5", WithHead("cellsize 5") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"StrideZero", WithHead("stride 0") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true,
                   [](CascadeDetector& d) {
                       CascadeParam p;
                       EXPECT_EQ(d.GetParam(p), DET_DL_ERR_NOT_LOADED);
                   }},
        FolderCase{"StrideNaN", WithHead("stride nan") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"StrideWiderThanTheWindow", WithHead("stride 13") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"HugeBatch", WithHead("net2_batchsize 100000") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"Net2BatchOneAboveTheLargest", WithHead("net2_batchsize 4097") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"Net3BatchOneAboveTheLargest", WithHead("net3_batchsize 4097") + kNetnum3 + kStages, kNets,
                   DET_DL_ERR_MODEL_PARAM, true, nullptr},
        FolderCase{"LargestBatch",
                   kHead + kNetnum3 + "net1_threshold 0.6\nnet2_threshold 0.7\n" +
                       "net3_threshold 0.7\nnet2_batchsize 4096\n",
                   kNets, DET_DL_OK, false, nullptr},
        // The first of two values stays; batch sizes 0 and none give 512.
        FolderCase{"FirstValueWinsAndDefaultBatches",
                   std::string("netnum 3\nstride 2\ncellsize 12\nhave_keypnt 1\nnet3_threshold 0.8\n"
                               "net1_threshold 0.6\nnet2_threshold 0.7\nnet2_batchsize 0\nnet3_threshold 0.3\n"),
                   kNets, DET_DL_OK, false,
                   [](CascadeDetector& d) {
                       CascadeParam p;
                       ASSERT_EQ(d.GetParam(p), DET_DL_OK);
                       EXPECT_FLOAT_EQ(p.threshold, 0.8f);
                       // As many network runs as with batches of 512; more
                       // with batches of 1.
                       const std::string common = kHead + kNetnum3 +
                                                  "net1_threshold 0.6\nnet2_threshold 0.7\nnet3_threshold 0.8\n";
                       TempDir dir;
                       makeFolder(dir, common + "net1_batchsize 512\nnet2_batchsize 512\nnet3_batchsize 512\n", kNets);
                       CascadeDetector big, ones;
                       ASSERT_EQ(big.LoadModel(dir.path().c_str(), -1), DET_DL_OK);
                       writeText(dir.file("param"), common + "net2_batchsize 1\n");
                       ASSERT_EQ(ones.LoadModel(dir.path().c_str(), -1), DET_DL_OK);
                       // Several candidates reach the refine stage.
                       const cv::Mat img = squares(160, 120, {cv::Rect(5, 5, 28, 28), cv::Rect(60, 40, 50, 50)});
                       const Detection a = Detect(d, img), b = Detect(big, img), c = Detect(ones, img);
                       EXPECT_EQ(a.runs, b.runs);
                       EXPECT_GT(c.runs, b.runs);
                   }}),
    CaseName<FolderCase>);

// No folder, no param file, a folder by the name of the param file: the
// detector stays as it was.
TEST(SpotterLoading, FolderAndFileRefusals) {
    CascadeDetector d;
    EXPECT_EQ(d.LoadModel(nullptr, -1), DET_DL_ERR_NET_OUTPUT);
    TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.LoadModel(dir.path().c_str(), -1), DET_DL_ERR_MODEL_SOURCE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can not open info file: " + dir.path() + "/param\n");
    ExpectRefusalChangesNothing([](CascadeDetector& e) { return e.LoadModel(nullptr, -1); }, DET_DL_ERR_NET_OUTPUT);
    ExpectRefusalChangesNothing([&](CascadeDetector& e) { return e.LoadModel(dir.path().c_str(), -1); },
                                DET_DL_ERR_MODEL_SOURCE);
    std::filesystem::create_directory(dir.file("param"));
    ExpectRefusalChangesNothing([&](CascadeDetector& e) { return e.LoadModel(dir.path().c_str(), -1); },
                                DET_DL_ERR_MODEL_SOURCE);
}

// Thread counts: a first load keeps the counts set before it, a load with
// another device than -2 sets them to 0, and a reload of a loaded detector
// starts from the defaults (3).
TEST(SpotterLoading, ThreadCountsFollowTheLoads) {
    const std::string bright = folder("bright");
    CascadeDetector d;
    ASSERT_EQ(d.SetLocalParam({2, 2, 2}), DET_DL_OK);
    ASSERT_EQ(d.LoadModel(bright.c_str(), -2), DET_DL_OK);
    EXPECT_EQ(Threads(d).pnet, 2);
    EXPECT_EQ(d.SetLocalParam({1, 1, 1}), DET_DL_ERR_BAD_PARAM);
    ASSERT_EQ(d.LoadModel(bright.c_str(), -1), DET_DL_OK);
    EXPECT_EQ(Threads(d).onet, 0);
    ASSERT_EQ(d.LoadModel(bright.c_str(), -2), DET_DL_OK);
    EXPECT_EQ(Threads(d).rnet, 3);
    EXPECT_EQ(Detect(d).faces, 1);

    // A refused -1 load keeps the counts set before it; the next -2 load
    // takes them, and its stages run on their workers.
    TempDir dir;
    makeFolder(dir, kHead + kNetnum3 + kStages, {"pnet", "rnet"});
    CascadeDetector e;
    ASSERT_EQ(e.SetLocalParam({2, 2, 2}), DET_DL_OK);
    EXPECT_EQ(e.LoadModel(dir.path().c_str(), -1), DET_DL_ERR_MODEL_PARAM);
    EXPECT_EQ(Threads(e).pnet, 2);
    ASSERT_EQ(e.LoadModel(bright.c_str(), -2), DET_DL_OK);
    EXPECT_EQ(Threads(e).pnet, 2);
    EXPECT_EQ(Detect(e).faces, 1);
}

// A load after a failed one starts clean: no stage and no value of the
// failed load stays.
TEST(SpotterLoading, FailedLoadLeavesNothingBehind) {
    TempDir dir;
    makeFolder(dir, "netnum 3\nstride 3\ncellsize 12\nnet1_threshold 0.6\nnet2_threshold 0.5\nnet3_threshold 0.3\n",
               {"pnet", "rnet"});
    CascadeDetector d, fresh;
    EXPECT_EQ(d.LoadModel(dir.path().c_str(), -1), DET_DL_ERR_MODEL_PARAM);
    ASSERT_TRUE(d.Empty());
    ASSERT_EQ(d.LoadModel(folder("bright2").c_str(), -1), DET_DL_OK);
    ASSERT_EQ(fresh.LoadModel(folder("bright2").c_str(), -1), DET_DL_OK);
    CascadeParam p;
    ASSERT_EQ(d.GetParam(p), DET_DL_OK);
    EXPECT_FLOAT_EQ(p.threshold, 0.7f);
    EXPECT_FLOAT_EQ(p.stride, 2.0f);
    // The failed load's refine stage would add runs of its own.
    const Detection a = Detect(d), b = Detect(fresh);
    EXPECT_EQ(a.code, DET_DL_OK);
    EXPECT_EQ(a.runs, b.runs);
}

// ---- in-memory records ----

struct RecordSpec {
    int32_t publicCount = 6;
    int32_t netCount = 2;
    std::vector<std::string> nets = kNets;
    std::vector<float> thresholds{0.6f, 0.7f, 0.7f};
    std::vector<int32_t> batches{16, 64, 32};
    int32_t netnum = -1;  // -1: the number of nets
    float stride = 2.0f;
    int32_t cellsize = 12;
    int32_t lengthDelta = 0;  // added to the last package's length word
    size_t pad = 0;           // zero bytes after the last package
    size_t cut = 0;           // bytes cut off the end
    size_t junkStage = 0;     // a stage (from 1) whose package is no network
};

std::vector<char> Build(const RecordSpec& s) {
    Record r;
    r.word(s.publicCount).word(s.netCount).word(s.netnum < 0 ? static_cast<int32_t>(s.nets.size()) : s.netnum);
    r.real(s.stride).word(s.cellsize);
    const int32_t flags[3] = {1, 0, 0};
    for (int k = 0; k < s.publicCount - 3 && k < 3; ++k) r.word(flags[k]);
    for (size_t i = 0; i < s.nets.size(); ++i) r.real(s.thresholds[i]).word(s.batches[i]);
    for (size_t i = 0; i < s.nets.size(); ++i) {
        const std::vector<unsigned char> pkg =
            i + 1 == s.junkStage ? std::vector<unsigned char>(64, 0x5A) : readBytes(net(s.nets[i]));
        r.word(static_cast<int32_t>(pkg.size()) + (i + 1 == s.nets.size() ? s.lengthDelta : 0)).raw(pkg);
    }
    r.raw(std::vector<unsigned char>(s.pad, 0));
    r.bytes.resize(r.bytes.size() - s.cut);
    return r.bytes;
}

struct RecordCase {
    const char* name;
    std::function<void(RecordSpec&)> change;
    TYPE_RET_DET_DL want;
    bool empty;
    bool keypoints;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class SpotterRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(SpotterRecord, Loads) {
    const RecordCase& c = GetParam();
    RecordSpec spec;
    if (c.change) c.change(spec);
    const std::vector<char> bytes = Build(spec);
    if (c.want != DET_DL_OK)
        ExpectRefusalChangesNothing([&](CascadeDetector& e) { return e.ModelLoad(bytes.data(), bytes.size(), -1); },
                                    c.want);
    CascadeDetector d;
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.ModelLoad(bytes.data(), bytes.size(), -1), c.want);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.Empty(), c.empty);
    if (c.empty) return;
    EXPECT_EQ(Detect(d).faces, 1);
    std::vector<std::vector<float>> points;
    EXPECT_EQ(d.GetKeyPoints(points), c.keypoints ? DET_DL_OK : DET_DL_ERR_NO_FEATURE);
}

INSTANTIATE_TEST_SUITE_P(
    Spotter, SpotterRecord,
    testing::Values(
        RecordCase{"Complete", nullptr, DET_DL_OK, false, true},
        RecordCase{"ThreePublicWordsNoKeyPoints",
                   [](RecordSpec& s) {
                       s.publicCount = 3;
                       s.nets[2] = "onet_plain";
                   },
                   DET_DL_OK, false, false},
        RecordCase{"FivePublicWords", [](RecordSpec& s) { s.publicCount = 5; }, DET_DL_OK, false, true},
        RecordCase{"BatchZero", [](RecordSpec& s) { s.batches = {0, 0, 0}; }, DET_DL_OK, false, true},
        RecordCase{"FourPublicWords", [](RecordSpec& s) { s.publicCount = 4; }, DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"NetCount3WithAStage",
                   [](RecordSpec& s) {
                       s.publicCount = 5;
                       s.netCount = 3;
                       s.nets = {"pnet"};
                   },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"NetCount3WithoutStages",
                   [](RecordSpec& s) {
                       s.netCount = 3;
                       s.nets = {};
                   },
                   DET_DL_OK, true, false},
        // Every refusal leaves the detector as it was (see Loads): a stage
        // of each place, and the record as a whole.
        RecordCase{"Threshold1.5", [](RecordSpec& s) { s.thresholds[0] = 1.5f; }, DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"Net2ThresholdNaN",
                   [](RecordSpec& s) { s.thresholds[1] = std::numeric_limits<float>::quiet_NaN(); },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"Net2BatchOneAboveTheLargest", [](RecordSpec& s) { s.batches[1] = 4097; }, DET_DL_ERR_MODEL_PARAM,
                   true, false},
        RecordCase{"Net3ThresholdBelow0", [](RecordSpec& s) { s.thresholds[2] = -0.5f; }, DET_DL_ERR_MODEL_PARAM,
                   true, false},
        RecordCase{"FirstPackageNoNetwork", [](RecordSpec& s) { s.junkStage = 1; }, DET_DL_ERR_MODEL_PARAM, true,
                   false},
        RecordCase{"MiddlePackageNoNetwork", [](RecordSpec& s) { s.junkStage = 2; }, DET_DL_ERR_MODEL_PARAM, true,
                   false},
        RecordCase{"LastPackageNoNetwork", [](RecordSpec& s) { s.junkStage = 3; }, DET_DL_ERR_MODEL_PARAM, true,
                   false},
        // A package shorter than its slot, a slot past the record's end, a
        // record cut inside a package, a negative length, an absurd count.
        RecordCase{"SlotLongerThanPackage",
                   [](RecordSpec& s) {
                       s.lengthDelta = 4;
                       s.pad = 4;
                   },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"SlotPastTheEnd", [](RecordSpec& s) { s.lengthDelta = 4000; }, DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"CutShort", [](RecordSpec& s) { s.cut = 100; }, DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"NegativeLength", [](RecordSpec& s) { s.lengthDelta = INT32_MIN / 2; },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"AbsurdNetnum", [](RecordSpec& s) { s.netnum = 1 << 30; }, DET_DL_ERR_MODEL_PARAM, true, false},
        // A mutated window asked for a level image of terabytes.
        RecordCase{"AbsurdCellsize", [](RecordSpec& s) { s.cellsize = 1 << 20; },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"NegativeStride", [](RecordSpec& s) { s.stride = -2.0f; },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"HugeBatch", [](RecordSpec& s) { s.batches[0] = 1 << 30; },
                   DET_DL_ERR_MODEL_PARAM, true, false},
        RecordCase{"WordsCutShort",
                   [](RecordSpec& s) {
                       s.cut = 1;
                       s.nets = {};
                   },
                   DET_DL_ERR_MODEL_PARAM, true, false}),
    CaseName<RecordCase>);

TEST(SpotterLoading, RecordWithoutItsSize) {
    CascadeDetector d;
    EXPECT_EQ(d.ModelLoad(nullptr, -1), DET_DL_ERR_MODEL_SOURCE);
    const std::vector<char> bytes = Build(RecordSpec());
    EXPECT_EQ(d.ModelLoad(bytes.data(), -1), DET_DL_OK);
    EXPECT_EQ(Detect(d).faces, 1);
    // The lengths inside still have to make sense; a record refused for
    // them leaves the model before it.
    RecordSpec absurd;
    absurd.netnum = 100;
    const std::vector<char> bad = Build(absurd);
    EXPECT_EQ(d.ModelLoad(bad.data(), -1), DET_DL_ERR_MODEL_PARAM);
    EXPECT_FALSE(d.Empty());
    EXPECT_EQ(Detect(d).faces, 1);
    ExpectRefusalChangesNothing([&](CascadeDetector& e) { return e.ModelLoad(bad.data(), -1); },
                                DET_DL_ERR_MODEL_PARAM);
}

}  // namespace
