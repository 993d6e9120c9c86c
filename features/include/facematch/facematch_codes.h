/*
 * Each FaceMatchError value maps to a fixed English sentence, for messages that print the number
 * beside it. Any value without a case, including 4 and 5 which the enum skips, gives "unknown
 * code".
 */
#pragma once
// What the FaceMatchError codes of vq_face_recog.h mean, in words, for
// messages beside the number.

#include "facematch/vq_face_recog.h"

// A string literal is returned, so the text never needs freeing. Taking an int lets raw codes from
// C callers pass in without a cast.
static inline const char* facematch_code_text(int code) {
    switch (code) {
        case FACEMATCH_OK: return "success";
        case FACEMATCH_E_INVALID: return "invalid: an unusable channel count, description or output name";
        case FACEMATCH_E_MODEL_FILE: return "the model description or a matrix file is missing, unreadable or inconsistent";
        case FACEMATCH_E_NOT_LOADED: return "no model loaded, or the loaded model cannot do this";
        case FACEMATCH_E_BUFFER_TOO_SMALL: return "the output buffer is smaller than the features";
        case FACEMATCH_E_NO_VERSION: return "the model description has no VERSION element";
        case FACEMATCH_E_ARGUMENT: return "invalid argument: a null pointer, a bad count or size, or features of another size";
        case FACEMATCH_E_IMAGE: return "an image the network cannot take";
        case FACEMATCH_E_INFERENCE: return "a network run failed";
        case FACEMATCH_E_NETWORK_FILE: return "a network file cannot be loaded or is unusable";
        default: return "unknown code";
    }
}
