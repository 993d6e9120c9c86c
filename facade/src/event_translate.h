#pragma once
// What the facade makes of the camera object's events and of a detect type.

#include "vigil/vigil.h"

namespace veneer {

// An event as the application sees it.
struct EventResult {
    int detectKind;   // VENEER_KIND_*
    int resultClass;  // VENEER_RESULT_*
    int code;         // 0, the last detection result on a time-out, else the event code
};

// VENEER_KIND_FACE for face-only detection, else VENEER_KIND_LIVENESS.
int DetectKindOf(int detectType);

// info may be null; a time-out then carries code 0.
EventResult TranslateEvent(int detectType, int code, const VigilEventInfo* info);

// Which start function of the camera object a detect type calls.
enum class DetectCall {
    None,           // unknown type: nothing is started
    Detecting,      // Vigil_StartDetecting
    DetectingFace,  // Vigil_StartDetectingFace
};

struct DetectStart {
    DetectCall call;
    int timeout;  // the time-out handed to the call
};

DetectStart PlanStartDetect(int type, int timeout);

}  // namespace veneer
