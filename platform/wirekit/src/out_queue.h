#pragma once

// The frames waiting to be written on one connection, shared by the threads
// that call SendFrame and the connection's strand that writes them.
//
// A frame costs what it really holds in memory: its bytes plus the
// bookkeeping of one queued frame, so many small frames cannot hold far more
// than the limit says; the number of frames is capped as well.
//
// A picture handed to the socket still waits for the client: the kernel's
// buffers hold megabytes, so a client that reads more slowly than pictures
// come would get them later and later. Sent droppable frames count among
// those that hold back the next one until the connection learns that the
// client has taken them (the reading check's pong).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "wirekit/wirekit.h"

namespace wirekit {

class OutQueue {
public:
    using Frame = std::vector<unsigned char>;

    // Memory a queued frame costs besides its bytes: the vector in the deque,
    // the allocator's header and rounding.
    static constexpr std::size_t kFrameOverhead = 64;

    enum Result {
        kQueued,       // queued; a writer is at work already
        kStartWriter,  // queued; the caller must start the writer
        kClosed,       // the connection no longer queues
        kDropped,      // a droppable frame skipped for a slow client
        kOverLimit,    // the client does not read: queueing stopped for good
    };

    OutQueue(std::size_t maxBytes, std::size_t maxFrames, std::size_t droppableFrames);

    static std::size_t CostOf(std::size_t bytes) { return bytes + kFrameOverhead; }

    // From any thread.
    Result Push(const unsigned char* data, std::size_t size, FrameKind kind);
    // From now on nothing is queued; the waiting frames are dropped.
    void Stop();
    // Opens the queue (after the session exists).
    void Open();

    // The writer: the next frame to write, or false (the writer then counts
    // as stopped, and the next Push starts it again).
    bool Next(Frame* out);
    // The frame from Next is written (or failed): it is sent.
    void Done();
    // The writer stops without finishing (the connection ended).
    void WriterGone();

    // The frames sent so far; the count only grows.
    std::uint64_t Sent();
    // The client has taken the first `sent` frames.
    void Taken(std::uint64_t sent);
    // Droppable frames sent and not known to be taken.
    std::size_t PicturesOnTheirWay();

    // What the queue holds now, the frame being written included.
    std::size_t CostHeld();
    std::size_t FramesHeld();

private:
    void ClearLocked();

    const std::size_t maxBytes_;
    const std::size_t maxFrames_;
    const std::size_t droppableFrames_;
    std::mutex mutex_;
    std::deque<Frame> frames_;
    std::deque<bool> droppable_;  // of each queued frame
    std::size_t cost_ = 0;          // queued plus in flight
    std::size_t inFlightCost_ = 0;  // of the frame being written
    bool inFlight_ = false;
    bool inFlightDroppable_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;                   // frames known to be taken
    std::deque<std::uint64_t> picturesSent_;    // the numbers of droppable ones sent after those
    bool writer_ = false;     // a writer is scheduled or writing
    bool accepting_ = false;  // Push may queue
};

}  // namespace wirekit
