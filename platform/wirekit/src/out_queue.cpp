#include "out_queue.h"

#include <algorithm>

namespace wirekit {

OutQueue::OutQueue(std::size_t maxBytes, std::size_t maxFrames, std::size_t droppableFrames)
    : maxBytes_(maxBytes), maxFrames_(maxFrames), droppableFrames_(droppableFrames)
{
}

OutQueue::Result OutQueue::Push(const unsigned char* data, std::size_t size, FrameKind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) {
        return kClosed;
    }
    const std::size_t held = frames_.size() + (inFlight_ ? 1 : 0);
    if (kind == FrameKind::Droppable && held + picturesSent_.size() >= droppableFrames_) {
        return kDropped;
    }
    if (cost_ + CostOf(size) > maxBytes_ || held + 1 > maxFrames_) {
        // The client has stopped reading what it asked for; holding more
        // would only grow without end.
        accepting_ = false;
        ClearLocked();
        return kOverLimit;
    }
    frames_.emplace_back(data, data + size);
    droppable_.push_back(kind == FrameKind::Droppable);
    cost_ += CostOf(size);
    if (writer_) {
        return kQueued;
    }
    writer_ = true;
    return kStartWriter;
}

void OutQueue::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    ClearLocked();
}

void OutQueue::Open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
}

bool OutQueue::Next(Frame* out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_.empty()) {
        writer_ = false;
        return false;
    }
    *out = std::move(frames_.front());
    frames_.pop_front();
    inFlightDroppable_ = droppable_.front();
    droppable_.pop_front();
    inFlight_ = true;
    inFlightCost_ = CostOf(out->size());
    return true;
}

void OutQueue::Done()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cost_ -= inFlightCost_;
    inFlightCost_ = 0;
    inFlight_ = false;
    ++sent_;
    if (inFlightDroppable_) {
        picturesSent_.push_back(sent_);
    }
}

std::uint64_t OutQueue::Sent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void OutQueue::Taken(std::uint64_t sent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = std::max(taken_, std::min(sent, sent_));
    while (!picturesSent_.empty() && picturesSent_.front() <= taken_) {
        picturesSent_.pop_front();
    }
}

std::size_t OutQueue::PicturesOnTheirWay()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return picturesSent_.size();
}

void OutQueue::WriterGone()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = false;
}

std::size_t OutQueue::CostHeld()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cost_;
}

std::size_t OutQueue::FramesHeld()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size() + (inFlight_ ? 1 : 0);
}

void OutQueue::ClearLocked()
{
    for (const Frame& f : frames_) {
        cost_ -= CostOf(f.size());
    }
    frames_.clear();
    droppable_.clear();
}

}  // namespace wirekit
