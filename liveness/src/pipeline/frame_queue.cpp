/*
 * Keeps frame records in a deque guarded by the mutex of a shared Sync object, which each method
 * locks for its whole body. Push evicts from the front to respect the cap. PopNewest and
 * TakeTimestamp move records out, and Timestamps returns a snapshot.
 */
#include "pipeline/frame_queue.h"

#include <utility>

namespace varnoq_frontend_detect_liveness_module {

FrameBundleQueue::FrameBundleQueue(size_t max_size) : sync_(std::make_shared<Sync>()), max_size_(max_size) {}

void FrameBundleQueue::SetMaxSize(size_t max_size) {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    max_size_ = max_size;
}

void FrameBundleQueue::Push(FrameBundle record) {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    // At most one entry is evicted per push. With max_size_ 2 and two entries, the oldest goes and
    // the size stays 2. After SetMaxSize lowers the cap below the current size, Push no longer
    // shrinks the queue. A cap of 0 still keeps one entry, because an empty queue never evicts.
    if (!items_.empty() && items_.size() >= max_size_) items_.pop_front();
    items_.push_back(std::move(record));
}

bool FrameBundleQueue::PopNewest(FrameBundle& out) {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    if (items_.empty()) return false;
    out = std::move(items_.back());
    items_.pop_back();
    return true;
}

size_t FrameBundleQueue::Size() const {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    return items_.size();
}

void FrameBundleQueue::Clear() {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    items_.clear();
}

bool FrameBundleQueue::TakeTimestamp(int32_t timestamp, FrameBundle& out) {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    bool found = false;
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->timestamp == timestamp) {
            out = std::move(*it);
            found = true;
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

std::vector<int32_t> FrameBundleQueue::Timestamps() const {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    std::vector<int32_t> out;
    for (const FrameBundle& b : items_) out.push_back(b.timestamp);
    return out;
}

}  // namespace varnoq_frontend_detect_liveness_module
