/*
 * Turns each ApertureResult code of aperture.h into a short English phrase, so a log or error
 * message can show the phrase next to the number. The one function is a plain switch with no
 * state. It needs no Aperture_Init and can be called at any time, also after Aperture_UnInit.
 */
#pragma once
// What the ApertureResult codes of aperture.h mean, in words, for messages
// beside the number:
//
//   fprintf(stderr, "Aperture_Open failed: %d (%s)\n", rc, aperture_code_text(rc));

#include "aperture/aperture.h"

// Returns a string literal, so the pointer stays valid for the whole program and must not be
// freed. Because the function is static inline, each file that includes this header gets its own
// copy without link clashes.
static inline const char* aperture_code_text(int code) {
    switch (code) {
        case APERTURE_OK: return "success";
        case APERTURE_ERR_PARAM: return "invalid argument: unknown pin, callback type, format, property or index";
        case APERTURE_ERR_NO_MEMORY: return "out of memory";
        case APERTURE_ERR_NOT_INIT: return "the capture library is not initialised (Aperture_Init)";
        case APERTURE_ERR_ENUM: return "the cameras cannot be listed, or a device name cannot be read";
        case APERTURE_ERR_GRAPH: return "the capture session cannot be created";
        case APERTURE_ERR_CAPTURE_BUILDER: return "the capture pipeline cannot be created";
        case APERTURE_ERR_SET_GRAPH: return "the capture pipeline did not accept the session";
        case APERTURE_ERR_MEDIA_EVENT: return "the camera's device-event channel is missing";
        case APERTURE_ERR_HANDLE: return "no such camera: unknown handle or index";
        case APERTURE_ERR_BIND: return "the device cannot be opened (gone, busy, or a virtual camera that is misconfigured)";
        case APERTURE_ERR_FORMAT_LIST: return "the camera's format list cannot be read";
        case APERTURE_ERR_CURRENT_FORMAT: return "the camera's current format cannot be read";
        case APERTURE_ERR_SET_FORMAT: return "the camera does not offer that format and size";
        case APERTURE_ERR_STARTED: return "the video runs already (stop it before starting again or changing the format)";
        case APERTURE_ERR_TEE: return "the frame splitter cannot be set up";
        case APERTURE_ERR_CONNECT: return "a pipeline stage cannot be connected";
        case APERTURE_ERR_GRABBER: return "the frame grabber cannot be set up";
        case APERTURE_ERR_RUN: return "the stream cannot be started";
        case APERTURE_ERR_DIALOG: return "no format dialog exists on Linux";
        case APERTURE_ERR_NO_INTERFACE: return "the camera has no such property interface";
        case APERTURE_ERR_PROPERTY: return "the camera refused to read, write or describe the property";
        case APERTURE_ERR_DEVICE: return "the device cannot be opened, or its event thread not started";
        case APERTURE_ERR_EXTIO: return "extension-unit input or output failed";
        case APERTURE_ERR_NOT_IMPLEMENTED: return "not implemented";
        // Any int that matches none of the cases, such as a positive value, lands here. The result
        // is therefore never null and can go straight into a %s.
        default: return "unknown code";
    }
}
