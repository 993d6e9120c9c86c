/*
 * Runs one fuzz input through the SDM model parser and, only when it parses, loads the same bytes
 * as both models of a key-point detector. It then detects on a fixed drawn face, tracks from the
 * detected points and asks for the pose angles, throwing all results away. modelSeeds builds small
 * well-formed models of several layouts from deterministic numbers and serialises them with the
 * model writer, giving the fuzzer its starting inputs.
 */
#include "sdm_fuzz_target.h"

#include <opencv2/imgproc.hpp>

#include "physiognomy/keypoint_detector.h"
#include "sdm/function.h"
#include "sdm/model_writer.h"

namespace sdm_fuzz {

namespace {

// A face-like picture: a bright oval with darker eyes and mouth.
cv::Mat testImage() {
    cv::Mat image(96, 96, CV_8UC1, cv::Scalar(40));
    cv::ellipse(image, cv::Point(48, 48), cv::Size(24, 30), 0, 0, 360, cv::Scalar(190), -1);
    cv::circle(image, cv::Point(38, 40), 4, cv::Scalar(60), -1);
    cv::circle(image, cv::Point(58, 40), 4, cv::Scalar(60), -1);
    cv::ellipse(image, cv::Point(48, 64), cv::Size(9, 3), 0, 0, 360, cv::Scalar(80), -1);
    return image;
}

// The mean shape spreads over 0.2 to 0.8, as (i * 37) % 11 runs from 0 to 10. The feature size d
// is 256 for feature type 6 and 128 otherwise. Projected layouts get a d x d projection and cut
// each stage down to 2 dimensions. Regressor entries cycle through -6e-4 to 6e-4.
sdm_model::Layout seedLayout(int format, int n, int stages, int featureType, bool score) {
    sdm_model::Layout m;
    m.formatWord = format;
    m.landmarkCount = n;
    for (int i = 0; i < 2 * n; ++i) {
        m.meanShape.push_back(0.2 + 0.6 * ((i * 37) % 11) / 10.0);
    }
    const int d = featureType == 6 ? 256 : 128;
    for (int t = 0; t < stages; ++t) {
        m.windowSizes.push_back(60 + 20 * t);
        m.stepFactors.push_back(1.0 - 0.1 * t);
        const int k = format == sdm_model::kSingleProjected ? 2 : d;
        if (format == sdm_model::kSingleProjected) {
            m.stageDims.push_back(k);
            m.projections.emplace_back(static_cast<std::size_t>(d) * d, 0.01);
        }
        std::vector<double> r(sdm_model::RegressorValues(n, k));
        for (std::size_t i = 0; i < r.size(); ++i) {
            r[i] = 1e-4 * static_cast<double>(static_cast<int>(i % 13) - 6);
        }
        m.regressors.push_back(r);
    }
    m.featureType = featureType;
    m.withScore = score;
    m.scoreIndices[0] = 1;
    m.scoreIndices[1] = 2;
    m.scoreIndices[2] = n - 1;
    m.scoreIndices[3] = n;
    m.scoreWeights.assign(static_cast<std::size_t>(n) * d, 0.001);
    return m;
}

}  // namespace

void runModel(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    sdm::SdmModel model;
    sdm::SdmParams params;
    // Only inputs the parser accepts with a return of 1 go on; the parse also yields
    // landmarkCount, which sizes the points buffer below.
    if (sdm::ParseModelBuffer(bytes, size, &model, &params, 0) != 1) {
        return;
    }
    // The same bytes as both models of a detector: detection with smoothing,
    // the score and POSIT; tracking from its result with the score and PnP.
    static const cv::Mat image = testImage();
    const cv::Rect box(24, 18, 48, 56);
    sdm::IKeyPointDetector detector;
    if (!detector.ModelLoad(bytes, size, 0, bytes, size, 0)) {
        return;
    }
    cv::Mat pixels = image.clone();
    if (detector.DetProcForData(pixels.data, pixels.cols, pixels.rows, 1, box.x, box.y, box.width, box.height)) {
        std::vector<float> points(2 * static_cast<std::size_t>(params.landmarkCount));
        float score = 0;
        if (detector.GetKeyPoints(points.data(), score)) {
            // The second call tracks from the points just detected instead of from the box.
            detector.DetProcForData(pixels.data, pixels.cols, pixels.rows, 1, points.data());
        }
        float angles[3];
        detector.GetPoseAngles(nullptr, angles);
    }
}

std::vector<std::vector<std::uint8_t>> modelSeeds() {
    const sdm_model::Layout layouts[] = {
        seedLayout(sdm_model::kSingle, 9, 1, 7, true),
        seedLayout(sdm_model::kDouble, 9, 1, 4, false),
        seedLayout(sdm_model::kSingleProjected, 9, 1, 7, true),
        seedLayout(sdm_model::kSingle, 31, 0, 7, true),
        seedLayout(sdm_model::kNoFormatWord, 68, 0, 4, true),
        seedLayout(sdm_model::kSingle, 77, 0, 6, false),
    };
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& layout : layouts) {
        const std::string b = sdm_model::Write(layout);
        seeds.emplace_back(b.begin(), b.end());
    }
    return seeds;
}

}  // namespace sdm_fuzz
