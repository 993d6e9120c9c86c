#include "event_translate.h"

#include "veneer/veneer.h"

namespace veneer {

int DetectKindOf(int detectType) {
    return detectType == VENEER_DETECT_FACE ? VENEER_KIND_FACE : VENEER_KIND_LIVENESS;
}

EventResult TranslateEvent(int detectType, int code, const VigilEventInfo* info) {
    EventResult r{DetectKindOf(detectType), VENEER_RESULT_OTHER, code};
    if (code == 0 || code == VIGIL_EVENT_LIVE) {
        r.resultClass = VENEER_RESULT_PASSED;
        r.code = 0;
    } else if (code == VIGIL_EVENT_TIMEOUT) {
        // On a time-out the camera object leaves the last detection result in
        // param1: that is what tells the application why the face never passed.
        r.resultClass = VENEER_RESULT_TIMEOUT;
        r.code = info ? info->param1 : 0;
    }
    return r;
}

DetectStart PlanStartDetect(int type, int timeout) {
    switch (type) {
    case VENEER_DETECT_LIVENESS:
        return {DetectCall::Detecting, timeout};
    case VENEER_DETECT_FACE:
        return {DetectCall::DetectingFace, timeout};
    case VENEER_DETECT_CONTINUOUS:
        return {DetectCall::Detecting, VIGIL_DETECT_CONTINUOUS};
    default:
        return {DetectCall::None, 0};
    }
}

}  // namespace veneer
