/*
 * Runs one capture thread at a time. start moves in a source and a sink, loop hands each frame to
 * the sink and then releases it, and stop writes to an eventfd that every source wait watches and
 * then joins the thread. Loss is reported once per runner, because m_lost is never cleared.
 */
#include "stream_runner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vqcam {

// Non-blocking, so start can read the counter empty without hanging.
StreamRunner::StreamRunner() { m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

StreamRunner::~StreamRunner() {
    stop();
    if (m_stopFd >= 0) close(m_stopFd);
}

Status StreamRunner::start(std::unique_ptr<FrameSource> source, FrameSink sink) {
    if (m_running.load()) return kBusy;
    if (m_stopFd < 0 || !source) return kIoError;
    // A thread that ended by itself (device lost) is joined before a new one.
    if (m_thread.joinable()) m_thread.join();
    // An earlier stop leaves the counter set; left undrained, the new thread's first wait would
    // return kStop.
    uint64_t drain;
    while (read(m_stopFd, &drain, sizeof(drain)) > 0) {
    }
    m_source = std::move(source);
    m_sink = std::move(sink);
    m_running.store(true);
    try {
        m_thread = std::thread(&StreamRunner::loop, this);
    } catch (const std::system_error&) {
        m_running.store(false);
        m_source.reset();
        return kIoError;
    }
    return kOk;
}

void StreamRunner::stop() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        ssize_t n;
        do {
            n = write(m_stopFd, &one, sizeof(one));
        } while (n < 0 && errno == EINTR);
        m_thread.join();
    }
    m_running.store(false);
    m_source.reset();
    m_sink = nullptr;
}

void StreamRunner::setLostHandler(LostHandler handler) {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_lostHandler = std::move(handler);
}

void StreamRunner::reportLost() {
    // Only the first loss of a device is reported, whoever noticed it.
    if (m_lost.exchange(true)) return;
    LostHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        // The handler runs outside the lock, so it may itself call setLostHandler.
        handler = m_lostHandler;
    }
    if (handler) handler();
}

void StreamRunner::loop() {
    uint64_t sequence = 0;
    for (;;) {
        Frame frame;
        FrameSource::Result r = m_source->wait(m_stopFd, &frame);
        if (r == FrameSource::kStop) break;
        if (r == FrameSource::kNoFrame) continue;
        if (r == FrameSource::kLost) {
            reportLost();
            break;
        }
        // Numbers count delivered frames, from 0 on each start.
        frame.sequence = sequence++;
        if (m_sink) m_sink(frame);
        // Called after the sink, since the frame is only valid until release.
        m_source->release();
    }
    m_running.store(false);
}

}  // namespace vqcam
