// The watch of device nodes being removed, on a made-up device folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "dev_watch.h"

namespace {

struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    void Hit() {
        std::lock_guard<std::mutex> lock(m);
        ++calls;
        cv.notify_all();
    }
    bool WaitCalls(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

class DevWatch : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vqcam_devwatch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* n : {"video4", "video5"}) std::ofstream(dir + "/" + n) << "node";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// Only the watched node's removal calls back, once; a node moved away counts
// as removed; an ended watch calls nothing.
TEST_F(DevWatch, RemovalOfTheWatchedNodeCallsOnce) {
    Counter four, five;
    const int a = vqcam::watchNodeRemoval(dir, "video4", [&] { four.Hit(); });
    const int b = vqcam::watchNodeRemoval(dir, "video5", [&] { five.Hit(); });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    std::ofstream(dir + "/video6") << "other";
    ASSERT_EQ(unlink((dir + "/video6").c_str()), 0);
    ASSERT_EQ(std::rename((dir + "/video4").c_str(), (dir + "/moved").c_str()), 0);
    ASSERT_TRUE(four.WaitCalls(1));
    vqcam::unwatchNode(b);
    ASSERT_EQ(unlink((dir + "/video5").c_str()), 0);
    // Back and gone again: a watch reports a node once.
    std::ofstream(dir + "/video4") << "again";
    ASSERT_EQ(unlink((dir + "/video4").c_str()), 0);
    vqcam::unwatchNode(a);
    EXPECT_EQ(four.Calls(), 1);
    EXPECT_EQ(five.Calls(), 0);
    // Watching starts again after the last watch ended.
    Counter again;
    std::ofstream(dir + "/video7") << "node";
    const int c = vqcam::watchNodeRemoval(dir, "video7", [&] { again.Hit(); });
    ASSERT_GT(c, 0);
    ASSERT_EQ(unlink((dir + "/video7").c_str()), 0);
    EXPECT_TRUE(again.WaitCalls(1));
    vqcam::unwatchNode(c);
    EXPECT_EQ(vqcam::watchNodeRemoval(dir + "/missing", "video0", [] {}), 0);
}

}  // namespace
