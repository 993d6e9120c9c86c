#pragma once
// The best face and captured frames as the caller asks for them: the whole
// frame, a crop around the face, or the aligned 128 x 128 face (colour or
// grey), as raw pixels or a JPEG, BMP or PNG file image, optionally base64
// text, copied into the caller's buffer; and the files of saved best faces
// and paired debug images.
//
// These functions work on plain inputs; the camera object takes its locks,
// checks which best face is ready and fills OutputConfig from its
// configuration before calling them. Results are VIGIL_ codes.

#include <cstdint>
#include <string>
#include <vector>

#include "vigil/vigil.h"

namespace vigil {
namespace output {

constexpr int kAlignedFaceSize = 128;

// Settings of the image output, one per camera object, filled from its
// configuration members (key of vigil_config.ini -> member). The values
// here are the camera object's starting values; best faces and debug
// images are saved only when the configuration turns saving on.
struct OutputConfig {
    float bestFaceRatio = 1.0f;      // BestFaceRatio -> m_cfg_fBestImgSizeRatio
    int bestFaceFixSize = 0;         // BestFaceFixSize -> m_cfg_best_face_fix_size
    int bestFaceWidth = 100;         // BestFaceWidth -> m_cfg_best_face_width
    int bestFaceHeight = 100;        // BestFaceHeight -> m_cfg_best_face_height
    int bestFaceMinWidth = 0;        // BestFaceMinWidth -> m_cfg_best_face_min_width
    int bestFaceMaxWidth = 4096;     // BestFaceMaxWidth -> m_cfg_best_face_max_width (< 1: none)
    int bestFacePicMaxSize = -1;     // BestFacePicMaxSize -> m_cfg_best_face_pic_max_size
    int compressQuality = 90;        // CompressQuality -> m_cfg_compress_quality
    int imgDpi = 96;                 // ImageDPI -> m_cfg_img_dpi
    int saveBestFace = 0;            // SaveBestFace -> m_cfg_save_best_face
    int saveAllBestFace = 0;         // SaveAllBestFace -> m_cfg_save_all_best_face
    std::string bestFaceFilename;    // BestFaceFilename -> m_cfg_best_face_filename
    int saveDebugImage = 0;          // SaveDebugImage -> m_cfg_save_debug_image
    int saveDebugImageInterval = 2;  // SaveDebugImageInterval -> m_cfg_save_debug_image_interval
    std::string debugFolder;         // the log folder; debug images go to <it>/image_debug/<index>
};

// A face in frame pixels, right and bottom exclusive of the size
// (width = right - left).
struct FaceBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where the crop around the face lies in the frame and what size the
// returned crop has.
struct CropPlan {
    int x = 0, y = 0, width = 0, height = 0;  // the crop, inside the frame
    int outWidth = 0, outHeight = 0;          // size of the returned crop
    bool scale = false;                       // the crop is resampled to outWidth x outHeight
    float ratio = 0;                          // the size ratio used for this call
};

// The crop around the face: the face enlarged by BestFaceRatio (raised for
// this call only so the crop is at least BestFaceMinWidth wide), centred on
// the face and shifted inside the frame; with BestFaceFixSize brought to the
// aspect of BestFaceWidth x BestFaceHeight and returned at that size;
// otherwise scaled down to BestFaceMaxWidth when it is that wide or wider.
// 0; -4 for an empty face or frame, or a fixed size larger than the frame.
int PlanBestFaceCrop(int frameWidth, int frameHeight, const FaceBox& face, const OutputConfig& cfg,
                     CropPlan* plan);

// Encodes packed pixels (grey: one byte per pixel, else BGR) as the file
// type of ext ("jpg", "bmp", "png", any case). JPEG gets the quality and,
// in its JFIF header, dpi as horizontal and vertical density in dots per
// inch. 0, or -16 when the encoder fails.
int EncodeImage(const uint8_t* pixels, bool grey, int width, int height, const char* ext,
                int quality, int dpi, std::vector<uint8_t>& out);

// Copies len bytes to the caller: as they are, or as base64 text (standard
// alphabet, padding, no line breaks, terminated). *outLen = bytes or text
// characters written. -15 with *outLen = the size needed (the terminator
// counted for base64) when dstLen is too small; -4 for a null outLen, or a
// null dst with a non-zero dstLen.
int CopyImageOut(const uint8_t* bytes, int len, bool isBase64, char* dst, int dstLen, int* outLen);

// The best face of one stream.
struct BestFaceSource {
    const uint8_t* frame = nullptr;  // BGR24, width x height, packed
    int width = 0;
    int height = 0;
    FaceBox face;                          // in frame pixels
    const uint8_t* alignedFace = nullptr;  // 128 x 128 BGR24; null when none is ready
};

// The best face as faceType (VIGIL_FACE_*) in imgFormat (VIGIL_IMG_*),
// copied to dst. rect: for the whole frame the crop rectangle in frame
// pixels, else 0, 0 and the returned image's size. A successful copy is
// then saved as the best-face file when cfg says so. 0; -1 no memory; -4
// invalid argument or fixed size; -14 no aligned face; -15 dst too small
// (*outLen the size needed); -16 encoder failure.
int GetDetectedImage(const BestFaceSource& src, int faceType, int imgFormat, bool isBase64,
                     const OutputConfig& cfg, char* dst, int dstLen, VigilFaceRect* rect,
                     int* outLen);

// A captured BGR24 frame in imgFormat (VIGIL_IMG_*) copied to dst, with
// compressQuality and imgDpi of cfg. 0; -4 invalid format; -15 (*outLen the
// size needed); -16 encoder failure.
int OutputCapturedImage(const uint8_t* frame, int width, int height, int imgFormat, bool isBase64,
                        const OutputConfig& cfg, char* dst, int dstLen, int* outLen);

// Saves a best face (channels 1 grey or 3 BGR) to cfg.bestFaceFilename in
// the format of its extension, and with saveAllBestFace also a time-stamped
// JPEG-named copy "BestFace_YYYYMMDDhhmmss.jpg" beside it. Does nothing
// unless cfg.saveBestFace is set. Folders are created owner-only (0700),
// files owner read-write (0600): best faces are biometric data.
void SaveBestFaceImage(const uint8_t* pixels, int channels, int width, int height,
                       const OutputConfig& cfg);

// Saves a visible and a near-infrared BGR24 frame of the same size as
// "<debugFolder>/image_debug/<index>/YYYYMMDDhhmmssmmm_vis.jpg" and
// "..._nir.jpg", at most once per saveDebugImageInterval seconds;
// *lastSaveMs (the millisecond of the day of the last save, kept by the
// camera object) is updated when a pair is saved. Does nothing unless
// cfg.saveDebugImage is set.
void SaveDebugBGR24Image(int index, const uint8_t* vis, const uint8_t* nir, int width, int height,
                         const OutputConfig& cfg, int* lastSaveMs);

}  // namespace output
}  // namespace vigil
