#include "synapse_handle.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

#include "image_sampler.h"
#include "op_frame.h"
#include "package_header.h"
#include "report.h"
#include "vqfile/regular_file.h"

namespace synapse {

namespace {

constexpr int kMeanTypeBGR = 1;

bool canRun(const SynapseHandle& h) { return h.initialized && h.session && h.interpreter; }

// Whether the caller holds output buffer i (through the last
// synapse_get_output): such a buffer is never written again.
bool heldByCaller(const SynapseHandle& h, size_t i, const cv::Mat& m) {
    return m.u != nullptr && i < h.hostTensors.size() && h.hostTensors[i].u == m.u;
}

// Keeps the buffers of `done` that nobody holds for the next run to fill.
void recycle(SynapseHandle& h, std::vector<cv::Mat>& done) {
    h.spareOutputs.resize(std::max(h.spareOutputs.size(), done.size()));
    for (size_t i = 0; i < done.size(); ++i)
        if (h.spareOutputs[i].empty() && !heldByCaller(h, i, done[i])) h.spareOutputs[i] = std::move(done[i]);
    done.clear();
}

// Runs the network on the handle's input blob and keeps its outputs in
// output order. The engine copies each output into a buffer of an earlier
// run that the caller no longer holds, so a steady stream of runs allocates
// nothing; the buffers handed out by the last synapse_get_output stay as
// they are.
int runNetwork(SynapseHandle& h) {
    std::vector<cv::Mat> outs;
    outs.swap(h.spareOutputs);
    std::vector<cv::Mat> previous;
    previous.swap(h.outputs);
    h.outputsInputShape.clear();
    int result = 0;
    try {
        // The handle's count splits the added operators' work; the engine's
        // own pool is shared by the whole process and keeps its size.
        const WorkerThreadsScope threads(h.threadNum);
        h.interpreter->setInput(h.inputBlob, h.graph.inputName);
        h.interpreter->forward(outs, h.outputOrder);
        h.outputsInputShape = cv::dnn::shape(h.inputBlob);
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "forward err[%d]!\n", e.code);
        result = SYNAPSE_ERR;
    } catch (const std::exception&) {
        std::fprintf(stderr, "forward err[%d]!\n", static_cast<int>(cv::Error::StsError));
        result = SYNAPSE_ERR;
    }
    h.lastRunFailed = result != 0;
    if (result == 0) h.outputs.swap(outs);
    recycle(h, outs);
    recycle(h, previous);
    return result;
}

void dropOutputs(SynapseHandle& h) {
    h.outputs.clear();
    h.spareOutputs.clear();
    h.outputsInputShape.clear();
    h.lastRunFailed = false;
}

void dropNetwork(SynapseHandle& h) {
    h.interpreter.reset();
    h.session = false;
    h.inputBlob.release();
    dropOutputs(h);
}

void applyPreprocess(SynapseHandle& h, const PackageHeader& p) {
    if (p.meanType == kMeanTypeBGR) {
        h.mean[0] = p.meanB;
        h.mean[1] = p.meanG;
        h.mean[2] = p.meanR;
    }
    if (!(p.meanType == 0 && p.scale == 1.0f)) {
        std::fill(std::begin(h.normal), std::end(h.normal), p.scale);
        h.normalize = true;
    }
}

// Extents the network declares for its input; open ones count as 1 until
// the caller sets them.
cv::dnn::MatShape declaredInputShape(const OnnxGraphInfo& g) {
    cv::dnn::MatShape s;
    for (int64_t d : g.inputShape) s.push_back(d > 0 && d <= INT_MAX ? static_cast<int>(d) : 1);
    while (s.size() < 4) s.push_back(1);
    return s;
}

}  // namespace

void createHandle(SynapseHandle** out, int deviceType, int threadNum, const int* cpuIds) {
    auto h = std::make_unique<SynapseHandle>();
    h->deviceType = deviceType;
    h->threadNum = threadNum < 1 ? 1 : threadNum;
    // The caller's list holds threadNum ids: none when that count was below 1.
    if (cpuIds && threadNum >= 1) {
        h->cpuIds.assign(cpuIds, cpuIds + threadNum);
        for (int id : h->cpuIds)
            if (id < 0) std::fprintf(stderr, "[%s %d]: Input err!!!\n", __FILE__, __LINE__);
    }
    *out = h.release();
}

cv::dnn::Net readNetwork(const uint8_t* model, size_t size, OnnxGraphInfo& graph) {
    // The engine trusts every size the model declares: check them first.
    std::string why;
    if (!readOnnxGraphInfo(model, size, graph, why)) CV_Error(cv::Error::StsParseError, why);
    const NodeOperandsScope operands(graph.addedNodes);
    return cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model), size);
}

int initFromMem(SynapseHandle& h, const uint8_t* package, size_t available) {
    PackageHeader p;
    if (!package || !readPackageHeader(package, available, p) || p.modelSize < 0) {
        std::fprintf(stderr, "[%s %s %d]: err!\n", __FILE__, __func__, __LINE__);
        return SYNAPSE_ERR;
    }
    applyPreprocess(h, p);
    const size_t modelSize = static_cast<size_t>(p.modelSize);
    if (modelSize > available - p.headerSize || p.headerSize + modelSize > static_cast<size_t>(INT_MAX)) {
        std::fprintf(stderr, "[%s %s %d]: Init err netsize:%d!\n", __FILE__, __func__, __LINE__, p.modelSize);
        return SYNAPSE_ERR;
    }
    const uint8_t* body = package + p.headerSize;

    // A second load replaces the first network.
    dropNetwork(h);
    h.initialized = false;
    OnnxGraphInfo graph;
    auto net = std::make_unique<cv::dnn::Net>();
    try {
        *net = readNetwork(body, modelSize, graph);
        if (net->empty() && !graph.inputName.empty()) CV_Error(cv::Error::StsParseError, "empty network");
    } catch (const std::exception&) {
        std::fprintf(stderr, "[%s %s %d]: Init err netsize:%d!\n", __FILE__, __func__, __LINE__, p.modelSize);
        return SYNAPSE_ERR;
    }
    if (graph.inputName.empty()) {
        // The engine made the network, but nothing in it takes an input: the
        // handle keeps the network and its mark, and no run can start.
        h.interpreter = std::move(net);
        h.initialized = true;
        h.graph = std::move(graph);
        std::fprintf(stderr, "[%s %s %d]: err!\n", __FILE__, __func__, __LINE__);
        return SYNAPSE_ERR;
    }
    try {
        net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->setPreferableTarget(h.deviceType == SYNAPSE_DEVICE_GPU ? cv::dnn::DNN_TARGET_OPENCL
                                                                    : cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception&) {
        std::fprintf(stderr, "[%s %s %d]: Init err!\n", __FILE__, __func__, __LINE__);
        return SYNAPSE_ERR;
    }
    h.interpreter = std::move(net);
    h.session = true;
    h.initialized = true;
    h.graph = std::move(graph);
    h.outputOrder = h.graph.outputNames;
    std::sort(h.outputOrder.begin(), h.outputOrder.end());
    h.inputShape = declaredInputShape(h.graph);
    h.batch = h.inputShape[0];
    return static_cast<int>(p.headerSize + modelSize);
}

int initFromFile(SynapseHandle& h, const char* path) {
    if (!path) {
        std::fprintf(stderr, "[%s %d]: input err!\n", __FILE__, __LINE__);
        return SYNAPSE_ERR;
    }
    // Only a regular file is read, whole: a folder or a device would report
    // a bogus length, a FIFO would never answer.
    std::vector<uint8_t> buffer;
    if (!vqfile::ReadRegularFile(path, buffer, std::numeric_limits<size_t>::max())) {
        std::fprintf(stderr, "[%s %d]: open file %s err!\n", __FILE__, __LINE__, path);
        return SYNAPSE_ERR;
    }
    if (buffer.empty()) {
        std::fprintf(stderr, "[%s %d]: read file err!\n", __FILE__, __LINE__);
        return SYNAPSE_ERR;
    }
    if (initFromMem(h, buffer.data(), buffer.size()) == SYNAPSE_ERR) {
        std::fprintf(stderr, "[%s %d]: load model err!\n", __FILE__, __LINE__);
        return SYNAPSE_ERR;
    }
    return 0;
}

namespace {

// Bytes per pixel of a pushed image; types the net cannot read are reported
// and copied with 3 bytes per pixel.
size_t pushBytes(int colorType) {
    const int b = colorTypeBytes(colorType);
    if (b > 0) return static_cast<size_t>(b);
    SYN_REPORT("Not support YUV");
    return 3;
}

bool pushChecks(const SynapseHandle& h, const unsigned char* pixels, int width, int height) {
    if (!h.initialized) {
        SYN_REPORT("Initialization is needed!");
        return false;
    }
    if (!pixels) {
        SYN_REPORT("Input image pointer is null!");
        return false;
    }
    if (width < 1 || height < 1) {
        SYN_REPORT("Invalid input width or height!");
        return false;
    }
    return true;
}

int queued(const SynapseHandle& h) { return static_cast<int>(std::min<size_t>(h.images.size(), INT_MAX)); }

}  // namespace

int pushImage(SynapseHandle& h, const unsigned char* pixels, int width, int height, int colorType) {
    if (!pushChecks(h, pixels, width, height)) return 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * pushBytes(colorType);
    h.images.push_back({std::vector<uint8_t>(pixels, pixels + bytes), height, width, colorType});
    return queued(h);
}

int pushImageRoi(SynapseHandle& h, const unsigned char* pixels, int width, int height, int colorType, int roiX,
                 int roiY, int roiWidth, int roiHeight) {
    if (roiX == 0 && roiY == 0 && roiWidth == width && roiHeight == height)
        return pushImage(h, pixels, width, height, colorType);
    if (!pushChecks(h, pixels, width, height)) return 0;
    if (roiWidth < 1 || roiHeight < 1) {
        SYN_REPORT("Invalid ROI width or ROI height!");
        return 0;
    }
    // In 64 bits: roiX + roiWidth must not wrap around.
    if (static_cast<int64_t>(roiX) + roiWidth > width || static_cast<int64_t>(roiY) + roiHeight > height ||
        roiX < 0 || roiX > width - 2 || roiY < 0 || roiY > height - 2) {
        SYN_REPORT("The ROI must be in the coverage of input image!");
        return 0;
    }
    const size_t b = pushBytes(colorType);
    const size_t stride = static_cast<size_t>(width) * b;
    const size_t row = static_cast<size_t>(roiWidth) * b;
    std::vector<uint8_t> copy(row * static_cast<size_t>(roiHeight));
    const unsigned char* src = pixels + static_cast<size_t>(roiY) * stride + static_cast<size_t>(roiX) * b;
    for (size_t y = 0; y < static_cast<size_t>(roiHeight); ++y) std::memcpy(&copy[y * row], src + y * stride, row);
    h.images.push_back({std::move(copy), roiHeight, roiWidth, colorType});
    return queued(h);
}

int forward(SynapseHandle& h) {
    if (!canRun(h)) {
        SYN_REPORT("Initialization is needed!");
        return SYNAPSE_ERR;
    }
    if (h.images.empty()) {
        SYN_REPORT("No input image!");
        return 0;
    }
    const int k = queued(h);
    // The copies are freed whatever the run's result.
    std::deque<ImageInfo> images;
    images.swap(h.images);
    h.batch = k;
    h.inputShape[0] = k;

    SamplerTarget target{};
    const cv::dnn::MatShape& s = h.inputShape;
    // Images feed grey, BGR or RGBA networks of four dimensions only.
    if (s.size() != 4 || (s[1] != 1 && s[1] != 3 && s[1] != 4)) {
        SYN_REPORT("Not support Image Format!");
        return SYNAPSE_ERR;
    }
    target.channels = s[1];
    target.height = s[2];
    target.width = s[3];
    for (int c = 0; c < 4; ++c) {
        target.mean[c] = h.normalize ? h.mean[c] : 0.0f;
        target.normal[c] = h.normalize ? h.normal[c] : 1.0f;
    }
    // The engine copies the input in: one blob serves every run of its shape.
    h.inputBlob.create(s, CV_32F);
    const size_t perImage = static_cast<size_t>(s[1]) * static_cast<size_t>(s[2]) * static_cast<size_t>(s[3]);
    for (size_t i = 0; i < images.size(); ++i) {
        ImageInfo& img = images[i];
        if (!sampleImage(img.pixels.data(), img.width, img.height, img.colorType, target,
                         h.inputBlob.ptr<float>() + i * perImage)) {
            SYN_REPORT("Not support Image Format!");
            return SYNAPSE_ERR;
        }
        std::vector<uint8_t>().swap(img.pixels);
    }
    images.clear();
    return runNetwork(h) == 0 ? k : SYNAPSE_ERR;
}

int forwardTensor(SynapseHandle& h, const float* data, int n, int c, int height, int width) {
    if (!canRun(h)) {
        SYN_REPORT("Initialization is needed!");
        return SYNAPSE_ERR;
    }
    if (!data) {
        SYN_REPORT("Input image pointer is null!");
        return SYNAPSE_ERR;
    }
    if (n < 1 || c < 1 || height < 1 || width < 1) {
        SYN_REPORT("Invalid input width or height!");
        return SYNAPSE_ERR;
    }
    const cv::dnn::MatShape wanted{n, c, height, width};
    if (h.inputShape != wanted || n != h.batch) {
        h.batch = n;
        h.inputShape = wanted;
    }
    // The caller's pixels carry their channels side by side; the network
    // takes one plane per channel.
    h.inputBlob.create(wanted, CV_32F);
    float* dst = h.inputBlob.ptr<float>();
    const size_t C = static_cast<size_t>(c), plane = static_cast<size_t>(height) * static_cast<size_t>(width);
    for (size_t b = 0; b < static_cast<size_t>(n); ++b) {
        const float* src = data + b * plane * C;
        float* out = dst + b * plane * C;
        for (size_t p = 0; p < plane; ++p)
            for (size_t ch = 0; ch < C; ++ch) out[ch * plane + p] = src[p * C + ch];
    }
    return runNetwork(h) == 0 ? n : SYNAPSE_ERR;
}

namespace {

// Shapes of the outputs for the current input: those of the last run when it
// was made for this input, else computed by the engine.
bool currentOutputShapes(SynapseHandle& h, std::vector<cv::dnn::MatShape>& shapes) {
    shapes.clear();
    if (!h.outputs.empty() && h.outputsInputShape == h.inputShape) {
        for (const cv::Mat& m : h.outputs) shapes.push_back(cv::dnn::shape(m));
        return true;
    }
    try {
        for (const std::string& name : h.outputOrder) {
            const int id = h.interpreter->getLayerId(name);
            if (id < 0) return false;
            std::vector<cv::dnn::MatShape> in, out;
            h.interpreter->getLayerShapes(h.inputShape, id, in, out);
            if (out.empty()) return false;
            shapes.push_back(out[0]);
        }
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

}  // namespace

int getOutput(SynapseHandle& h, int* count, int* dimCounts, int* shapes, float** data, char** names) {
    if (!canRun(h) || !count || !dimCounts || !shapes || !data) {
        SYN_REPORT_AT();
        return SYNAPSE_ERR;
    }
    if (h.outputOrder.size() > SYNAPSE_MAX_OUTPUTS) {
        std::fprintf(stderr, "Error: output layers num > [%d]!\n", SYNAPSE_MAX_OUTPUTS);
        return SYNAPSE_ERR;
    }
    if (h.outputs.empty()) {
        // After a failed run there is nothing to hand out: the caller must
        // not take zeros (or old values) for a result.
        if (h.lastRunFailed) {
            SYN_REPORT_AT();
            return SYNAPSE_ERR;
        }
        // Nothing has run on this network yet: its outputs hold zeros, in
        // the shapes the current input gives them.
        std::vector<cv::dnn::MatShape> all;
        if (!currentOutputShapes(h, all)) {
            SYN_REPORT_AT();
            return SYNAPSE_ERR;
        }
        for (const cv::dnn::MatShape& s : all) h.outputs.emplace_back(s, CV_32F, cv::Scalar(0));
        h.outputsInputShape = h.inputShape;
    }
    if (names) {
        for (const std::string& name : h.outputOrder) {
            if (name.size() >= SYNAPSE_MAX_NAME) {
                SYN_REPORT_AT();
                return SYNAPSE_ERR;
            }
        }
    }
    size_t s = 0;
    // The outputs are the handle's own copies already: hand them out as they
    // are, and keep what the caller held before for a later run to fill.
    h.spareOutputs.resize(std::max(h.spareOutputs.size(), h.outputs.size()));
    for (size_t i = 0; i < h.outputs.size(); ++i) {
        if (h.hostTensors[i].u != h.outputs[i].u) {
            cv::Mat before = std::move(h.hostTensors[i]);
            h.hostTensors[i] = h.outputs[i];
            if (h.spareOutputs[i].empty() && before.u) h.spareOutputs[i] = std::move(before);
        }
        data[i] = h.hostTensors[i].ptr<float>();
        if (names) {
            h.outputNames[i].fill('\0');
            std::memcpy(h.outputNames[i].data(), h.outputOrder[i].data(), h.outputOrder[i].size());
            names[i] = h.outputNames[i].data();
        }
        const cv::dnn::MatShape shape = cv::dnn::shape(h.hostTensors[i]);
        dimCounts[i] = static_cast<int>(shape.size());
        for (int d : shape) shapes[s++] = d;
    }
    *count = static_cast<int>(h.outputs.size());
    return 0;
}

int getOutputShape(SynapseHandle& h, int* count, int* dimCounts, int* shapes) {
    if (!canRun(h) || !count || !dimCounts || !shapes) {
        SYN_REPORT_AT();
        return SYNAPSE_ERR;
    }
    if (h.outputOrder.size() > SYNAPSE_MAX_OUTPUTS) {
        std::fprintf(stderr, "Error: output layers num > [%d]!\n", SYNAPSE_MAX_OUTPUTS);
        return SYNAPSE_ERR;
    }
    std::vector<cv::dnn::MatShape> all;
    if (!currentOutputShapes(h, all)) {
        SYN_REPORT_AT();
        return SYNAPSE_ERR;
    }
    size_t s = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        dimCounts[i] = static_cast<int>(all[i].size());
        for (int d : all[i]) shapes[s++] = d;
    }
    *count = static_cast<int>(all.size());
    return 0;
}

int getInputShape(SynapseHandle& h, int shape[4]) {
    if (!canRun(h)) {
        SYN_REPORT("Initialization is needed!");
        return SYNAPSE_ERR;
    }
    if (!shape || h.inputShape.size() > 4) {
        SYN_REPORT_AT();
        return SYNAPSE_ERR;
    }
    for (size_t i = 0; i < 4; ++i) shape[i] = i < h.inputShape.size() ? h.inputShape[i] : 1;
    return 0;
}

int setInputShape(SynapseHandle& h, int width, int height) {
    if (!canRun(h)) {
        SYN_REPORT("Initialization is needed!");
        return SYNAPSE_ERR;
    }
    if (width < 1 || height < 1) {
        SYN_REPORT("Invalid input width or height!");
        return SYNAPSE_ERR;
    }
    while (h.inputShape.size() < 4) h.inputShape.push_back(1);
    h.inputShape[2] = height;
    h.inputShape[3] = width;
    return 0;
}

int setBatchSize(SynapseHandle& h, int batch) {
    if (batch < 0) {
        SYN_REPORT("batchSet input parameter value can not be lower than 0!\n");
        return SYNAPSE_ERR;
    }
    if (batch == 0 || batch == h.batch) return 0;
    if (!canRun(h)) {
        SYN_REPORT("Initialization is needed!");
        return SYNAPSE_ERR;
    }
    h.batch = batch;
    h.inputShape[0] = batch;
    return 0;
}

int reset(SynapseHandle& h, int level) {
    if (level < 0 || level > 2) {
        SYN_REPORT("reset level can only be 0 or 1 or 2!\n");
        return SYNAPSE_ERR;
    }
    h.images.clear();
    if (level >= 1) {
        h.batch = 0;
        h.session = false;
        h.inputBlob.release();
        dropOutputs(h);
    }
    if (level == 2) {
        dropNetwork(h);
        h.batch = 0;
        h.threadNum = 1;
        h.initialized = false;
    }
    return 0;
}

}  // namespace synapse
