#pragma once
// The pixel buffers a detector keeps for its life. Every image the pipeline
// makes of a frame (the converted frame, its detection image, the copies
// handed to the callbacks) is lent from here, so that a steady stream of
// frames allocates nothing and the memory stays mapped from frame to frame.
//
// A lent image is an ordinary reference-counted image: its buffer goes back
// to the pool when the last image referring to it goes, whichever thread
// that is, so a record waiting in a queue keeps its pixels however many
// frames follow. A buffer is never lent twice at once. Every image Take and
// Copy hand out, lent or given memory of its own beyond what the pool may
// hold, may outlive the pool and be let go on any thread.

#include <cstddef>
#include <memory>

#include <opencv2/core.hpp>

namespace varnoq_frontend_detect_liveness_module {

class PoolState;

class ImagePool {
public:
    ImagePool();
    ~ImagePool();
    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    // Adds `count` buffers of `bytes` each. The pool keeps up to twice the
    // bytes it holds then: buffers made later, when none was free, count
    // too, and beyond that an image gets memory of its own.
    void Reserve(size_t bytes, int count);
    // An image of rows x cols of `type` over the smallest free buffer that
    // holds it; its pixels are not cleared. Empty for a size not positive.
    cv::Mat Take(int rows, int cols, int type);
    // A copy of `image` over a lent buffer (empty for an empty image).
    cv::Mat Copy(const cv::Mat& image);
    // Frees the buffers that are not lent; a lent one stays held after it
    // comes back, and goes with the pool's last image.
    void Clear();
    // Buffers held, and how many of them are lent now.
    size_t Buffers() const;
    size_t Lent() const;

private:
    std::shared_ptr<PoolState> state_;
};

}  // namespace varnoq_frontend_detect_liveness_module
