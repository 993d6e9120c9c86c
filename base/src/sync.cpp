/*
 * Scoped locking of a caller's mutex, and a wait condition built on its own mutex and condition
 * variable; signal wakes every thread waiting at that moment.
 */
#include <chrono>

#include "bedrock/vq_sync.h"

CVQAutoLock::CVQAutoLock(std::mutex* m) : m_mutex(m) { m_mutex->lock(); }

CVQAutoLock::~CVQAutoLock() { m_mutex->unlock(); }

CWaitCondition::CWaitCondition() = default;
CWaitCondition::~CWaitCondition() = default;

void CWaitCondition::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock);
}

bool CWaitCondition::wait_timeout(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A negative timeout waits zero; true means the thread was woken before the time ran out.
    return m_cond.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds)) ==
           std::cv_status::no_timeout;
}

void CWaitCondition::signal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cond.notify_all();
}
