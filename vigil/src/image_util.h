#pragma once
// Operations on the packed frames of the camera objects: rows top-down,
// three bytes per pixel (blue, green, red as the capture SDK delivers them)
// unless a channel count is given, no bytes between rows.
//
// Colours of the face rectangle are ints whose bits 16-23 go to the first
// byte of a pixel, bits 8-15 to the second and bits 0-7 to the third, so
// 0x0000FF is red in a blue-green-red frame. Blend pixels are packed the
// same way.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vigil {

// Mirrors every row left to right in place.
void MirrorRows(uint8_t* img, int width, int height, int bytesPerPixel);

// Copies the w x h block at (x, y) of a BGR24 frame into dst, packed
// (w * 3 bytes per row). Pixels of the block outside the frame take the
// nearest edge pixel, so the block is always filled and nothing outside the
// frame is read. False (dst untouched) when an argument is unusable.
bool CropBGR24(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int x, int y, int w,
               int h);

// Copies src into dst at (x, y), clipped to dst's edges.
void PasteBGR24(uint8_t* dst, int dstWidth, int dstHeight, int x, int y, const uint8_t* src,
                int srcWidth, int srcHeight);

// Overlap of two rectangles (left, top, right, bottom) over the area of the
// first. The extents are not clamped at 0, so rectangles apart in both
// directions give a positive value. 0 when the first rectangle is empty.
float OverlapRatio(int l1, int t1, int r1, int b1, int l2, int t2, int r2, int b2);

// Bilinear resampling of a BGR24 frame in 1/64 fixed point. Neighbours past
// the last column or row take the edge pixel. False when a size is not
// positive, a pointer is null, or the row buffers cannot be allocated.
bool ScalerRGB24_Bilinear(uint8_t* dst, const uint8_t* src, int srcWidth, int srcHeight,
                          unsigned dstWidth, unsigned dstHeight);

// Blends one overlay pixel over one frame pixel with weight alpha / 256.
// Overlay pixels that are black or nearly white (every byte above 250) are
// transparent: the frame pixel comes back unchanged.
int BlendPixel(int alpha, int frame, int overlay);

// Blends a BGR24 overlay of the frame's size over the frame in place, with
// the low byte of alpha as the weight: BlendPixel for every pixel.
void BlendOverlay(int alpha, uint8_t* frame, int width, int height, const uint8_t* overlay);

// An overlay that is blended over every preview frame, the face position
// guide. Its visible pixels (neither black nor nearly white) are found once,
// when it is set, as runs through the packed frame, and each frame is
// blended over those runs only, with BlendOverlay's bytes: a byte blended
// with the weight a / 256 is (overlay * a + frame * (256 - a)) >> 8 exactly,
// as the real-number form truncates it.
class OverlayImage {
public:
    // Takes width x height BGR24 pixels; false (and empty) when the sizes do
    // not describe them.
    bool Set(std::vector<uint8_t> pixels, int width, int height);
    void Clear();
    bool Empty() const { return m_pixels.empty(); }
    // Pixels that take part in a blend.
    size_t VisiblePixels() const;
    // Blends into a frame of the overlay's size with the low byte of alpha
    // as the weight; a frame of another size is left as it is.
    void BlendInto(int alpha, uint8_t* frame, int width, int height) const;

private:
    struct Run {
        size_t first;  // byte offset of the run's first pixel
        size_t bytes;
    };
    std::vector<uint8_t> m_pixels;
    std::vector<Run> m_runs;
    int m_width = 0;
    int m_height = 0;
};

// Draws the face rectangle (left, top, right, bottom inclusive) into a
// BGR24 frame: the full outline when full is non-zero, else its corners, an
// eighth of the width long. Strokes are thickness pixels wide, inside the
// rectangle. Nothing is drawn when all four coordinates are 0 or the
// rectangle does not lie within the frame. Whether rectangles are drawn at
// all (DrawFaceRect of the configuration) is the caller's decision.
void DrawFaceRect(uint8_t* img, int width, int height, int left, int top, int right, int bottom,
                  int full, int thickness, int colour);

// Rotates a frame in place by 0, 90 (clockwise), 180 or 270 degrees; after
// 90 or 270 the buffer holds width rows of height pixels. channels 1, 2 or
// 3. 0, or -4 (logged) for another angle or channel count.
int RotateFrame(uint8_t* img, int width, int height, int channels, int angle);

// The size *w x *h of a width x height frame after RotateFrame by angle.
inline void TurnedSize(int angle, int width, int height, int* w, int* h) {
    const bool quarter = angle == 90 || angle == 270;
    *w = quarter ? height : width;
    *h = quarter ? width : height;
}

// One grey byte per pixel to three equal bytes per pixel, packed into out
// (width * height * 3 bytes).
void GrayToBGR24(const uint8_t* grey, int width, int height, uint8_t* out);

// Reads the face position mask of the preview from workDir +
// "/FacePositionMark/facemark1.jpg" or "facemark2.jpg" (chosen by
// rotateAngle and whether the mask is blended after rotation, `rotated`) and
// brings it to width x height BGR24 pixels in out: a mark of another size is
// resized to width x height when rotated, else to height x width.
// 0; -4 for unusable sizes; -17 (logged) when the file cannot be read.
int LoadFaceMaskImage(const char* workDir, int rotateAngle, bool rotated, int width, int height,
                      std::vector<uint8_t>& out);

}  // namespace vigil
