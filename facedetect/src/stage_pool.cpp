#include "stage_pool.h"

#include <new>
#include <system_error>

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

StagePool::StagePool(int count) : count_(count < 0 ? 0 : count) {}

StagePool::~StagePool() { Stop(); }

void StagePool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

int StagePool::Run(std::vector<Task> tasks, std::vector<std::vector<StageResult>>& results) {
    results.clear();
    if (tasks.empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            started_ = true;
            try {
                for (int i = 0; i < count_; ++i) threads_.emplace_back(&StagePool::Worker, this, i);
            } catch (const std::system_error&) {
                // The threads that did start do the work; none at all is a
                // stage without workers.
            }
        }
        if (threads_.empty() || stop_) return DET_DL_ERR_NOT_LOADED;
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
        const int r = Guarded([&] { return task(index, out); });
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(std::move(out));
        --pending_;
        if (r != 0) error_ = r;
        if (pending_ == 0) done_.notify_all();
    }
}

}  // namespace SPOTTER_NAMESPACE
