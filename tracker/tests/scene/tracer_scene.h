#pragma once

// A drawn person in front of the action camera, for the detect-and-track
// front on the generated models: a bright face (what the generated face
// detector finds) on a dark background, with an eye band and a mouth band
// whose brightness follows how open the eyes and the mouth are (what the
// generated eye and mouth nets answer), and a fixed texture that slides
// sideways as the head turns.

#include <vector>

#include <opencv2/core.hpp>

namespace tracer_scene {

struct Look {
    float eyes = 1.0f;   // 1 open, 0.2 closed
    float mouth = 0.2f;  // 0.2 closed, 1 open
    int shift = 0;       // pixels the face texture moves to the right
    int lightR = -1, lightG = -1, lightB = -1;  // colour on the screen in the light stage
};

// A 640 x 480 BGR frame.
cv::Mat Draw(const Look& look);

// What the person does in a stage, one look per frame; `frames` 0 takes
// the stage's own length.
std::vector<Look> StageScript(int stage, int frames);

}  // namespace tracer_scene
