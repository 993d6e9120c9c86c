#pragma once
// Hands frame sets from the capture threads to the detecting thread of a
// camera object without allocating per frame. A fixed pool of three sets,
// each with up to three images (one per camera stream) in buffers allocated
// once, moves between a blank list and a filled list. When no blank set is
// left the oldest filled set is reused, so the detecting thread always sees
// the newest frames and a slow detector drops old ones.
//
// A set is always in exactly one place: the blank list, the filled list, or
// the hands of one producer (QueuePopEmptyFrame .. QueuePushFilledFrame) or
// of the consumer (DeQueueFrame / WaitFrame .. QueuePushEmptyFrame). A set
// in someone's hands is never reused.
//
// Lock order: the camera object's frame lock, when taken, before the
// queue's own mutex.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vigil {

constexpr int kFrameSetCount = 3;
constexpr int kMaxImagesPerSet = 3;

// One image of a set. The queue owns data; a producer fills it.
struct FrameImage {
    uint8_t* data = nullptr;
    int length = 0;    // bytes of the current image, 0 when empty
    int capacity = 0;  // size of data; 0 when the set has no buffer for this entry
    int width = 0;
    int height = 0;
    int format = 0;  // given by the producer (4: the 3D camera's JPEG result frames)
};

// Entry 0 is the visible or only stream, entries 1 and 2 further streams.
struct FrameSet {
    FrameImage images[kMaxImagesPerSet];
    // The rotation setting the producer turned every image of the set by
    // (the dual cameras), so the consumer reads the set in that geometry.
    int rotation = 0;

    FrameSet() = default;
    ~FrameSet();
    FrameSet(const FrameSet&) = delete;
    FrameSet& operator=(const FrameSet&) = delete;
};

// Empties the three entries (length, width, height, format 0) and the
// rotation; buffers kept.
void ClearFrameSet(FrameSet* set);
// Frees the three buffers: data null, length and capacity 0.
void FreeFrameSet(FrameSet* set);

class FrameQueue {
public:
    FrameQueue() = default;
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Three sets with imagesPerSet buffers of bufferSize bytes each (sets
    // held from an earlier Init are freed first). 0; -4 imagesPerSet above
    // 3 or a size below 0; -1 no memory.
    int FrameQueueInit(int bufferSize, int imagesPerSet);
    // Frees every set; sets still in someone's hands must not be used after.
    void FrameQueueRelease();

    // Copies the given images (each may be null) into a set and queues it.
    // The set is a blank one, or the oldest filled one when none is blank;
    // it is emptied first, so it never carries frames of an earlier call. An
    // image longer than its entry's buffer is left out (the entry stays
    // empty). 0; -1 when no set is free or none of the images could be
    // stored (the frame is dropped and the queued sets are untouched).
    int QueueFrame(const FrameImage* img0, const FrameImage* img1, const FrameImage* img2);

    // A set to fill, emptied: the oldest blank one, else the oldest filled
    // one (its frames are given up); null when all are handed out.
    FrameSet* QueuePopEmptyFrame();
    // 0; -4 for a set that is not this queue's or is already queued.
    int QueuePushFilledFrame(FrameSet* set);
    // The oldest filled set, or null.
    FrameSet* DeQueueFrame();
    // Empties the set and returns it to the blank list. 0; -4 as above.
    int QueuePushEmptyFrame(FrameSet* set);

    // Waits at most timeoutMs for a filled set and takes the oldest. A set
    // queued before the call is taken at once. Returns null on time-out or
    // as soon as stop() is true; stop is evaluated under the queue's mutex,
    // so a flag set before WakeWaiters() is never missed.
    FrameSet* WaitFrame(int timeoutMs, const std::function<bool()>& stop = nullptr);
    // Wakes every WaitFrame so it checks its stop condition again.
    void WakeWaiters();

    // Number of filled sets (diagnostics and tests).
    int FilledCount();

private:
    bool ownsLocked(const FrameSet* set) const;
    bool queuedLocked(const FrameSet* set) const;
    FrameSet* takeForFillingLocked(const char* who);
    void releaseLocked();

    std::mutex m_mutex;
    std::condition_variable m_filledCond;
    std::deque<FrameSet*> m_blank;
    std::deque<FrameSet*> m_filled;
    std::vector<std::unique_ptr<FrameSet>> m_all;
    int m_imagesPerSet = 0;
    int m_bufferSize = 0;
};

}  // namespace vigil
