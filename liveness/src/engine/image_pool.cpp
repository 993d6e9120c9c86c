#include "engine/image_pool.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace varnoq_frontend_detect_liveness_module {

// The buffers and the image library's side of lending them: an image made
// with this as its allocator takes a free buffer, and gives it back when its
// last reference goes. Every lent image holds the state alive, so the
// buffers outlive the pool object if images outlive it.
class PoolState : public cv::MatAllocator, public std::enable_shared_from_this<PoolState> {
public:
    struct Buffer {
        unsigned char* data = nullptr;
        size_t bytes = 0;
        bool lent = false;
    };

    ~PoolState() override {
        for (const std::unique_ptr<Buffer>& b : buffers_) cv::fastFree(b->data);
    }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            CV_Assert(sizes[i] >= 0 && (sizes[i] == 0 || total <= std::numeric_limits<size_t>::max() / sizes[i]));
            total *= static_cast<size_t>(sizes[i]);
        }
        // Owned here until it is handed out, so that a failed lend or a
        // failed allocation below loses nothing.
        std::unique_ptr<cv::UMatData> u(new cv::UMatData(this));
        u->size = total;
        // Every image made here names this state as its allocator, lent
        // buffer or not: each holds the state alive until its deallocate has
        // run, however long it outlives the pool.
        u->allocatorContext = std::const_pointer_cast<PoolState>(shared_from_this());
        if (data) {
            u->data = u->origdata = static_cast<unsigned char*>(data);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u.release();
        }
        Buffer* lent = Lend(total);
        if (lent) {
            u->data = u->origdata = lent->data;
            u->userdata = lent;
        } else {
            // Beyond what the pool may hold: memory of its own.
            u->data = u->origdata = static_cast<unsigned char*>(cv::fastMalloc(total));
        }
        return u.release();
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        // Declared first, so released last: it may hold the last reference
        // to this state.
        const std::shared_ptr<void> keep = std::move(u->allocatorContext);
        auto* lent = static_cast<Buffer*>(u->userdata);
        unsigned char* own = lent || (u->flags & cv::UMatData::USER_ALLOCATED) ? nullptr : u->origdata;
        delete u;
        if (own) cv::fastFree(own);
        if (lent) {
            std::lock_guard<std::mutex> guard(lock_);
            lent->lent = false;
        }
    }

    void Reserve(size_t bytes, int count) {
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < count; ++i) Add(bytes);
        limit_ = std::max(limit_, 2 * held_);
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        auto idle = std::stable_partition(buffers_.begin(), buffers_.end(),
                                          [](const std::unique_ptr<Buffer>& b) { return b->lent; });
        for (auto it = idle; it != buffers_.end(); ++it) {
            held_ -= (*it)->bytes;
            cv::fastFree((*it)->data);
        }
        buffers_.erase(idle, buffers_.end());
        limit_ = 0;
    }

    size_t Buffers() const {
        std::lock_guard<std::mutex> guard(lock_);
        return buffers_.size();
    }

    size_t Lent() const {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<size_t>(std::count_if(buffers_.begin(), buffers_.end(),
                                                 [](const std::unique_ptr<Buffer>& b) { return b->lent; }));
    }

private:
    Buffer* Add(size_t bytes) const {
        auto b = std::make_unique<Buffer>();
        b->data = static_cast<unsigned char*>(cv::fastMalloc(std::max<size_t>(bytes, 1)));
        b->bytes = bytes;
        held_ += bytes;
        buffers_.push_back(std::move(b));
        return buffers_.back().get();
    }

    // The smallest free buffer of at least `bytes`, now lent; a new one while
    // the pool may grow; else null.
    Buffer* Lend(size_t bytes) const {
        std::lock_guard<std::mutex> guard(lock_);
        Buffer* best = nullptr;
        for (const std::unique_ptr<Buffer>& b : buffers_)
            if (!b->lent && b->bytes >= bytes && (!best || b->bytes < best->bytes)) best = b.get();
        if (!best && bytes <= limit_ - std::min(limit_, held_)) best = Add(bytes);
        if (best) best->lent = true;
        return best;
    }

    mutable std::mutex lock_;
    mutable std::vector<std::unique_ptr<Buffer>> buffers_;
    mutable size_t held_ = 0;
    mutable size_t limit_ = 0;
};

ImagePool::ImagePool() : state_(std::make_shared<PoolState>()) {}

ImagePool::~ImagePool() = default;

void ImagePool::Reserve(size_t bytes, int count) { state_->Reserve(bytes, count); }

cv::Mat ImagePool::Take(int rows, int cols, int type) {
    cv::Mat image;
    if (rows <= 0 || cols <= 0) return image;
    image.allocator = state_.get();
    image.create(rows, cols, type);
    // The buffer knows where it goes back; the header, which may be copied
    // anywhere, allocates as any other from here on.
    image.allocator = nullptr;
    return image;
}

cv::Mat ImagePool::Copy(const cv::Mat& image) {
    if (image.empty()) return cv::Mat();
    cv::Mat copy = Take(image.rows, image.cols, image.type());
    image.copyTo(copy);
    return copy;
}

void ImagePool::Clear() { state_->Clear(); }

size_t ImagePool::Buffers() const { return state_->Buffers(); }

size_t ImagePool::Lent() const { return state_->Lent(); }

}  // namespace varnoq_frontend_detect_liveness_module
