/*
 * Runs a stage's tasks on lazily started worker threads and waits for them. Run queues the tasks
 * under the mutex, wakes the workers through work_, and sleeps on done_ until pending_ reaches
 * zero. Each worker pops a task and runs it through Guarded, which turns an exception into a
 * result code. The worker then stores its result and counts pending_ down. A process-wide starter
 * hook decides how each thread is created.
 */
#include "stage_pool.h"

#include <atomic>
#include <exception>
#include <new>

#include "spotter/spotter_types.h"

namespace SPOTTER_NAMESPACE {

int Guarded(const std::function<int()>& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return DET_DL_ERR_IMAGE_SIZE;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? DET_DL_ERR_IMAGE_SIZE : DET_DL_ERR_BAD_INPUT;
    } catch (...) {
        return DET_DL_ERR_BAD_INPUT;
    }
}

namespace {

// Atomic, so a starter set on one thread is seen by pools that start their threads on another.
std::atomic<WorkerStarter> g_starter{nullptr};

std::thread StartWorker(std::function<void()> body) {
    const WorkerStarter starter = g_starter.load();
    return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

}  // namespace

void SetWorkerStarter(WorkerStarter starter) {
    g_starter.store(starter);
}

StagePool::StagePool(int count) : count_(count < 0 ? 0 : count) {}

StagePool::~StagePool() { Stop(); }

void StagePool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is set under the mutex so a worker between its check and its wait cannot miss the
        // wake-up.
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    // Cleared so a second Stop, such as the destructor's after an explicit one, has nothing left
    // to join.
    threads_.clear();
}

int StagePool::Run(std::vector<Task> tasks, std::vector<std::vector<StageResult>>& results) {
    results.clear();
    if (tasks.empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return DET_DL_ERR_NOT_LOADED;
        if (!started_) {
            try {
                threads_.reserve(static_cast<size_t>(count_));
                for (int i = 0; i < count_; ++i)
                    threads_.push_back(StartWorker([this, i] { Worker(i); }));
            } catch (const std::exception&) {
                // The threads that did start do the work.
            }
            // None at all: the process is short of threads or memory for
            // now, which the next run may find otherwise. The model is fine.
            if (threads_.empty()) return DET_DL_ERR_IMAGE_SIZE;
            // Set only once at least one thread runs, so a run that started none tries again next
            // time.
            started_ = true;
        }
        // error_ and results_ are reset so they hold this run's tasks only.
        error_ = 0;
        results_.clear();
        pending_ += static_cast<int>(tasks.size());
        for (Task& t : tasks) queue_.push_back(std::move(t));
    }
    work_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    results.swap(results_);
    results_.clear();
    return error_;
}

void StagePool::Worker(int index) {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            task = std::move(queue_.back());
            queue_.pop_back();
        }
        std::vector<StageResult> out;
        // Guarded catches a throwing task, so pending_ is still counted down and Run does not wait
        // forever.
        const int r = Guarded([&] { return task(index, out); });
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(std::move(out));
        --pending_;
        // A later failing task overwrites an earlier one's code.
        if (r != 0) error_ = r;
        if (pending_ == 0) done_.notify_all();
    }
}

}  // namespace SPOTTER_NAMESPACE
