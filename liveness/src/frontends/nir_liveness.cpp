/*
 * Scores faces for liveness from a visible frame and a near-infrared frame through up to three
 * nets held in a shared NirLivenessCore. CreateHandle must come first to build the core.
 * LoadModels then fills the nets, PushFrame copies the latest frames and face boxes into the core,
 * and Predict scores each face for each requested op bit. Bit 0 runs the visible net on a doubled
 * face box and needs a pushed pair; bits 1 and 2 run the NIR nets on the exact NIR box and need
 * only a NIR push. Faces whose two boxes disagree, or that cannot be scored, end with score 0 and
 * a nonzero label.
 */
#include "prism/nir_liveness.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "frontend_util.h"
#include "nir_liveness_core.h"

namespace prism {

// Edges are summed in 64 bits so that x + width cannot overflow int. Example: v (0,0,100,100) and
// n (50,0,100,100) give ratio 1, intersection 50 x 100 = 5000 and union 20000 - 5000 = 15000, so
// IoU is 0.33 and they match.
bool nirBoxesMatch(const cv::Rect& v, const cv::Rect& n) {
    if (v.width == 0 || v.height == 0 || n.width == 0 || n.height == 0) return false;
    const float ratio = static_cast<float>(n.width) / static_cast<float>(v.width);
    if (ratio < 0.75f || ratio > 1.25f) return false;
    const int64_t w = std::min<int64_t>(int64_t{v.x} + v.width, int64_t{n.x} + n.width) - std::max(v.x, n.x);
    const int64_t h = std::min<int64_t>(int64_t{v.y} + v.height, int64_t{n.y} + n.height) - std::max(v.y, n.y);
    const float inter = w > 0 && h > 0 ? static_cast<float>(w * h) : 0.0f;
    const float uni = static_cast<float>(int64_t{v.width} * v.height + int64_t{n.width} * n.height) - inter;
    const float iou = uni > 0 ? inter / uni : 0.0f;
    return iou >= 0.2f;
}

// Each half extent is the smaller of the distances from the centre to the clamped left and right
// (or top and bottom) ends, so the crop stays centred. Example: in 640 x 480 the box
// (10,100,60,60) has centre (40,130), hw = min(40, 60) = 40 and hh = min(60, 60) = 60, giving
// (0,70,80,120).
cv::Rect nirVisibleCrop(const cv::Size& size, const cv::Rect& box) {
    const int64_t cx = int64_t{box.x} + box.width / 2, cy = int64_t{box.y} + box.height / 2;
    const int64_t hw = std::min(cx - std::max<int64_t>(cx - box.width, 0), std::min<int64_t>(cx + box.width, size.width) - cx);
    const int64_t hh =
        std::min(cy - std::max<int64_t>(cy - box.height, 0), std::min<int64_t>(cy + box.height, size.height) - cy);
    if (hw <= 0 || hh <= 0) return {};
    return cv::Rect(static_cast<int>(cx - hw), static_cast<int>(cy - hh), static_cast<int>(2 * hw),
                    static_cast<int>(2 * hh));
}

}  // namespace prism

namespace vqNirLiveness {

namespace {

const std::string kVersion = "libVqNirLivDet version: 5.3.0.20200924";

// Entry of a face that could not be scored: it fails.
void failClosed(VqNirLivDetRstInfo& r) {
    r.score = 0.0f;
    r.label = 1;
}

// Label 4 lets a caller tell a pair whose boxes disagree from a face that failed scoring, which
// gets label 1.
void notMatched(VqNirLivDetRstInfo& r) {
    r.score = 0.0f;
    r.label = 4;
}

// The net's score inputs for one face: the first `need` output values.
bool runCrop(Synapse* net, const cv::Mat& crop, size_t need, const float*& values) {
    // The crop is resized to the net's own input size, and `need` sets how many output values must
    // be available.
    cv::Size size;
    if (!net || !prism::inputSize(*net, size)) return false;
    cv::Mat input;
    cv::resize(crop, input, size, 0, 0, cv::INTER_LINEAR);
    return prism::runImage(*net, input, need, values) == prism::RunStage::Done;
}

// Visible net: softmax of its first two outputs over the doubled face box.
bool scoreVisible(Synapse* net, const cv::Mat& image, const cv::Rect& box, float& p) {
    // Only 8-bit frames are accepted. Grey frames are expanded and BGRA frames lose alpha, so the
    // net always sees three BGR channels.
    if (image.depth() != CV_8U) return false;
    const cv::Rect r = prism::nirVisibleCrop(image.size(), box);
    if (r.empty()) return false;
    cv::Mat crop;
    switch (image.channels()) {
        case 1: cv::cvtColor(image(r), crop, cv::COLOR_GRAY2BGR); break;
        case 3: crop = image(r).clone(); break;
        case 4: cv::cvtColor(image(r), crop, cv::COLOR_BGRA2BGR); break;
        default: return false;
    }
    const float* o = nullptr;
    if (!runCrop(net, crop, 2, o)) return false;
    p = prism::softmax2(o[0], o[1]);
    return true;
}

// NIR net: its first output over exactly the face box, which must lie in
// the image.
bool scoreNir(Synapse* net, const cv::Mat& image, const cv::Rect& box, float& v) {
    // The intersection equals the box only when the box lies wholly inside the image; colour
    // frames are reduced to grey.
    if (image.depth() != CV_8U || box.empty() || (box & cv::Rect(0, 0, image.cols, image.rows)) != box) return false;
    cv::Mat crop;
    switch (image.channels()) {
        case 1: crop = image(box).clone(); break;
        case 3: cv::cvtColor(image(box), crop, cv::COLOR_BGR2GRAY); break;
        case 4: cv::cvtColor(image(box), crop, cv::COLOR_BGRA2GRAY); break;
        default: return false;
    }
    const float* o = nullptr;
    if (!runCrop(net, crop, 1, o)) return false;
    v = o[0];
    return true;
}

// Bit 0 sets both score and label from the visible probability. A NIR bit only tightens what is
// already in r: a value under 0.5 fails the face with that value, and otherwise the score drops to
// the smaller of the two while the label stays. Running bit 0 and then a NIR bit in one Predict
// therefore combines the two.
void scoreFace(NirLivenessCore& core, int bit, size_t i, VqNirLivDetRstInfo& r) {
    try {
        if (bit == 0) {
            float p = 0;
            if (!scoreVisible(core.nets[0].get(), core.visible.image, core.visible.face_rects[i], p)) {
                failClosed(r);
                return;
            }
            r.score = p;
            r.label = p >= 0.5f ? 0 : 1;
            return;
        }
        float v = 0;
        if (!scoreNir(core.nets[bit].get(), core.nir.image, core.nir.face_rects[i], v)) {
            failClosed(r);
            return;
        }
        if (v < 0.5f) {
            r.label = 1;
            r.score = v;
        } else {
            r.score = std::min(r.score, v);
        }
    } catch (const std::exception&) {
        failClosed(r);
    }
}

// Copies a record into `out`, which the caller's buffers do not reach; the
// frame goes into out's own pixels when they have its size already, so
// that frames of one size keep one buffer.
void copyRecord(const VqNirLivDetFaceInfo& in, bool withImages, VqNirLivDetFaceInfo& out) {
    out.tag = in.tag;
    in.image.copyTo(out.image);
    out.face_rects = in.face_rects;
    // The image list always has one slot per box, so index i is valid for every rect. Extra source
    // images are dropped and missing ones stay empty.
    out.face_images.assign(in.face_rects.size(), cv::Mat());
    if (withImages) {
        const size_t n = std::min(in.face_images.size(), out.face_images.size());
        for (size_t i = 0; i < n; ++i) out.face_images[i] = in.face_images[i].clone();
    }
}

}  // namespace

VqNirLivDetWrapper::VqNirLivDetWrapper() = default;
VqNirLivDetWrapper::~VqNirLivDetWrapper() = default;
// Copies share the same core, so a push or load through one is seen by all of them.
VqNirLivDetWrapper::VqNirLivDetWrapper(const VqNirLivDetWrapper& other) = default;
VqNirLivDetWrapper& VqNirLivDetWrapper::operator=(const VqNirLivDetWrapper& other) = default;

VqNirLivDetErrCode VqNirLivDetWrapper::CreateHandle(VqNirLivDetCamType camType, VqNirLivDetModeType mode) {
    // The old core is released first, so a failed create leaves no handle rather than the previous
    // one.
    core_.reset();
    try {
        core_ = std::make_shared<NirLivenessCore>();
    } catch (const std::exception&) {
        return VQ_NIR_ERR_CREATE;
    }
    camType_ = camType;
    mode_ = mode;
    return VQ_NIR_OK;
}

VqNirLivDetErrCode VqNirLivDetWrapper::LoadModels(std::vector<std::string> paths, std::string /*text1*/,
                                                  std::string /*text2*/, int device) {
    if (!core_ || paths.empty()) return VQ_NIR_ERR_ARG;
    // Any positive device selects the GPU; zero and negative values run on the CPU.
    const DeviceType type = device > 0 ? DEVICE_GPU : DEVICE_CPU;
    try {
        NirLivenessCore& core = *core_;
        // Other camera types load only the visible net from paths[0] and clear both NIR nets.
        if (camType_ != VQ_NIR_CAM_THREE_NETS) {
            core.nets[0] = std::make_shared<Synapse>(type, 0, std::vector<int>{});
            core.nets[1].reset();
            core.nets[2].reset();
            return core.nets[0]->InitModelFile(paths[0].c_str()) == 0 ? VQ_NIR_OK : VQ_NIR_ERR_LOAD;
        }
        std::vector<unsigned char> file;
        if (!prism::readWholeFile(paths[0], file)) {
            std::fprintf(stderr, "Cannot open nir model file.\n");
            return VQ_NIR_ERR_LOAD;
        }
        if (file.size() < 11) {
            std::fprintf(stderr, "Wrong model file!\n");
            return VQ_NIR_ERR_LOAD;
        }
        std::vector<Synapse*> nets;
        // All three nets are rebuilt and handed to the loader in core order.
        for (auto& net : core.nets) {
            net = std::make_shared<Synapse>(type, 0, std::vector<int>{});
            nets.push_back(net.get());
        }
        return prism::loadBackToBack(nets, file.data(), file.size(), false) < 0 ? VQ_NIR_OK : VQ_NIR_ERR_LOAD;
    } catch (const std::exception&) {
        return VQ_NIR_ERR_LOAD;
    }
}

// Forwards with an empty second text; neither text is used by the loader.
VqNirLivDetErrCode VqNirLivDetWrapper::LoadModels(std::vector<std::string> paths, std::string text, int device) {
    return LoadModels(std::move(paths), std::move(text), std::string(), device);
}

VqNirLivDetErrCode VqNirLivDetWrapper::PushFrame(VqNirLivDetFaceInfo* visible, VqNirLivDetFaceInfo* nir) {
    if (!core_ || (!visible && !nir)) return VQ_NIR_ERR_ARG;
    // A visible frame alone is refused: every op needs the NIR record.
    if (!nir) return VQ_NIR_ERR_NO_NIR;
    // A pair is compared box by box: both lists name the same faces.
    if (visible && visible->face_rects.size() != nir->face_rects.size()) return VQ_NIR_ERR_ARG;
    try {
        if (visible) copyRecord(*visible, true, core_->visible);
        copyRecord(*nir, false, core_->nir);
    } catch (const std::exception&) {
        // Partly copied: nothing pushed before stands either.
        core_->pairPushed = false;
        core_->nirPushed = false;
        return VQ_NIR_ERR_ARG;
    }
    // A NIR-only push clears pairPushed, so bit 0 fails until the next pair arrives and boxes are
    // no longer cross-checked.
    core_->pairPushed = visible != nullptr;
    core_->nirPushed = true;
    return VQ_NIR_OK;
}

// Each set bit of ops from 0 to 2 runs in turn over the same results; with ops = 3, bit 0 writes
// each face and bit 1 then refines it. A bit lacking its frames returns at once, leaving what
// earlier bits wrote.
VqNirLivDetErrCode VqNirLivDetWrapper::Predict(std::vector<VqNirLivDetRstInfo>& results, int ops) {
    if (!core_) return VQ_NIR_ERR_ARG;
    NirLivenessCore& core = *core_;
    try {
        for (int bit = 0; bit < 3; ++bit) {
            if (!(ops & (1 << bit))) continue;
            if (bit == 0 && !core.pairPushed) return VQ_NIR_ERR_NO_PAIR;
            if (bit > 0 && !core.nirPushed) return VQ_NIR_ERR_NO_NIR;
            const size_t faces = bit == 0 ? core.visible.face_rects.size() : core.nir.face_rects.size();
            results.resize(faces);
            for (size_t i = 0; i < faces; ++i) {
                // After a pair push the two box lists have equal length, so index i is valid in
                // both.
                if (core.pairPushed && !prism::nirBoxesMatch(core.visible.face_rects[i], core.nir.face_rects[i])) {
                    notMatched(results[i]);
                    continue;
                }
                scoreFace(core, bit, i, results[i]);
            }
        }
    } catch (const std::exception&) {
        // The call could not finish (out of memory): nothing it wrote passes.
        for (VqNirLivDetRstInfo& r : results) failClosed(r);
        return VQ_NIR_ERR_NET;
    }
    return VQ_NIR_OK;
}

// Only this wrapper's reference is dropped; copies keep the core alive.
VqNirLivDetErrCode VqNirLivDetWrapper::FreeHandle() {
    core_.reset();
    return VQ_NIR_OK;
}

const char* VqNirLivDetWrapper::GetVersion() { return kVersion.c_str(); }

}  // namespace vqNirLiveness
