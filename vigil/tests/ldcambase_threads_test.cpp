// The detecting and timer threads of the camera base and the frame path
// into the detecting thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vigil_test_env.h"

using vigiltest::CameraTest;
using vigiltest::WaitFor;

namespace {

const int kSide = 16;
const int kFrameBytes = kSide * kSide * 3;

// Buffers and queue for 16 x 16 frames, without a camera.
void AllocateSmall(CTestCam& cam) {
    cam.m_width = kSide;
    cam.m_height = kSide;
    ASSERT_EQ(cam.Base_AllocateResoure(2), VIGIL_OK);
}

// A frame whose every byte is `value`.
struct Frame {
    std::vector<uint8_t> bytes;
    vigil::FrameImage img;
    explicit Frame(uint8_t value) : bytes(kFrameBytes, value) {
        img.data = bytes.data();
        img.length = kFrameBytes;
        img.width = kSide;
        img.height = kSide;
        img.format = VIGIL_FRAME_BGR24;
    }
};

}  // namespace

TEST_F(CameraTest, Thread_IdleDetectorIsCalledEvery500ms) {
    AllocateSmall(*cam);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    ASSERT_TRUE(WaitFor([&] { return cam->detectNullCalls >= 3; }, 5000));
    const auto took = std::chrono::steady_clock::now() - start;
    // Three waits of 500 ms without a frame.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    const std::vector<int> times = cam->NullCallTimesMs();
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 450);
        EXPECT_LE(times[i] - times[i - 1], 1500);
    }
    // Stopping does not wait out the current 500 ms.
    const auto stopStart = std::chrono::steady_clock::now();
    cam->Base_StopDetectingThread();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(400));
    EXPECT_EQ(cam->detectSetCalls, 0);
}

TEST_F(CameraTest, Thread_NotRealtimeSleepsUntilDetectionStarts) {
    Reload("RealtimeDetect=0\n");
    AllocateSmall(*cam);
    cam->verdictCode = 0;
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    Frame f(7);
    ASSERT_EQ(cam->Base_QueueFrame(&f.img, nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(cam->detectSetCalls + cam->detectNullCalls, 0);
    cam->m_start_detecting = 1;
    EXPECT_TRUE(WaitFor([&] { return cam->detectSetCalls == 1; }));
    cam->Base_StopDetectingThread();
}

TEST_F(CameraTest, Thread_SetQueuedBeforeTheWaitIsTakenAtOnce) {
    AllocateSmall(*cam);
    Frame f(9);
    ASSERT_EQ(cam->Base_QueueFrame(&f.img, nullptr, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    ASSERT_TRUE(WaitFor([&] { return cam->detectSetCalls == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(cam->detectNullCalls, 0);
    cam->Base_StopDetectingThread();
}

TEST_F(CameraTest, Thread_StartTwiceAndWithoutResourcesRefused) {
    EXPECT_EQ(cam->Base_StartDetectingThread(), VIGIL_ERR_RESOURCE);
    AllocateSmall(*cam);
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    EXPECT_EQ(cam->Base_StartDetectingThread(), VIGIL_ERR_RESOURCE);
    cam->Base_StopDetectingThread();
    EXPECT_EQ(cam->m_detectRunning, 0);
    // Stopped threads start again.
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    cam->Base_StopDetectingThread();
}

TEST_F(CameraTest, Thread_ReleaseStopsTheDetectingThreadFirst) {
    AllocateSmall(*cam);
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    cam->Base_ReleaseResource();
    EXPECT_EQ(cam->m_detectRunning, 0);
    EXPECT_FALSE(cam->m_resourceReady);
}

TEST_F(CameraTest, Thread_TimerTicksAndStopsPromptly) {
    ASSERT_EQ(cam->Base_StartTimer(20), VIGIL_OK);
    EXPECT_EQ(cam->Base_StartTimer(20), VIGIL_ERR_RESOURCE);
    EXPECT_TRUE(WaitFor([&] { return cam->timerTicks >= 3; }));
    ASSERT_EQ(cam->Base_StartTimer(20), VIGIL_ERR_RESOURCE);
    cam->Base_StopTimer();
    const int ticks = cam->timerTicks;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(cam->timerTicks, ticks);
    // A long period does not hold up the stop.
    ASSERT_EQ(cam->Base_StartTimer(60000), VIGIL_OK);
    const auto stopStart = std::chrono::steady_clock::now();
    cam->Base_StopTimer();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(1000));
}

TEST_F(CameraTest, Resource_AllocateTwiceKeepsTheBuffers) {
    AllocateSmall(*cam);
    const uint8_t* best = cam->m_bestImage.data();
    EXPECT_EQ(cam->Base_AllocateResoure(2), VIGIL_OK);
    EXPECT_EQ(cam->m_bestImage.data(), best);
    EXPECT_EQ(cam->m_bestImage.size(), static_cast<size_t>(kFrameBytes));
    cam->Base_ReleaseResource();
    EXPECT_TRUE(cam->m_bestImage.empty());
    // Without a queue the frame operations refuse.
    Frame f(1);
    EXPECT_EQ(cam->Base_QueueFrame(&f.img, nullptr, nullptr), VIGIL_ERR_RESOURCE);
    EXPECT_EQ(cam->Base_PopEmptyFrame(), nullptr);
}

TEST_F(CameraTest, Resource_MoreThanThreeImagesPerSetRefused) {
    cam->m_width = kSide;
    cam->m_height = kSide;
    EXPECT_EQ(cam->Base_AllocateResoure(4), VIGIL_ERR_NO_MEMORY);
    EXPECT_FALSE(cam->m_resourceReady);
    EXPECT_TRUE(cam->m_bestImage.empty());
    cam->m_width = 0;
    EXPECT_EQ(cam->Base_AllocateResoure(1), VIGIL_ERR_INVALID);
}

// Producers on two threads queue frames as fast as they can while the
// detecting thread takes them: every set it sees holds one whole frame.
TEST_F(CameraTest, Thread_ProducersAndDetectorUnderLoad) {
    AllocateSmall(*cam);
    std::atomic<int> torn{0};
    std::atomic<int> seen{0};
    cam->detectHook = [&](vigil::FrameSet* set) {
        if (!set) return;
        const vigil::FrameImage& img = set->images[0];
        if (img.length != kFrameBytes) {
            ++torn;
            return;
        }
        for (int i = 1; i < img.length; ++i) {
            if (img.data[i] != img.data[0]) {
                ++torn;
                return;
            }
        }
        ++seen;
    };
    cam->verdictCode = 0;
    ASSERT_EQ(cam->Base_StartDetectingThread(), VIGIL_OK);
    const int kPerProducer = 3000;
    std::atomic<int> queued{0};
    auto produce = [&](int base) {
        for (int i = 0; i < kPerProducer; ++i) {
            Frame f(static_cast<uint8_t>(base + i % 100));
            if (cam->Base_QueueFrame(&f.img, nullptr, nullptr) == 0) ++queued;
            if (vigil::FrameSet* set = cam->Base_PopEmptyFrame()) {
                std::memset(set->images[0].data, base, kFrameBytes);
                set->images[0].length = kFrameBytes;
                cam->Base_PushFilledFrame(set);
                ++queued;
            }
        }
    };
    std::thread a(produce, 0);
    std::thread b(produce, 100);
    a.join();
    b.join();
    EXPECT_TRUE(WaitFor([&] { return cam->detectNullCalls > 0; }));  // drained
    cam->Base_StopDetectingThread();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(seen, 0);
    EXPECT_LE(seen, queued);
}

// Face sizes changed from several threads at once while another takes the
// settings as the detectors do: each change is checked against the pairs
// and applied as one step, so no snapshot, and nothing left behind, ever
// holds a smallest face above the largest.
TEST_F(CameraTest, Settings_PairsHoldWhileChangedFromSeveralThreads) {
    struct Case {
        const char* name;
        // Each writer sends its texts in turn, round after round.
        std::vector<std::vector<std::string>> writers;
    };
    const Case cases[] = {
        // Each change alone keeps the pair; together they would break it.
        {"two callers, one side each",
         {{R"({"FaceMinSize": 700})", R"({"FaceMinSize": 30})"},
          {R"({"FaceMaxSize": 500})", R"({"FaceMaxSize": 800})"}}},
        // Raising both sides writes the smallest first.
        {"one caller, both sides",
         {{R"({"FaceMinSize": 700, "FaceMaxSize": 700})",
           R"({"FaceMinSize": 30, "FaceMaxSize": 30})"}}},
    };
    const int kRounds = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cam->LDCam_SetParam(R"({"FaceMinSize": 30, "FaceMaxSize": 800})"), VIGIL_OK);
        std::atomic<int> writing{static_cast<int>(c.writers.size())};
        std::atomic<int> snapshots{0};
        std::atomic<int> broken{0};
        std::thread reader([&] {
            while (writing > 0 || snapshots == 0) {
                const CLDCamConfig s = cam->Base_Settings();
                if (s.m_cfg_face_min_size > s.m_cfg_face_max_size) ++broken;
                ++snapshots;
            }
        });
        std::vector<std::thread> threads;
        for (const std::vector<std::string>& texts : c.writers) {
            threads.emplace_back([&, texts] {
                for (int i = 0; i < kRounds; ++i) {
                    for (const std::string& t : texts) cam->LDCam_SetParam(t.c_str());
                }
                --writing;
            });
        }
        for (std::thread& t : threads) t.join();
        reader.join();
        EXPECT_EQ(broken, 0) << "of " << snapshots << " snapshots";
        const CLDCamConfig left = cam->Base_Settings();
        EXPECT_LE(left.m_cfg_face_min_size, left.m_cfg_face_max_size);
    }
}
