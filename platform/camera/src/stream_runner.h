#pragma once
// The capture thread shared by every back end: it waits on a frame source,
// hands each frame to the sink and reports the loss of the device once.
// Back ends differ only in their FrameSource.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "vqcam/camera.h"

namespace vqcam {

class FrameSource {
public:
    enum Result { kGotFrame, kNoFrame, kLost, kStop };
    virtual ~FrameSource() = default;
    // Waits for the next frame. Returns kStop as soon as stopFd is readable,
    // kNoFrame when the wait should simply be repeated, kLost when the device
    // is gone. On kGotFrame *out stays valid until release().
    virtual Result wait(int stopFd, Frame* out) = 0;
    // The sink is done with the frame from the last kGotFrame.
    virtual void release() {}
};

class StreamRunner {
public:
    StreamRunner();
    ~StreamRunner();
    StreamRunner(const StreamRunner&) = delete;
    StreamRunner& operator=(const StreamRunner&) = delete;

    // kBusy while a thread runs, kIoError when the thread cannot start.
    Status start(std::unique_ptr<FrameSource> source, FrameSink sink);
    // Wakes the thread, joins it and drops the source. Not from the thread.
    void stop();
    bool running() const { return m_running.load(); }
    void setLostHandler(LostHandler handler);
    // True once the device was reported lost.
    bool lost() const { return m_lost.load(); }
    // Reports the device lost: the handler runs on the calling thread, only
    // the first time (whether the capture thread or an idle watch noticed).
    void reportLost();

private:
    void loop();

    int m_stopFd = -1;
    std::thread m_thread;
    std::unique_ptr<FrameSource> m_source;
    FrameSink m_sink;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_lost{false};
    std::mutex m_handlerMutex;  // guards m_lostHandler only
    LostHandler m_lostHandler;
};

}  // namespace vqcam
