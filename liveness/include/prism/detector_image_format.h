#ifndef PRISM_DETECTOR_IMAGE_FORMAT_H
#define PRISM_DETECTOR_IMAGE_FORMAT_H
/* Pixel formats of the images that cross the interface of libPrism.so, with
 * the least number of bytes an image of each format must carry and the bytes
 * per pixel that a copy of it needs. Usable from C and C++. */

typedef enum DetectorImageFormat {
    DETECTOR_IMAGE_GRAY = 0,    /* 1 byte a pixel */
    DETECTOR_IMAGE_BGR24 = 1,   /* 3 bytes a pixel, B G R */
    DETECTOR_IMAGE_BGRA32 = 2,  /* 4 bytes a pixel; alpha is dropped */
    DETECTOR_IMAGE_I420 = 3,    /* Y plane, then U, then V: h x 3/2 rows of w bytes */
    DETECTOR_IMAGE_NV12 = 4,    /* Y plane, then interleaved U and V */
    DETECTOR_IMAGE_NV21 = 5,    /* Y plane, then interleaved V and U */
    DETECTOR_IMAGE_ENCODED = 6, /* an image file (JPEG, PNG, ...) of the given length */
    DETECTOR_IMAGE_DEPTH16 = 7, /* depth, one 16-bit value a pixel */
    DETECTOR_IMAGE_IR8 = 8,     /* infrared, 1 byte a pixel, lowered by 64 on conversion */
    DETECTOR_IMAGE_DEPTH_RAW_A = 9,  /* 16-bit raw structured-light values, first camera model */
    DETECTOR_IMAGE_DEPTH_RAW_B = 10, /* 16-bit raw structured-light values, second camera model */
    DETECTOR_IMAGE_FORMAT_COUNT = 11
} DetectorImageFormat;

/* Bytes a pixel of each format takes, in halves (I420 and its kin take 3/2),
 * both in the caller's data and in a copy of the image (where an encoded file
 * counts as BGR); -1 for a value outside the table. */
static inline int DetectorImageHalfBytesPerPixel(int format) {
    switch (format) {
        case DETECTOR_IMAGE_GRAY:
        case DETECTOR_IMAGE_IR8:
            return 2;
        case DETECTOR_IMAGE_BGR24:
        case DETECTOR_IMAGE_ENCODED: /* a copy decodes to BGR */
            return 6;
        case DETECTOR_IMAGE_BGRA32:
            return 8;
        case DETECTOR_IMAGE_I420:
        case DETECTOR_IMAGE_NV12:
        case DETECTOR_IMAGE_NV21:
            return 3;
        case DETECTOR_IMAGE_DEPTH16:
        case DETECTOR_IMAGE_DEPTH_RAW_A:
        case DETECTOR_IMAGE_DEPTH_RAW_B:
            return 4;
        default:
            return -1;
    }
}

/* The largest image any call takes: no side above DETECTOR_IMAGE_MAX_SIDE
 * pixels and no more than DETECTOR_IMAGE_MAX_PIXELS pixels in all. Within
 * them every byte count of the table, 4 bytes a pixel included, fits a
 * 32-bit length. */
#define DETECTOR_IMAGE_MAX_SIDE 16384
#define DETECTOR_IMAGE_MAX_PIXELS (64LL * 1024 * 1024)

/* Non-zero when width x height pixels lie within the largest image. Each
 * side is bounded before the area is taken, so nothing overflows. */
static inline int DetectorImageSizeFits(int width, int height) {
    if (width < 0 || height < 0) return 0;
    if (width > DETECTOR_IMAGE_MAX_SIDE || height > DETECTOR_IMAGE_MAX_SIDE) return 0;
    return (long long)width * (long long)height <= DETECTOR_IMAGE_MAX_PIXELS;
}

/* The least number of bytes an image of width x height pixels must carry:
 * the whole pixel array for raw formats, 1 for an encoded file (whose own
 * header gives its size); -1 for an unknown format, a negative size, or a
 * raw size beyond the largest image. */
static inline long long DetectorImageLeastBytes(int format, int width, int height) {
    if (width < 0 || height < 0) return -1;
    if (format == DETECTOR_IMAGE_ENCODED) return 1;
    const int halves = DetectorImageHalfBytesPerPixel(format);
    if (halves < 0) return -1;
    if (!DetectorImageSizeFits(width, height)) return -1;
    return ((long long)width * (long long)height * halves + 1) / 2;
}

#endif
