/*
 * Implements the fixed pool of three frame sets that capture threads fill and the detecting thread
 * drains. m_all owns every set, while m_blank and m_filled hold raw pointers into it; one mutex
 * guards all three lists and the sizes. Producers either copy a whole frame with QueueFrame, or
 * take a set with QueuePopEmptyFrame and hand it back with QueuePushFilledFrame. The consumer
 * takes a set with DeQueueFrame or WaitFrame and returns it with QueuePushEmptyFrame; m_filledCond
 * is signalled whenever a set joins the filled list.
 */
#include "frame_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "vigil/vigil.h"
#include "vigil_log.h"

namespace vigil {

FrameSet::~FrameSet() {
    FreeFrameSet(this);
}

// Buffers and capacities are kept, so a cleared set can be refilled without allocating.
void ClearFrameSet(FrameSet* set) {
    if (set == nullptr) return;
    for (FrameImage& img : set->images) {
        img.length = 0;
        img.width = 0;
        img.height = 0;
        img.format = 0;
    }
    set->rotation = 0;
}

// delete[] matches the new[] in FrameQueueInit. Data is set to null, so a second call only deletes
// null.
void FreeFrameSet(FrameSet* set) {
    if (set == nullptr) return;
    for (FrameImage& img : set->images) {
        delete[] img.data;
        img.data = nullptr;
        img.length = 0;
        img.capacity = 0;
    }
}

FrameQueue::~FrameQueue() {
    FrameQueueRelease();
}

int FrameQueue::FrameQueueInit(int bufferSize, int imagesPerSet) {
    VLOG_FUNC("FrameQueueInit() enter\n");
    // Arguments are checked before the lock is taken, so a refused call leaves the sets of an
    // earlier Init in place.
    if (imagesPerSet > kMaxImagesPerSet) {
        VLOG_ERR("FrameQueueInit: max frame %d > %d\n", imagesPerSet, kMaxImagesPerSet);
        return VIGIL_ERR_INVALID;
    }
    if (imagesPerSet < 0 || bufferSize < 0) return VIGIL_ERR_INVALID;

    std::lock_guard<std::mutex> lock(m_mutex);
    // Earlier sets are freed before new ones are built, so a repeated Init never holds six sets at
    // once.
    releaseLocked();
    int ret = VIGIL_OK;
    for (int s = 0; s < kFrameSetCount && ret == VIGIL_OK; ++s) {
        std::unique_ptr<FrameSet> set(new (std::nothrow) FrameSet);
        if (!set) {
            ret = VIGIL_ERR_NO_MEMORY;
            break;
        }
        for (int k = 0; k < imagesPerSet; ++k) {
            // At least one byte is allocated, so even a bufferSize of 0 gives a non-null buffer.
            // Capacity still records 0, and QueueFrame then accepts only empty images for that
            // entry.
            set->images[k].data = new (std::nothrow) uint8_t[bufferSize > 0 ? bufferSize : 1];
            if (set->images[k].data == nullptr) {
                ret = VIGIL_ERR_NO_MEMORY;
                break;
            }
            set->images[k].capacity = bufferSize;
        }
        if (ret != VIGIL_OK) break;  // the set being built frees itself
        m_blank.push_back(set.get());
        m_all.push_back(std::move(set));
    }
    if (ret != VIGIL_OK) {
        VLOG_ERR("FrameQueueInit: no memory\n");
        // A partial pool is never kept: on failure every set built so far is freed and the sizes
        // stay 0.
        releaseLocked();
    } else {
        m_imagesPerSet = imagesPerSet;
        m_bufferSize = bufferSize;
    }
    VLOG_FUNC("FrameQueueInit() enter exit, ret = %d\n", ret);
    return ret;
}

void FrameQueue::FrameQueueRelease() {
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked();
}

void FrameQueue::releaseLocked() {
    // The raw-pointer lists are emptied before m_all destroys the sets they point into.
    m_blank.clear();
    m_filled.clear();
    m_all.clear();
    m_imagesPerSet = 0;
    m_bufferSize = 0;
}

bool FrameQueue::ownsLocked(const FrameSet* set) const {
    return std::any_of(m_all.begin(), m_all.end(),
                       [set](const std::unique_ptr<FrameSet>& s) { return s.get() == set; });
}

bool FrameQueue::queuedLocked(const FrameSet* set) const {
    return std::find(m_blank.begin(), m_blank.end(), set) != m_blank.end() ||
           std::find(m_filled.begin(), m_filled.end(), set) != m_filled.end();
}

// A blank set, else the oldest filled one; emptied so that entries the
// producer does not fill never carry an older frame.
FrameSet* FrameQueue::takeForFillingLocked(const char* who) {
    FrameSet* set = nullptr;
    if (!m_blank.empty()) {
        set = m_blank.front();
        m_blank.pop_front();
        if (set == nullptr) VLOG_ERR("%s err, blank not empty, but front err\n", who);
    } else if (!m_filled.empty()) {
        // No blank set is left, so the oldest filled set is taken back and its frames are lost in
        // favour of the newer frame.
        set = m_filled.front();
        m_filled.pop_front();
        if (set == nullptr) VLOG_ERR("%s err, filled not empty, but front err\n", who);
    }
    if (set != nullptr) ClearFrameSet(set);
    return set;
}

int FrameQueue::QueueFrame(const FrameImage* img0, const FrameImage* img1, const FrameImage* img2) {
    const FrameImage* given[kMaxImagesPerSet] = {img0, img1, img2};
    std::unique_lock<std::mutex> lock(m_mutex);

    // Decide first what can be stored, so that a frame that is dropped as a
    // whole costs no queued set its frames.
    bool fits[kMaxImagesPerSet] = {false, false, false};
    bool any = false;
    for (int k = 0; k < kMaxImagesPerSet; ++k) {
        const FrameImage* img = given[k];
        if (img == nullptr) continue;
        // Entries beyond imagesPerSet have no buffer, so only an empty image fits them. With
        // imagesPerSet 2 and bufferSize 1000: img0 of 800 bytes fits, img1 of 1200 bytes is left
        // out with a warning, and img2 of 50 bytes is skipped silently.
        const int capacity = k < m_imagesPerSet ? m_bufferSize : 0;
        fits[k] = img->length >= 0 && img->length <= capacity &&
                  (img->length == 0 || img->data != nullptr);
        if (!fits[k] && k < m_imagesPerSet) {
            VLOG_WARN("QueueFrame: image %d of %d bytes does not fit %d, left out\n", k,
                      img->length, capacity);
        }
        any = any || fits[k];
    }
    if (!any) return -1;

    FrameSet* set = takeForFillingLocked("QueueFrame");
    if (set == nullptr) {
        if (m_blank.empty() && m_filled.empty()) VLOG_ERR("QueueFrame err, all queue empty\n");
        return -1;
    }
    for (int k = 0; k < kMaxImagesPerSet; ++k) {
        if (!fits[k]) continue;
        FrameImage& entry = set->images[k];
        if (given[k]->length > 0) std::memcpy(entry.data, given[k]->data, given[k]->length);
        entry.length = given[k]->length;
        entry.width = given[k]->width;
        entry.height = given[k]->height;
        entry.format = given[k]->format;
    }
    m_filled.push_back(set);
    // The lock is released before notifying, so a woken WaitFrame does not block at once on a
    // mutex still held here.
    lock.unlock();
    m_filledCond.notify_all();
    return VIGIL_OK;
}

FrameSet* FrameQueue::QueuePopEmptyFrame() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return takeForFillingLocked("QueuePopEmptyFrame");
}

int FrameQueue::QueuePushFilledFrame(FrameSet* set) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A set already in a list is refused, so one set never sits in two places or reaches two
        // threads.
        if (set == nullptr || !ownsLocked(set) || queuedLocked(set)) return VIGIL_ERR_INVALID;
        m_filled.push_back(set);
    }
    m_filledCond.notify_all();
    return VIGIL_OK;
}

FrameSet* FrameQueue::DeQueueFrame() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_filled.empty()) return nullptr;
    FrameSet* set = m_filled.front();
    m_filled.pop_front();
    if (set == nullptr) VLOG_ERR("DeQueueFrame err, filled not empty, but front err\n");
    return set;
}

int FrameQueue::QueuePushEmptyFrame(FrameSet* set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (set == nullptr || !ownsLocked(set) || queuedLocked(set)) return VIGIL_ERR_INVALID;
    ClearFrameSet(set);
    m_blank.push_back(set);
    return VIGIL_OK;
}

FrameSet* FrameQueue::WaitFrame(int timeoutMs, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting on the list itself, not on a wake-up: a set queued while
    // nobody waited is taken at once instead of after the next frame.
    const bool ready =
        m_filledCond.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                              [&] { return !m_filled.empty() || (stop && stop()); });
    // The predicate is checked again here. A false result means a time-out, and a stop that turned
    // true wins even when a set is waiting, which leaves that set queued.
    if (!ready || m_filled.empty() || (stop && stop())) return nullptr;
    FrameSet* set = m_filled.front();
    m_filled.pop_front();
    return set;
}

void FrameQueue::WakeWaiters() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_filledCond.notify_all();
}

int FrameQueue::FilledCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_filled.size());
}

}  // namespace vigil
