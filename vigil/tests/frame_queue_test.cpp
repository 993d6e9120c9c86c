// The frame queue between the capture threads and the detecting thread.

#include "frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "vigil/vigil.h"

namespace {

using vigil::FrameImage;
using vigil::FrameQueue;
using vigil::FrameSet;

// A frame whose every byte and size fields say which frame it is.
struct TestFrame {
    // img.data points into bytes, so a copy of a TestFrame would still point at the original's
    // bytes.
    std::vector<uint8_t> bytes;
    FrameImage img;
    // Every byte equals tag, width is tag and height is tag + 1, so holds can tell frames apart by
    // all three.
    TestFrame(int tag, int length) : bytes(static_cast<size_t>(length), static_cast<uint8_t>(tag)) {
        img.data = bytes.data();
        img.length = length;
        img.width = tag;
        img.height = tag + 1;
        img.format = 6;
    }
};

// Checks length, width and height, then every byte against tag; format is not compared.
bool holds(const FrameImage& entry, int tag, int length) {
    if (entry.length != length || entry.width != tag || entry.height != tag + 1) return false;
    for (int i = 0; i < length; ++i) {
        if (entry.data[i] != static_cast<uint8_t>(tag)) return false;
    }
    return true;
}

// Only length, size and format fields count; data and capacity are not looked at.
bool isEmpty(const FrameImage& entry) {
    return entry.length == 0 && entry.width == 0 && entry.height == 0 && entry.format == 0;
}

TEST(FrameQueue_Init, AcceptsUpToThreeImagesPerSet) {
    FrameQueue q;
    // Three images per set are accepted; four are refused.
    EXPECT_EQ(q.FrameQueueInit(64, 3), VIGIL_OK);
    EXPECT_EQ(q.FrameQueueInit(64, 4), VIGIL_ERR_INVALID);
    // The refused call leaves the earlier pool in place.
    TestFrame f(1, 64);
    EXPECT_EQ(q.QueueFrame(&f.img, &f.img, &f.img), VIGIL_OK);
    FrameSet* set = q.DeQueueFrame();
    ASSERT_NE(set, nullptr);
    for (const FrameImage& e : set->images) {
        // Every entry gets the 64 bytes of capacity given to FrameQueueInit.
        EXPECT_EQ(e.capacity, 64);
        EXPECT_TRUE(holds(e, 1, 64));
    }
    EXPECT_EQ(q.QueuePushEmptyFrame(set), VIGIL_OK);
    // After release nothing can be popped, and QueueFrame returns -1.
    q.FrameQueueRelease();
    EXPECT_EQ(q.QueuePopEmptyFrame(), nullptr);
    EXPECT_EQ(q.QueueFrame(&f.img, nullptr, nullptr), -1);
}

TEST(FrameQueue_Recycling, KeepsTheNewestThreeFrames) {
    FrameQueue q;
    ASSERT_EQ(q.FrameQueueInit(16, 1), VIGIL_OK);
    // Lengths 9..12 all fit the 16-byte capacity, so four frames go into three sets.
    for (int tag = 1; tag <= 4; ++tag) {
        TestFrame f(tag, 8 + tag);
        ASSERT_EQ(q.QueueFrame(&f.img, nullptr, nullptr), VIGIL_OK);
    }
    // The fourth frame reuses the set of frame 1, the oldest, so frames 2..4 remain.
    EXPECT_EQ(q.FilledCount(), 3);
    for (int tag = 2; tag <= 4; ++tag) {
        FrameSet* set = q.DeQueueFrame();
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(holds(set->images[0], tag, 8 + tag)) << tag;
        q.QueuePushEmptyFrame(set);
    }
    EXPECT_EQ(q.DeQueueFrame(), nullptr);
}

TEST(FrameQueue_Recycling, HeldSetsAreNeverReused) {
    FrameQueue q;
    ASSERT_EQ(q.FrameQueueInit(16, 2), VIGIL_OK);
    TestFrame a(1, 4), b(2, 4), c(3, 4);
    q.QueueFrame(&a.img, &a.img, nullptr);
    // Held sets stay out of the pool until they are pushed back.
    FrameSet* held = q.DeQueueFrame();  // in the detector's hands
    q.QueueFrame(&b.img, &b.img, nullptr);
    q.QueueFrame(&c.img, &c.img, nullptr);

    // No blank set: the older filled set is given up, emptied.
    FrameSet* fill = q.QueuePopEmptyFrame();
    ASSERT_NE(fill, nullptr);
    EXPECT_NE(fill, held);
    EXPECT_TRUE(isEmpty(fill->images[0]) && isEmpty(fill->images[1]));
    EXPECT_TRUE(holds(held->images[0], 1, 4));
    FrameSet* newest = q.DeQueueFrame();
    ASSERT_NE(newest, nullptr);
    EXPECT_TRUE(holds(newest->images[0], 3, 4));

    // All three handed out.
    EXPECT_EQ(q.QueuePopEmptyFrame(), nullptr);
    EXPECT_EQ(q.QueueFrame(&a.img, nullptr, nullptr), -1);

    // A producer's set goes to the filled list; only this queue's sets, once.
    std::memcpy(fill->images[1].data, b.bytes.data(), 4);
    fill->images[1].length = 4;
    fill->images[1].width = 2;
    fill->images[1].height = 3;
    EXPECT_EQ(q.QueuePushFilledFrame(fill), VIGIL_OK);
    // A set already on the filled list, or on no list of this queue, is refused.
    EXPECT_EQ(q.QueuePushFilledFrame(fill), VIGIL_ERR_INVALID);
    EXPECT_EQ(q.QueuePushEmptyFrame(fill), VIGIL_ERR_INVALID);
    FrameSet stranger;
    EXPECT_EQ(q.QueuePushEmptyFrame(&stranger), VIGIL_ERR_INVALID);
    EXPECT_EQ(q.QueuePushFilledFrame(nullptr), VIGIL_ERR_INVALID);
    EXPECT_EQ(q.QueuePushEmptyFrame(held), VIGIL_OK);
    EXPECT_EQ(q.QueuePushEmptyFrame(newest), VIGIL_OK);
    // A set pushed back empty is cleared.
    EXPECT_TRUE(isEmpty(held->images[0]));
}

TEST(FrameQueue_Sizes, ImagesThatDoNotFitAreLeftOutNotStale) {
    FrameQueue q;
    ASSERT_EQ(q.FrameQueueInit(16, 2), VIGIL_OK);
    // 17 bytes overflows the 16-byte capacity; 16 fits exactly.
    TestFrame small(1, 10), big(2, 17), other(3, 16);
    // Three frames fill all three sets, so the next call reuses the oldest.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.QueueFrame(&small.img, &small.img, nullptr), 0);

    // The set reused for this call held frame 1 in both entries: the entry
    // whose image is too large comes out empty, not with frame 1.
    EXPECT_EQ(q.QueueFrame(&big.img, &other.img, nullptr), VIGIL_OK);
    FrameSet* set = nullptr;
    // Each set is pushed back before the next is taken; the third taken is the newest.
    for (int i = 0; i < 3; ++i) {
        if (set) q.QueuePushEmptyFrame(set);
        set = q.DeQueueFrame();
    }
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(isEmpty(set->images[0]));
    EXPECT_TRUE(holds(set->images[1], 3, 16));
    q.QueuePushEmptyFrame(set);

    // A frame of which nothing fits is dropped and costs no queued frame.
    ASSERT_EQ(q.QueueFrame(&small.img, nullptr, nullptr), VIGIL_OK);
    // Neither image fits, so -1 and the count stays at 1.
    EXPECT_EQ(q.QueueFrame(&big.img, &big.img, nullptr), -1);
    EXPECT_EQ(q.FilledCount(), 1);
    set = q.DeQueueFrame();
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(holds(set->images[0], 1, 10));
    // Entries the call did not give are empty.
    EXPECT_TRUE(isEmpty(set->images[1]));
}

TEST(FrameQueue_Sizes, OneImagePerSetIgnoresFurtherImagesUnlessEmpty) {
    FrameQueue q;
    ASSERT_EQ(q.FrameQueueInit(16, 1), VIGIL_OK);
    TestFrame a(1, 8), b(2, 8);
    // blank has no data or length, only size and format fields.
    FrameImage blank;
    blank.width = 5;
    blank.height = 6;
    blank.format = 4;
    ASSERT_EQ(q.QueueFrame(&a.img, &b.img, &blank), VIGIL_OK);
    FrameSet* set = q.DeQueueFrame();
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(holds(set->images[0], 1, 8));
    EXPECT_TRUE(isEmpty(set->images[1]));
    // Entries past the one image per set have no storage.
    EXPECT_EQ(set->images[1].capacity, 0);
    EXPECT_EQ(set->images[2].length, 0);
    // An empty third image still has its size and format copied.
    EXPECT_EQ(set->images[2].width, 5);
    EXPECT_EQ(set->images[2].format, 4);
}

TEST(FrameQueue_Wait, TakesASetQueuedBeforeTheWait) {
    FrameQueue q;
    ASSERT_EQ(q.FrameQueueInit(16, 1), VIGIL_OK);
    TestFrame f(7, 8);
    ASSERT_EQ(q.QueueFrame(&f.img, nullptr, nullptr), VIGIL_OK);
    const auto start = std::chrono::steady_clock::now();
    // A frame is already queued, so this must return well under the 10 s limit; 5 s is a loose
    // bound.
    FrameSet* set = q.WaitFrame(10000);
    ASSERT_NE(set, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(holds(set->images[0], 7, 8));
    q.QueuePushEmptyFrame(set);

    // Nothing queued: the time-out gives null.
    EXPECT_EQ(q.WaitFrame(20), nullptr);
}

TEST(FrameQueue_Wait, WakesForAFrameAndForStop) {
    FrameQueue q;
    ASSERT_EQ(q.FrameQueueInit(16, 1), VIGIL_OK);
    std::atomic<bool> waiting{false};
    std::thread producer([&] {
        while (!waiting) std::this_thread::yield();
        TestFrame f(9, 4);
        q.QueueFrame(&f.img, nullptr, nullptr);
    });
    waiting = true;
    FrameSet* set = q.WaitFrame(10000);
    producer.join();
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(holds(set->images[0], 9, 4));
    q.QueuePushEmptyFrame(set);

    std::atomic<int> running{1};
    std::atomic<bool> returned{false};
    // Starts non-null, so the null check below proves WaitFrame returned null.
    FrameSet* got = reinterpret_cast<FrameSet*>(1);
    std::thread consumer([&] {
        got = q.WaitFrame(60000, [&] { return running == 0; });
        returned = true;
    });
    running = 0;
    // A consumer already waiting re-checks the stop predicate only when woken; otherwise it would
    // sleep out its 60 s.
    q.WakeWaiters();
    consumer.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(got, nullptr);
}

TEST(FrameQueue_Stress, ProducersAndConsumerNeverShareASet) {
    FrameQueue q;
    const int kLength = 256;
    ASSERT_EQ(q.FrameQueueInit(kLength, 2), VIGIL_OK);
    const int kProducers = 3, kFrames = 1500;
    std::atomic<int> producersLeft{kProducers};
    std::atomic<int> bad{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 1; n <= kFrames; ++n) {
                // & 0x7F keeps tags under 128, so each fits in one byte.
                const int tag = (p * 7 + n) & 0x7F;
                // Lengths 252..256, all within the 256-byte capacity.
                TestFrame f(tag, kLength - (n % 5));
                if (p == 0) {
                    // The two-step road: take a set, fill it, queue it.
                    FrameSet* set = q.QueuePopEmptyFrame();
                    // No free set: this frame is skipped, not retried.
                    if (set == nullptr) continue;
                    for (FrameImage& e : set->images) {
                        if (e.capacity < f.img.length) continue;
                        std::memcpy(e.data, f.img.data, f.img.length);
                        e.length = f.img.length;
                        e.width = f.img.width;
                        e.height = f.img.height;
                    }
                    // Producer 0 takes the two-step path; the others use QueueFrame.
                    if (q.QueuePushFilledFrame(set) != VIGIL_OK) ++bad;
                } else {
                    q.QueueFrame(&f.img, &f.img, nullptr);
                }
            }
            // Decrement before waking so the consumer's predicate sees the new count.
            --producersLeft;
            q.WakeWaiters();
        });
    }

    int taken = 0;
    for (;;) {
        FrameSet* set = q.WaitFrame(1000, [&] { return producersLeft == 0; });
        // WaitFrame gives null on timeout or stop; DeQueueFrame then drains what is left.
        if (set == nullptr) set = q.DeQueueFrame();
        if (set == nullptr) {
            if (producersLeft == 0) break;
            continue;
        }
        ++taken;
        // Both entries belong to one frame and their bytes are whole.
        const FrameImage& e0 = set->images[0];
        const FrameImage& e1 = set->images[1];
        // Both entries are checked against entry 0's tag and length, so a mixed or torn set counts
        // as bad.
        if (!holds(e0, e0.width, e0.length) || !holds(e1, e0.width, e0.length)) ++bad;
        if (q.QueuePushEmptyFrame(set) != VIGIL_OK) ++bad;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(taken, 0);
    // Every set came back.
    std::vector<FrameSet*> all;
    while (FrameSet* s = q.QueuePopEmptyFrame()) all.push_back(s);
    // All three pool sets are back on the empty list.
    EXPECT_EQ(all.size(), 3u);
}

}  // namespace
