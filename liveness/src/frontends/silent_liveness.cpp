/*
 * Runs up to three silent-liveness nets loaded from one container file and chains their verdicts
 * over a single BGR frame. The container holds a fixed name and version header, then records of
 * name and model bytes, each prefixed by an 8-byte little-endian length, closed by an end marker.
 * readSilentRecords indexes these records by offset without copying them. LoadModels checks the
 * whole container and then loads each record whose name and flag bit match into the core's Synapse
 * of that index. Predict runs the flagged, loaded models in order 1, 2, 3, each on its own view of
 * the frame, and stops at the first attack verdict.
 */
#include "prism/silent_liveness.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "frontend_util.h"
#include "silent_liveness_core.h"

namespace prism {

namespace {

constexpr char kName[] = "stlwrd";
constexpr char kVersion[] = "20191128";
constexpr char kEnd[] = "stlwrdend";
// The byte counts leave out each literal's terminating NUL, so memcmp compares only the visible
// characters.
constexpr size_t kNameBytes = 6, kVersionBytes = 8, kEndBytes = 9;
constexpr size_t kHeaderBytes = kNameBytes + kVersionBytes;

bool readLength(const unsigned char* data, size_t size, size_t& pos, size_t& value) {
    // Requires pos <= size, which the callers keep; the subtraction is unsigned.
    if (size - pos < 8) return false;
    uint64_t v = 0;
    // The byte at pos + 7 ends up most significant: bytes 10 00 00 00 00 00 00 00 read as 16.
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[pos + static_cast<size_t>(i)];
    pos += 8;
    // A length never reaches past the bytes that follow it.
    if (v > size - pos) return false;
    value = static_cast<size_t>(v);
    return true;
}

}  // namespace

// A valid header needs at least 14 bytes: the name first, then the version.
bool silentHeaderValid(const unsigned char* data, size_t size) {
    return data && size >= kHeaderBytes && std::memcmp(data, kName, kNameBytes) == 0 &&
           std::memcmp(data + kNameBytes, kVersion, kVersionBytes) == 0;
}

bool readSilentRecords(const unsigned char* data, size_t size, std::vector<SilentRecord>& records) {
    records.clear();
    if (!silentHeaderValid(data, size)) return false;
    size_t pos = kHeaderBytes;
    for (;;) {
        SilentRecord r;
        size_t nameLength = 0;
        if (!readLength(data, size, pos, nameLength)) return false;
        const auto* name = reinterpret_cast<const char*>(data + pos);
        // The name stops at its first NUL inside the length field.
        r.name.assign(name, strnlen(name, nameLength));
        pos += nameLength;
        if (!readLength(data, size, pos, r.size)) return false;
        // The offset counts from the start of data, so model bytes are later read in place.
        r.offset = pos;
        pos += r.size;
        records.push_back(std::move(r));
        // Fewer than 9 bytes left means no end marker can follow, so the container is rejected; a
        // record not followed by the marker starts another record.
        if (size - pos < kEndBytes) return false;
        if (std::memcmp(data + pos, kEnd, kEndBytes) == 0) return true;
    }
}

cv::Mat padToSquare(const cv::Mat& image) {
    cv::Mat out;
    padToSquare(image, out);
    return out;
}

// The short side is padded equally on both ends by replicating edge pixels; 640 x 480 gets 80 rows
// above and below, giving 640 x 640.
void padToSquare(const cv::Mat& image, cv::Mat& out) {
    if (image.rows <= image.cols) {
        const int d = (image.cols - image.rows) / 2;
        cv::copyMakeBorder(image, out, d, d, 0, 0, cv::BORDER_REPLICATE);
    } else {
        const int d = (image.rows - image.cols) / 2;
        cv::copyMakeBorder(image, out, 0, 0, d, d, cv::BORDER_REPLICATE);
    }
}

// Works in a frame padded by w on every side, where padded x equals frame x + w. Example: 640 x
// 480 with face (100,100,80,80) gives side 160 and left = top = 140, and the frame part
// (60,60,160,160) is copied to crop (0,0).
cv::Mat silentFaceCrop(const cv::Mat& image, const cv::Rect& face) {
    const int64_t w = face.width, side = 2 * w;
    const int64_t paddedW = image.cols + 2 * w, paddedH = image.rows + 2 * w;
    auto edge = [side](int64_t e, int64_t limit) {
        if (e <= 0) e = 0;
        // A square that would overrun is moved back to end one pixel before the limit; clipping
        // below then handles a negative start.
        if (e + side >= limit) e = limit - side - 1;
        return e;
    };
    const int64_t left = edge(face.x + w / 2, paddedW), top = edge(face.y + w / 2, paddedH);
    // The square in the padded frame, clipped to it ...
    const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min(left + side, paddedW), y1 = std::min(top + side, paddedH);
    // Nothing of the square remains inside the padded frame.
    if (x1 <= x0 || y1 <= y0) return {};
    cv::Mat crop = cv::Mat::zeros(static_cast<int>(y1 - y0), static_cast<int>(x1 - x0), image.type());
    // ... and the part of it the frame covers, which is w further left and up.
    const int64_t fx0 = std::max<int64_t>(x0 - w, 0), fy0 = std::max<int64_t>(y0 - w, 0);
    const int64_t fx1 = std::min<int64_t>(x1 - w, image.cols), fy1 = std::min<int64_t>(y1 - w, image.rows);
    if (fx1 > fx0 && fy1 > fy0) {
        const cv::Rect from(static_cast<int>(fx0), static_cast<int>(fy0), static_cast<int>(fx1 - fx0),
                            static_cast<int>(fy1 - fy0));
        image(from).copyTo(crop(cv::Rect(static_cast<int>(fx0 + w - x0), static_cast<int>(fy0 + w - y0),
                                         from.width, from.height)));
    }
    return crop;
}

}  // namespace prism

// All three nets exist on the CPU from the start; LoadModels only fills them.
SilentLivenessCore::SilentLivenessCore() {
    for (auto& m : models) m = std::make_unique<Synapse>(DEVICE_CPU, 0, std::vector<int>{});
}

namespace {

// Records of models 1, 2 and 3.
const char* const kModelNames[3] = {"model1", "model2", "model3"};

// A 256 x 256 grey view of a colour region: models 2 and 3 read grey pixels.
cv::Mat greyInput(const cv::Mat& region) {
    cv::Mat resized, grey;
    cv::resize(region, resized, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(resized, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace

StillwardFrontend::StillwardFrontend() {
    try {
        core_ = std::make_shared<SilentLivenessCore>();
    } catch (const std::exception&) {
        core_.reset();  // every call then reports its failure
    }
}

StillwardFrontend::~StillwardFrontend() = default;
StillwardFrontend::StillwardFrontend(const StillwardFrontend& other) = default;
StillwardFrontend& StillwardFrontend::operator=(const StillwardFrontend& other) = default;

StillwardErrCode StillwardFrontend::LoadModels(std::string path, int flags, const char* /*text*/, int device) {
    if (!core_) return SILENT_ERR_MODEL;
    try {
        std::vector<unsigned char> file;
        if (!prism::readWholeFile(path, file)) return SILENT_ERR_MODEL;
        if (!prism::silentHeaderValid(file.data(), file.size())) return SILENT_ERR_MODEL;
        if (device > 0) return SILENT_ERR_DEVICE;
        // The whole container is checked before any record loads.
        std::vector<prism::SilentRecord> records;
        if (!prism::readSilentRecords(file.data(), file.size(), records)) return SILENT_ERR_MODEL;
        // Success needs at least one model loaded. Clearing loaded[k] before init leaves a model
        // unused if its load fails, while models loaded earlier stay ready.
        bool any = false;
        for (const prism::SilentRecord& r : records) {
            for (int k = 0; k < 3; ++k) {
                if (r.name != kModelNames[k] || !(flags & (1 << k))) continue;
                if (device >= 0) return SILENT_ERR_MODEL;
                Synapse& net = *core_->models[k];
                core_->loaded[k] = false;
                std::vector<int> shape;
                if (net.InitModelMem(file.data() + r.offset, r.size) < 0 || net.GetInputShape(shape) != 0)
                    return SILENT_ERR_MODEL;
                core_->loaded[k] = true;
                any = true;
            }
        }
        return any ? SILENT_OK : SILENT_ERR_MODEL;
    } catch (const std::exception&) {
        return SILENT_ERR_MODEL;
    }
}

StillwardErrCode StillwardFrontend::LoadModels(std::string path, int flags, int device) {
    return LoadModels(std::move(path), flags, nullptr, device);
}

StillwardErrCode StillwardFrontend::Predict(cv::Mat image, StillwardAttackType& attack, std::vector<float>& scores,
                                            int flags, cv::Rect face) {
    // A box with no width or height scores the whole frame.
    if (face.width <= 0 || face.height <= 0) face = cv::Rect(0, 0, image.cols, image.rows);
    if (image.empty() || image.total() == 0 || image.type() != CV_8UC3) return SILENT_ERR_IMAGE;
    // Model 3 cuts a square of twice the face width: a box far beyond the
    // frame cannot be a face in it.
    if (face.width > 2 * std::max(image.cols, image.rows)) return SILENT_ERR_IMAGE;
    // Stays undecided when no flagged model is loaded; entries of skipped models keep their old
    // values.
    attack = SILENT_UNDECIDED;
    try {
        scores.resize(3);
        if (!core_) return SILENT_ERR_RUN;
        SilentLivenessCore& core = *core_;
        const float* o = nullptr;

        if ((flags & 1) && core.loaded[0]) {
            cv::Mat input;
            // Model 1 sees the whole frame squared and resized to 224 x 224, and its raw second
            // output is used as the score without softmax.
            prism::padToSquare(image, core.padded);
            cv::resize(core.padded, input, cv::Size(224, 224), 0, 0, cv::INTER_CUBIC);
            if (prism::runImage(*core.models[0], input, 2, o) != prism::RunStage::Done) return SILENT_ERR_RUN;
            scores[0] = o[1];
            attack = o[1] > 0.5f ? SILENT_LIVE : SILENT_ATTACK;
            if (attack == SILENT_ATTACK) return SILENT_OK;
        }
        // Model 2 sees the whole frame in grey at 256 x 256.
        if ((flags & 2) && core.loaded[1]) {
            if (prism::runImage(*core.models[1], greyInput(image), 2, o) != prism::RunStage::Done)
                return SILENT_ERR_RUN;
            scores[1] = prism::softmax2(o[0], o[1]);
            attack = scores[1] > 0.5f ? SILENT_LIVE : SILENT_ATTACK;
            if (attack == SILENT_ATTACK) return SILENT_OK;
        }
        if ((flags & 4) && core.loaded[2]) {
            // Model 3 sees only the doubled square around the face, so an empty crop counts as a
            // run failure.
            const cv::Mat crop = prism::silentFaceCrop(image, face);
            if (crop.empty() || prism::runImage(*core.models[2], greyInput(crop), 2, o) != prism::RunStage::Done)
                return SILENT_ERR_RUN;
            scores[2] = prism::softmax2(o[0], o[1]);
            attack = scores[2] > 0.5f ? SILENT_LIVE : SILENT_ATTACK;
        }
        return SILENT_OK;
    } catch (const std::exception&) {
        return SILENT_ERR_RUN;
    }
}

const char* StillwardFrontend::GetVersion() {
    return "Silence Liveness Version: 20191108\nCorresponding Model Version: 20191101";
}
