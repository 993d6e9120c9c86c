// The pixels of the pipeline: a steady stream of frames takes its images
// from the detector's pool instead of allocating them, and reusing buffers
// never shows one frame's pixels under another frame, on the caller's
// thread or on the workers, nor lets a callback change what the pipeline
// goes on judging. Every image the pool hands out outlives the pool.

#include <atomic>
#include <map>
#include <thread>

#include "pipeline_rig.h"

namespace pipeline_test {
namespace {

// Counts the images of at least `big` bytes that the image library
// allocates by default (the pool's images are not among them); the memory
// itself comes from the standard allocator, which frees it too.
class CountingAllocator : public cv::MatAllocator {
public:
    explicit CountingAllocator(size_t big) : big_(big), std_(cv::Mat::getStdAllocator()) {}
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        cv::UMatData* u = std_->allocate(dims, sizes, type, data, step, flags, usage);
        if (u && !data && u->size >= big_) ++count;
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return std_->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override { std_->deallocate(u); }

    mutable std::atomic<int> count{0};

private:
    size_t big_;
    cv::MatAllocator* std_;
};

// Installs a counting allocator as the image library's default for its life.
class CountBigImages {
public:
    explicit CountBigImages(size_t big) : counting_(big), previous_(cv::Mat::getDefaultAllocator()) {
        cv::Mat::setDefaultAllocator(&counting_);
    }
    ~CountBigImages() { cv::Mat::setDefaultAllocator(previous_); }
    int Count() const { return counting_.count.load(); }
    void Reset() { counting_.count = 0; }

private:
    CountingAllocator counting_;
    cv::MatAllocator* previous_;
};

// The first pixel of every image a callback carried, by timestamp.
struct Seen {
    int colour = -1;
    int processed = -1;
    int ir = -1;
    int depth = -1;
};

struct PixelRecorder {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int32_t, Seen> detect;
    std::map<int32_t, Seen> liveness;
    int liveness_calls = 0;

    static int First(const DetectorImage* image) {
        if (!image || !image->data) return -1;
        if (image->format == DETECTOR_IMAGE_DEPTH16) return reinterpret_cast<const uint16_t*>(image->data)[0];
        return image->data[0];
    }
    static void OnDetect(void* user, const DetectorImage* image, const DetectorImage* processed, int32_t timestamp,
                         int, const DetectFaceInfo*, int) {
        auto* self = static_cast<PixelRecorder*>(user);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->detect[timestamp] = Seen{First(image), First(processed), -1, -1};
        }
        // A caller that draws into what it was shown changes nothing the
        // pipeline goes on judging.
        std::memset(image->data, 0, static_cast<size_t>(image->data_length));
    }
    static void OnLiveness(void* user, const DetectorImage* colour, const DetectorImage* processed,
                           const DetectorImage* ir, const DetectorImage* depth, int32_t timestamp, int,
                           const DetectFaceInfo*, const FaceLivenessResult*, int) {
        auto* self = static_cast<PixelRecorder*>(user);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->liveness[timestamp] = Seen{First(colour), First(processed), First(ir), First(depth)};
            ++self->liveness_calls;
        }
        self->changed.notify_all();
    }
    bool WaitForLiveness(int calls) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::seconds(20), [&] { return liveness_calls >= calls; });
    }
};

// Frames whose every pixel tells their timestamp.
int ColourValue(int32_t ts) { return 20 + ts % 200; }
int IrValue(int32_t ts) { return 30 + (ts * 7) % 200; }
int DepthValue(int32_t ts) { return 500 + ts; }

Frame ColourOf(int32_t ts) {
    return Frame(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(ColourValue(ts))), DETECTOR_IMAGE_BGR24, ts);
}
Frame IrOf(int32_t ts) {
    return Frame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(IrValue(ts))), DETECTOR_IMAGE_GRAY, ts);
}
Frame DepthOf(int32_t ts) {
    return Frame(cv::Mat(480, 640, CV_16UC1, cv::Scalar(DepthValue(ts))), DETECTOR_IMAGE_DEPTH16, ts);
}

struct Case {
    int mode;
    bool multi_thread;
};

void PrintTo(const Case& c, std::ostream* os) { *os << "mode " << c.mode << (c.multi_thread ? ", workers" : ""); }

class PrismBuffers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The enhance worker too, in modes 2 and 3.
        rig.config.Set("enhance_cpuids", std::vector<int>{0});
        ASSERT_EQ(rig.Create(GetParam().mode, GetParam().multi_thread), LIVENESS_OK);
        ASSERT_TRUE(vqSetFaceDetectCallback(rig.handle, &PixelRecorder::OnDetect, &pixels));
        ASSERT_TRUE(vqSetLivenessDetectCallback(rig.handle, &PixelRecorder::OnLiveness, &pixels));
        rig.QualityOff();
        rig.Faces({cv::Rect(100, 80, 120, 120)});
    }

    struct Set {
        Frame colour, ir, depth;
    };
    // The frames of timestamps 1 to n, drawn before any is pushed.
    static std::vector<Set> Sets(int32_t n) {
        std::vector<Set> sets;
        for (int32_t ts = 1; ts <= n; ++ts) sets.push_back({ColourOf(ts), IrOf(ts), DepthOf(ts)});
        return sets;
    }
    // Pushes a frame set and waits for its verdict.
    void PushSet(Set& set) {
        const int mode = GetParam().mode;
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, set.colour.p(), mode >= 2 ? set.ir.p() : nullptr,
                                      mode == 3 ? set.depth.p() : nullptr),
                  LIVENESS_OK);
        ASSERT_TRUE(pixels.WaitForLiveness(++verdicts));
        ASSERT_TRUE(rig.Object()->WaitIdle(20000));
    }

    DetectorRig rig;
    PixelRecorder pixels;
    int verdicts = 0;
};

// Once the first frames have filled the pool, frame sets of one size make
// no image of a frame's size: the converted frames, their detection images
// and the callbacks' copies all come from buffers the detector keeps.
TEST_P(PrismBuffers, SteadyFramesAllocateNoFrameSizedImages) {
    std::vector<Set> sets = Sets(16);
    CountBigImages big(640 * 480);
    for (size_t i = 0; i < sets.size(); ++i) {
        if (i == 4) big.Reset();
        PushSet(sets[i]);
    }
    EXPECT_EQ(big.Count(), 0);
}

// Each callback shows the frames of its own timestamp, however the buffers
// went round, although the face-detect callback wipes what it is shown.
TEST_P(PrismBuffers, EveryCallbackShowsItsOwnFrames) {
    std::vector<Set> sets = Sets(30);
    for (Set& set : sets) PushSet(set);
    std::lock_guard<std::mutex> guard(pixels.lock);
    ASSERT_EQ(pixels.liveness.size(), 30u);
    const int mode = GetParam().mode;
    for (const auto& [ts, seen] : pixels.liveness) {
        SCOPED_TRACE(ts);
        EXPECT_EQ(pixels.detect[ts].colour, ColourValue(ts));
        EXPECT_EQ(pixels.detect[ts].processed, ColourValue(ts));
        EXPECT_EQ(seen.colour, ColourValue(ts));
        EXPECT_EQ(seen.processed, ColourValue(ts));
        EXPECT_EQ(seen.ir, mode >= 2 ? IrValue(ts) : -1);
        EXPECT_EQ(seen.depth, mode == 3 ? DepthValue(ts) : -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PrismBuffers,
                         ::testing::Values(Case{1, false}, Case{1, true}, Case{2, false}, Case{2, true},
                                           Case{3, false}, Case{3, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "Mode" + std::to_string(info.param.mode) +
                                    (info.param.multi_thread ? "Workers" : "CallersThread");
                         });

// Infrared frames pushed one by one wait in their queue while later ones
// are converted: the one matched at last still shows its own pixels.
TEST(PrismBufferQueues, WaitingInfraredFramesKeepTheirPixels) {
    DetectorRig rig;
    PixelRecorder pixels;
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    ASSERT_TRUE(vqSetFaceDetectCallback(rig.handle, &PixelRecorder::OnDetect, &pixels));
    ASSERT_TRUE(vqSetLivenessDetectCallback(rig.handle, &PixelRecorder::OnLiveness, &pixels));
    rig.QualityOff();
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    const auto push = [&](int type, int32_t ts) {
        Frame f = type == 0 ? ColourOf(ts) : IrOf(ts);
        return vqPushFrameImage(rig.handle, f.p(), type);
    };
    for (int32_t ts = 1; ts <= 12; ++ts) ASSERT_EQ(push(1, ts), LIVENESS_OK);
    ASSERT_EQ(push(0, 3), LIVENESS_OK);
    ASSERT_EQ(push(1, 13), LIVENESS_OK);
    std::lock_guard<std::mutex> guard(pixels.lock);
    ASSERT_EQ(pixels.liveness.count(3), 1u);
    EXPECT_EQ(pixels.liveness[3].colour, ColourValue(3));
    EXPECT_EQ(pixels.liveness[3].ir, IrValue(3));
}

// Every image the pool hands out may outlive it, whichever thread lets it
// go: a lent buffer, an image made beyond what the pool may hold, one from
// a pool that holds nothing, and one taken after the pool was cleared with
// images out.
TEST(PrismBufferPool, EveryImageOutlivesThePool) {
    constexpr size_t kBytes = 64 * 64 * 3;
    struct Case {
        const char* name;
        int reserved;  // buffers of kBytes
        int images;
        int clear_after;  // images taken before the pool is cleared; -1: never
        size_t lent;      // while the pool lives
    } cases[] = {
        {"lent buffers", 4, 3, -1, 3},
        {"beyond the pool's limit", 1, 6, -1, 2},
        {"nothing reserved", 0, 3, -1, 0},
        {"cleared with images out", 2, 4, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> images;
        {
            ImagePool pool;
            if (c.reserved) pool.Reserve(kBytes, c.reserved);
            for (int i = 0; i < c.images; ++i) {
                if (i == c.clear_after) pool.Clear();
                images.push_back(pool.Take(64, 64, CV_8UC3));
                images.back().setTo(cv::Scalar::all(i + 1));
            }
            EXPECT_EQ(pool.Lent(), c.lent);
        }
        std::vector<int> intact(images.size(), 0);
        std::vector<std::thread> releasers;
        for (size_t i = 0; i < images.size(); ++i)
            releasers.emplace_back([&images, &intact, i] {
                const cv::Mat expected(64, 64, CV_8UC3, cv::Scalar::all(static_cast<double>(i + 1)));
                intact[i] = cv::norm(images[i], expected, cv::NORM_INF) == 0;
                images[i].release();
            });
        for (std::thread& t : releasers) t.join();
        EXPECT_EQ(intact, std::vector<int>(images.size(), 1));
    }
}

// What the callbacks of each frame carried, against the frame pushed.
class FrameWitness {
public:
    // Every frame of the run, drawn before the first push and only read
    // from then on.
    explicit FrameWitness(int32_t frames) {
        cv::RNG rng(7);
        for (int32_t ts = 1; ts <= frames; ++ts) {
            cv::Mat m(480, 640, CV_8UC3);
            rng.fill(m, cv::RNG::UNIFORM, 0, 256);
            pushed_[ts] = Frame(m, DETECTOR_IMAGE_BGR24, ts);
        }
    }
    Frame& Pushed(int32_t ts) { return pushed_.at(ts); }

    // How an image of a callback relates to the frame pushed.
    enum Shown { kUnknown, kPushed, kBeautified, kOther };
    struct Seen {
        Shown colour = kUnknown;
        Shown processed = kUnknown;
        std::vector<int> quality_codes;
    };

    static void OnDetect(void* user, const DetectorImage* image, const DetectorImage* processed, int32_t timestamp,
                         int, const DetectFaceInfo*, int) {
        auto* self = static_cast<FrameWitness*>(user);
        const Seen seen{self->Judge(image, timestamp), self->Judge(processed, timestamp), {}};
        std::lock_guard<std::mutex> guard(self->lock_);
        self->detect_[timestamp] = seen;
    }
    static void OnLiveness(void* user, const DetectorImage* colour, const DetectorImage* processed,
                           const DetectorImage*, const DetectorImage*, int32_t timestamp, int,
                           const DetectFaceInfo* faces, const FaceLivenessResult*, int count) {
        auto* self = static_cast<FrameWitness*>(user);
        Seen seen{self->Judge(colour, timestamp), self->Judge(processed, timestamp), {}};
        for (int i = 0; i < count; ++i) seen.quality_codes.push_back(faces[i].quality_code);
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->liveness_[timestamp] = seen;
        }
        self->changed_.notify_all();
    }
    bool WaitForLiveness(int32_t ts) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(20), [&] { return liveness_.count(ts) != 0; });
    }
    std::map<int32_t, Seen> Detect() {
        std::lock_guard<std::mutex> guard(lock_);
        return detect_;
    }
    std::map<int32_t, Seen> Liveness() {
        std::lock_guard<std::mutex> guard(lock_);
        return liveness_;
    }

private:
    // The fake beautification paints the whole frame in this colour.
    Shown Judge(const DetectorImage* image, int32_t ts) const {
        const cv::Mat& frame = pushed_.at(ts).pixels;
        if (!image || image->width != frame.cols || image->height != frame.rows ||
            image->format != DETECTOR_IMAGE_BGR24)
            return kOther;
        const cv::Mat shown(image->height, image->width, CV_8UC3, image->data);
        if (cv::norm(shown, frame, cv::NORM_INF) == 0) return kPushed;
        const cv::Mat painted(frame.size(), CV_8UC3, cv::Scalar(1, 2, 3));
        return cv::norm(shown, painted, cv::NORM_INF) == 0 ? kBeautified : kOther;
    }

    std::map<int32_t, Frame> pushed_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<int32_t, Seen> detect_;
    std::map<int32_t, Seen> liveness_;
};

struct ToggleCase {
    int mode;
    bool multi_thread;
};

void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << "mode " << c.mode << (c.multi_thread ? ", workers" : "");
}

class PrismBeautyToggled : public ::testing::TestWithParam<ToggleCase> {};

// Beautification switched on and off from another thread while frames
// run: each frame is beautified or not as a whole. The frame scored and
// shown as the colour frame is always the one pushed, the processed frame
// of its verdict is the one its face-detect callback showed, and its
// quality is judged once, on whichever path the frame took.
TEST_P(PrismBeautyToggled, EachFrameKeepsItsPixelsAndItsPath) {
    constexpr int32_t kFrames = 60;
    const ToggleCase c = GetParam();
    FrameWitness witness(kFrames);  // outlives the detector that calls it
    DetectorRig rig;
    rig.config.Set("open_face_beauty", 1);
    ASSERT_EQ(rig.Create(c.mode, c.multi_thread), LIVENESS_OK);
    ASSERT_TRUE(vqSetFaceDetectCallback(rig.handle, &FrameWitness::OnDetect, &witness));
    ASSERT_TRUE(vqSetLivenessDetectCallback(rig.handle, &FrameWitness::OnLiveness, &witness));
    rig.ChangeParam([](DetectorParam& p) {
        p.confidence = -1;  // every face passes quality
        p.clarity = -1;
    });
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    DetectorParam base{};
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &base), LIVENESS_OK);

    Repeating toggler([&rig, p = base]() mutable {
        p.open_face_beauty = !p.open_face_beauty;
        EXPECT_EQ(vqSetDetectorParam(rig.handle, &p), LIVENESS_OK);
    });
    for (int32_t ts = 1; ts <= kFrames; ++ts) {
        Frame ir = IrOf(ts);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, witness.Pushed(ts).p(), c.mode == 2 ? ir.p() : nullptr, nullptr),
                  LIVENESS_OK);
        ASSERT_TRUE(witness.WaitForLiveness(ts)) << ts;
        ASSERT_TRUE(rig.Object()->WaitIdle(20000));
    }
    toggler.Stop();

    const std::map<int32_t, FrameWitness::Seen> detect = witness.Detect();
    const std::map<int32_t, FrameWitness::Seen> liveness = witness.Liveness();
    ASSERT_EQ(liveness.size(), static_cast<size_t>(kFrames));
    for (const auto& [ts, verdict] : liveness) {
        SCOPED_TRACE(ts);
        ASSERT_EQ(detect.count(ts), 1u);
        const FrameWitness::Seen& shown = detect.at(ts);
        EXPECT_EQ(shown.colour, FrameWitness::kPushed);
        EXPECT_EQ(verdict.colour, FrameWitness::kPushed);
        EXPECT_TRUE(shown.processed == FrameWitness::kPushed || shown.processed == FrameWitness::kBeautified);
        EXPECT_EQ(verdict.processed, shown.processed);
        EXPECT_EQ(verdict.quality_codes, std::vector<int>{QUALITY_PASSED});
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PrismBeautyToggled,
                         ::testing::Values(ToggleCase{1, true}, ToggleCase{2, true}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) {
                             return "Mode" + std::to_string(info.param.mode) +
                                    (info.param.multi_thread ? "Workers" : "CallersThread");
                         });

}  // namespace
}  // namespace pipeline_test
