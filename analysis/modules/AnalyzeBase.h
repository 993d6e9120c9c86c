#pragma once

// AnalyzeBase: one attribute module of the face analysis library. A module
// owns one network; for each call it turns every face into the network's
// input image (Preprocess), runs the images one at a time and decodes the
// outputs into the faces' result records (Postprocess). The runners here
// push the images and collect the outputs; they answer 0 or one of the
// runner codes below, which Analyze maps to the library's result codes.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "physiognomy/Physiognomy.h"

class Synapse;

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

using FaceList = std::vector<std::pair<cv::Mat, cv::Rect_<int>>>;
using ResultList = std::vector<vqPhysiognomyResults_t>;
// One input image's values through RunNet: exactly one vector, the values of
// the network's first output.
using OutputValues = std::vector<std::vector<float>>;
// One input image's values through RunNetByName: every output by its name.
using NamedOutputValues = std::map<std::string, std::vector<float>>;

// The colour type (Synapse's ColorType) of BGR pixels, which every module
// pushes.
constexpr int kColourBgr = 2;

// Runner results.
constexpr int kRunOk = 0;
constexpr int kRunNetFailed = -2;       // PushImg, Forward or GetOutput failed
constexpr int kRunRefusedOnDevice = -3;  // the named runner runs on the CPU type only
constexpr int kRunPreprocessFailed = -4;
// Preprocess of a module that cannot take the image's channel count.
constexpr int kPreprocessRefused = -5;

// The result code a run answers for a runner result: -3 is 26160204, every
// other failure 26160210.
vqPhysiognomyErrcode_t RunnerCode(int runnerResult);

// Index of the first largest value (0 for none); `probabilities` becomes the
// softmax of the values.
int SoftmaxArgmax(const std::vector<float>& values, std::vector<float>& probabilities);

class AnalyzeBase {
public:
    AnalyzeBase();
    virtual ~AnalyzeBase();
    AnalyzeBase(const AnalyzeBase&) = delete;
    AnalyzeBase& operator=(const AnalyzeBase&) = delete;

    // The manager's log file (borrowed) and console-off flag.
    void SetLogFile(FILE* file);
    void SetQuiet(const unsigned char& flag);

    // Creates and loads the network: 0, or -1 on failure. A device of 0 or
    // more selects the GPU device type. The sized form reads no byte past
    // `size`; the loader always knows the record's length and uses it.
    int InitializeFromMemorySynapse(const unsigned char* bytes, const int& device);
    int InitializeFromMemorySynapse(const unsigned char* bytes, std::size_t size, const int& device);

    // The network input of one face: 0, or kPreprocessRefused.
    virtual int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) = 0;
    // Output i into record i.
    virtual void Postprocess(const std::vector<OutputValues>& outputs, ResultList& results) = 0;
    // Whether a first output of `count` values holds every value Postprocess
    // reads; a network that gives fewer fails the run instead of being read
    // past its end.
    virtual bool Decodable(std::size_t count) const;

    // The run the manager calls for this attribute: 26160200, 26160204 or
    // 26160210. On failure no record is written. Modules that run their
    // network differently replace it.
    virtual vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results);
    // The same on images that already are network inputs (no Preprocess).
    vqPhysiognomyErrcode_t AnalyzePrepared(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs,
                                           ResultList& results);

    int PrepareAndRun(const FaceList& faces, const int& colourType, std::vector<OutputValues>& outputs);
    int RunNet(const std::vector<cv::Mat>& inputs, const int& colourType, std::vector<OutputValues>& outputs);
    int PrepareAndRunByName(const FaceList& faces, const int& colourType, std::vector<NamedOutputValues>& outputs);
    int RunNetByName(const std::vector<cv::Mat>& inputs, const int& colourType,
                     std::vector<NamedOutputValues>& outputs);

    Synapse* net() const { return net_.get(); }
    int device() const { return device_; }
    int loaded() const { return loaded_; }
    FILE* logFile() const { return logFile_; }
    unsigned char quiet() const { return quiet_; }

protected:
    // The "get attribute failed" line of a failed run.
    void LogRunFailure(const char* why) const;
    // Channels of the network's input (its second dimension), 0 when unknown.
    int NetInputChannels() const;
    // Checks every first output against Decodable.
    bool AllDecodable(const std::vector<OutputValues>& outputs) const;

    FILE* logFile_ = nullptr;
    unsigned char quiet_ = 0;
    std::unique_ptr<Synapse> net_;
    int device_ = -1;
    int loaded_ = 0;

private:
    int LoadNet(const int& device, const std::function<int(Synapse&)>& load);
    // The end of a run: the failure line and code, or the decoded outputs.
    vqPhysiognomyErrcode_t Decode(int runnerResult, const std::vector<OutputValues>& outputs, ResultList& results);
    int Prepare(const FaceList& faces, std::vector<cv::Mat>& inputs);
    int PushAndForward(const cv::Mat& image, int pushType);
};

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
