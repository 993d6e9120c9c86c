/*
 * Maps each result code of vigil.h and each event code the event callback can carry to an English
 * phrase, for logging beside the number. Any other value gives "unknown code". The function is
 * static inline in a header, so each file that includes it gets its own copy and needs nothing at
 * link time. Each result is a string literal, never null and valid for the whole program.
 */
#pragma once
// What the codes of vigil.h mean, in words, for messages beside the number:
// the result codes (0 and negative) and the event codes of the event
// callback (the SDK's 270000xx, the liveness algorithm's 261210xx passed
// through, and the action camera's 93xx).
//
//   fprintf(stderr, "Vigil_StartVideo failed: %d (%s)\n", rc, vigil_code_text(rc));

#include "vigil/vigil.h"

// One switch can cover every kind of code because the ranges do not overlap. Result codes are zero
// or negative, SDK events are 270000xx, algorithm events are 261210xx and action camera events are
// 93xx.
static inline const char* vigil_code_text(int code) {
    switch (code) {
        case VIGIL_OK: return "success";
        case VIGIL_ERR_NO_MEMORY: return "out of memory";
        case VIGIL_ERR_INIT: return "the capture library or the camera object could not be initialised";
        case VIGIL_ERR_NOT_SUPPORTED: return "not supported by this camera type";
        case VIGIL_ERR_INVALID: return "invalid handle, argument or state";
        case VIGIL_ERR_CAPTURE_SDK: return "the capture library failed while listing the cameras";
        case VIGIL_ERR_FORMAT_REFUSED: return "the camera refused the video format";
        case VIGIL_ERR_NOT_OPENED: return "the camera is not opened, or its video not started";
        case VIGIL_ERR_START_VIDEO: return "the video cannot be started";
        case VIGIL_ERR_FORMAT_NOT_SET: return "the video format is not set";
        case VIGIL_ERR_CAMERA_NOT_FOUND: return "no camera of this type was found";
        case VIGIL_ERR_WORKDIR: return "the working directory was not found, or listing the cameras failed";
        // This text also names the log and the model files to check, because a load failure gives
        // no other detail.
        case VIGIL_ERR_DETECTOR: return "the detector could not be created: a model file or folder is missing or did not load (the day log vqldlens_<date>.log names it; beside the libraries the dual cameras read AlgorithmModel/, the action camera AlgorithmInfo.ini and VQModels/)";
        case VIGIL_ERR_CONFIG_FILE: return "a settings file cannot be read, or a setting in it is refused";
        case VIGIL_ERR_NO_DATA: return "no data: no detected face, no frame or no aligned face";
        case VIGIL_ERR_BUFFER_SMALL: return "the buffer is too small; the size needed is reported";
        case VIGIL_ERR_RESOURCE: return "resources not allocated, started already, or encoding failed";
        case VIGIL_ERR_FACE_MASK: return "the face position guide images (FacePositionMark/facemark1.jpg, facemark2.jpg) cannot be loaded";
        case VIGIL_ERR_THREAD: return "a thread cannot be created";
        case VIGIL_ERR_DECODE: return "a received image cannot be decoded";
        case VIGIL_ERR_ANTI_HACK: return "the anti-hack server request failed";
        case VIGIL_ERR_3D_CHANNEL: return "the 3D camera's command channel failed";
        case VIGIL_ERR_OPEN_VIS: return "the visible camera cannot be opened";
        case VIGIL_ERR_OPEN_NIR: return "the near-infrared camera cannot be opened";
        case VIGIL_ERR_START_VIS: return "the visible camera cannot be started";
        case VIGIL_ERR_START_NIR: return "the near-infrared camera cannot be started";
        case VIGIL_ERR_CAPTURE_TIMEOUT: return "no frame was captured in time";
        case VIGIL_ERR_FEATURE_DECODE: return "a face feature cannot be decoded";
        case VIGIL_ERR_FEATURE_EXTRACT: return "no face in the picture, so no face feature";
        case VIGIL_ERR_FEATURE_COMPARE: return "the face features cannot be compared";
        case VIGIL_ERR_FEATURE_MEMORY: return "more than one face in the picture";
        case VIGIL_ERR_WINDOW_POS: return "the video window position cannot be set";

        // These are the SDK's own event codes, the ones with named constants in vigil.h.
        case VIGIL_EVENT_UNKNOWN: return "unknown error";
        case VIGIL_EVENT_FACE_LEFT: return "the face is too far left";
        case VIGIL_EVENT_FACE_RIGHT: return "the face is too far right";
        case VIGIL_EVENT_FACE_EDGE: return "the face is too near the top or bottom edge";
        case VIGIL_EVENT_MANY_FACES: return "more than one face";
        case VIGIL_EVENT_CAMERA_LOST: return "the camera was lost (unplugged)";
        case VIGIL_EVENT_TIMEOUT: return "time-out: no verdict in time";

        // The liveness algorithm's codes, passed through as event codes.
        case 26121000: return "liveness algorithm: success";
        // These algorithm codes have no constants in vigil.h and are matched by their raw values.
        // Only the live verdict has a name.
        case 26121030: return "face quality not passed";
        case 26121031: return "face quality passed";
        case 26121032: return "the face is too close";
        case 26121033: return "the face is too far";
        case 26121034: return "the face is turned too far";
        case 26121035: return "the face is not sharp enough";
        case 26121036: return "the eyes are closed";
        case 26121037: return "the mouth is open";
        case 26121038: return "the face is too bright";
        case 26121039: return "the face is too dark";
        case 26121040: return "too little confidence that this is a face";
        case 26121041: return "the face is covered";
        case 26121042: return "dark-framed glasses";
        case 26121043: return "sunglasses";
        case 26121080: return "not alive (no verdict yet)";
        // The named constant stays in numeric order between the two not-alive codes.
        case VIGIL_EVENT_LIVE: return "alive";
        case 26121082: return "not alive";
        case 26121083: return "the skin colour check did not pass";
        case 26121084: return "the faces of the two cameras do not match";
        case 26121085: return "no face in the near-infrared camera";
        case 26121086: return "no face in the visible camera";

        // The action camera's events.
        case 9302: return "action camera: the face was lost or changed";
        // vigil.h notes that a stage with a timeout of 0 seconds or less gives this code on its
        // first frame.
        case 9304: return "action camera: a stage timed out";
        case 9305: return "action camera: more than one face";
        case 9308: return "action camera: no best face, or none good enough";
        case 9309: return "action camera: attack";
        case 9310: return "action camera: the visible camera was lost";
        case 9311: return "action camera: the rear anti-hack request failed";
        // Unused negative values, such as -20 or -24, and any code without a case fall through to
        // this text, so a new code needs its own case here.
        default: return "unknown code";
    }
}
