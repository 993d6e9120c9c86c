// The C interface: handles in a table, argument checks, and no exception
// ever leaves a function.
#include "facematch/vq_face_recog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "VarnoqRecog_Impl.h"

namespace {

// This library text, after a leading '#', starts every string that vq_face_recog_GetVersion
// writes.
const char kLibraryVersion[] = "VarnoqRecog Version: 1.1.1.20200811Fri Aug 28 11:14:17 2020";

// One live handle. Calls on it take its lock, so calls on one handle never
// overlap; a release removes it from the table, and the implementation goes
// when the last running call lets it go.
struct HandleSlot {
    std::mutex lock;
    // The slot owns the implementation. Release resets it while holding lock.
    std::unique_ptr<VarnoqRecog_Impl> impl;
};

// Guards only the table. It is held just for a lookup, an insert or an erase and never while a
// model runs, so calls on different handles run side by side.
std::mutex g_tableLock;
std::unordered_map<FaceMatchHandle, std::shared_ptr<HandleSlot>>& table() {
    // The map is allocated once and never deleted, so it stays valid even for calls made while
    // other statics are being destroyed.
    static auto* t = new std::unordered_map<FaceMatchHandle, std::shared_ptr<HandleSlot>>();
    return *t;
}

std::shared_ptr<HandleSlot> acquire(FaceMatchHandle handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> guard(g_tableLock);
    const auto it = table().find(handle);
    // A copy of the shared_ptr is returned, so the slot outlives a concurrent erase once the table
    // lock is dropped. A null or unknown handle gives nullptr.
    return it == table().end() ? nullptr : it->second;
}

// Runs body(impl) under the handle's lock; unknown handles answer 8 and
// anything thrown answers 10.
template <typename Body>
FaceMatchError withHandle(FaceMatchHandle handle, Body body) {
    try {
        const std::shared_ptr<HandleSlot> slot = acquire(handle);
        if (!slot) return FACEMATCH_E_ARGUMENT;
        // The slot lock is taken only after the table lock has been released, so a slow call never
        // blocks lookups on other handles.
        std::lock_guard<std::mutex> guard(slot->lock);
        return body(*slot->impl);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "face features: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "face features: unknown failure\n");
    }
    // Reached only after something has thrown and its text has gone to stderr.
    return FACEMATCH_E_INFERENCE;
}

enum class Extraction { Filed, Probe, Symmetry };

FaceMatchError extract(Extraction kind, FaceMatchHandle handle, const unsigned char* images, int count, int width,
                       int height, int channels, void* out, ST_FACE_ATTRIBUTE_FEA* attributes, bool wantAttributes,
                       unsigned* inoutBytes) {
    // Every argument check comes before the handle lookup, so bad pointers or sizes answer
    // FACEMATCH_E_ARGUMENT even for an unknown handle, and neither out nor *inoutBytes is touched.
    if (!handle || !images || !out || !inoutBytes || (wantAttributes && !attributes)) return FACEMATCH_E_ARGUMENT;
    if (count < 1 || width <= 0 || height <= 0) return FACEMATCH_E_ARGUMENT;
    if (channels != 1 && channels != 3) {
        std::fprintf(stderr, "error input image_channels with %d\n", channels);
        return FACEMATCH_E_INVALID;
    }
    // Image i starts at i x width x height x channels; all of it must be
    // addressable.
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                                     static_cast<std::uint64_t>(channels);
    // Image count times image size must fit in size_t. A 64 x 64 x 3 image is 12288 bytes, and
    // image i starts at i x 12288.
    if (imageBytes > SIZE_MAX / static_cast<std::uint64_t>(count)) return FACEMATCH_E_ARGUMENT;
    return withHandle(handle, [&](VarnoqRecog_Impl& impl) {
        std::vector<cv::Mat> list;
        list.reserve(static_cast<size_t>(count));
        const int type = channels == 3 ? CV_8UC3 : CV_8UC1;
        for (int i = 0; i < count; ++i) {
            // Each Mat wraps the caller's pixels where they are, without copying them.
            list.emplace_back(height, width, type,
                              const_cast<unsigned char*>(images) + static_cast<size_t>(i) * imageBytes);
        }
        cv::Mat features;
        std::vector<ST_FACE_ATTRIBUTE_FEA> records;
        FaceMatchError r;
        switch (kind) {
        case Extraction::Filed:
            r = impl.GetFiledFeature(list, features, false);
            break;
        case Extraction::Probe:
            r = impl.GetProbeFeature(list, features);
            break;
        default:
            // Records are asked for only when the caller wants attributes.
            r = impl.GetSymmetryFeature(list, features, wantAttributes ? &records : nullptr);
            break;
        }
        if (r != FACEMATCH_OK) return r;
        // Quantised models give int8 columns and other models give float columns. For example, 258
        // float columns make a 1032-byte row and 260 int8 columns make a 260-byte row.
        const std::uint64_t unit = impl.IsQuantize() ? 1 : 4;
        const std::uint64_t rowBytes = static_cast<std::uint64_t>(features.cols) * unit;
        const std::uint64_t needed = static_cast<std::uint64_t>(features.rows) * rowBytes;
        // The size check comes after extraction, so a short buffer still costs a model run but
        // receives nothing, and *inoutBytes keeps the caller's size.
        if (*inoutBytes < needed) {
            std::fprintf(stderr, "pre-allocation memory is not enough %u(byte)<%llu(byte)\n", *inoutBytes,
                         static_cast<unsigned long long>(needed));
            std::fflush(stderr);
            return FACEMATCH_E_BUFFER_TOO_SMALL;
        }
        // A clone makes the rows contiguous so that one memcpy writes them all. On success
        // *inoutBytes then becomes one row's bytes, not the total.
        const cv::Mat rows = features.isContinuous() ? features : features.clone();
        std::memcpy(out, rows.data, static_cast<size_t>(needed));
        *inoutBytes = static_cast<unsigned>(rowBytes);
        if (!wantAttributes) return FACEMATCH_OK;
        // Features and *inoutBytes are already written here, so a count mismatch answers
        // FACEMATCH_E_INFERENCE with them in place.
        if (records.size() != static_cast<size_t>(count)) {
            std::fprintf(stderr, "results not match images inputed %d of %zu\n", count, records.size());
            return FACEMATCH_E_INFERENCE;
        }
        // The attributes buffer must hold one record per image.
        std::memcpy(attributes, records.data(), records.size() * sizeof(ST_FACE_ATTRIBUTE_FEA));
        return FACEMATCH_OK;
    });
}

// Feature rows as a matrix of the model's element type; a buffer that is not
// aligned for floats is copied first.
cv::Mat wrapRows(const void* data, int rows, unsigned bytesPerRow, bool quantised) {
    // Quantised rows are wrapped as int8 without a copy, with one column per byte.
    if (quantised) return cv::Mat(rows, static_cast<int>(bytesPerRow), CV_8SC1, const_cast<void*>(data));
    const cv::Mat m(rows, static_cast<int>(bytesPerRow / 4), CV_32FC1);
    // Float rows are wrapped in place only at a float-aligned address; otherwise they are copied
    // into m, which has bytesPerRow / 4 columns.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0)
        return cv::Mat(rows, static_cast<int>(bytesPerRow / 4), CV_32FC1, const_cast<void*>(data));
    std::memcpy(m.data, data, static_cast<size_t>(rows) * bytesPerRow);
    return m;
}

FaceMatchError score(bool symmetry, FaceMatchHandle handle, const void* featuresA, unsigned bytesPerRowA, int rowsA,
                     const void* featuresB, unsigned bytesPerRowB, int rowsB, float* scores) {
    if (!handle || !featuresA || !featuresB || !scores) return FACEMATCH_E_ARGUMENT;
    if (rowsA <= 0 || rowsB <= 0) return FACEMATCH_E_ARGUMENT;
    return withHandle(handle, [&](VarnoqRecog_Impl& impl) {
        const unsigned rowBytes = static_cast<unsigned>(impl.FeatureBytes());
        // Both sets must have exactly the model's row size, so rows that would be split into the
        // wrong columns are refused before they are wrapped.
        if (bytesPerRowA != bytesPerRowB || bytesPerRowA != rowBytes) {
            std::fprintf(stderr, "feature rows of %u and %u bytes, the model's have %u\n", bytesPerRowA,
                         bytesPerRowB, rowBytes);
            return FACEMATCH_E_ARGUMENT;
        }
        const cv::Mat a = wrapRows(featuresA, rowsA, bytesPerRowA, impl.IsQuantize());
        const cv::Mat b = wrapRows(featuresB, rowsB, bytesPerRowB, impl.IsQuantize());
        cv::Mat s;
        const FaceMatchError r =
            symmetry ? impl.SymmetryComputeSimilarity(a, b, s) : impl.ComputeSimilarity(a, b, s);
        if (r != FACEMATCH_OK) return r;
        const cv::Mat out = s.isContinuous() ? s : s.clone();
        // The scores are written row-major: score (i, j) is at scores[i x rowsB + j]. The buffer
        // must hold rowsA x rowsB floats.
        std::memcpy(scores, out.data, static_cast<size_t>(rowsA) * static_cast<size_t>(rowsB) * sizeof(float));
        return FACEMATCH_OK;
    });
}

}  // namespace

extern "C" {

FaceMatchError vq_face_recog_GetVersion(char* out, const char* modelXml) {
    if (!out) return FACEMATCH_E_ARGUMENT;
    try {
        // The library part is written first, so out holds it even when the model part then fails.
        // snprintf cuts the text to VQ_FACE_RECOG_VERSION_BYTES including its terminator.
        std::snprintf(out, VQ_FACE_RECOG_VERSION_BYTES, "#%s", kLibraryVersion);
        if (!modelXml) return FACEMATCH_E_MODEL_FILE;
        ModelDescription d;
        if (!ReadModelDescriptionFile(modelXml, d)) {
            std::fprintf(stderr, "Could not load xml : %s\n", modelXml);
            return FACEMATCH_E_MODEL_FILE;
        }
        // A model description may lack a version. Out then keeps only the library part.
        if (!d.version) return FACEMATCH_E_NO_VERSION;
        // On success the model's version follows the library text after a second '#'.
        std::snprintf(out, VQ_FACE_RECOG_VERSION_BYTES, "#%s#%s", kLibraryVersion, d.version->c_str());
        return FACEMATCH_OK;
    } catch (...) {
        return FACEMATCH_E_INFERENCE;
    }
}

FaceMatchError vq_face_recog_create_handle(FaceMatchHandle* handle, const char* /*text*/, const char* modelXml,
                                           int pattern, const int* cpuIds, int threadNum) {
    if (!handle) return FACEMATCH_E_ARGUMENT;
    // These two early returns come before *handle is cleared, so the caller's value is left as it
    // was. Every later failure leaves nullptr.
    if (!modelXml) return FACEMATCH_E_MODEL_FILE;
    *handle = nullptr;
    try {
        std::vector<int> ids;
        // A negative thread count ignores cpuIds. Ids are copied only when both cpuIds and a
        // positive count are given, reading threadNum entries.
        if (threadNum < 0)
            std::fprintf(stderr, "thread_num < 0, inference use gpu, cpu_id will not effect\n");
        else if (cpuIds && threadNum > 0)
            ids.assign(cpuIds, cpuIds + threadNum);
        auto slot = std::make_shared<HandleSlot>();
        slot->impl = std::make_unique<VarnoqRecog_Impl>();
        const FaceMatchError r = slot->impl->Init(modelXml, "", pattern, threadNum, ids);
        // A failed Init returns its code, and the slot and its implementation are destroyed
        // without ever entering the table.
        if (r != FACEMATCH_OK) return r;
        // The handle is the implementation's address, which is unique while the implementation
        // lives and serves as the table key.
        const FaceMatchHandle h = slot->impl.get();
        {
            std::lock_guard<std::mutex> guard(g_tableLock);
            table().emplace(h, std::move(slot));
        }
        *handle = h;
        return FACEMATCH_OK;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "face features: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "face features: unknown failure\n");
    }
    return FACEMATCH_E_INFERENCE;
}

FaceMatchError vq_face_recog_release_handle(FaceMatchHandle handle) {
    std::shared_ptr<HandleSlot> slot;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        const auto it = table().find(handle);
        // A null, unknown or already released handle answers FACEMATCH_OK.
        if (it == table().end()) return FACEMATCH_OK;
        slot = std::move(it->second);
        // Once the slot is erased, no new call can acquire it. Calls that already hold a copy
        // still reach it.
        table().erase(it);
    }
    // Waits for a call running on another thread before the networks go.
    std::lock_guard<std::mutex> guard(slot->lock);
    // Only the implementation goes here; the slot itself is freed when the last shared_ptr copy is
    // dropped.
    slot->impl.reset();
    return FACEMATCH_OK;
}

int vq_face_recog_get_feature_length(FaceMatchHandle handle) {
    int bytes = -1;
    const FaceMatchError r = withHandle(handle, [&](VarnoqRecog_Impl& impl) {
        bytes = impl.FeatureBytes();
        return FACEMATCH_OK;
    });
    // Both an unknown handle and a thrown exception give -1.
    return r == FACEMATCH_OK ? bytes : -1;
}

FaceMatchError vq_face_recog_GetFiledFeature(FaceMatchHandle handle, const unsigned char* images, int count,
                                             int width, int height, int channels, void* out, unsigned* inoutBytes) {
    return extract(Extraction::Filed, handle, images, count, width, height, channels, out, nullptr, false,
                   inoutBytes);
}

FaceMatchError vq_face_recog_GetProbeFeature(FaceMatchHandle handle, const unsigned char* images, int count,
                                             int width, int height, int channels, void* out, unsigned* inoutBytes) {
    return extract(Extraction::Probe, handle, images, count, width, height, channels, out, nullptr, false,
                   inoutBytes);
}

FaceMatchError vq_face_recog_SymmetryFeature(FaceMatchHandle handle, const unsigned char* images, int count,
                                             int width, int height, int channels, void* out, unsigned* inoutBytes) {
    return extract(Extraction::Symmetry, handle, images, count, width, height, channels, out, nullptr, false,
                   inoutBytes);
}

FaceMatchError vq_face_recog_SymmetryFeatureAndAttribute(FaceMatchHandle handle, const unsigned char* images,
                                                         int count, int width, int height, int channels, void* out,
                                                         ST_FACE_ATTRIBUTE_FEA* attributes, unsigned* inoutBytes) {
    return extract(Extraction::Symmetry, handle, images, count, width, height, channels, out, attributes, true,
                   inoutBytes);
}

FaceMatchError vq_face_recog_ComputeMatchScore(FaceMatchHandle handle, const void* featuresA, unsigned bytesPerRowA,
                                               int rowsA, const void* featuresB, unsigned bytesPerRowB, int rowsB,
                                               float* scores) {
    return score(false, handle, featuresA, bytesPerRowA, rowsA, featuresB, bytesPerRowB, rowsB, scores);
}

FaceMatchError vq_face_recog_SymmetryComputeMatchScore(FaceMatchHandle handle, const void* featuresA,
                                                       unsigned bytesPerRowA, int rowsA, const void* featuresB,
                                                       unsigned bytesPerRowB, int rowsB, float* scores) {
    return score(true, handle, featuresA, bytesPerRowA, rowsA, featuresB, bytesPerRowB, rowsB, scores);
}

FaceMatchError vq_face_recog_ConvertFiledFeatureToProbeFeature(FaceMatchHandle handle, const float* filed,
                                                               int bytesPerRow, int rows, float* probe) {
    if (!handle) return FACEMATCH_E_ARGUMENT;
    return withHandle(handle, [&](VarnoqRecog_Impl& impl) {
        // A quantised model is refused before the argument checks, so such a handle answers
        // FACEMATCH_E_INVALID whatever the other arguments are.
        if (impl.IsQuantize()) {
            std::fprintf(stderr, "not necessary to convert Quantized feature\n");
            return FACEMATCH_E_INVALID;
        }
        if (bytesPerRow <= 0 || rows <= 0 || !filed || !probe) return FACEMATCH_E_ARGUMENT;
        if (bytesPerRow != impl.FeatureBytes()) {
            std::fprintf(stderr, "feature rows of %d bytes, the model's have %d\n", bytesPerRow,
                         impl.FeatureBytes());
            return FACEMATCH_E_ARGUMENT;
        }
        const cv::Mat in = wrapRows(filed, rows, static_cast<unsigned>(bytesPerRow), false);
        const bool aligned = reinterpret_cast<std::uintptr_t>(probe) % alignof(float) == 0;
        // An aligned probe buffer receives the result directly. Otherwise the result goes to a
        // temporary and is copied in afterwards, and only when the call succeeds.
        cv::Mat out = aligned ? cv::Mat(rows, bytesPerRow / 4, CV_32FC1, probe) : cv::Mat(rows, bytesPerRow / 4, CV_32FC1);
        const FaceMatchError r = impl.ConvertFiledFeatureToProbeFeature(in, out);
        if (r == FACEMATCH_OK && !aligned)
            std::memcpy(probe, out.data, static_cast<size_t>(rows) * static_cast<size_t>(bytesPerRow));
        return r;
    });
}

// Writes one row of FeatureBytes bytes that is all zeros except its last two float slots.
FaceMatchError vq_face_recog_generate_Probe_feature(FaceMatchHandle handle, float* buf) {
    if (!handle || !buf) return FACEMATCH_E_ARGUMENT;
    return withHandle(handle, [&](VarnoqRecog_Impl& impl) {
        const int bytes = impl.FeatureBytes();
        // Two floats at the row's end need a row of at least eight bytes.
        if (bytes < 8) return FACEMATCH_E_ARGUMENT;
        std::memset(buf, 0, static_cast<size_t>(bytes));
        const float one = 1.0f, thousand = 1000.0f;
        unsigned char* row = reinterpret_cast<unsigned char*>(buf);
        // Both slot positions come from bytes / 4. A 1032-byte row gets 1 at byte 1028 (float 257)
        // and 1000 at byte 1024 (float 256). memcpy means buf need not be float-aligned.
        std::memcpy(row + (bytes / 4 - 1) * 4, &one, 4);
        std::memcpy(row + (bytes / 4 - 2) * 4, &thousand, 4);
        return FACEMATCH_OK;
    });
}

}  // extern "C"
