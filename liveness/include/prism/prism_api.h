#ifndef PRISM_PRISM_API_H
#define PRISM_PRISM_API_H
/* The C interface of libPrism.so: one opaque detector handle, frame pushes
 * with two callbacks, synchronous detection, image conversion and cropping,
 * and face features. Every int result is a LivenessErrCode; a null or
 * released handle answers LIVENESS_ERR_HANDLE (or false). Callers own every
 * buffer they pass in, output buffers included.
 *
 * Callbacks run on the pushing thread inside the push (without multi_thread)
 * or on the detector's workers (with it). The records a callback receives
 * belong to the library and are valid only during the call. From inside a
 * callback of its own detector, vqReleaseDetector is refused (false), and
 * without multi_thread so are both pushes (LIVENESS_ERR_HANDLE); the
 * parameter functions work from any callback. */

#include <stdbool.h>
#include <stdint.h>

#include "prism/liveness_records.h"
#include "prism/prism_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* image_type of vqPushFrameImage. */
enum { COLOR_IMAGE = 0, INFRAREDR_IMAGE = 1, DEPTH_IMAGE = 2 };

/* Room a caller gives vqGetVersionInfo. */
#define PRISM_VERSION_BUFFER_BYTES 256

/* A processed colour frame and its faces; faces is null when face_count is 0.
 * processed_image is the beautified frame, or the same record as image. */
typedef void (*FaceDetectCallback)(void* user, const DetectorImage* image, const DetectorImage* processed_image,
                                   int32_t timestamp, int errcode, const DetectFaceInfo* faces, int face_count);

/* The verdict of a frame that went through the whole pipeline. ir_image and
 * depth_image are null when no such frame was matched; results holds one
 * entry per face (null when face_count is 0). */
typedef void (*LivenessDetectCallback)(void* user, const DetectorImage* color_image,
                                       const DetectorImage* processed_image, const DetectorImage* ir_image,
                                       const DetectorImage* depth_image, int32_t timestamp, int errcode,
                                       const DetectFaceInfo* faces, const FaceLivenessResult* results,
                                       int face_count);

/* model_mode 0; liveness_mode 0 to 3 (LivenessMode). *errcode receives the
 * result; on failure the answer is null and nothing is kept.
 *   config_file                    the XML configuration (a path holding ".xml")
 *   face_detect_file_ptr           a folder holding the face detector's cascade
 *                                  folder "faceDetector3_27_syn", and
 *                                  "VQR_Config3.0_1_1.xml" (the features of the
 *                                  infrared enhance check) when the configuration
 *                                  lists enhance_cpuids
 *   face_keypoint_detect_file_ptr  the five-point key-point network package
 *                                  (needed with open_kpt_detector)
 *   face_quality_file_ptr          the face analysis container
 *   face_liveness_file_ptr         the liveness model of the mode: 1 a silent-
 *                                  liveness container, 2 the near-infrared model
 *                                  file, 3 the structured-light model file; may
 *                                  be null in mode 0 or without
 *                                  open_liveness_detector
 *   face_recog_file_ptr            a face features model description (XML),
 *                                  read with open_face_recog_detector; may be
 *                                  null (the feature calls then answer
 *                                  LIVENESS_ERR_HANDLE)
 * max_image_width x max_image_height of the configuration bound what a
 * picture may hold (LIVENESS_ERR_IMAGE past it):
 *   pushed frames   every format: the bytes must fit the copy slot sized
 *                   from them, and an encoded file (format 6) must declare
 *                   at most that many pixels
 *   vqFaceDetect, vqDataTransform, vqCaptureFaceFromFrameImage,
 *   vqGetFaceRecogFeature
 *                   an encoded file must declare at most that many pixels
 *                   before it is decoded; the other formats are converted
 *                   at their own size, within DETECTOR_IMAGE_MAX_SIDE a side
 *                   and DETECTOR_IMAGE_MAX_PIXELS pixels */
PRISM_API void* vqCreateDetector(int* errcode, int model_mode, int liveness_mode, const char* config_file,
                                 const char* face_detect_file_ptr, const char* face_keypoint_detect_file_ptr,
                                 const char* face_quality_file_ptr, const char* face_liveness_file_ptr,
                                 const char* face_recog_file_ptr, bool multi_thread);
/* Stops the workers, frees everything and destroys the handle. Calls running
 * on other threads finish first; the handle must not be used afterwards. */
PRISM_API bool vqReleaseDetector(void* handle);
/* Registers nothing; true for a usable handle. */
PRISM_API bool vqSetLogCallback(void* handle);
PRISM_API bool vqSetFaceDetectCallback(void* handle, FaceDetectCallback callback, void* user);
PRISM_API bool vqSetLivenessDetectCallback(void* handle, LivenessDetectCallback callback, void* user);
PRISM_API int vqGetDetectorParam(void* handle, DetectorParam* param);
PRISM_API int vqSetDetectorParam(void* handle, const DetectorParam* param);
/* Writes at most PRISM_VERSION_BUFFER_BYTES bytes, always terminated. */
PRISM_API void vqGetVersionInfo(char* buffer);
/* Converts source into target's format and size. target->data is the
 * caller's buffer and target->data_length its capacity in bytes on entry;
 * on success data_length is the number of bytes written. A buffer too small
 * answers LIVENESS_ERR_ARGUMENT with the needed length in data_length. */
PRISM_API int vqDataTransform(void* handle, const DetectorImage* source, DetectorImage* target);
/* The face grown by (scale - 1) / 2 of its size on every side, never beyond
 * the frame. face_image->data_length is the capacity of face_image->data on
 * entry, as for vqDataTransform. */
PRISM_API int vqCaptureFaceFromFrameImage(void* handle, const DetectorImage* frame, int x, int y, int width,
                                          int height, DetectorImage* face_image, float scale);
/* Bytes of one feature of vqGetFaceRecogFeature; LIVENESS_ERR_HANDLE and 0
 * when the detector has no face features model. */
PRISM_API int vqGetRecogFeatureLength(void* handle, int* length);
/* The face at x, y, width, height of image (inside the converted picture):
 * its five key points from the key-point network, in the picture's pixels,
 * and the face aligned on them, 128 x 128 BGR, into out->face_image and
 * out->key_points.
 * crop_only true: only these; out->feature and out->feature_length are not
 * used (they may be null) and feature_type is not looked at.
 * crop_only false: also the face's feature, from the aligned face:
 * *out->feature_length is the room at out->feature in bytes on entry
 * (vqGetRecogFeatureLength gives what one feature takes) and the feature's
 * length on success; room too small answers LIVENESS_ERR_FEATURE and leaves
 * it as it was. feature_type must be 1 or 2 (else LIVENESS_ERR_ARGUMENT):
 * both give the same feature, which vqComputeRecogSimilarity compares. */
PRISM_API int vqGetFaceRecogFeature(void* handle, const DetectorImage* image, int x, int y, int width, int height,
                                    int feature_type, bool crop_only, RecogFeatureInfo* out);
PRISM_API int vqComputeRecogSimilarity(void* handle, const void* features_a, int length_a, int count_a,
                                       const void* features_b, int length_b, int count_b, float* scores);
/* Not offered: LIVENESS_ERR_NOT_SUPPORTED always. */
PRISM_API int vqConvertFiledFeatureToProbeFeature(void* handle, const void* filed_feature, int filed_length,
                                                  void* probe_feature, int* probe_length);
PRISM_API int vqPushFrameImage(void* handle, const DetectorImage* image, int image_type);
/* ir_image and depth_image may be null. */
PRISM_API int vqPushFrameImageAll(void* handle, const DetectorImage* color_image, const DetectorImage* ir_image,
                                  const DetectorImage* depth_image);
/* *count is the room in rects on entry and the number of faces on return;
 * -1 on every failure (any result but LIVENESS_OK). */
PRISM_API int vqFaceDetect(void* handle, const DetectorImage* image, DetectFaceRect* rects, int* count);

#ifdef __cplusplus
}
#endif

#endif
