/*
 * Judges one base64-encoded picture as real or attack with a Synapse net behind a C interface.
 * Init loads "<folder>/stillward.syn" and accepts the net only if its input has four dimensions
 * with 3 as the second and positive height and width, and its first output holds exactly two
 * values. It keeps the input size in a heap Handle that goes back to the caller as an opaque
 * pointer. Detect decodes the text to bytes and the bytes to a colour picture, resizes it, runs
 * the net, and compares a softmax score against STILLWARD_REAL_THRESHOLD. Every call needs a
 * handle from Init until FreeThreads, and exceptions become error codes.
 */
#include "stillward/stillward.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "synapsev2/Synapse.h"
#include "bedrock/vq_codec.h"

namespace {

// Appended after trailing slashes are stripped, so "/m/" and "/m" both give "/m/stillward.syn".
const char kPackage[] = "/stillward.syn";
// Largest text judged: a 4096 x 4096 picture's JPEG is far below this.
const size_t kMaxTextBytes = 64u * 1024u * 1024u;

// Lives from Init to FreeThreads; width and height are the net's input size, and every picture is
// resized to them.
struct Handle {
    std::unique_ptr<Synapse> net;
    int width = 0;
    int height = 0;
    std::mutex lock;  // one picture at a time per handle
};

}  // namespace

extern "C" STILLWARD_API int Stillward_InitThreads(int threads, const char* modelFolder, int, int device,
                                                   void** handle) {
    // The handle is cleared first, so each failure below leaves the caller holding nullptr.
    if (handle == nullptr) return STILLWARD_ERR_ARGUMENT;
    *handle = nullptr;
    if (modelFolder == nullptr || modelFolder[0] == '\0') return STILLWARD_ERR_ARGUMENT;
    try {
        auto h = std::make_unique<Handle>();
        // A device of 1 selects the GPU and any other value the CPU; a thread count below 1
        // becomes 1.
        h->net = std::make_unique<Synapse>(device == 1 ? DEVICE_GPU : DEVICE_CPU, threads < 1 ? 1 : threads);
        std::string path = modelFolder;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        path += kPackage;
        if (h->net->InitModelFile(path.c_str()) != 0) return STILLWARD_ERR_MODEL;
        std::vector<int> in;
        std::vector<std::vector<int>> out;
        if (h->net->GetInputShape(in) != 0 || in.size() != 4 || in[1] != 3 || in[2] <= 0 || in[3] <= 0 ||
            h->net->GetOutputShape(out) != 0 || out.empty()) {
            return STILLWARD_ERR_MODEL;
        }
        size_t outputs = 1;
        // A non-positive dimension zeroes the product, so the check below fails; shape {1,2} gives
        // 2 and passes.
        for (int d : out[0]) outputs *= d > 0 ? static_cast<size_t>(d) : 0;
        if (outputs != 2) return STILLWARD_ERR_MODEL;
        // The handle is released only after every check; an earlier return destroys it through the
        // unique_ptr.
        h->height = in[2];
        h->width = in[3];
        *handle = h.release();
        return STILLWARD_OK;
    } catch (...) {
        return STILLWARD_ERR_MODEL;
    }
}

extern "C" STILLWARD_API int Stillward_DetectLiveness4Img(void* handle, const char* base64Image, const char*,
                                                          int, int* type) {
    if (handle == nullptr || base64Image == nullptr || type == nullptr) return STILLWARD_ERR_ARGUMENT;
    Handle* h = static_cast<Handle*>(handle);
    try {
        // The scan is bounded at limit + 1, so overlong text is caught without reading past that
        // point.
        const size_t textLen = strnlen(base64Image, kMaxTextBytes + 1);
        if (textLen == 0 || textLen > kMaxTextBytes) return STILLWARD_ERR_IMAGE;
        int needed = 0;
        // A first call with no buffer only asks for the decoded size.
        if (vqBase64Decode(base64Image, nullptr, 0, &needed) != VQ_CODEC_OK || needed <= 0) {
            return STILLWARD_ERR_IMAGE;
        }
        std::vector<unsigned char> bytes(static_cast<size_t>(needed));
        int got = 0;
        if (vqBase64Decode(base64Image, bytes.data(), needed, &got) != VQ_CODEC_OK || got <= 0) {
            return STILLWARD_ERR_IMAGE;
        }
        // The second call may decode fewer bytes than the size estimate.
        bytes.resize(static_cast<size_t>(got));
        const cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (picture.empty()) return STILLWARD_ERR_IMAGE;
        cv::Mat sized;
        // Aspect ratio is not kept: every picture is stretched to the net's width and height.
        cv::resize(picture, sized, cv::Size(h->width, h->height), 0, 0, cv::INTER_AREA);
        // Decoding and resizing run outside the lock; only the net's input, run and output are
        // serialised per handle.
        std::lock_guard<std::mutex> lock(h->lock);
        if (h->net->PushImg(sized.data, sized.cols, sized.rows, COLOR_TYPE_BGR) <= 0 || h->net->Forward() < 0) {
            return STILLWARD_ERR_RUN;
        }
        std::vector<std::vector<int>> shapes;
        std::vector<float*> data;
        if (h->net->GetOutput(shapes, data) != 0 || data.empty() || data[0] == nullptr) return STILLWARD_ERR_RUN;
        const float attack = data[0][0];
        const float real = data[0][1];
        if (!std::isfinite(attack) || !std::isfinite(real)) return STILLWARD_ERR_RUN;
        // Subtracting the max keeps exp from overflowing: attack 1000 and real 998 give
        // exp(-2)/(exp(-2)+1), about 0.119.
        const float m = std::max(attack, real);
        const float score = std::exp(real - m) / (std::exp(real - m) + std::exp(attack - m));
        *type = score >= STILLWARD_REAL_THRESHOLD ? STILLWARD_TYPE_REAL : STILLWARD_TYPE_ATTACK;
        return STILLWARD_OK;
    } catch (...) {
        return STILLWARD_ERR_RUN;
    }
}

extern "C" STILLWARD_API int Stillward_FreeThreads(void** handle) {
    if (handle == nullptr) return STILLWARD_ERR_ARGUMENT;
    // After the first call the caller's pointer is nullptr, so a repeat call deletes nullptr,
    // which does nothing.
    delete static_cast<Handle*>(*handle);
    *handle = nullptr;
    return STILLWARD_OK;
}

extern "C" STILLWARD_API const char* Stillward_GetVersion(void) { return "Stillward 1.0.0"; }
