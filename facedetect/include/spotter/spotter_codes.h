/*
 * Turns each TYPE_RET_DET_DL value into a short English sentence that can be shown beside the
 * number, with one fallback text for any other number.
 */
#pragma once
// What the TYPE_RET_DET_DL codes of spotter_types.h mean, in words, for
// messages beside the number.

#include "spotter/spotter_types.h"

// Takes a plain int, so a code kept or passed as a number needs no cast; the text returned is a
// string literal with static storage, never to be freed or changed.
static inline const char* spotter_code_text(int code) {
    switch (code) {
        case DET_DL_OK: return "success";
        case DET_DL_ERR_NO_OBJECT: return "the detector object could not be made";
        case DET_DL_ERR_MODEL_SOURCE: return "the model folder's \"param\" file cannot be opened";
        case DET_DL_ERR_MODEL_PARAM: return "the model's parameters are bad (threshold, stage, record or thread count)";
        case DET_DL_ERR_NOT_LOADED: return "no model loaded, or a stage without its network";
        case DET_DL_ERR_BAD_PARAM: return "a parameter out of range, or the thread count set after a load";
        case DET_DL_ERR_BAD_INPUT: return "an empty image, a null array or no room for faces";
        case DET_DL_ERR_IMAGE_SIZE: return "the image is too large, or a side is below the smallest face";
        case DET_DL_ERR_NO_IMAGE: return "a stage was given no image";
        case DET_DL_ERR_NET_OUTPUT: return "a network gave too few or misshapen outputs";
        case DET_DL_ERR_OUTPUT_MISSING: return "a run without outputs, or lists of different lengths";
        case DET_DL_ERR_CHANNELS: return "a channel count the networks cannot take";
        case DET_DL_ERR_NO_FEATURE: return "the model gives no angle, mask or key points";
        case DET_DL_ERR_DEPTH: return "the image is not 8-bit";
        // Numbers between the enum's values, such as 20302 or 20313, land here as well.
        default: return "unknown code";
    }
}
