#pragma once
// Xlib writes to the X server's socket without asking the kernel to spare
// the process: when the server goes away between libxcb's poll and its
// write, the write raises SIGPIPE, whose default action ends the whole
// program before Xlib can report the loss. Our Xlib calls run inside a
// SigpipeBlock: SIGPIPE is blocked on the calling thread for the call, and
// one raised during it is taken off the thread's queue before the old mask
// returns. A SIGPIPE the caller had already blocked and left pending is
// left alone.

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace vqdraw {

class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_active = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~SigpipeBlock() {
        if (!m_active) return;
        if (!m_wasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                sigtimedwait(&m_pipe, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_active = false;
};

}  // namespace vqdraw
