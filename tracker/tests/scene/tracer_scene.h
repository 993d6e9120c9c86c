#pragma once

// A drawn person in front of the action camera, for the detect-and-track
// front on the system's generated test models: a small bright face on a
// grey background.
//
// The generated face detector takes a bright square of a little under 30
// pixels for a face, and runs on the detection image, which perfmonLevel 1
// scales down four times (640 x 480 to 160 x 120) by sampling the second
// and third pixel of every four in each direction. The generated eye and
// mouth nets answer with the mean brightness of the upper and lower half of
// the face on the full frame. So a closed eye or mouth is drawn as a grid
// that keeps the face's colour on exactly those sampled pixels and is black
// elsewhere: the detector sees the same bright face in every frame, while
// the nets see a quarter of its brightness.

#include <vector>

#include <opencv2/core.hpp>

namespace tracer_scene {

struct Look {
    bool eyesOpen = true;
    bool mouthOpen = false;
    int lightR = -1, lightG = -1, lightB = -1;  // colour on the screen in the light stage
};

// The parameters the drawn face needs: detection at a quarter size, and a
// smallest face below the 112 pixels it measures.
struct Setting {
    const char* key;
    float value;
};
const std::vector<Setting>& SceneParams();

// A 640 x 480 BGR frame.
cv::Mat Draw(const Look& look);

// What the person does in a stage, one look per frame: steady in the
// prepare stage, a blink in the eye stage, the mouth opened once in the
// mouth and talk stages, colours changing in the light stage. `frames` 0
// takes the stage's own length.
std::vector<Look> StageScript(int stage, int frames);

}  // namespace tracer_scene
