#pragma once

// Shared helpers of the action-liveness tests: the generated packages, a
// context loaded with one of them, and frames of the drawn scene.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gesture_scene.h"
#include "liveness_context.h"

namespace gesture_test {

using namespace vqZazEruvedav;

inline std::string modelPath(const std::string& name) { return std::string(GESTURE_TEST_MODELS) + "/" + name; }

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// The blob lengths the generator wrote for a package.
inline std::vector<size_t> blobLengths(const std::string& package) {
    std::ifstream f(modelPath("blobs.txt"));
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        if (name != package) continue;
        std::vector<size_t> lengths;
        for (size_t n; in >> n;) lengths.push_back(n);
        return lengths;
    }
    return {};
}

// A context loaded with a generated package (flags from its name unless given).
inline std::unique_ptr<LivenessContext> loadedContext(const std::string& package = "attack119.bin",
                                                      int flags = 119) {
    auto context = std::make_unique<LivenessContext>();
    ApplyConfig(*context, LivenessConfig{});
    const std::vector<unsigned char> bytes = readBytes(modelPath(package));
    EXPECT_FALSE(bytes.empty()) << package;
    EXPECT_EQ(LoadLivenessModelMem(*context, bytes.data(), bytes.size(), flags), 0) << package;
    return context;
}

// One frame of a scene through the context, the way PushFrame hands it on.
inline void push(LivenessContext& context, const gesture_scene::Scene& scene, double timeMs,
                 FaceResult quality = gesture_scene::FrontalQuality()) {
    ProcessLivenessFrame(context, gesture_scene::DrawScene(scene), scene.face, gesture_scene::SceneKeyPoints(scene),
                         quality, timeMs, -1, -1, -1, -1.0f);
}

inline void push(LivingDetecDll& detector, const gesture_scene::Scene& scene, double timeMs,
                 FaceResult quality = gesture_scene::FrontalQuality()) {
    detector.PushFrame(gesture_scene::DrawScene(scene), scene.face, gesture_scene::SceneKeyPoints(scene), quality,
                       timeMs, -1, -1, -1, -1.0f);
}

inline gesture_scene::Scene eyesClosed() {
    gesture_scene::Scene s;
    s.eyes = 0.2f;
    return s;
}

inline gesture_scene::Scene mouthOpen() {
    gesture_scene::Scene s;
    s.mouth = 1.0f;
    return s;
}

// Captures what a call prints; the library prints to standard error.
template <typename Work>
std::string printed(Work&& work) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    work();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

}  // namespace gesture_test
