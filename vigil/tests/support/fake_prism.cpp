/*
 * Stands in for the detector library through a function table that Install hands to
 * vigil::dual::SetPrismApi. Each entry records its arguments in the shared State returned by S()
 * and answers with the codes and values a test stored there, under State's lock. PushAll records
 * every push and passes frames that carry an infrared image to the detector's own worker thread.
 * That thread calls the registered liveness callback with a centred face and the scripted verdict.
 * Install resets State to defaults before installing the table, and Uninstall removes it.
 */
#include "fake_prism.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace fakeprism {
namespace {

// One created detector. With a verdict scripted, it answers the pushed
// frames on a thread of its own, as the library's pipeline does: the newest
// frame waiting is answered, older ones are dropped.
struct Detector {
    std::mutex lock;
    std::condition_variable cond;
    vigil::dual::PrismLivenessCb livenessCb = nullptr;
    void* livenessUser = nullptr;
    // Set by Offer and cleared by the worker. Only one frame waits at a time, so an Offer made
    // before the worker takes the frame replaces it.
    bool pending = false;
    bool ending = false;
    int answer = 0;
    std::vector<unsigned char> color;
    DetectorImage colorImage{};
    std::thread worker;  // last: it starts with every other member in place

    Detector() : worker(&Detector::Run, this) {}
    // Sets ending and joins the worker; if an answer is running, the join waits for the callback
    // to return.
    ~Detector() {
        {
            std::lock_guard<std::mutex> l(lock);
            ending = true;
        }
        cond.notify_all();
        worker.join();
    }

    void Offer(const DetectorImage* image, int verdict) {
        // A verdict of 0 means no answer is scripted, so the frame is dropped, as is an empty or
        // missing image.
        if (verdict == 0 || image == nullptr || image->data == nullptr || image->data_length <= 0) {
            return;
        }
        std::lock_guard<std::mutex> l(lock);
        // Without a registered liveness callback there is no one to answer.
        if (!livenessCb) return;
        // Copies the pixels so the caller may reuse its buffer once PushAll returns; colorImage's
        // data pointer is moved to the copy.
        color.assign(image->data, image->data + image->data_length);
        colorImage = *image;
        colorImage.data = color.data();
        answer = verdict;
        pending = true;
        cond.notify_all();
    }

    void Run() {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            cond.wait(l, [this] { return pending || ending; });
            // ending is checked before pending, so a frame still waiting at shutdown is not
            // answered.
            if (ending) return;
            pending = false;
            // The frame is the worker's own while it answers: a newer one
            // waits in the next buffer.
            std::vector<unsigned char> frame;
            frame.swap(color);
            DetectorImage image = colorImage;
            image.data = frame.data();
            const vigil::dual::PrismLivenessCb cb = livenessCb;
            void* user = livenessUser;
            const int code = answer;
            // The lock is released before the callback, so Offer and LivCb from other threads do
            // not block while it runs.
            l.unlock();
            // A face in the middle of the frame, passing quality.
            DetectFaceInfo face{};
            // For a 640x480 frame, the face is 213x240 at x 213, y 120.
            face.width = image.width / 3;
            face.height = image.height / 2;
            face.x = (image.width - face.width) / 2;
            face.y = (image.height - face.height) / 2;
            face.quality_code = QUALITY_PASSED;
            const FaceLivenessResult result{code, 0.9f, face.x, face.y, face.width, face.height};
            // The colour frame is passed both as the colour image and as the infrared image.
            cb(user, &image, &image, nullptr, nullptr, image.timestamp, LIVENESS_OK, &face, &result,
               1);
            l.lock();
        }
    }
};

int First(const DetectorImage* img) {
    // -1 when there is no image, no data or no bytes.
    return img && img->data && img->data_length > 0 ? img->data[0] : -1;
}

// Byte offset of the middle pixel of an image of bpp bytes a pixel; -1
// when it lies outside the data.
long Mid(const DetectorImage* img, int bpp) {
    if (!img || !img->data || img->width <= 0 || img->height <= 0) return -1;
    // For a 640x480 image at 3 bytes a pixel: (240 × 640 + 320) × 3 = 461760, and 461763 is within
    // the 921600 bytes.
    const long at = (static_cast<long>(img->height / 2) * img->width + img->width / 2) * bpp;
    return at + bpp <= img->data_length ? at : -1;
}

// Records the mode, threading flag and model paths even when createCode makes it fail; a null
// recog path is stored as "", with recogNull set.
vigil::dual::PrismHandle Create(int* errcode, int, int livenessMode, const char* config,
                                const char* detect, const char* keypoint, const char* quality,
                                const char* liveness, const char* recog, bool multiThread) {
    State& s = S();
    std::lock_guard<std::mutex> l(s.lock);
    *errcode = s.createCode;
    s.livenessMode = livenessMode;
    s.multiThread = multiThread;
    s.paths = {config, detect, keypoint, quality, liveness, recog ? recog : ""};
    s.recogNull = recog == nullptr;
    if (s.createCode != LIVENESS_OK) return nullptr;
    ++s.created;
    return new Detector();
}
bool Release(vigil::dual::PrismHandle h) {
    auto* d = static_cast<Detector*>(h);
    // Never from its own answering thread: it would wait for itself.
    if (d && d->worker.get_id() == std::this_thread::get_id()) return false;
    delete d;  // waits for an answer in progress
    std::lock_guard<std::mutex> l(S().lock);
    ++S().released;
    return true;
}
// Ignores the callback and answers the scripted result.
bool FaceCb(vigil::dual::PrismHandle, vigil::dual::PrismFaceDetectCb, void*) { return S().faceCbResult; }
// Stored under the detector's lock, so the worker uses the new callback from its next answer on.
bool LivCb(vigil::dual::PrismHandle h, vigil::dual::PrismLivenessCb cb, void* user) {
    auto* d = static_cast<Detector*>(h);
    {
        std::lock_guard<std::mutex> l(d->lock);
        d->livenessCb = cb;
        d->livenessUser = user;
    }
    return S().livenessCbResult;
}
int GetParam(vigil::dual::PrismHandle, DetectorParam* p) {
    std::lock_guard<std::mutex> l(S().lock);
    *p = S().param;
    return LIVENESS_OK;
}
int SetParam(vigil::dual::PrismHandle, const DetectorParam* p) {
    std::lock_guard<std::mutex> l(S().lock);
    S().lastSet = *p;
    ++S().setCount;
    return S().setParamCode;
}
int PushAll(vigil::dual::PrismHandle h, const DetectorImage* color, const DetectorImage* ir,
            const DetectorImage* depth) {
    int verdict = 0;
    {
        std::lock_guard<std::mutex> l(S().lock);
        verdict = S().verdict;
    }
    // Liveness is judged on frames that carry the infrared image.
    if (ir != nullptr) static_cast<Detector*>(h)->Offer(color, verdict);
    std::lock_guard<std::mutex> l(S().lock);
    Push p;
    p.colorFirst = First(color);
    p.irFirst = First(ir);
    p.depthFirst = First(depth);
    p.colorWidth = color ? color->width : 0;
    p.colorHeight = color ? color->height : 0;
    p.colorTimestamp = color ? color->timestamp : 0;
    long at = Mid(color, 3);
    p.colorMid = at >= 0 ? color->data[at] : -1;
    // The infrared image has 3 bytes a pixel when it is BGR24, and 1 otherwise.
    at = Mid(ir, ir && ir->format == DETECTOR_IMAGE_BGR24 ? 3 : 1);
    p.irMid = at >= 0 ? ir->data[at] : -1;
    at = Mid(depth, 2);
    // The middle depth value is read as a 16-bit little-endian number.
    p.depthMid = at >= 0 ? depth->data[at] | (depth->data[at + 1] << 8) : -1;
    p.irWidth = ir ? ir->width : 0;
    p.irHeight = ir ? ir->height : 0;
    S().pushes.push_back(p);
    // The push is recorded even when pushCode scripts a failure.
    return S().pushCode;
}
// The bounding box of an image's bright pixels (first byte of a pixel above
// 128); false when there are none.
bool BrightBox(const DetectorImage* image, DetectFaceRect* box) {
    if (image == nullptr || image->data == nullptr) return false;
    const int step = image->format == DETECTOR_IMAGE_BGR24 ? 3 : 1;
    // Images with too few bytes for their size are treated as having no bright pixels.
    if (static_cast<long>(image->width) * image->height * step > image->data_length) return false;
    int left = image->width, top = image->height, right = -1, bottom = -1;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // Only the first byte of each pixel is compared.
            if (image->data[(static_cast<long>(y) * image->width + x) * step] <= 128) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return false;
    *box = DetectFaceRect{left, top, right - left + 1, bottom - top + 1};
    return true;
}

int Detect(vigil::dual::PrismHandle, const DetectorImage* image, DetectFaceRect* rects,
           int* count) {
    std::lock_guard<std::mutex> l(S().lock);
    if (S().detectCode != LIVENESS_OK) return S().detectCode;
    if (S().detectBright) {
        DetectFaceRect box{};
        const int found = BrightBox(image, &box) ? 1 : 0;
        // A box is written only if the caller has room for one, but *count is set to the number
        // found either way.
        if (found && *count >= 1) rects[0] = box;
        *count = found;
        return LIVENESS_OK;
    }
    const int n = S().detectFaces;
    // Fills at most the caller's *count rectangles, all equal to detectRect, but reports
    // detectFaces, so the count returned can exceed the number filled.
    for (int i = 0; i < n && i < *count; ++i) rects[i] = S().detectRect;
    *count = n;
    return LIVENESS_OK;
}
int Length(vigil::dual::PrismHandle, int* length) {
    *length = S().featureLength;
    // A feature length of 0 or less answers LIVENESS_ERR_HANDLE.
    return S().featureLength > 0 ? LIVENESS_OK : LIVENESS_ERR_HANDLE;
}
int Feature(vigil::dual::PrismHandle, const DetectorImage*, int, int, int, int, int, bool,
            RecogFeatureInfo* out) {
    std::lock_guard<std::mutex> l(S().lock);
    if (S().featureCode != LIVENESS_OK) return S().featureCode;
    // Fills the caller's feature buffer, for the length the caller gives, with featureByte.
    std::memset(out->feature, S().featureByte, static_cast<size_t>(*out->feature_length));
    return LIVENESS_OK;
}
int Compare(vigil::dual::PrismHandle, const void*, int la, int ca, const void*, int lb, int cb,
            float* scores) {
    std::lock_guard<std::mutex> l(S().lock);
    S().compareLengths = {la, ca, lb, cb};
    if (S().compareCode != LIVENESS_OK) return S().compareCode;
    // Writes one score, equal to score, for each of the cb entries of the second side.
    for (int i = 0; i < cb; ++i) scores[i] = S().score;
    return LIVENESS_OK;
}
void Version(char* buffer) { std::strcpy(buffer, "fake detector 1.0"); }

// Initialised by position, so the entries follow the member order of PrismApi.
const vigil::dual::PrismApi kTable = {&Create, &Release, &FaceCb, &LivCb,   &GetParam, &SetParam,
                                      &PushAll, &Detect, &Length, &Feature, &Compare, &Version};

}  // namespace

// Created on first use and shared by every entry and every test in the process.
State& S() {
    static State s;
    return s;
}

// State is reset under its lock before the table is installed, so a detector created afterwards
// sees only the defaults.
void Install() {
    State& s = S();
    {
        std::lock_guard<std::mutex> l(s.lock);
        s.createCode = LIVENESS_OK;
        s.created = s.released = 0;
        s.livenessMode = -1;
        s.paths.clear();
        s.faceCbResult = s.livenessCbResult = true;
        s.param = DetectorParam{};
        s.lastSet = DetectorParam{};
        s.setParamCode = LIVENESS_OK;
        s.setCount = 0;
        s.pushes.clear();
        s.pushCode = LIVENESS_OK;
        s.detectCode = LIVENESS_OK;
        s.detectFaces = 1;
        s.detectBright = false;
        s.featureLength = 8;
        s.featureCode = LIVENESS_OK;
        s.compareCode = LIVENESS_OK;
        s.compareLengths.clear();
        s.verdict = 0;
    }
    vigil::dual::SetPrismApi(&kTable);
}

void Uninstall() { vigil::dual::SetPrismApi(nullptr); }

const vigil::dual::PrismApi& Table() { return kTable; }

}  // namespace fakeprism
