// Loading a face detector model: a folder with its "param" file and one
// network package per stage, or the same in one in-memory record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model_loading.h"
#include "spotter/CascadeDetector.h"
#include "stages.h"
#include "vqfile/regular_file.h"

namespace SPOTTER_NAMESPACE {

struct CascadeDetector::ModelSpec {
    struct Stage {
        NetSource source;
        bool has_threshold = false;
        float threshold = 0;
        int batch = 0;
    };
    int netnum = 0;
    float stride = 0;
    int cellsize = 0;
    bool keypoints = false;
    bool angle = false;
    bool mask = false;
    std::vector<Stage> stages;
};

int ReadParamFile(const std::string& folder, std::map<std::string, std::string>& params) {
    const std::string path = folder + "/param";
    // A folder, a FIFO or a device by that name is no param file.
    vqfile::RegularFileStream file(path, std::ios::in);
    if (!file.is_open()) return -1;
    std::string key, value;
    while (file >> key >> value) params.emplace(key, value);  // the first value of a key stays
    return 0;
}

namespace {

constexpr int kDefaultBatch = 512;

const std::string& Text(const std::map<std::string, std::string>& params, const std::string& key) {
    static const std::string kEmpty;
    const auto it = params.find(key);
    return it == params.end() ? kEmpty : it->second;
}

int Int(const std::map<std::string, std::string>& params, const std::string& key) {
    return std::atoi(Text(params, key).c_str());
}

float Float(const std::map<std::string, std::string>& params, const std::string& key) {
    return static_cast<float>(std::atof(Text(params, key).c_str()));
}

int BatchOrDefault(int batch) { return batch < 1 ? kDefaultBatch : batch; }

#if !defined(SPOTTER_PRISM_BUILD)
// Little-endian words and raw bytes from a record of known (or unbounded)
// size; every read checks the room left.
class RecordReader {
public:
    RecordReader(const char* data, size_t size) : data_(data), left_(size) {}
    bool Word(int32_t& v) { return Bytes(&v, sizeof v); }
    bool Word(float& v) { return Bytes(&v, sizeof v); }
    bool Package(size_t n, std::vector<unsigned char>& out) {
        if (n > left_) return false;
        out.assign(data_, data_ + n);
        data_ += n;
        left_ -= n;
        return true;
    }

private:
    bool Bytes(void* v, size_t n) {
        if (n > left_) return false;
        unsigned char b[4];
        std::memcpy(b, data_, n);
        const uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        std::memcpy(v, &u, n);
        data_ += n;
        left_ -= n;
        return true;
    }

    const char* data_;
    size_t left_;
};
#endif

}  // namespace

namespace {

// The first stage's window and stride, as a real cascade has them.
bool FirstStageFits(int cellsize, float stride) {
    const bool cellFits =
        Accept(cellsize >= kMinCellSize && cellsize <= kMaxCellSize, "cellsize", cellsize);
    // Written so that a value that is not a number is refused too.
    const bool strideFits =
        Accept(stride >= kMinStride && stride <= static_cast<float>(cellsize), "stride", stride);
    return cellFits && strideFits;
}

}  // namespace

TYPE_RET_DET_DL CascadeDetector::Build(const ModelSpec& spec, int device) {
    // Everything is built aside and only a load that succeeds replaces what
    // the detector holds: a refused model leaves the one before it answering
    // as it did. A reload starts from every default; a first load keeps the
    // thread counts set before it. The new stages are handed the detector's
    // own parameters, which they read only when they run.
    CascadeParam param;
    StageThreadCounts threads;
    if (!onet_) threads = {pnet_threads_, rnet_threads_, onet_threads_};
    std::shared_ptr<PNet> pnet;
    std::vector<std::shared_ptr<RNet>> rnets;
    std::shared_ptr<ONet> onet;
    const bool firstFits = spec.netnum < 1 || FirstStageFits(spec.cellsize, spec.stride);
    if (firstFits) param.stride = spec.stride;
    TYPE_RET_DET_DL result = DET_DL_OK;
    for (int i = 1; i <= spec.netnum; ++i) {
        const ModelSpec::Stage& stage = spec.stages[static_cast<size_t>(i - 1)];
        const float t = stage.threshold;
        if (!stage.has_threshold || !(t >= 0 && t <= 1)) {
            const std::string key = "net" + std::to_string(i) + "_threshold";
            if (stage.has_threshold) {
                ReportRefused(key.c_str(), t);
            } else {
                std::fprintf(stderr, "spotter: %s is missing\n", key.c_str());
            }
            result = DET_DL_ERR_MODEL_PARAM;
            continue;
        }
        if (stage.batch > kMaxBatch) {
            ReportRefused(("net" + std::to_string(i) + "_batchsize").c_str(), stage.batch);
            result = DET_DL_ERR_MODEL_PARAM;
            continue;
        }
        if (i == 1 && !firstFits) {
            result = DET_DL_ERR_MODEL_PARAM;
            continue;
        }
        // A load already refused keeps nothing: its remaining stages are
        // only checked, never built.
        if (result != DET_DL_OK) continue;
        // Only a device -2 load keeps worker threads.
        if (device != -2) threads = {0, 0, 0};
        const bool last = i == spec.netnum && i >= 2;
        try {
            if (i == 1) {
                pnet = std::make_shared<PNet>(stage.source, device, &param_, PNetConfig{stage.batch, t, spec.cellsize},
                                              threads.pnet, threads.rnet, threads.onet);
            } else if (last) {
                onet = std::make_shared<ONet>(stage.source, device, &param_,
                                              ONetConfig{stage.batch, t, spec.angle, spec.keypoints, spec.mask},
                                              threads.pnet, threads.rnet, threads.onet);
            } else {
                rnets.push_back(std::make_shared<RNet>(stage.source, device, &param_, RNetConfig{stage.batch, t},
                                                       threads.pnet, threads.rnet, threads.onet));
            }
        } catch (...) {
            result = DET_DL_ERR_MODEL_PARAM;
        }
        if (last && !(param.threshold > 0 && param.threshold < 1)) param.threshold = t;
    }
    // What was built aside goes with the locals; the stages stop and join
    // their workers as they go.
    if (result != DET_DL_OK) return result;
    pnet_.swap(pnet);
    rnets_.swap(rnets);
    onet_.swap(onet);
    param_ = param;
    pnet_threads_ = threads.pnet;
    rnet_threads_ = threads.rnet;
    onet_threads_ = threads.onet;
    device_ = device;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::LoadModel(const char* folder, int device) {
    if (!folder) return DET_DL_ERR_NET_OUTPUT;
    std::map<std::string, std::string> params;
    if (ReadParamFile(folder, params) != 0) {
        std::fprintf(stderr, "can not open info file: %s/param\n", folder);
        return DET_DL_ERR_MODEL_SOURCE;
    }
    // "public_param_num" and "net_param_num" describe the file's layout,
    // which the keys already name.
    ModelSpec spec;
    spec.netnum = Int(params, "netnum");
    spec.stride = Float(params, "stride");
    spec.cellsize = Int(params, "cellsize");
    spec.keypoints = Int(params, "have_keypnt") != 0;
    spec.angle = Int(params, "have_angle") != 0;
    spec.mask = Int(params, "have_mask") != 0;
    if (spec.netnum > kMaxStages) return DET_DL_ERR_MODEL_PARAM;
    for (int i = 1; i <= spec.netnum; ++i) {
        const std::string net = "net" + std::to_string(i);
        ModelSpec::Stage stage;
        stage.source.path = std::string(folder) + "/" + net + ".mnn";
        stage.has_threshold = params.count(net + "_threshold") != 0;
        stage.threshold = Float(params, net + "_threshold");
        stage.batch = BatchOrDefault(Int(params, net + "_batchsize"));
        spec.stages.push_back(std::move(stage));
    }
    return Build(spec, device);
}

#if !defined(SPOTTER_PRISM_BUILD)
TYPE_RET_DET_DL CascadeDetector::ModelLoad(const char* record, int device) {
    return ModelLoad(record, std::numeric_limits<size_t>::max(), device);
}

TYPE_RET_DET_DL CascadeDetector::ModelLoad(const char* record, size_t bytes, int device) {
    if (!record) return DET_DL_ERR_MODEL_SOURCE;
    RecordReader in(record, bytes);
    int32_t publicCount = 0, netCount = 0, netnum = 0, cellsize = 0;
    float stride = 0;
    if (!in.Word(publicCount) || (publicCount != 3 && publicCount != 5 && publicCount != 6))
        return DET_DL_ERR_MODEL_PARAM;
    if (!in.Word(netCount) || !in.Word(netnum) || !in.Word(stride) || !in.Word(cellsize))
        return DET_DL_ERR_MODEL_PARAM;
    // The further words follow the folder's key order: have_keypnt,
    // have_angle, have_mask.
    int32_t flags[3] = {0, 0, 0};
    for (int k = 0; k < publicCount - 3; ++k)
        if (!in.Word(flags[k])) return DET_DL_ERR_MODEL_PARAM;
    if (netnum >= 1 && netCount != 2) return DET_DL_ERR_MODEL_PARAM;
    if (netnum < 0 || netnum > kMaxStages) return DET_DL_ERR_MODEL_PARAM;
    ModelSpec spec;
    spec.netnum = netnum;
    spec.stride = stride;
    spec.cellsize = cellsize;
    spec.keypoints = flags[0] != 0;
    spec.angle = flags[1] != 0;
    spec.mask = flags[2] != 0;
    spec.stages.resize(static_cast<size_t>(netnum));
    for (ModelSpec::Stage& stage : spec.stages) {
        int32_t batch = 0;
        if (!in.Word(stage.threshold) || !in.Word(batch)) return DET_DL_ERR_MODEL_PARAM;
        stage.has_threshold = true;
        stage.batch = BatchOrDefault(batch);
    }
    for (ModelSpec::Stage& stage : spec.stages) {
        int32_t length = 0;
        if (!in.Word(length) || length <= 0 || length > kMaxPackageBytes ||
            !in.Package(static_cast<size_t>(length), stage.source.package))
            return DET_DL_ERR_MODEL_PARAM;
    }
    return Build(spec, device);
}
#endif

}  // namespace SPOTTER_NAMESPACE
