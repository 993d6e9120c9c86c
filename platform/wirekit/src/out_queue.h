#pragma once

// The frames waiting to be written on one connection, shared by the threads
// that call SendFrame and the connection's strand that writes them.
//
// A frame costs what it really holds in memory: its bytes plus the
// bookkeeping of one queued frame, so many small frames cannot hold far more
// than the limit says; the number of frames is capped as well.
//
// A picture handed to the socket still waits for the client until the
// connection learns that the client has taken it (the pong to the ping that
// follows it): the kernel's buffers hold megabytes, so a client that reads
// more slowly than pictures come would get them later and later. Besides a
// few frames, as many pictures may be on their way as the client takes, at
// its own pace, in the round trip it has shown. A client that keeps up
// takes every picture as it comes, so a round trip's worth are on their
// way and none is held back; one that reads more slowly takes fewer in that
// time, and what waits for it stays a few frames, and recent.
//
// The round trip is the shortest time a picture sent when the client had
// taken all before it waited to be known taken (the network both ways, and
// the client's own delay), with room for what a busy machine adds, by the
// share of the pictures the client takes. The pace is how fast the client
// took the pictures it had at hand. Until the client answers, and until it
// has shown its pace, it may have a few pictures on their way: enough for a
// client that answers a few pictures late, not so many that a slow one gets
// old pictures at first.

#include <chrono>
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
    using Clock = std::chrono::steady_clock;

    // Memory a queued frame costs besides its bytes: the vector in the deque,
    // the allocator's header and rounding.
    static constexpr std::size_t kFrameOverhead = 64;
    // Most pictures a round trip lets on their way besides the few frames:
    // bounds the bookkeeping whatever the measured pace says.
    static constexpr std::size_t kMaxRoundTripPictures = 256;

    enum Result {
        kQueued,       // queued; a writer is at work already
        kStartWriter,  // queued; the caller must start the writer
        kClosed,       // the connection no longer queues
        kDropped,      // a droppable frame skipped for a slow client
        kOverLimit,    // the client does not read: queueing stopped for good
    };

    // droppableFrames: the few frames; roundTrip: the longest round trip
    // whose pictures a client that keeps up may have on their way (0: none
    // beyond the few).
    OutQueue(std::size_t maxBytes, std::size_t maxFrames, std::size_t droppableFrames,
             std::chrono::milliseconds roundTrip);

    static std::size_t CostOf(std::size_t bytes) { return bytes + kFrameOverhead; }

    // From any thread; now is when the frame comes.
    Result Push(const unsigned char* data, std::size_t size, FrameKind kind, Clock::time_point now);
    // From now on nothing is queued; the waiting frames are dropped.
    void Stop();
    // Opens the queue (after the session exists).
    void Open();

    // The writer: the next frame to write, and whether it is a picture (a
    // droppable frame), or false (the writer then counts as stopped, and the
    // next Push starts it again).
    bool Next(Frame* out, bool* picture = nullptr);
    // The frame from Next is written (or failed): it is sent, at now.
    void Done(Clock::time_point now);
    // The writer stops without finishing (the connection ended).
    void WriterGone();

    // The frames sent so far; the count only grows.
    std::uint64_t Sent();
    // The client has taken the first `sent` frames; now is when that was
    // learnt.
    void Taken(std::uint64_t sent, Clock::time_point now);
    // Droppable frames sent and not known to be taken.
    std::size_t PicturesOnTheirWay();
    // How many frames may wait for the client, queued or on their way,
    // before the next picture is skipped, at now.
    std::size_t PicturesAllowed(Clock::time_point now);

    // What the queue holds now, the frame being written included.
    std::size_t CostHeld();
    std::size_t FramesHeld();

private:
    struct Picture {
        std::uint64_t number;  // among the frames sent
        Clock::time_point sent;
    };
    struct PaceSample {
        Clock::time_point at;
        Clock::duration took;  // the time the client spent on a picture
    };
    struct RoundTripSample {
        Clock::time_point at;
        Clock::duration took;  // from sent to known taken
    };

    void ClearLocked();
    void NoteOfferLocked(Clock::time_point now);
    // Pictures a second: those offered, and those the client takes.
    double OfferRateLocked() const;
    // The client's: -1 while it has shown none.
    double TakeRateLocked(Clock::time_point now);
    // The shortest round trip the client has shown; 0 while none.
    Clock::duration ShortestRoundTripLocked(Clock::time_point now);
    std::size_t AllowedLocked(Clock::time_point now);

    const std::size_t maxBytes_;
    const std::size_t maxFrames_;
    const std::size_t droppableFrames_;
    const Clock::duration roundTrip_;
    std::mutex mutex_;
    std::deque<Frame> frames_;
    std::deque<bool> droppable_;  // of each queued frame
    std::size_t cost_ = 0;          // queued plus in flight
    std::size_t inFlightCost_ = 0;  // of the frame being written
    bool inFlight_ = false;
    bool inFlightDroppable_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;              // frames known to be taken
    std::deque<Picture> picturesSent_;     // the droppable ones sent after those
    std::deque<Clock::time_point> offers_;  // when the last pictures came
    // The client's pace: the time it spent on each picture it took.
    std::deque<PaceSample> pace_;
    // How long each picture sent when the client had taken all before it
    // waited to be known taken.
    std::deque<RoundTripSample> roundTrips_;
    bool tookOne_ = false;
    Clock::time_point lastTook_;  // when the last picture was known taken
    bool writer_ = false;     // a writer is scheduled or writing
    bool accepting_ = false;  // Push may queue
};

}  // namespace wirekit
