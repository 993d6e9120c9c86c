/*
 * Runs three scenarios against one camera object through Vigil_ calls. In each, the test thread
 * and the object's callback thread meet through a probe struct: the probe is the callbacks' user
 * pointer, and its mutex and condition variable guard every field the two threads share. Result
 * fields start at 1, and the waits read 1 as not yet written. Every wait is bounded by kWait. Each
 * scenario ends by releasing the object or clearing the callbacks it set, so that no later
 * callback reaches a probe that has left scope.
 */
#include "callback_scenarios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "aperture/aperture.h"

namespace vigiltest {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds every wait, so a callback that never comes fails an assertion instead of hanging the
// test.
constexpr auto kWait = std::chrono::seconds(15);

// One call into the object that touches its best-face state.
void Poke(hLDCam h) {
    char buf[64];
    int len = 0;
    VigilFaceRect rect{};
    // The output and the return value are ignored: the call only has to run against the object, so
    // that use of a freed object shows in the sanitizers.
    Vigil_GetDetectedImage(h, 0, 0, 0, VIGIL_IMG_JPEG, buf, sizeof(buf), &rect, &len);
}

// Handshake for the release scenario. The first verdict event stops the video and publishes the
// result, then waits until the test thread is about to close. It then pokes the object for 300 ms
// while the close and release run, and finally sets left.
struct ReleaseProbe {
    hLDCam h = nullptr;
    int verdict = 0;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool closing = false;
    bool left = false;
    int stopResult = 1;
    int pokes = 0;

    static int OnEvent(void* user, int code, VigilEventInfo*) {
        ReleaseProbe* p = static_cast<ReleaseProbe*>(user);
        std::unique_lock<std::mutex> lock(p->m);
        // entered lets only the first verdict event run the handshake; any later verdict returns
        // at once.
        if (code != p->verdict || p->entered) return 0;
        p->entered = true;
        // The probe lock is not held across the Vigil_ call, so the test thread can take it while
        // the stop runs.
        lock.unlock();
        const int stopped = Vigil_StopVideo(p->h);
        lock.lock();
        p->stopResult = stopped;
        p->cv.notify_all();
        // closing is set by the test thread just before Vigil_Close, so the pokes that follow
        // overlap the close and the release.
        p->cv.wait_for(lock, kWait, [p] { return p->closing; });
        lock.unlock();
        // Still inside the callback while the other thread closes and
        // releases the object.
        int pokes = 0;
        // The 300 ms loop keeps the callback inside the object for the whole time the other thread
        // spends in the close.
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until) {
            Poke(p->h);
            ++pokes;
        }
        lock.lock();
        p->pokes = pokes;
        // left is written under the lock after the loop; the test reads it as soon as the close
        // returns.
        p->left = true;
        p->cv.notify_all();
        return 0;
    }
};

// Records the thread of every verdict. The first restarts verdicts each stop the video, start it
// and start detection, and append the three result codes to results.
struct RestartProbe {
    hLDCam h = nullptr;
    const DetectionRun* run = nullptr;
    int restarts = 0;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread::id> verdictThreads;
    std::vector<int> results;  // stop, start, detect of every restart

    static int OnEvent(void* user, int code, VigilEventInfo*) {
        RestartProbe* p = static_cast<RestartProbe*>(user);
        if (code != p->run->verdict) return 0;
        bool again;
        {
            std::lock_guard<std::mutex> lock(p->m);
            p->verdictThreads.push_back(std::this_thread::get_id());
            // With restarts = 4, verdicts 1 to 4 restart (size 1..4 is at most 4) and verdict 5
            // does not, so the test stops waiting at 5 thread ids and 12 results.
            again = static_cast<int>(p->verdictThreads.size()) <= p->restarts;
        }
        if (again) {
            const int stopped = Vigil_StopVideo(p->h);
            // A refused stop leaves the video running: nothing to start.
            const int started = stopped == VIGIL_OK ? p->run->startVideo(p->h) : VIGIL_OK;
            const int detecting = Vigil_StartDetecting(p->h, p->run->timeoutMs);
            std::lock_guard<std::mutex> lock(p->m);
            p->results.insert(p->results.end(), {stopped, started, detecting});
        }
        // Notifies after every verdict, whether or not it restarted, so the test rechecks its wait
        // condition.
        std::lock_guard<std::mutex> lock(p->m);
        p->cv.notify_all();
        return 0;
    }
};

// The frame callback tries a stop, a close and a release once, on the first frame, and counts
// every frame. The event callback tries a release on each verdict.
struct RefusalProbe {
    hLDCam h = nullptr;
    int verdict = 0;
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    bool frameTried = false;
    bool eventTried = false;
    int frameResults[3] = {1, 1, 1};  // stop, close, release
    int eventResult = 1;               // release

    static int OnFrame(void* user, int, VigilFrameInfo*) {
        RefusalProbe* p = static_cast<RefusalProbe*>(user);
        bool first;
        {
            std::lock_guard<std::mutex> lock(p->m);
            ++p->frames;
            // Only the first frame makes the three calls; later frames are only counted.
            first = !p->frameTried;
            p->frameTried = true;
        }
        if (first) {
            const int stop = Vigil_StopVideo(p->h);
            const int close = Vigil_Close(p->h);
            const int release = Vigil_UnInit(p->h);
            std::lock_guard<std::mutex> lock(p->m);
            p->frameResults[0] = stop;
            p->frameResults[1] = close;
            p->frameResults[2] = release;
        }
        // Notifies on every frame, which lets the wait for three more frames advance.
        std::lock_guard<std::mutex> lock(p->m);
        p->cv.notify_all();
        return 0;
    }

    static int OnEvent(void* user, int code, VigilEventInfo*) {
        RefusalProbe* p = static_cast<RefusalProbe*>(user);
        if (code != p->verdict) return 0;
        // The release is tried on every verdict event; eventTried only marks that at least one has
        // run.
        const int release = Vigil_UnInit(p->h);
        std::lock_guard<std::mutex> lock(p->m);
        p->eventResult = release;
        p->eventTried = true;
        p->cv.notify_all();
        return 0;
    }
};

}  // namespace

// A format that fails returns its code at once, and the video is not started.
std::function<int(hLDCam)> StartRgb24Video(int width, int height) {
    return [width, height](hLDCam cam) {
        const int rc = Vigil_SetCamFormat(cam, APERTURE_FMT_RGB24, width, height, 0);
        return rc != VIGIL_OK ? rc : Vigil_StartVideo(cam, 0);
    };
}

// The stop and close results are ignored, so the tear-down works whether or not the video runs or
// the camera is open; only the release is checked.
void ReleaseCamera(hLDCam h) {
    Vigil_StopVideo(h);
    Vigil_Close(h);
    EXPECT_EQ(Vigil_UnInit(h), VIGIL_OK);
}

void ReleaseWhileEventCallbackRuns(hLDCam* h, const DetectionRun& run) {
    ReleaseProbe p;
    p.h = *h;
    p.verdict = run.verdict;
    ASSERT_EQ(Vigil_SetEventCallback(*h, &ReleaseProbe::OnEvent, &p), VIGIL_OK);
    ASSERT_EQ(run.open(*h), VIGIL_OK);
    ASSERT_EQ(run.startVideo(*h), VIGIL_OK);
    ASSERT_EQ(Vigil_StartDetecting(*h, run.timeoutMs), VIGIL_OK);
    {
        std::unique_lock<std::mutex> lock(p.m);
        // Waits until the callback has written its stop result; on timeout the ASSERT ends the
        // scenario.
        ASSERT_TRUE(p.cv.wait_for(lock, kWait, [&] { return p.stopResult != 1; }));
        EXPECT_EQ(p.stopResult, run.stopInEventCallback);
        // Set under the lock just before the close, which lets the callback go on into its poking
        // loop.
        p.closing = true;
        p.cv.notify_all();
    }
    // The close waits for the callback that stopped the video to return.
    EXPECT_EQ(Vigil_Close(*h), VIGIL_OK);
    {
        std::lock_guard<std::mutex> lock(p.m);
        // left is true here only if the close waited until the callback returned.
        EXPECT_TRUE(p.left) << "the close returned while the event callback still ran";
    }
    EXPECT_EQ(Vigil_UnInit(*h), VIGIL_OK);
    *h = nullptr;
    std::unique_lock<std::mutex> lock(p.m);
    // The wait also covers a close that returned early, so the probe stays in scope until the
    // callback has finished.
    EXPECT_TRUE(p.cv.wait_for(lock, kWait, [&] { return p.left; }));
    // A positive count shows the callback really did call into the object during the close.
    EXPECT_GT(p.pokes, 0);
}

void RestartFromEventCallback(hLDCam h, const DetectionRun& run) {
    RestartProbe p;
    p.h = h;
    p.run = &run;
    p.restarts = 4;
    ASSERT_EQ(Vigil_SetEventCallback(h, &RestartProbe::OnEvent, &p), VIGIL_OK);
    ASSERT_EQ(run.open(h), VIGIL_OK);
    ASSERT_EQ(run.startVideo(h), VIGIL_OK);
    ASSERT_EQ(Vigil_StartDetecting(h, run.timeoutMs), VIGIL_OK);
    std::unique_lock<std::mutex> lock(p.m);
    // Done when more verdicts have arrived than restarts, and every restart has stored its three
    // results.
    ASSERT_TRUE(p.cv.wait_for(lock, kWait, [&] {
        return static_cast<int>(p.verdictThreads.size()) > p.restarts &&
               p.results.size() == static_cast<size_t>(3 * p.restarts);
    }));
    // Walks the results as stop, start, detect triples; i / 3 is the number of the restart.
    for (size_t i = 0; i + 2 < p.results.size(); i += 3) {
        EXPECT_EQ(p.results[i], run.stopInEventCallback) << "stop of restart " << i / 3;
        EXPECT_EQ(p.results[i + 1], VIGIL_OK) << "start of restart " << i / 3;
        EXPECT_EQ(p.results[i + 2], VIGIL_OK) << "detection of restart " << i / 3;
    }
    // One detecting thread from start to end: the stopped thread went on.
    for (const std::thread::id& id : p.verdictThreads) EXPECT_EQ(id, p.verdictThreads.front());
    lock.unlock();
    // Detection is stopped and the callback cleared before p leaves scope, so no later event
    // reaches the probe.
    EXPECT_EQ(Vigil_StopDetecting(h), VIGIL_OK);
    EXPECT_EQ(Vigil_SetEventCallback(h, nullptr, nullptr), VIGIL_OK);
}

void StopsRefusedInsideCallbacks(hLDCam h, const DetectionRun& run) {
    RefusalProbe p;
    p.h = h;
    p.verdict = run.verdict;
    ASSERT_EQ(Vigil_SetFrameCallback(h, VIGIL_STREAM_VIS, &RefusalProbe::OnFrame, &p), VIGIL_OK);
    ASSERT_EQ(Vigil_SetEventCallback(h, &RefusalProbe::OnEvent, &p), VIGIL_OK);
    ASSERT_EQ(run.open(h), VIGIL_OK);
    ASSERT_EQ(run.startVideo(h), VIGIL_OK);
    {
        std::unique_lock<std::mutex> lock(p.m);
        // The release result is written last of the three, so once it has changed, all three are
        // set.
        ASSERT_TRUE(p.cv.wait_for(lock, kWait, [&] { return p.frameResults[2] != 1; }));
        EXPECT_EQ(p.frameResults[0], VIGIL_ERR_INVALID);
        EXPECT_EQ(p.frameResults[1], VIGIL_ERR_INVALID);
        EXPECT_EQ(p.frameResults[2], VIGIL_ERR_INVALID);
        // Nothing was stopped: frames keep coming.
        const int seen = p.frames;
        EXPECT_TRUE(p.cv.wait_for(lock, kWait, [&] { return p.frames >= seen + 3; }));
    }
    // Detection starts only after the frame checks, so the event callback's release attempt comes
    // after them.
    ASSERT_EQ(Vigil_StartDetecting(h, run.timeoutMs), VIGIL_OK);
    {
        std::unique_lock<std::mutex> lock(p.m);
        ASSERT_TRUE(p.cv.wait_for(lock, kWait, [&] { return p.eventTried; }));
        EXPECT_EQ(p.eventResult, VIGIL_ERR_INVALID);
    }
    // The object works on.
    EXPECT_EQ(Vigil_SetFrameCallback(h, VIGIL_STREAM_VIS, nullptr, nullptr), VIGIL_OK);
    EXPECT_EQ(Vigil_SetEventCallback(h, nullptr, nullptr), VIGIL_OK);
    // Ends with a stop and a close that must succeed; the release is left to the caller.
    EXPECT_EQ(Vigil_StopVideo(h), VIGIL_OK);
    EXPECT_EQ(Vigil_Close(h), VIGIL_OK);
}

}  // namespace vigiltest
