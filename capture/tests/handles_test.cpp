// Camera handles under several threads: a handle closed on one thread while
// another thread is calling with it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/test_env.h"

namespace {

int Ignore(void*, int, unsigned char*, int*, int*, int) { return 0; }

// A thread that calls with one handle in a loop until the handle is refused.
class Caller {
public:
    explicit Caller(ApertureCamHandle cam) : m_thread([this, cam] { Run(cam); }) {}
    ~Caller() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool WaitCalls(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls >= n; });
    }
    int Finish() {
        m_thread.join();
        return m_last;
    }

private:
    void Run(ApertureCamHandle cam) {
        for (;;) {
            // The drawing window and the frame callbacks are what a caller
            // changes while frames flow.
            Aperture_SetVideoWindowPosition(cam, 0, 0, 0, 16, 16);
            const int rc = Aperture_SetFrameCallback(cam, APERTURE_CB_RGB24, &Ignore, nullptr);
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_calls;
            m_last = rc;
            m_cond.notify_all();
            if (rc != APERTURE_OK) return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_calls = 0;
    int m_last = -1;
    std::thread m_thread;
};

// The close waits for the other thread's call in flight and frees the camera
// only after it: the sanitizers see any use after free. Calls after the
// close are refused with 10.
TEST(ApertureHandles, CloseWhileAnotherThreadCalls) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ApertureCamHandle cam = aptest::OpenCamera(aptest::kPatternCamera);
        ASSERT_NE(cam, nullptr);
        // Half the rounds close a streaming camera, half an idle one.
        if (round % 2) {
            ASSERT_EQ(Aperture_StartVideo(cam, 0), APERTURE_OK);
        }
        Caller first(cam), second(cam);
        ASSERT_TRUE(first.WaitCalls(20));
        ASSERT_TRUE(second.WaitCalls(20));
        EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
        EXPECT_EQ(first.Finish(), APERTURE_ERR_HANDLE);
        EXPECT_EQ(second.Finish(), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_Close(cam), APERTURE_ERR_HANDLE);
    }
}

// Two threads closing one handle: exactly one closes it.
TEST(ApertureHandles, TwoClosesOfOneHandle) {
    for (int round = 0; round < 10; ++round) {
        ApertureCamHandle cam = aptest::OpenCamera(aptest::kPatternCamera);
        ASSERT_NE(cam, nullptr);
        std::atomic<int> a{-1}, b{-1};
        std::thread ta([&] { a = Aperture_Close(cam); });
        std::thread tb([&] { b = Aperture_Close(cam); });
        ta.join();
        tb.join();
        EXPECT_EQ((a == APERTURE_OK) + (b == APERTURE_OK), 1);
        EXPECT_EQ((a == APERTURE_ERR_HANDLE) + (b == APERTURE_ERR_HANDLE), 1);
    }
}

}  // namespace
