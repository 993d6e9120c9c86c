#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bedrock/vq_sync.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Polls until pred holds or the generous limit passes.
template <typename Pred>
bool waitFor(Pred pred, int limitMs = 10000) {
    const auto start = Clock::now();
    while (!pred()) {
        if (elapsedMs(start) > limitMs) return false;
        std::this_thread::yield();
    }
    return true;
}

// True when the kernel has put the thread to sleep (state S in its stat).
bool threadSleeping(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace

TEST(AutoLock, HoldsTheCallersMutexForItsScope) {
    std::mutex m;
    {
        CVQAutoLock lock(&m);
        bool taken = true;
        std::thread([&] { taken = m.try_lock(); }).join();
        EXPECT_FALSE(taken);
    }
    bool taken = false;
    std::thread([&] {
        taken = m.try_lock();
        if (taken) m.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST(WaitCondition, TimesOutWithoutSignalAndForgetsEarlierSignals) {
    CWaitCondition cond;
    cond.signal();  // nobody waits: lost
    const auto start = Clock::now();
    EXPECT_FALSE(cond.wait_timeout(100));
    EXPECT_GE(elapsedMs(start), 95);
}

TEST(WaitCondition, NegativeTimeoutReturnsAtOnce) {
    CWaitCondition cond;
    const auto start = Clock::now();
    EXPECT_FALSE(cond.wait_timeout(-5));
    EXPECT_LT(elapsedMs(start), 5000);
}

// One signal wakes every thread that waits at that moment. Waiters start one
// at a time, so none of them can be blocked on the internal mutex instead of
// the condition when the signal comes.
TEST(WaitCondition, SignalWakesEveryWaiter) {
    constexpr int kWaiters = 4;
    CWaitCondition cond;
    std::atomic<long> tids[kWaiters];
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        tids[i] = 0;
        threads.emplace_back([&, i] {
            tids[i] = static_cast<long>(::syscall(SYS_gettid));
            if (cond.wait_timeout(20000))
                ++woken;
            else
                ++timedOut;
        });
        EXPECT_TRUE(waitFor([&] { return tids[i] != 0 && threadSleeping(tids[i]); }));
    }
    cond.signal();
    EXPECT_TRUE(waitFor([&] { return woken + timedOut == kWaiters; }, 15000));
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken, kWaiters);
    EXPECT_EQ(timedOut, 0);
}

TEST(WaitCondition, WaitReturnsAfterSignal) {
    CWaitCondition cond;
    std::atomic<bool> done{false};
    std::atomic<long> tid{0};
    std::thread waiter([&] {
        tid = static_cast<long>(::syscall(SYS_gettid));
        cond.wait();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return tid != 0 && threadSleeping(tid); }));
    cond.signal();
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    if (!done) {
        // Do not leave the test hanging in join.
        while (!done) cond.signal();
    }
    waiter.join();
}
