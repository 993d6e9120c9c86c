#pragma once
// What the current thread is doing for a detector: running one of its
// callbacks, or holding its interface lock (a push without multi_thread,
// whose callbacks then run under it). A call back into the same detector
// from such a thread must neither lock the interface again nor release the
// detector under its own feet.

#include <mutex>

namespace varnoq_frontend_detect_liveness_module {

class CFaceDetectLiveness;

// Marks the thread as inside a callback of the handle for its lifetime.
class CallbackMark {
public:
    explicit CallbackMark(const CFaceDetectLiveness* handle);
    ~CallbackMark();
    CallbackMark(const CallbackMark&) = delete;
    CallbackMark& operator=(const CallbackMark&) = delete;

private:
    const CFaceDetectLiveness* previous_;
};

// Takes the interface lock unless this thread already holds it.
class InterfaceLock {
public:
    InterfaceLock(const CFaceDetectLiveness& handle, std::mutex& lock);
    ~InterfaceLock();
    InterfaceLock(const InterfaceLock&) = delete;
    InterfaceLock& operator=(const InterfaceLock&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    const CFaceDetectLiveness* previous_;
};

}  // namespace varnoq_frontend_detect_liveness_module
