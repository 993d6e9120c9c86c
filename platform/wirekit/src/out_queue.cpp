#include "out_queue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wirekit {

namespace {

using std::chrono::duration;

// The pictures whose arrival gives the rate at which they come.
constexpr std::size_t kOffersKept = 9;
// The client's pace is what it took over the last second, or over its last
// few takings when it takes less often than that. Its round trip is the
// shortest it showed in the last second when it keeps pace, else the
// shortest it showed lately. What is older than the forgotten time tells
// nothing of the client as it is now (the last round trip shown is kept,
// and a client held back that has shown none for that long catches up).
constexpr std::chrono::seconds kPaceWindow{1};
constexpr std::size_t kPaceSamplesKept = 4;
constexpr std::chrono::seconds kForgotten{10};
constexpr std::chrono::seconds kRecent{1};
// Pictures in a row the client took as fast as they came before it counts
// as keeping pace: a slow reader now and then takes one quickly.
constexpr int kPacedRun = 3;
// How long a client that catches up may take for it, and how long one that
// did not is left alone.
constexpr std::chrono::seconds kCatchUpGiveUp{2};
constexpr std::chrono::seconds kCatchUpPause{60};
constexpr std::size_t kMaxSamples = 1024;
// What a busy machine may add to a client's round trip now and then, on
// either side: a client that keeps up loses no picture to it.
constexpr std::chrono::milliseconds kRoundTripRoom{200};
// Pictures on their way, beyond the few frames, before the client's first
// answer.
constexpr double kFirstPictures = 4.0;

}  // namespace

OutQueue::OutQueue(std::size_t maxBytes, std::size_t maxFrames, std::size_t droppableFrames,
                   std::chrono::milliseconds roundTrip)
    : maxBytes_(maxBytes), maxFrames_(maxFrames), droppableFrames_(droppableFrames), roundTrip_(roundTrip)
{
}

OutQueue::Result OutQueue::Push(const unsigned char* data, std::size_t size, FrameKind kind, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) {
        return kClosed;
    }
    const std::size_t held = frames_.size() + (inFlight_ ? 1 : 0);
    bool caughtUp = false;  // this picture ends a catching up
    if (kind == FrameKind::Droppable) {
        NoteOfferLocked(now);
        // Frames not yet in the socket wait on this side: a few of them
        // already mean the socket does not take them as fast as they come.
        // Pictures in the socket wait on the client, as many as it takes in
        // a round trip besides those few. A client that catches up gets no
        // new picture until it has taken those it has.
        if (CatchingUpLocked(now, held)) {
            skipping_ = true;
            return kHeld;
        }
        caughtUp = catchingUp_;  // still on: the client has taken all it had
        if (held >= droppableFrames_ || held + picturesSent_.size() >= AllowedLocked(now)) {
            skipping_ = true;
            lastSkip_ = now;
            skippedOne_ = true;
            return kDropped;
        }
    }
    if (cost_ + CostOf(size) > maxBytes_ || held + 1 > maxFrames_) {
        // The client has stopped reading what it asked for; holding more
        // would only grow without end.
        accepting_ = false;
        ClearLocked();
        return kOverLimit;
    }
    frames_.emplace_back(data, data + size);
    if (kind == FrameKind::Droppable) {
        marks_.push_back({true, !skipping_, caughtUp});
        skipping_ = false;
        catchingUp_ = false;
    } else {
        marks_.push_back({false, false, false});
    }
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

bool OutQueue::Next(Frame* out, bool* picture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_.empty()) {
        writer_ = false;
        return false;
    }
    *out = std::move(frames_.front());
    frames_.pop_front();
    inFlightMark_ = marks_.front();
    marks_.pop_front();
    inFlight_ = true;
    inFlightCost_ = CostOf(out->size());
    if (picture != nullptr) {
        *picture = inFlightMark_.picture;
    }
    return true;
}

void OutQueue::Done(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cost_ -= inFlightCost_;
    inFlightCost_ = 0;
    inFlight_ = false;
    ++sent_;
    if (inFlightMark_.picture) {
        picturesSent_.push_back({sent_, now, inFlightMark_.followsOne, inFlightMark_.caughtUp});
    }
}

std::uint64_t OutQueue::Sent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void OutQueue::Taken(std::uint64_t sent, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = std::max(taken_, std::min(sent, sent_));
    while (!picturesSent_.empty() && picturesSent_.front().number <= taken_) {
        const Picture picture = picturesSent_.front();
        picturesSent_.pop_front();
        const bool atHand = tookOne_ && picture.sent <= lastTook_;
        // A picture that waited for nothing but the round trip tells the
        // round trip: one sent after the client had taken all before it,
        // and one of a run sent one right after the other that the client
        // took no later after each other than they were sent (a client
        // that takes them as fast as they come, whatever its round trip:
        // it always has some on their way).
        bool keptPace = false;
        if (atHand) {
            const double offered = OfferRateLocked();
            bool paced = false;
            if (picture.followsOne && offered > 0.0) {
                const auto interval = std::chrono::duration_cast<Clock::duration>(duration<double>(1.0 / offered));
                const auto gap = picture.sent - lastTookSent_;
                paced = gap <= interval + interval / 2 && now - lastTook_ <= gap + interval / 4;
            }
            pacedRun_ = paced ? pacedRun_ + 1 : 0;
            keptPace = pacedRun_ >= kPacedRun;
        } else {
            ++pacedRun_;
        }
        if (!atHand || keptPace) {
            roundTrips_.push_back({now, now - picture.sent, keptPace});
            if (roundTrips_.size() > kMaxSamples) {
                roundTrips_.pop_front();
            }
        }
        if (tookOne_ && !picture.caughtUp) {
            // The time the client spent on it (the one that a client which
            // caught up got with nothing before it tells its round trip, not
            // its pace: it came to a client that may have waited for it). One it had at hand: since it
            // took the one before. One sent later: what it waited beyond the
            // round trip (a client that answers late, as one that answers a
            // ping only when it reads on, has a round trip that holds it).
            // A client that keeps pace had none at hand before it came, a
            // round trip after it was sent: what it waited before that, for
            // pictures skipped while its round trip was not yet known, was
            // not its own.
            bool keepsPace = false;
            const Clock::duration roundTrip = RoundTripLocked(now, &keepsPace);
            const Clock::time_point from = atHand && !keepsPace ? lastTook_
                                                                            : std::max(lastTook_, picture.sent + roundTrip);
            const Clock::duration spent = std::max(now - from, Clock::duration::zero());
            pace_.push_back({now, spent});
            if (pace_.size() > kMaxSamples) {
                pace_.pop_front();
            }
        }
        tookOne_ = true;
        lastTook_ = now;
        lastTookSent_ = picture.sent;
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

void OutQueue::ClearLocked()
{
    for (const Frame& f : frames_) {
        cost_ -= CostOf(f.size());
    }
    frames_.clear();
    marks_.clear();
}

void OutQueue::NoteOfferLocked(Clock::time_point now)
{
    offers_.push_back(now);
    if (offers_.size() > kOffersKept) {
        offers_.pop_front();
    }
}

double OutQueue::OfferRateLocked() const
{
    if (offers_.size() < 2) {
        return 0.0;  // not known yet
    }
    // The middle one of the last intervals: a pause of the pictures (the
    // preview paused and resumed) is not their rate.
    std::vector<Clock::duration> intervals;
    intervals.reserve(offers_.size() - 1);
    for (std::size_t i = 1; i < offers_.size(); ++i) {
        intervals.push_back(offers_[i] - offers_[i - 1]);
    }
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    const double seconds = duration<double>(*middle).count();
    return seconds > 0.0 ? 1.0 / seconds : std::numeric_limits<double>::infinity();
}

double OutQueue::TakeRateLocked(Clock::time_point now)
{
    while (pace_.size() > kPaceSamplesKept && now - pace_.front().at > kPaceWindow) {
        pace_.pop_front();
    }
    while (!pace_.empty() && now - pace_.front().at > kForgotten) {
        pace_.pop_front();
    }
    if (pace_.empty()) {
        return -1.0;
    }
    const double offered = OfferRateLocked();
    Clock::duration spent{};
    for (const PaceSample& s : pace_) {
        spent += s.took;
    }
    const double seconds = duration<double>(spent).count();
    const double rate =
        seconds > 0.0 ? static_cast<double>(pace_.size()) / seconds : std::numeric_limits<double>::infinity();
    // A client cannot take pictures faster than they come.
    return offered > 0.0 ? std::min(rate, offered) : rate;
}

OutQueue::Clock::duration OutQueue::RoundTripLocked(Clock::time_point now, bool* keptPace)
{
    while (roundTrips_.size() > 1 && now - roundTrips_.front().at > kForgotten) {
        roundTrips_.pop_front();
    }
    if (roundTrips_.empty()) {
        return Clock::duration::zero();
    }
    // A client that keeps pace shows its round trip with every picture: the
    // last second tells it as it is now, however it has changed. One that
    // does not shows it only when it has caught up, which may be seldom:
    // the shortest it showed lately, or the last one.
    const bool keepsPace = KeepsPaceLocked(now);
    if (keptPace != nullptr) {
        *keptPace = keepsPace;
    }
    Clock::duration shortest = roundTrips_.back().took;
    for (const RoundTripSample& s : roundTrips_) {
        if (!keepsPace || now - s.at <= kRecent) {
            shortest = std::min(shortest, s.took);
        }
    }
    return shortest;
}

bool OutQueue::KeepsPaceLocked(Clock::time_point now) const
{
    return std::any_of(roundTrips_.rbegin(), roundTrips_.rend(),
                       [&](const RoundTripSample& s) { return s.keptPace && now - s.at <= kRecent; });
}

bool OutQueue::CatchingUpLocked(Clock::time_point now, std::size_t held)
{
    if (roundTrip_ <= Clock::duration::zero()) {
        return false;
    }
    const bool caughtUp = held == 0 && picturesSent_.empty();
    if (!catchingUp_) {
        // A client that is held back and has not shown its round trip for
        // long: it waits, and its round trip may have changed unseen (a
        // slower link starves it, a faster one leaves it more room than it
        // needs). Once it has taken what is on its way, the next picture
        // comes to it with nothing before it.
        if (caughtUp || !tookOne_ || !skippedOne_ || now - lastSkip_ > kRecent || roundTrips_.empty() ||
            now - roundTrips_.back().at <= kForgotten || now < catchUpAfter_) {
            return false;
        }
        catchingUp_ = true;
        catchUpFrom_ = now;
    }
    if (caughtUp) {
        return false;  // this picture goes, and ends it
    }
    // A client that answers no picture until the next comes (a library
    // that answers pings only inside its reads) never catches up this way:
    // the last picture stays unanswered long after the client has had the
    // time to take it. It is not held for it again soon.
    const double pace = TakeRateLocked(now);
    const bool lastUnanswered =
        held == 0 && picturesSent_.size() == 1 && pace > 0.0 &&
        now - lastTook_ > RoundTripLocked(now) + std::chrono::duration_cast<Clock::duration>(duration<double>(2.0 / pace));
    if (lastUnanswered || now - catchUpFrom_ > kCatchUpGiveUp) {
        catchingUp_ = false;
        catchUpAfter_ = now + kCatchUpPause;
        return false;
    }
    return true;
}

std::size_t OutQueue::AllowedLocked(Clock::time_point now)
{
    if (roundTrip_ <= Clock::duration::zero()) {
        return droppableFrames_;
    }
    double inRoundTrip = 0.0;
    const double offered = OfferRateLocked();
    const double pace = TakeRateLocked(now);
    if (!tookOne_) {
        // Nothing is known of the client yet: it counts as keeping up with
        // answers a few pictures late (a busy machine, a round trip), within
        // the longest round trip allowed. A client that reads slowly, and
        // answers only as it reads on, has no more than these at first.
        inRoundTrip = std::min(kFirstPictures, std::ceil(offered * duration<double>(roundTrip_).count()));
    } else if (pace < 0.0) {
        // Its round trip is known, its pace not yet (a round trip that long
        // may hold a slow client's own reading): what comes in that round
        // trip, as at first at the most.
        inRoundTrip = std::min(
            kFirstPictures, offered * duration<double>(std::min(roundTrip_, RoundTripLocked(now))).count() + 1.0);
    } else {
        // What it takes at its pace in its round trip, with room for what a
        // busy machine adds to it now and then: all the room for a client
        // that takes the pictures as they come, less for one that reads
        // more slowly (what waits for it would only grow old), none for one
        // that takes few.
        const double share = offered > 0.0 ? std::min(1.0, pace / offered) : 1.0;
        const double seconds = std::min(duration<double>(roundTrip_).count(),
                                        duration<double>(RoundTripLocked(now)).count() +
                                            share * duration<double>(kRoundTripRoom).count());
        inRoundTrip = pace * seconds;
    }
    const std::size_t pictures = inRoundTrip < static_cast<double>(kMaxRoundTripPictures)
                                     ? static_cast<std::size_t>(inRoundTrip)
                                     : kMaxRoundTripPictures;
    return droppableFrames_ + pictures;
}

}  // namespace wirekit
