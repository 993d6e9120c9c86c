#pragma once

// The inference core's C interface: one neural network per handle. Create a
// handle, load a model package into it, push 8-bit images (or hand it a float
// tensor), run it, read the outputs. A handle belongs to one thread at a time.

#include <stddef.h>

#include "synapse/synapse_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SynapseHandle SynapseHandle;

// Results: 0 (or a count) on success, SYNAPSE_ERR (-1) on failure; the push
// functions return the number of queued images, 0 on failure.
#define SYNAPSE_OK 0
#define SYNAPSE_ERR (-1)

// Device types: 1 asks for the OpenCL target, anything else runs on the CPU.
#define SYNAPSE_DEVICE_CPU 0
#define SYNAPSE_DEVICE_GPU 1

// Colour types of pushed images (bytes per pixel 1, 3, 3, 4).
#define SYNAPSE_COLOR_GRAY 0
#define SYNAPSE_COLOR_RGB 1
#define SYNAPSE_COLOR_BGR 2
#define SYNAPSE_COLOR_BGRA 3

// At most this many outputs are returned; each name has room for
// SYNAPSE_MAX_NAME - 1 characters.
#define SYNAPSE_MAX_OUTPUTS 64
#define SYNAPSE_MAX_NAME 256

// cpuIds may be null, else it holds threadNum ids. threadNum is the number
// of parts the added operators split their work into; the engine's worker
// pool is shared by the whole process and sized by it (OPENCV_FOR_THREADS_NUM
// or cv::setNumThreads), never by a handle.
SYNAPSE_API void synapse_crate_handle(SynapseHandle** out, int deviceType, int threadNum, const int* cpuIds);
SYNAPSE_API void synapse_delete_handle(SynapseHandle* handle);

// 0 when the first package of the file is loaded, else -1.
SYNAPSE_API int synapse_init_from_file(SynapseHandle* handle, const char* path);
// The package's byte count (header boxes plus model), so that back-to-back
// packages can be chained; -1 on failure.
SYNAPSE_API int synapse_init_from_mem(SynapseHandle* handle, const void* package);
// The same, reading at most `bytes` bytes: a package whose stored lengths run
// past them is refused (-1). Every loader that knows its buffer's size uses
// this form.
SYNAPSE_API int synapse_init_from_mem_sized(SynapseHandle* handle, const void* package, size_t bytes);
SYNAPSE_API int synapse_releasemodel(SynapseHandle* handle);

SYNAPSE_API int synapse_push_img(SynapseHandle* handle, const unsigned char* pixels, int width, int height,
                                 int colorType);
SYNAPSE_API int synapse_push_img_roi(SynapseHandle* handle, const unsigned char* pixels, int width, int height,
                                     int colorType, int roiX, int roiY, int roiWidth, int roiHeight);

// Runs the queued images as one batch: their count, 0 when none was queued, -1.
SYNAPSE_API int synapse_forward(SynapseHandle* handle);
// Runs n images of h rows of w pixels with c interleaved channel values: n or -1.
SYNAPSE_API int synapse_forward_roi(SynapseHandle* handle, const float* data, int n, int c, int h, int w);

// The caller's arrays hold one entry per output (at most 64); shapes has room
// for all dimension counts added up. Outputs come in byte-wise name order.
// data and names stay valid until the next synapse_get_output or deletion.
SYNAPSE_API int synapse_get_output(SynapseHandle* handle, int* count, int* dimCounts, int* shapes, float** data,
                                   char** names);
SYNAPSE_API int synapse_get_output_shape(SynapseHandle* handle, int* count, int* dimCounts, int* shapes);
// n, c, h, w of the network input (missing trailing extents read as 1).
SYNAPSE_API int synapse_get_input_shape(SynapseHandle* handle, int shape[4]);
SYNAPSE_API int synapse_set_input_shape(SynapseHandle* handle, int width, int height);
SYNAPSE_API int synapse_set_batchsize(SynapseHandle* handle, int batch);
// 0 drops queued images; 1 also the session; 2 also the network.
SYNAPSE_API int synapse_reset(SynapseHandle* handle, int level);
// Intermediate layer outputs are not offered: always -1.
SYNAPSE_API int synapse_get_layer_output(SynapseHandle* handle, const char* layerName, int* dimCount, int* shape,
                                         float** data);
SYNAPSE_API const char* synapse_get_version(void);

SYNAPSE_API extern const char* synapse_ver_info;

#ifdef __cplusplus
}
#endif
