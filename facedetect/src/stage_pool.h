#pragma once

// StagePool: the worker threads of one cascade stage. The caller queues all
// tasks of a run, wakes the workers and waits until every task is done, so
// a run is synchronous for it. Workers take the most recently queued task
// first; each works with its own network (its index names it). Threads start
// at the first run and are joined by Stop or the destructor.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "face_box.h"

namespace SPOTTER_NAMESPACE {

class StagePool {
public:
    // A task fills one StageResult per image and answers a result code.
    using Task = std::function<int(int worker, std::vector<StageResult>& out)>;

    explicit StagePool(int count);
    ~StagePool();
    StagePool(const StagePool&) = delete;
    StagePool& operator=(const StagePool&) = delete;

    int count() const { return count_; }
    // Runs every task; `results` receives one entry per task in the order
    // they finished. The answer is the last non-zero task result, or 0;
    // 20308 when no worker thread could be started (the next run tries
    // again), 20305 once the pool is stopped.
    int Run(std::vector<Task> tasks, std::vector<std::vector<StageResult>>& results);
    void Stop();

private:
    void Worker(int index);

    std::vector<std::thread> threads_;
    std::mutex mutex_;  // guards everything below
    std::vector<Task> queue_;
    std::vector<std::vector<StageResult>> results_;
    int error_ = 0;
    bool stop_ = false;
    bool started_ = false;
    std::condition_variable work_;  // workers wait for tasks or the stop
    std::condition_variable done_;  // the caller waits for the last task
    int count_;
    int pending_ = 0;
};

// How a pool starts one worker thread. Tests put in one that fails, as a
// process at its limit of threads or memory fails; null restores the plain
// std::thread.
using WorkerStarter = std::thread (*)(std::function<void()> body);
void SetWorkerStarter(WorkerStarter starter);

// Runs `f`, turning an exception into a result code: memory that cannot be
// had answers 20308 (the image and parameters ask for too much), anything
// else 20307.
int Guarded(const std::function<int()>& f);

}  // namespace SPOTTER_NAMESPACE
