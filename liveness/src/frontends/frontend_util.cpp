/*
 * Shared helpers around the Synapse network class for the model front-ends. loadBackToBack walks a
 * buffer of model packages, loading one net per package and moving past the bytes each load
 * reports. runImage drives a net through reset, push, forward and output fetch in that order and
 * names the stage where it stopped. firstOutput checks the first output's element count before it
 * hands out the pointer.
 */
#include "frontend_util.h"

#include <cmath>
#include <limits>

#include "vqfile/regular_file.h"

namespace prism {

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    return vqfile::ReadRegularFile(path, bytes, std::numeric_limits<size_t>::max());
}

int loadBackToBack(const std::vector<Synapse*>& nets, const unsigned char* data, size_t size, bool batchOne) {
    size_t offset = 0;
    for (size_t i = 0; i < nets.size(); ++i) {
        // The sized load refuses a package that claims more than is left.
        const int length = offset < size ? nets[i]->InitModelMem(data + offset, size - offset) : -1;
        if (length <= 0) return static_cast<int>(i);
        nets[i]->ReleaseModel();
        if (batchOne && nets[i]->BatchSet(1) != 0) return static_cast<int>(i);
        // InitModelMem reports the package's length, so the next net starts where this one ended:
        // packages of 100 and 80 bytes load at offsets 0 and 100.
        offset += static_cast<size_t>(length);
    }
    return -1;
}

RunStage runImage(Synapse& net, const cv::Mat& image, size_t need, const float*& values) {
    values = nullptr;
    if (net.NetReset(0) < 0) return RunStage::Reset;
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U || (channels != 1 && channels != 3)) return RunStage::Push;
    // Rows with gaps are copied into one block before the push.
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    if (net.PushImg(packed.data, packed.cols, packed.rows, channels == 1 ? COLOR_TYPE_GRAY : COLOR_TYPE_BGR) != 1)
        return RunStage::Push;
    if (net.Forward() <= 0) return RunStage::Forward;
    return firstOutput(net, need, values) ? RunStage::Done : RunStage::Output;
}

bool firstOutput(Synapse& net, size_t need, const float*& values) {
    values = nullptr;
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    if (net.GetOutput(shapes, data) != 0 || data.empty() || !data[0]) return false;
    size_t count = 1;
    // The element count is the product of the shape's dimensions, and any non-positive dimension
    // makes it 0: shape {1, 2, 1, 1} gives 2.
    for (int d : shapes[0]) count *= d > 0 ? static_cast<size_t>(d) : 0;
    if (count < need) return false;
    values = data[0];
    return true;
}

float softmax2(float a, float b) {
    // With a = 2 and b = 0 this is 1 / (1 + e^-2), about 0.881.
    return static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(b) - static_cast<double>(a))));
}

bool inputSize(Synapse& net, cv::Size& size) {
    std::vector<int> shape;
    if (net.GetInputShape(shape) != 0 || shape.size() < 4 || shape[2] < 1 || shape[3] < 1) return false;
    // The shape is read as n, c, h, w: the width comes from index 3 and the height from index 2.
    size = cv::Size(shape[3], shape[2]);
    return true;
}

}  // namespace prism
