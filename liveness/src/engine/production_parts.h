#pragma once
// The components of the engine that the module takes from its own builds of
// the face detector, the face analysis and the face features libraries, one
// source per library.

#include <memory>

#include "engine/engine_components.h"

namespace varnoq_frontend_detect_liveness_module {

std::unique_ptr<IFaceDetector> MakeProductionDetector();
std::unique_ptr<IFaceAnalyser> MakeProductionAnalyser();
std::unique_ptr<ILandmarkDetector> MakeProductionLandmarkDetector();
std::unique_ptr<IFaceRecognizer> MakeProductionRecognizer(const RecognizerRequest& request, int* code);

}  // namespace varnoq_frontend_detect_liveness_module
