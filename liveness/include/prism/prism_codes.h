/*
 * Maps each result code of libPrism.so and its front ends to a short English message through one
 * inline switch that a C or C++ caller can show beside the number. Named cases come from
 * liveness_records.h. The NIR liveness, silent liveness, key-point, image liveness and face beauty
 * codes are written as bare numbers, with their enumerator in a comment where one is named. Each
 * text is a string literal with static storage, so the caller never frees it and it stays valid
 * for the whole run.
 */
#ifndef PRISM_PRISM_CODES_H
#define PRISM_PRISM_CODES_H
/* What the result codes of libPrism.so mean, in words, for messages beside
 * the number: the module's own codes and per-face verdicts (2612100x to
 * 2612108x, liveness_records.h), the NIR liveness (nir_liveness.h), silent
 * liveness (silent_liveness.h) and key-point (keypoint_aligner.h) codes, the
 * image liveness loader's -1 to -3 (image_liveness.h) and the face beauty's
 * 2616000x. Their numbers do not overlap, so one table serves them all.
 *
 * A C caller of prism_api.h includes this table too: it reads the C records'
 * codes by name and the front-end classes' codes by number (those classes'
 * headers are C++; a test checks every named constant against this table). */

#include "prism/liveness_records.h"

/* Any int is accepted, negatives included. Two equal case values would stop the switch compiling,
   so the table only builds while the listed numbers stay distinct. */
static inline const char* prism_code_text(int code) {
    switch (code) {
        case LIVENESS_OK: return "success";
        case LIVENESS_ERR_IMAGE_MISSING: return "image missing, or the images do not fit the liveness mode";
        /* One code covers every image failure, so its text names all the causes; the caller cannot
           tell them apart by the number alone. */
        case LIVENESS_ERR_IMAGE: return "image unusable: size not positive, too large (a pushed frame, or an encoded file, past max_image_height x max_image_width), too few bytes, or not convertible";
        case LIVENESS_ERR_NO_FACE: return "no face";
        case LIVENESS_ERR_ROI: return "region of interest out of range";
        case LIVENESS_ERR_FACE_SIZE: return "face size limits out of range";
        case LIVENESS_ERR_ARGUMENT: return "invalid argument";
        case LIVENESS_ERR_NOT_SUPPORTED: return "not supported";
        /* This code also answers calls whose part is missing, such as the feature calls on a
           detector built without a face features model. */
        case LIVENESS_ERR_HANDLE: return "invalid handle, or a part the call needs is not loaded";
        case LIVENESS_ERR_DETECT_MODEL: return "the face detector model did not load";
        case LIVENESS_ERR_KEYPOINT_MODEL: return "a key-point model did not load";
        case LIVENESS_ERR_QUALITY_MODEL: return "a face analysis model did not load";
        case LIVENESS_ERR_CONFIG: return "the configuration file is missing or not XML, or a liveness model did not load";
        case LIVENESS_ERR_DETECTION: return "face detection failed";
        case LIVENESS_ERR_KEYPOINTS: return "key points or alignment failed";
        case LIVENESS_ERR_ALIGNED_SIZE: return "the aligned face is not 128 x 128";
        case LIVENESS_ERR_SKIN: return "the skin analysis failed";
        case LIVENESS_ERR_FRONTEND: return "a liveness front end or an enhance feature step failed";
        case LIVENESS_ERR_TIMESTAMP: return "timestamp negative or not matching";
        case LIVENESS_ERR_RECOG_HANDLE: return "model mode 1, or a face-recognition handle was not made";
        case LIVENESS_ERR_FEATURE: return "feature extraction or comparison failed";
        case LIVENESS_ERR_BEAUTY_CREATE: return "the face beauty object could not be made";
        case LIVENESS_ERR_BEAUTY: return "face beautification failed";

        /* These are per-face quality verdicts rather than call results; they share the table
           because their numbers lie apart from the call codes. */
        case QUALITY_NOT_EVALUATED: return "quality not evaluated";
        case QUALITY_PASSED: return "quality passed";
        case QUALITY_TOO_CLOSE: return "face too close";
        case QUALITY_TOO_FAR: return "face too far";
        case QUALITY_POSE: return "head pose out of range";
        case QUALITY_NOT_SHARP: return "face not sharp enough";
        case QUALITY_EYES_CLOSED: return "eyes closed";
        case QUALITY_MOUTH_OPEN: return "mouth open";
        case QUALITY_TOO_BRIGHT: return "face too bright";
        case QUALITY_TOO_DARK: return "face too dark";
        case QUALITY_LOW_CONFIDENCE: return "face confidence too low";
        case QUALITY_OCCLUDED: return "face occluded";
        case QUALITY_GLASSES: return "glasses";
        case QUALITY_SUNGLASSES: return "sunglasses";
        case QUALITY_MASK: return "mask";
        case QUALITY_PUPIL_DISTANCE: return "pupil distance out of range";
        case QUALITY_DEPTH_INTEGRITY: return "depth integrity too low";

        /* Per-face liveness verdicts, looked up the same way as the quality verdicts above. */
        case LIVENESS_NOT_DECIDED: return "liveness not decided";
        case LIVENESS_ALIVE: return "alive";
        case LIVENESS_NOT_ALIVE: return "not alive";
        case LIVENESS_SKIN_REJECTED: return "skin colour check failed";
        case LIVENESS_NO_IR_FACE: return "no infrared face";

        /* This one label serves both VQ_NIR_OK and KPD_OK, which are both 0. SILENT_OK is 300, so
           a silent-liveness success has its own case below. */
        case 0 /* VQ_NIR_OK, KPD_OK */: return "success";
        case 26000 /* VQ_NIR_ERR_CREATE */: return "NIR liveness: the core could not be built";
        case 26005 /* VQ_NIR_ERR_LOAD */: return "NIR liveness: the model file does not open, is too short, or a network does not load";
        case 26006 /* VQ_NIR_ERR_ARG */: return "NIR liveness: no handle, model path or record, or box lists of different lengths";
        case 26007 /* VQ_NIR_ERR_NO_NIR */: return "NIR liveness: no near-infrared record";
        case 26008 /* VQ_NIR_ERR_NO_PAIR */: return "NIR liveness: the visible net needs a visible and infrared pair";
        /* The NIR wrapper returns 26018 only when Predict could not finish, with every entry
           failed. A single face's network failure shows in that face's label (score 0, label 1),
           never as this code. */
        case 26018 /* VQ_NIR_ERR_NET */: return "NIR liveness: the networks failed on every face";

        case 300 /* SILENT_OK */: return "silent liveness: success";
        /* A device of 0 also ends here: LoadModels then loads nothing and answers 303, not 305. */
        case 303 /* SILENT_ERR_MODEL */: return "silent liveness: the model container does not open, is not valid or has no usable record";
        case 304 /* SILENT_ERR_RUN */: return "silent liveness: a network failed";
        /* Only a device above 0 gives 305; the silent networks run on the CPU and need a negative
           device. */
        case 305 /* SILENT_ERR_DEVICE */: return "silent liveness: only the CPU is supported";
        case 306 /* SILENT_ERR_IMAGE */: return "silent liveness: an empty image, not 8-bit BGR, or a face box far outside it";

        /* Key-point codes share the 26101xxx range, with gaps between the listed values. */
        case 26101001 /* KPD_ERR_MODEL */: return "key points: the network was refused (file, batch size or release)";
        case 26101006 /* KPD_ERR_IMAGES */: return "key points: bad image count, images, rectangles or key-point lists";
        case 26101010 /* KPD_ERR_NET */: return "key points: the network run failed or gave too few values";
        case 26101016 /* KPD_ERR_LAYOUT */: return "key points: layout not 0 or 1";
        case 26101017 /* KPD_ERR_COLOUR */: return "key points: colour order not 1 or 2";
        /* The similarity transform fails when all key points are equal, as a single point gives no
           scale or rotation. */
        case 26101018 /* KPD_ERR_TRANSFORM */: return "key points: no similarity transform (all key points equal)";

        /* ImageLivenessDll::LoadModelFromFile / LoadModelFromMem. */
        case -1: return "image liveness: the model file does not open";
        /* The image liveness loader returns these three negative values; no other negative codes
           are listed, so any other negative number reads as "unknown code". */
        case -2: return "image liveness: the model file is too short";
        case -3: return "image liveness: a package does not load or runs past the end";

        /* FaceBeautyErrCode of the face beauty. */
        case 26160000: return "face beauty: success";
        /* 26160002 is the face beauty's own failure for a missing object or record, distinct from
           LIVENESS_ERR_BEAUTY_CREATE above. */
        case 26160002: return "face beauty: no object, or no input or output record";
        case 26160003: return "face beauty: the input image cannot be used";
        case 26160004: return "face beauty: the retouching failed";
        /* 26160005, 26160006, 26160008 and 26160013 are partial results: the frame was still
           written, and only the face operations were skipped. */
        case 26160005: return "face beauty: wrong landmark count (frame written without face operations)";
        case 26160006: return "face beauty: landmarks outside the image (frame written without face operations)";
        case 26160007: return "face beauty: unknown output format, or face operations without landmarks";
        case 26160008: return "face beauty: face rectangle outside the image (frame written without face operations)";
        case 26160013: return "face beauty: no face (frame written without face operations)";
        /* Any number without its own case lands here, including gaps inside a listed range such as
           26160001. */
        default: return "unknown code";
    }
}

#endif /* PRISM_PRISM_CODES_H */
