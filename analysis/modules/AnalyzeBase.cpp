/*
 * Runs one module's network over a list of face images and turns the outcome into result codes.
 * Prepare passes each face through the module's Preprocess. RunNet or RunNetByName then push and
 * forward the images one at a time. Decode checks the collected first outputs against Decodable
 * before Postprocess writes the records. LoadNet creates the network and records device_, which
 * RunNetByName consults. The runners build their outputs in a local list and swap it in only after
 * every image succeeds, so a failed run leaves the caller's list as it was.
 */
#include "modules/AnalyzeBase.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "manager/log.h"
#include "synapsev2/Synapse.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

using physio_log::Mark;

// Bytes per pixel that Synapse::PushImg copies for a colour type.
int PushBytes(int colourType) {
    switch (colourType) {
        case COLOR_TYPE_GRAY: return 1;
        case COLOR_TYPE_RGB:
        case COLOR_TYPE_BGR: return 3;
        case COLOR_TYPE_BGRA: return 4;
        // Any other type gives 0, which the element size check in PushAndForward never rejects.
        default: return 0;
    }
}

// The values a runner takes from one output: as many as its second
// dimension, never more than the output holds.
bool TakeValues(const std::vector<int>& shape, const float* data, std::vector<float>& values) {
    // Without a second dimension there is no count to take.
    if (shape.size() < 2 || !data) return false;
    size_t total = 1;
    // A zero or negative dimension makes the total 0, so nothing is taken. For shape {1, 5, 1, 1}
    // the total is 5 and all five values are copied.
    for (int d : shape) total *= d > 0 ? static_cast<size_t>(d) : 0;
    const size_t count = std::min(static_cast<size_t>(std::max(shape[1], 0)), total);
    values.assign(data, data + count);
    return true;
}

}  // namespace

vqPhysiognomyErrcode_t RunnerCode(int runnerResult) {
    // A preprocess failure and a network failure both become VQ_PHYSIOGNOMY_FAILURE; only the
    // device refusal maps to a different code.
    if (runnerResult == kRunOk) return VQ_PHYSIOGNOMY_SUCCESS;
    if (runnerResult == kRunRefusedOnDevice) return VQ_PHYSIOGNOMY_NOT_SUPPORTED;
    return VQ_PHYSIOGNOMY_FAILURE;
}

int SoftmaxArgmax(const std::vector<float>& values, std::vector<float>& probabilities) {
    int m = 0;
    // The strict comparison keeps the first index on ties. An empty list leaves 0 and gives empty
    // probabilities.
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] > values[static_cast<size_t>(m)]) m = static_cast<int>(i);
    }
    std::vector<float> p(values.size());
    float sum = 0.0f;
    for (size_t i = 0; i < values.size(); ++i) {
        // Subtracting the largest value keeps every term at most 1, so nothing overflows, and the
        // largest term is exactly 1, so the sum is never 0. For {1, 3}, m is 1 and the terms are
        // 0.135 and 1, giving about 0.119 and 0.881.
        p[i] = std::exp(values[i] - values[static_cast<size_t>(m)]);
        sum += p[i];
    }
    for (float& v : p) v /= sum;
    probabilities.swap(p);
    return m;
}

AnalyzeBase::AnalyzeBase() = default;

// Defined here, where Synapse is a complete type, as destroying the std::unique_ptr<Synapse>
// requires.
AnalyzeBase::~AnalyzeBase() {
    net_.reset();
    device_ = -1;
    loaded_ = 0;
    logFile_ = nullptr;
}

// The file is only borrowed; no module closes it.
void AnalyzeBase::SetLogFile(FILE* file) { logFile_ = file; }

void AnalyzeBase::SetQuiet(const unsigned char& flag) { quiet_ = flag; }

int AnalyzeBase::InitializeFromMemorySynapse(const unsigned char* bytes, const int& device) {
    // A null buffer makes the loader answer -1 without reading, but LoadNet has already created
    // the network by then.
    return LoadNet(device, [bytes](Synapse& net) { return bytes ? net.InitModelMem(bytes) : -1; });
}

int AnalyzeBase::InitializeFromMemorySynapse(const unsigned char* bytes, std::size_t size, const int& device) {
    return LoadNet(device, [bytes, size](Synapse& net) { return bytes ? net.InitModelMem(bytes, size) : -1; });
}

int AnalyzeBase::LoadNet(const int& device, const std::function<int(Synapse&)>& load) {
    const bool gpu = device >= 0;
    // Each load replaces, and so destroys, any network loaded earlier.
    net_ = std::make_unique<Synapse>(gpu ? DEVICE_GPU : DEVICE_CPU, 0, std::vector<int>{});
    const char* who = gpu ? "AnalyzeBase::InitializeFromMemorySynapse_mali" : "AnalyzeBase::InitializeFromMemorySynapse";
    physio_log::Writef(logFile_, quiet_, Mark::Progress, "%s ... loading from memory with synapse ...", who);
    // Only -1 from the loader counts as failure; any other value, even another negative one,
    // becomes 0.
    const int result = load(*net_) == -1 ? -1 : 0;
    physio_log::Writef(logFile_, quiet_, Mark::Progress, "%s ... loading from memory with synapse ... ret: %d", who,
                       result);
    // RunNetByName checks device_ to refuse networks loaded for a device of 0 or more.
    device_ = device;
    loaded_ = 1;
    return result;
}

// The base accepts any non-empty first output; a module that reads more values can override this.
bool AnalyzeBase::Decodable(std::size_t count) const { return count >= 1; }

bool AnalyzeBase::AllDecodable(const std::vector<OutputValues>& outputs) const {
    for (const OutputValues& o : outputs) {
        // An image with no output vector at all also fails.
        if (o.empty() || !Decodable(o.front().size())) return false;
    }
    return true;
}

void AnalyzeBase::LogRunFailure(const char* why) const {
    physio_log::Writef(logFile_, quiet_, Mark::Failure, "AnalyzeBase::AnalyzeBase ... get attribute failed, %s", why);
}

vqPhysiognomyErrcode_t AnalyzeBase::Analyze(const FaceList& faces, ResultList& results) {
    std::vector<OutputValues> outputs;
    return Decode(PrepareAndRun(faces, kColourBgr, outputs), outputs, results);
}

vqPhysiognomyErrcode_t AnalyzeBase::AnalyzePrepared(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs,
                                                    ResultList& results) {
    std::vector<cv::Mat> images;
    images.reserve(inputs.size());
    // Only each input's faceConfidenceImage is run; no other field of the preprocessed input is
    // read here.
    for (const vqPhysiognomyPreprocessedInputs_t& in : inputs) images.push_back(in.faceConfidenceImage);
    std::vector<OutputValues> outputs;
    return Decode(RunNet(images, kColourBgr, outputs), outputs, results);
}

vqPhysiognomyErrcode_t AnalyzeBase::Decode(int runnerResult, const std::vector<OutputValues>& outputs,
                                           ResultList& results) {
    // The records stay untouched on any runner failure.
    if (runnerResult != kRunOk) {
        LogRunFailure("forward error");
        return RunnerCode(runnerResult);
    }
    if (!AllDecodable(outputs)) {
        LogRunFailure("too few output values");
        return VQ_PHYSIOGNOMY_FAILURE;
    }
    Postprocess(outputs, results);
    return VQ_PHYSIOGNOMY_SUCCESS;
}

int AnalyzeBase::Prepare(const FaceList& faces, std::vector<cv::Mat>& inputs) {
    inputs.clear();
    inputs.reserve(faces.size());
    for (const auto& face : faces) {
        cv::Mat input;
        // Any nonzero answer from Preprocess stops the whole list, not only kPreprocessRefused.
        if (Preprocess(face.first, face.second, input) != 0) {
            // Clearing drops the inputs already made, so no face of a partly prepared list reaches
            // the network.
            inputs.clear();
            return kRunPreprocessFailed;
        }
        inputs.push_back(input);
    }
    return kRunOk;
}

int AnalyzeBase::PrepareAndRun(const FaceList& faces, const int& colourType, std::vector<OutputValues>& outputs) {
    std::vector<cv::Mat> inputs;
    const int r = Prepare(faces, inputs);
    // A preprocess failure returns before the network is touched, and outputs keep their previous
    // contents.
    return r != kRunOk ? r : RunNet(inputs, colourType, outputs);
}

int AnalyzeBase::PrepareAndRunByName(const FaceList& faces, const int& colourType,
                                     std::vector<NamedOutputValues>& outputs) {
    std::vector<cv::Mat> inputs;
    const int r = Prepare(faces, inputs);
    return r != kRunOk ? r : RunNetByName(inputs, colourType, outputs);
}

// One image alone through the network: push, forward. The network copies
// width x height pixels of the pushed type from the image's first byte, so
// an image must hold that many bytes in rows without gaps.
int AnalyzeBase::PushAndForward(const cv::Mat& image, int pushType) {
    const int bytes = PushBytes(pushType);
    // Refuses a missing network, an empty image, non-8-bit pixels or elements smaller than the
    // pushed type, before the network reads any memory. For example, a one-channel image pushed as
    // BGR has 1-byte elements against 3 and is refused.
    if (!net_ || image.empty() || image.depth() != CV_8U || static_cast<int>(image.elemSize()) < bytes) {
        std::fprintf(stderr, "Synapse::PushImg failed\n");
        return kRunNetFailed;
    }
    // A view into a larger image, such as a cv::Mat ROI, has gaps between rows, so it is copied
    // into one block. A continuous image is used as it is.
    const cv::Mat pixels = image.isContinuous() ? image : image.clone();
    // PushImg signals failure with 0, and Forward signals it with a negative value.
    if (net_->PushImg(pixels.data, pixels.cols, pixels.rows, static_cast<ColorType>(pushType)) == 0) {
        std::fprintf(stderr, "Synapse::PushImg failed\n");
        return kRunNetFailed;
    }
    if (net_->Forward() < 0) {
        std::fprintf(stderr, "Synapse::Forward failed\n");
        return kRunNetFailed;
    }
    return kRunOk;
}

int AnalyzeBase::RunNet(const std::vector<cv::Mat>& inputs, const int& colourType,
                        std::vector<OutputValues>& outputs) {
    std::vector<OutputValues> collected;
    collected.reserve(inputs.size());
    // The pixel layout is decided once, by the first image, for the list.
    const int pushType = !inputs.empty() && inputs.front().channels() > 1 ? colourType : COLOR_TYPE_GRAY;
    for (const cv::Mat& image : inputs) {
        // The first failing image ends the run, and the values gathered for earlier images are
        // dropped with the local list.
        const int r = PushAndForward(image, pushType);
        if (r != kRunOk) return r;
        std::vector<std::vector<int>> shapes;
        std::vector<float*> data;
        std::vector<float> values;
        // Only the first output is read; this runner ignores the network's other outputs.
        if (net_->GetOutput(shapes, data) < 0 || shapes.empty() || data.empty() ||
            !TakeValues(shapes[0], data[0], values)) {
            std::fprintf(stderr, "Synapse::GetOutput Failed\n");
            return kRunNetFailed;
        }
        collected.push_back(OutputValues{std::move(values)});
    }
    // An empty input list yields an empty outputs list and kRunOk.
    outputs.swap(collected);
    return kRunOk;
}

int AnalyzeBase::RunNetByName(const std::vector<cv::Mat>& inputs, const int& colourType,
                              std::vector<NamedOutputValues>& outputs) {
    // Refused before any image is pushed when the network was loaded for a device of 0 or more.
    if (device_ >= 0) return kRunRefusedOnDevice;
    std::vector<NamedOutputValues> collected;
    collected.reserve(inputs.size());
    const int pushType = !inputs.empty() && inputs.front().channels() > 1 ? colourType : COLOR_TYPE_GRAY;
    for (const cv::Mat& image : inputs) {
        const int r = PushAndForward(image, pushType);
        if (r != kRunOk) return r;
        std::map<std::string, feature> named;
        if (net_->GetOutput(named) < 0) {
            std::fprintf(stderr, "Synapse::GetOutput Failed\n");
            return kRunNetFailed;
        }
        NamedOutputValues values;
        // std::map iterates in name order, and one unreadable output fails the whole image.
        for (const auto& entry : named) {
            std::vector<float> v;
            if (!TakeValues(entry.second.shape, entry.second.data, v)) {
                std::fprintf(stderr, "Synapse::GetOutput Failed\n");
                return kRunNetFailed;
            }
            values.emplace(entry.first, std::move(v));
        }
        collected.push_back(std::move(values));
    }
    outputs.swap(collected);
    return kRunOk;
}

int AnalyzeBase::NetInputChannels() const {
    std::vector<int> shape;
    // A missing network, a nonzero answer from GetInputShape or a shape of fewer than two
    // dimensions all give 0.
    if (!net_ || net_->GetInputShape(shape) != 0 || shape.size() < 2) return 0;
    return shape[1];
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
