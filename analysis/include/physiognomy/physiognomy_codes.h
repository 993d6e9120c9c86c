/*
 * Turns each vqPhysiognomyErrcode_t value into a short English phrase through one switch. Being
 * static inline, the function gets its own copy in every translation unit that includes the
 * header, so nothing has to be linked. Any other number, including a plain int that never came
 * from the enum, gets the fallback text.
 */
#pragma once
// What the vqPhysiognomyErrcode_t codes of Physiognomy.h mean, in words, for
// messages beside the number.

#include "physiognomy/Physiognomy.h"

static inline const char* physiognomy_code_text(int code) {
    switch (code) {
        case VQ_PHYSIOGNOMY_SUCCESS: return "success";
        case VQ_PHYSIOGNOMY_NOT_LOADED: return "no model container loaded yet";
        case VQ_PHYSIOGNOMY_LOAD_FAILED: return "the container or one of its selected networks is bad";
        case VQ_PHYSIOGNOMY_NOT_SUPPORTED: return "not supported (folder loading, or a run on that device)";
        case VQ_PHYSIOGNOMY_OPTION_UNSERVED: return "an option this operation does not serve, or its module is not loaded";
        case VQ_PHYSIOGNOMY_EMPTY_INPUT: return "no image or no face box given";
        case VQ_PHYSIOGNOMY_NO_IMAGE_DATA: return "the image holds no pixels";
        case VQ_PHYSIOGNOMY_BAD_IMAGE: return "the image's channels, depth or size are wrong";
        case VQ_PHYSIOGNOMY_BAD_FACE_RECT: return "a face box is invalid or not inside its image";
        case VQ_PHYSIOGNOMY_FAILURE: return "the analysis failed (null output, landmarks or a module)";
        // The function never returns null, so callers can print its result directly.
        default: return "unknown code";
    }
}
