#pragma once
// The system's lock guard and wait condition.

#include <condition_variable>
#include <mutex>

#include "bedrock/bedrock_export.h"

// Scoped lock over a caller-owned mutex, which must outlive the guard.
class BEDROCK_API CVQAutoLock {
public:
    explicit CVQAutoLock(std::mutex* m);
    ~CVQAutoLock();
    CVQAutoLock(const CVQAutoLock&) = delete;
    CVQAutoLock& operator=(const CVQAutoLock&) = delete;

private:
    std::mutex* m_mutex;
};

// A mutex and a condition variable without a flag: signal() wakes every
// thread waiting at that moment and is lost when nobody waits; a waiter may
// also wake spuriously. Callers that need a condition keep their own flag.
class BEDROCK_API CWaitCondition {
public:
    CWaitCondition();
    ~CWaitCondition();
    CWaitCondition(const CWaitCondition&) = delete;
    CWaitCondition& operator=(const CWaitCondition&) = delete;

    void wait();
    // true when woken before the time ran out.
    bool wait_timeout(int milliseconds);
    void signal();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
};
