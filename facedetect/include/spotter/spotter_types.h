#pragma once

// The face detector's public records and result codes, readable from C as
// well (the code table spotter_codes.h includes this header).

#include <stdint.h>

// Result of every detector operation that answers a code.
enum TYPE_RET_DET_DL {
    DET_DL_OK = 0,
    DET_DL_ERR_NO_OBJECT = 20301,      // the detector object could not be made
    DET_DL_ERR_MODEL_SOURCE = 20303,   // "param" file cannot be opened; null record
    DET_DL_ERR_MODEL_PARAM = 20304,    // bad threshold, stage not built, malformed record, bad thread count
    DET_DL_ERR_NOT_LOADED = 20305,     // no model loaded; a stage without its network
    DET_DL_ERR_BAD_PARAM = 20306,      // parameter out of range; thread count set after a load
    DET_DL_ERR_BAD_INPUT = 20307,      // empty image, null array, capacity not positive
    DET_DL_ERR_IMAGE_SIZE = 20308,     // image larger than allowed or a side below min_size
    DET_DL_ERR_NO_IMAGE = 20309,       // a stage given no image
    DET_DL_ERR_NET_OUTPUT = 20310,     // null folder; too few or misshapen network outputs
    DET_DL_ERR_OUTPUT_MISSING = 20311, // a run without outputs; lists of different lengths
    DET_DL_ERR_CHANNELS = 20312,       // channel count the networks cannot take
    DET_DL_ERR_NO_FEATURE = 20314,     // angle, mask or key points the model does not give
    DET_DL_ERR_DEPTH = 20315,          // image not 8-bit unsigned
};

// Detection parameters as callers see them: eight 4-byte fields.
struct PARAM_DET_CAS_DL {
    int32_t min_size;      // smallest face side, and smallest image side accepted
    int32_t max_count;     // stored and reported
    float scale_factor;    // pyramid factor; above 1 is taken as its reciprocal
    float stride;          // first-stage stride; the model's value always wins
    int32_t reserved;      // not read, left untouched
    float threshold;       // last-stage score threshold, in (0, 1)
    int32_t max_width;     // largest image accepted
    int32_t max_height;
};

// Worker threads per stage, used by a load with device -2.
struct PARAM_LOCAL_DET_CAS_DL {
    int32_t thread_count;
};

// One face box in the layout of cv::Rect_<int>.
struct RECT_DET_DL {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
