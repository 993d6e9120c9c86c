#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bedrock/vq_handle_table.h"

namespace {

struct Object {
    int value = 7;
};

using Table = CVQHandleTable<Object>;

// A release waits for a call in flight on another thread and hands the
// object back only after that call has left; the handle is refused at once.
TEST(HandleTable, RemoveWaitsForACallOfAnotherThread) {
    Table table;
    Object obj;
    table.Add(&obj);
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, leave = false;
    std::atomic<bool> left{false};
    std::thread caller([&] {
        Table::Hold hold = table.Acquire(&obj);
        ASSERT_TRUE(hold);
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return leave; });
        EXPECT_EQ(hold->value, 7);
        left = true;
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    }
    std::thread releaser([&] {
        Object* out = nullptr;
        EXPECT_EQ(table.Remove(&obj, &out), Table::kRemoved);
        EXPECT_TRUE(left.load());
        EXPECT_EQ(out, &obj);
    });
    // The handle is gone for new calls while the release waits.
    while (table.Acquire(&obj)) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(m);
        leave = true;
        cv.notify_all();
    }
    caller.join();
    releaser.join();
}

TEST(HandleTable, RemoveRefusals) {
    Table table;
    Object obj, other;
    table.Add(&obj);
    Object* out = &other;
    EXPECT_EQ(table.Remove(&other, &out), Table::kUnknown);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(table.Remove(nullptr, &out), Table::kUnknown);
    EXPECT_EQ(table.Remove(&obj, [](Object*) { return true; }, &out), Table::kRefused);
    {
        // Released from inside a call on the same object: it would wait for itself.
        Table::Hold hold = table.Acquire(&obj);
        EXPECT_EQ(table.Remove(&obj, &out), Table::kHeldHere);
    }
    EXPECT_EQ(table.Remove(&obj, &out), Table::kRemoved);
    EXPECT_EQ(out, &obj);
    EXPECT_FALSE(table.Acquire(&obj));
    EXPECT_EQ(table.Remove(&obj, &out), Table::kUnknown);
}

}  // namespace
