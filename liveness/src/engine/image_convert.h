#pragma once
// Conversion of the images that cross the interface into the engine's
// working images (8-bit BGR, 8-bit grey or 16-bit depth), the detection image
// the pipeline searches, and the copy of a pushed image into a copy slot.

#include <functional>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/frame_records.h"
#include "prism/liveness_records.h"

namespace varnoq_frontend_detect_liveness_module {

class ImagePool;
class LogFile;

// An encoded file refused for the size its header declares: that size and
// the most pixels it was allowed (sides never above DETECTOR_IMAGE_MAX_SIDE).
struct OversizeImage {
    bool refused = false;
    long long width = 0;
    long long height = 0;
    long long max_pixels = 0;
};

// The size an encoded file's own header declares, read without decoding
// it: PNG (its IHDR chunk), JPEG (its first frame header) and BMP. false
// for any other file, or a header cut short or without a size.
bool EncodedImageSize(const unsigned char* data, size_t length, long long& width, long long& height);
// Whether an encoded file declares a size within the largest image and at
// most max_pixels pixels; files whose size cannot be read are not. A size
// read but too large is noted in `oversize`.
bool EncodedImageFits(const unsigned char* data, long long length, long long max_pixels,
                      OversizeImage* oversize = nullptr);

// Converts one image by its format, then rotates and mirrors it. Without a
// pool, formats 0 (grey), 1 (BGR) and 7 (depth) are wrapped without copying
// when neither rotate nor flip asks for a change: `out` then refers to
// src.data, which must stay unchanged while it is in use. With a pool, `out`
// is always pixels of its own, lent by the pool, made in one pass. An
// encoded file is decoded only when its header declares at most max_pixels
// pixels (EncodedImageFits), and only into the size it declares.
//
// LIVENESS_OK; LIVENESS_ERR_IMAGE_MISSING for null pixels;
// LIVENESS_ERR_IMAGE for a size not positive or past the largest image,
// fewer bytes than the format needs, an unknown format, a file too large
// (noted in `oversize`) or undecodable, or any conversion error;
// LIVENESS_ERR_ARGUMENT when rotate or flip lies outside 0 to 3 (that step
// is left out, the others are done and `out` holds the image).
int ConvertImage(const DetectorImage& src, cv::Mat& out, long long max_pixels = DETECTOR_IMAGE_MAX_PIXELS,
                 ImagePool* pool = nullptr, OversizeImage* oversize = nullptr);

// The detection image of a converted frame and how it maps back: a point p
// on it lies at p x scale + (crop_x, crop_y) in the frame.
struct DetectionImage {
    cv::Mat image;
    int crop_x = 0;
    int crop_y = 0;
    float scale = 1.0f;
};
// cut43: cut the largest centred 4:3 (landscape) or 3:4 (portrait, and
// square frames) region first and bring a longer side above 640 down to 640
// (the visible-plus-infrared cameras); otherwise the whole frame is scaled
// so that its longer side becomes 640, smaller frames enlarged.
// With a pool, the detection image is lent by it.
DetectionImage MakeDetectionImage(const cv::Mat& frame, bool cut43, ImagePool* pool = nullptr);

// Whether the pipeline cuts a frame to 4:3 for its detection image: in
// liveness mode 2 with the liveness switch on.
bool CutsToFourThirds(int liveness_mode, bool liveness_switch);
// The pipeline's detection image of a converted frame (bundle.image) and
// its mapping, replacing those the record held; LIVENESS_ERR_IMAGE when it
// cannot be made. With a pool the image is lent by it.
int SetDetectionImage(FrameBundle& bundle, int liveness_mode, bool liveness_switch, ImagePool* pool = nullptr);

// The conversion of the pipeline: ConvertImage into bundle.image (the
// timestamp too), then the detection image (SetDetectionImage) and the
// working copy. With a timing log,
// "  time raw2bgr" is written with the format and the milliseconds.
// With a pool every image is lent by it. share_working makes the working
// image the converted one itself, for a frame nothing draws into. An
// encoded file of a slot was held to the slot's limit when it was copied
// in (SlotCopy); here only the largest image bounds it.
int PipelineConvert(const DetectorImage& src, FrameBundle& bundle, int liveness_mode, bool liveness_switch,
                    LogFile* time_log, ImagePool* pool = nullptr, bool share_working = false);

// One copy slot of a detector: a record whose data points into the slot's
// own buffer, and whether a frame waits in it. The slot copy takes the lock.
struct CopySlot {
    std::mutex lock;
    DetectorImage record{};
    std::vector<unsigned char> buffer;
    long long max_pixels = 0;
    size_t filled = 0;  // bytes of the last frame copied in
    bool present = false;

    // Sizes the buffer once: max_pixels x bytes_per_pixel bytes.
    void Allocate(long long maxPixels, int bytesPerPixel);
};

// Copies src into the slot and sets its present flag; what is left of a
// longer earlier frame is cleared, so the slot holds no bytes but this
// frame's. Refused (false, the slot unchanged): a null src, a format outside
// 0 to 10, a negative size, null data with bytes to copy, fewer bytes than
// the format needs for the size, more than the slot's room for the format
// (its maximum pixels at the format's bytes per pixel, never beyond its
// buffer), or an encoded file whose header does not declare a size within
// the slot's maximum pixels. The header that guards is the copy's, the
// bytes the pipeline decodes under the slot's lock: a copy refused leaves
// the slot empty (no frame, no bytes). A size too large is noted in
// `oversize`.
bool SlotCopy(CopySlot& slot, const DetectorImage* src, bool present, OversizeImage* oversize = nullptr);

// Test seam: what no caller on another thread can show every time. A test
// installs a hook that SlotCopy runs after it has judged the caller's record
// and bytes and before it copies them (on the copying thread, under the
// slot's lock), as a caller rewriting its side meanwhile would. Production
// code never installs one; unset, it costs one load of a flag.
namespace slot_copy_seam {
void SetBeforeCopyHook(std::function<void()> hook);  // an empty hook removes it
}  // namespace slot_copy_seam

}  // namespace varnoq_frontend_detect_liveness_module
