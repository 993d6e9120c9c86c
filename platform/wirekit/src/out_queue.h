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
// The round trip is how long a picture waits to be known taken when the
// client takes it as it comes (the network both ways, and the client's own
// delay), with room for what a busy machine adds, by the share of the
// pictures the client takes. A client that keeps pace shows it with every
// picture, and what it showed in the last second is its round trip now,
// however its link changes. One that falls behind shows it only when it has
// taken all it had: now and then such a client gets no new picture until
// it has, so that what is known of it follows a link that changes. The
// pace is how fast the client took the pictures it had at hand. Until the
// client answers, and until it has shown its pace, it may have a few
// pictures on their way: enough for a client that answers a few pictures
// late, not so many that a slow one gets old pictures at first.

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
        kHeld,         // a droppable frame skipped while the client catches up: nothing
                       // more waits for it than before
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

    // What the queue holds now, the frame being written included.
    std::size_t CostHeld();

private:
    struct Picture {
        std::uint64_t number;  // among the frames sent
        Clock::time_point sent;
        bool followsOne;  // came right after the picture sent before it, none skipped between
        bool caughtUp;    // sent when the client had caught up
    };
    struct PaceSample {
        Clock::time_point at;
        Clock::duration took;  // the time the client spent on a picture
    };
    struct RoundTripSample {
        Clock::time_point at;
        Clock::duration took;  // from sent to known taken
        bool keptPace;         // one of a run the client took as fast as they came
    };

    void ClearLocked();
    void NoteOfferLocked(Clock::time_point now);
    // Pictures a second: those offered, and those the client takes.
    double OfferRateLocked() const;
    // The client's: -1 while it has shown none.
    double TakeRateLocked(Clock::time_point now);
    // Whether the client took a run of pictures as fast as they came in
    // the last second.
    bool KeepsPaceLocked(Clock::time_point now) const;
    // The client's round trip as it shows now; 0 while it has shown none.
    // *keptPace (when given): whether it keeps pace.
    Clock::duration RoundTripLocked(Clock::time_point now, bool* keptPace = nullptr);
    // Whether pictures wait while the client takes what is on its way.
    bool CatchingUpLocked(Clock::time_point now, std::size_t held);
    std::size_t AllowedLocked(Clock::time_point now);

    const std::size_t maxBytes_;
    const std::size_t maxFrames_;
    const std::size_t droppableFrames_;
    const Clock::duration roundTrip_;
    std::mutex mutex_;
    std::deque<Frame> frames_;
    struct Mark {
        bool picture;     // a droppable frame
        bool followsOne;  // a picture queued with none skipped since the picture before
        bool caughtUp;    // a picture that ends a catching up
    };
    std::deque<Mark> marks_;  // of each queued frame
    std::size_t cost_ = 0;          // queued plus in flight
    std::size_t inFlightCost_ = 0;  // of the frame being written
    bool inFlight_ = false;
    Mark inFlightMark_{};
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;              // frames known to be taken
    std::deque<Picture> picturesSent_;     // the droppable ones sent after those
    std::deque<Clock::time_point> offers_;  // when the last pictures came
    // The client's pace: the time it spent on each picture it took.
    std::deque<PaceSample> pace_;
    // How long each picture that waited for nothing but the round trip
    // waited to be known taken.
    std::deque<RoundTripSample> roundTrips_;
    int pacedRun_ = 0;  // pictures in a row taken as fast as they came
    bool skippedOne_ = false;     // a picture was skipped for the client ...
    Clock::time_point lastSkip_;  // ... the last one then
    bool catchingUp_ = false;     // no new picture until the client has taken its own
    Clock::time_point catchUpFrom_;
    Clock::time_point catchUpAfter_;  // the next catching up not before (one that did not)
    bool skipping_ = false;         // a picture was skipped since the last one queued
    bool tookOne_ = false;
    Clock::time_point lastTook_;  // when the last picture was known taken
    Clock::time_point lastTookSent_;  // when that picture was sent
    bool writer_ = false;     // a writer is scheduled or writing
    bool accepting_ = false;  // Push may queue
};

}  // namespace wirekit
