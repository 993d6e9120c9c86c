#pragma once
// What a caller's callbacks may do to their own camera object, run against
// any camera kind through the Vigil_ functions: stop it, restart it, close
// and release it from inside the event and frame callbacks, or while another
// thread does so. Each scenario adds test failures of its own; a camera
// object freed under a callback shows in the sanitizers.

#include <functional>

#include "vigil/vigil.h"

namespace vigiltest {

// How a scenario opens the object's camera and starts its video, and the
// event code that ends a detection run with a verdict.
struct DetectionRun {
    std::function<int(hLDCam)> open;
    std::function<int(hLDCam)> startVideo;  // sets the format and starts the video
    int verdict = VIGIL_EVENT_LIVE;
    int timeoutMs = 10000;
    // What a video stop from inside the event callback answers: VIGIL_OK
    // where the camera finishes it there, VIGIL_ERR_INVALID where it
    // refuses it and keeps its video running.
    int stopInEventCallback = VIGIL_OK;
};

// The event callback stops the video (or is refused) and keeps calling into
// the object while another thread closes and releases it: the close waits
// for the callback, and the object is freed only after it. *h is released
// (null).
void ReleaseWhileEventCallbackRuns(hLDCam* h, const DetectionRun& run);

// The event callback stops the video, starts it again and starts the next
// detection, several times: every verdict comes from one detecting thread,
// and each restart succeeds. Where the stop is refused there, the video
// runs on and only the detection is started again.
void RestartFromEventCallback(hLDCam h, const DetectionRun& run);

// Stop, close and release from inside the frame callback are refused with
// -4 and leave the video running; release from inside the event callback is
// refused too. The object works on and is released normally afterwards.
void StopsRefusedInsideCallbacks(hLDCam h, const DetectionRun& run);

// Sets the visible camera's format to RGB24 width x height and starts the
// video: the startVideo of most runs.
std::function<int(hLDCam)> StartRgb24Video(int width, int height);

// Stops the video, closes and releases h (a test's tear-down); the release
// must succeed.
void ReleaseCamera(hLDCam h);

}  // namespace vigiltest

// The three scenarios as tests of a fixture with an hLDCam member h and a
// vigiltest::DetectionRun Run(); kind is TEST_F, or TEST_P for a fixture
// over a table.
#define VIGIL_CALLBACK_SCENARIO_TESTS(kind, Fixture)             \
    kind(Fixture, ReleaseWhileTheEventCallbackRuns) {            \
        vigiltest::ReleaseWhileEventCallbackRuns(&h, Run());     \
    }                                                            \
    kind(Fixture, RestartFromTheEventCallback) {                 \
        vigiltest::RestartFromEventCallback(h, Run());           \
    }                                                            \
    kind(Fixture, StopsInsideCallbacksAreRefused) {              \
        vigiltest::StopsRefusedInsideCallbacks(h, Run());        \
    }
