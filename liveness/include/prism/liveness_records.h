#ifndef PRISM_LIVENESS_RECORDS_H
#define PRISM_LIVENESS_RECORDS_H
/* Records and result codes of libPrism.so that cross its interface: the
 * image record, the parameter record, the per-face records of the two
 * callbacks and of feature extraction, and the three code families. Usable
 * from C and C++. */

#include <stdint.h>

#include "prism/detector_image_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every call that returns an int. */
typedef enum LivenessErrCode {
    LIVENESS_OK = 26121000,                /* success; also the state of a usable handle */
    LIVENESS_ERR_IMAGE_MISSING = 26121001, /* null record or pixels, records that do not fit the mode */
    LIVENESS_ERR_IMAGE = 26121002,         /* size not positive, conversion or copy failed */
    LIVENESS_ERR_NO_FACE = 26121003,
    LIVENESS_ERR_ROI = 26121004,           /* region of interest out of range */
    LIVENESS_ERR_FACE_SIZE = 26121005,     /* face size limits out of range */
    LIVENESS_ERR_ARGUMENT = 26121006,
    LIVENESS_ERR_NOT_SUPPORTED = 26121007,
    LIVENESS_ERR_HANDLE = 26121008,        /* invalid handle, or a part the call needs is not loaded */
    LIVENESS_ERR_DETECT_MODEL = 26121009,
    LIVENESS_ERR_KEYPOINT_MODEL = 26121010,
    LIVENESS_ERR_QUALITY_MODEL = 26121011,
    LIVENESS_ERR_CONFIG = 26121012,        /* configuration unreadable, or a liveness model did not load */
    LIVENESS_ERR_DETECTION = 26121013,
    LIVENESS_ERR_KEYPOINTS = 26121014,
    LIVENESS_ERR_ALIGNED_SIZE = 26121015,  /* the aligned face is not 128 x 128 */
    LIVENESS_ERR_SKIN = 26121016,
    LIVENESS_ERR_FRONTEND = 26121017,      /* a liveness front end or an enhance feature step failed */
    LIVENESS_ERR_TIMESTAMP = 26121018,     /* timestamps differ; also the state of an unusable handle */
    LIVENESS_ERR_RECOG_HANDLE = 26121019,  /* model mode 1, or a face-recognition handle not made */
    LIVENESS_ERR_FEATURE = 26121020,       /* feature extraction or comparison failed */
    LIVENESS_ERR_BEAUTY_CREATE = 26121021, /* the face beauty object could not be made */
    LIVENESS_ERR_BEAUTY = 26121022         /* face beautification failed on a frame */
} LivenessErrCode;

/* Quality verdict of one face. */
typedef enum QualityCode {
    QUALITY_NOT_EVALUATED = 26121030,
    QUALITY_PASSED = 26121031,
    QUALITY_TOO_CLOSE = 26121032,
    QUALITY_TOO_FAR = 26121033,
    QUALITY_POSE = 26121034,
    QUALITY_NOT_SHARP = 26121035,
    QUALITY_EYES_CLOSED = 26121036,
    QUALITY_MOUTH_OPEN = 26121037,
    QUALITY_TOO_BRIGHT = 26121038,
    QUALITY_TOO_DARK = 26121039,
    QUALITY_LOW_CONFIDENCE = 26121040,
    QUALITY_OCCLUDED = 26121041,
    QUALITY_GLASSES = 26121042,
    QUALITY_SUNGLASSES = 26121043,
    QUALITY_MASK = 26121044,
    QUALITY_PUPIL_DISTANCE = 26121045,
    QUALITY_DEPTH_INTEGRITY = 26121046
} QualityCode;

/* Liveness verdict of one face. 26121084 and 26121086 belong to the family
 * but are never produced here. */
typedef enum LivenessCode {
    LIVENESS_NOT_DECIDED = 26121080,
    LIVENESS_ALIVE = 26121081,
    LIVENESS_NOT_ALIVE = 26121082,
    LIVENESS_SKIN_REJECTED = 26121083,
    LIVENESS_NO_IR_FACE = 26121085
} LivenessCode;

/* Liveness modes, fixed when a detector is made. */
typedef enum LivenessMode {
    LIVENESS_MODE_DETECT_ONLY = 0,   /* colour: detection, tracking and quality only */
    LIVENESS_MODE_SILENT = 1,        /* colour: silent liveness */
    LIVENESS_MODE_NIR = 2,           /* colour and infrared */
    LIVENESS_MODE_STRUCTURED = 3     /* colour, infrared and depth */
} LivenessMode;

/* One image: pixels rows top to bottom without gaps, or the encoded file of
 * format 6. The owner of data is whoever filled the record. rotate: 0 none,
 * 1 a quarter turn counter-clockwise, 2 a half turn, 3 a quarter turn
 * clockwise; flip (after rotate): 0 none, 1 left to right, 2 upside down,
 * 3 both. */
typedef struct DetectorImage {
    unsigned char* data;
    int32_t data_length;
    int32_t width;
    int32_t height;
    int32_t format; /* a DetectorImageFormat */
    int32_t rotate;
    int32_t flip;
    int32_t timestamp;
} DetectorImage;

/* Settings of detection, quality and beautification. A value of -1 in the
 * thresholds and attribute switches (clarity to race) turns that check off. */
typedef struct DetectorParam {
    int32_t roi_x;
    int32_t roi_y;
    int32_t roi_width;
    int32_t roi_height;
    int32_t min_face_size;
    int32_t max_face_size;
    int32_t max_face_num_perImg;
    int32_t perform_level;
    int32_t nir_face_compare;
    int32_t open_quality;
    int32_t open_liveness;
    float pitch_min;
    float pitch_max;
    float yaw_min;
    float yaw_max;
    float roll_min;
    float roll_max;
    float clarity;
    float skinscore;
    float confidence;
    float eyeopen;
    float mouthopen;
    float occlusion;
    float high_brightness_threshold;
    float low_brightness_threshold;
    float blackspec;
    float sunglass;
    float proceduremask;
    float hat;
    float pupil_distance;
    float facial_occlusion;
    float integrity_3d;
    int32_t gender;
    int32_t age;
    int32_t emotion;
    int32_t race; /* 1 is refused: no race classification is offered */
    int32_t open_face_beauty;
    float face_lift_intensity;
    float smooth_intensity;
    float whiten_intensity;
    uint8_t use_prepared_rect;
    uint8_t use_prepared_landmarks;
    int32_t landmarks_num;
    int32_t s_frame_skip_num;
    int32_t s_no_face_frame_storage_len;
    float s_smooth_landmarks_ratio;
    uint8_t draw_rect_and_landmarks;
    int32_t beauty_op;
} DetectorParam;

/* One face of vqFaceDetect, in pixels of the converted image. */
typedef struct DetectFaceRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} DetectFaceRect;

/* Thirty measurements of one face; -1 means not measured. */
typedef struct FaceQualityRecord {
    float depth_quality;       /*  0 depth quality score */
    float yaw;                 /*  1 */
    float pitch;               /*  2 */
    float roll;                /*  3 the analyser's roll with its sign reversed */
    float confidence;          /*  4 face confidence */
    float clarity;             /*  5 motion-blur score, or the clarity score that failed */
    float brightness;          /*  6 */
    float skin;                /*  7 */
    float mouth_open;          /*  8 */
    float left_eye_open;       /*  9 */
    float right_eye_open;      /* 10 */
    float blackframe_glasses;  /* 11 */
    float sunglasses;          /* 12 */
    float facial_occlusion[4]; /* 13 to 16 */
    float unused_17;           /* 17, set to -1 by the facial-occlusion check */
    float unused_18;           /* 18, likewise */
    float occlusion;           /* 19 */
    float hat;                 /* 20 */
    float procedure_mask;      /* 21 */
    float gender;              /* 22 gender score */
    int32_t age;               /* 23 */
    int32_t emotion;           /* 24 */
    int32_t race;              /* 25 never measured */
    int32_t unused_26;         /* 26 */
    float pupil_distance;      /* 27 in full-image pixels */
    float depth_integrity;     /* 28 */
    float face_distance;       /* 29 */
} FaceQualityRecord;

#define DETECT_FACE_IMAGE_BYTES 49152 /* 128 x 128 x 3 */

/* One face of either callback; fixed size so that callers index arrays. */
typedef struct DetectFaceInfo {
    int32_t face_id;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    FaceQualityRecord quality;
    int32_t quality_code; /* a QualityCode */
    unsigned char face_image[DETECT_FACE_IMAGE_BYTES];
    int32_t face_image_width;
    int32_t face_image_height;
    int32_t face_image_channels;
    int32_t spare;
} DetectFaceInfo;

/* The verdict for one face. */
typedef struct FaceLivenessResult {
    int32_t code; /* a LivenessCode */
    float score;
    int32_t x; /* the matching infrared face */
    int32_t y;
    int32_t width;
    int32_t height;
} FaceLivenessResult;

#define RECOG_KEY_POINT_SLOTS 68

/* Output of face feature extraction; the caller owns it and both buffers.
 * feature_length is the room at feature in bytes. */
typedef struct RecogFeatureInfo {
    unsigned char* feature;
    int32_t* feature_length;
    unsigned char face_image[DETECT_FACE_IMAGE_BYTES];
    int32_t face_image_width;
    int32_t face_image_height;
    int32_t face_image_channels;
    float key_points[RECOG_KEY_POINT_SLOTS * 2]; /* x, y pairs; the first five are filled */
    int32_t key_point_count;
} RecogFeatureInfo;

#ifdef __cplusplus
}

/* Callers index arrays of these and the camera layer copies them whole. */
static_assert(sizeof(FaceQualityRecord) == 120, "FaceQualityRecord is thirty four-byte entries");
static_assert(sizeof(DetectFaceInfo) == 49312, "DetectFaceInfo has a fixed size");
static_assert(sizeof(FaceLivenessResult) == 24, "FaceLivenessResult has a fixed size");
#endif

#endif
