#pragma once

// The object behind a SynapseHandle: one network, its pre-processing values,
// the queue of pushed images and the copies of the last outputs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include "onnx_graph_info.h"
#include "synapse/synapse_api.h"

namespace synapse {

struct ImageInfo {
    std::vector<uint8_t> pixels;  // rows tightly packed
    int height;
    int width;
    int colorType;
};

}  // namespace synapse

struct SynapseHandle {
    int deviceType = SYNAPSE_DEVICE_CPU;
    int threadNum = 1;
    std::vector<int> cpuIds;  // kept for the caller; the engine does not pin its workers
    bool initialized = false;
    bool normalize = false;
    float mean[4] = {0, 0, 0, 0};
    float normal[4] = {1, 1, 1, 1};
    int batch = 0;
    std::deque<synapse::ImageInfo> images;

    // The network ("interpreter") and whether it may run ("session"): a reset
    // of level 1 keeps the first and drops the second.
    std::unique_ptr<cv::dnn::Net> interpreter;
    bool session = false;
    synapse::OnnxGraphInfo graph;
    std::vector<std::string> outputOrder;  // output names, byte-wise ascending
    cv::dnn::MatShape inputShape;          // current extents of the input, N, C, H, W
    cv::Mat inputBlob;                     // the input of the last run, kept for the next
    std::vector<cv::Mat> outputs;          // the last run's outputs, in output order
    std::vector<cv::Mat> spareOutputs;     // buffers of earlier runs that nobody holds
    cv::dnn::MatShape outputsInputShape;   // the input shape they were made for
    bool lastRunFailed = false;            // the last run of this network threw

    std::array<std::array<char, SYNAPSE_MAX_NAME>, SYNAPSE_MAX_OUTPUTS> outputNames{};
    // What the last synapse_get_output handed out: the outputs of a run,
    // shared, never written again while they are held here.
    std::array<cv::Mat, SYNAPSE_MAX_OUTPUTS> hostTensors;
};

namespace synapse {

// Builds the engine's network from the ONNX bytes of a package. Throws
// cv::Exception with the reason when the model is malformed, when a tensor
// stored in it holds more or fewer values than it declares, or when an added
// operator refuses its node.
cv::dnn::Net readNetwork(const uint8_t* model, size_t size, OnnxGraphInfo& graph);

void createHandle(SynapseHandle** out, int deviceType, int threadNum, const int* cpuIds);
// available bounds the reads when the caller knows the package's room.
int initFromMem(SynapseHandle& h, const uint8_t* package, size_t available);
int initFromFile(SynapseHandle& h, const char* path);
int pushImage(SynapseHandle& h, const unsigned char* pixels, int width, int height, int colorType);
int pushImageRoi(SynapseHandle& h, const unsigned char* pixels, int width, int height, int colorType, int roiX,
                 int roiY, int roiWidth, int roiHeight);
int forward(SynapseHandle& h);
int forwardTensor(SynapseHandle& h, const float* data, int n, int c, int height, int width);
int getOutput(SynapseHandle& h, int* count, int* dimCounts, int* shapes, float** data, char** names);
int getOutputShape(SynapseHandle& h, int* count, int* dimCounts, int* shapes);
int getInputShape(SynapseHandle& h, int shape[4]);
int setInputShape(SynapseHandle& h, int width, int height);
int setBatchSize(SynapseHandle& h, int batch);
int reset(SynapseHandle& h, int level);

}  // namespace synapse
