#pragma once
// The bounded queue the pipeline stages hand frame records through: a full
// queue drops its oldest entry, and consumers take the newest one, so a slow
// stage never builds up latency.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/frame_records.h"

namespace varnoq_frontend_detect_liveness_module {

struct Sync {
    std::mutex mutex;
    std::condition_variable condition;
};

class FrameBundleQueue {
public:
    explicit FrameBundleQueue(size_t max_size = 200);

    void SetMaxSize(size_t max_size);
    // Appends the record, copied or moved in as the caller passes it; when
    // full, the oldest entry goes first.
    void Push(FrameBundle record);
    // Copies the newest entry out and removes it; older entries stay.
    bool PopNewest(FrameBundle& out);
    size_t Size() const;
    void Clear();
    // Walks the entries oldest to newest and removes every one with this
    // timestamp; the last match moves into out, pixels and all.
    bool TakeTimestamp(int32_t timestamp, FrameBundle& out);
    // The entries' timestamps, oldest first.
    std::vector<int32_t> Timestamps() const;

private:
    std::shared_ptr<Sync> sync_;
    std::deque<FrameBundle> items_;
    size_t max_size_;
};

}  // namespace varnoq_frontend_detect_liveness_module
