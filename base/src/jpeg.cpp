// RGB24 rows <-> JPEG in memory over libjpeg.
//
// libjpeg reports errors by calling error_exit, which must not return; ours
// jumps back to the function that started the codec. The functions that hold
// the setjmp point keep only the codec structures: everything that must
// survive the jump lives in a job object owned by the caller, and all other
// work happens in functions called from there.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "bedrock/vq_codec.h"

namespace {

// ---------------------------------------------------------------- errors

struct ErrorManager {
    jpeg_error_mgr pub;
    void (*defaultEmit)(j_common_ptr, int);
    const char* caller;
    jmp_buf jump;
};

void onError(j_common_ptr cinfo) {
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::fprintf(stderr, "%s: %s\n", err->caller, message);
    std::longjmp(err->jump, 1);
}

// libjpeg only warns when the entropy data runs short or goes bad and fills
// the rest of the image with grey. A frame cut off in transfer must not pass
// for a picture, so these warnings end the decode as errors do.
void onMessage(j_common_ptr cinfo, int level) {
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0) {
        switch (cinfo->err->msg_code) {
            case JWRN_JPEG_EOF:
            case JWRN_HIT_MARKER:
            case JWRN_HUFF_BAD_CODE:
            case JWRN_ARITH_BAD_CODE:
            case JWRN_MUST_RESYNC:
                onError(cinfo);
                return;
            default:
                break;
        }
    }
    err->defaultEmit(cinfo, level);
}

void initErrors(ErrorManager& err, const char* caller) {
    jpeg_std_error(&err.pub);
    err.defaultEmit = err.pub.emit_message;
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.caller = caller;
}

// ---------------------------------------------------------------- encoding

// Growing memory destination whose buffer the job owns, so it is freed
// however the codec ends.
struct GrowingDest {
    jpeg_destination_mgr pub;
    unsigned char* buf;
    size_t cap;
    size_t used;
};

void destInit(j_compress_ptr cinfo) {
    GrowingDest* d = reinterpret_cast<GrowingDest*>(cinfo->dest);
    const size_t first = 64 * 1024;
    d->buf = static_cast<unsigned char*>(std::malloc(first));
    if (d->buf == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->cap = first;
    d->pub.next_output_byte = d->buf;
    d->pub.free_in_buffer = d->cap;
}

boolean destGrow(j_compress_ptr cinfo) {
    GrowingDest* d = reinterpret_cast<GrowingDest*>(cinfo->dest);
    const size_t bigger = d->cap * 2;
    unsigned char* grown = static_cast<unsigned char*>(std::realloc(d->buf, bigger));
    if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->buf = grown;
    d->pub.next_output_byte = grown + d->cap;
    d->pub.free_in_buffer = bigger - d->cap;
    d->cap = bigger;
    return TRUE;
}

void destTerm(j_compress_ptr cinfo) {
    GrowingDest* d = reinterpret_cast<GrowingDest*>(cinfo->dest);
    d->used = d->cap - d->pub.free_in_buffer;
}

struct EncodeJob {
    const unsigned char* rgb;
    bool swapRB;
    int width;
    int height;
    int xDensity;
    int yDensity;
    int quality;
    GrowingDest dest;
};

void encodeBody(jpeg_compress_struct& cinfo, EncodeJob& job) {
    jpeg_create_compress(&cinfo);
    job.dest.pub.init_destination = destInit;
    job.dest.pub.empty_output_buffer = destGrow;
    job.dest.pub.term_destination = destTerm;
    cinfo.dest = &job.dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(job.width);
    cinfo.image_height = static_cast<JDIMENSION>(job.height);
    cinfo.input_components = 3;
    // libjpeg-turbo reads BGR rows itself, which spares a swapped copy.
    cinfo.in_color_space = job.swapRB ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = static_cast<UINT16>(job.xDensity);
    cinfo.Y_density = static_cast<UINT16>(job.yDensity);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const size_t stride = static_cast<size_t>(job.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rowPtr = const_cast<JSAMPROW>(job.rgb + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &rowPtr, 1);
    }
    jpeg_finish_compress(&cinfo);
}

bool runEncode(EncodeJob& job) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    ErrorManager err;
    initErrors(err, "vqRGBEncode2Jpg");
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    encodeBody(cinfo, job);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---------------------------------------------------------------- decoding

// The Huffman tables of a baseline JPEG in their usual form
// (luminance and chrominance, DC and AC). Motion-JPEG cameras leave them out
// of every frame and expect the decoder to know them.
struct HuffSpec {
    UINT8 bits[17];  // bits[n]: number of codes of length n
    UINT8 values[162];
    int count;
};

const HuffSpec kDcLuminance = {
    {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    12};

const HuffSpec kDcChrominance = {
    {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    12};

const HuffSpec kAcLuminance = {
    {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162};

const HuffSpec kAcChrominance = {
    {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162};

void installTable(jpeg_decompress_struct& cinfo, JHUFF_TBL*& slot, const HuffSpec& spec) {
    if (slot == nullptr) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
    std::memcpy(slot->bits, spec.bits, sizeof(slot->bits));
    std::memset(slot->huffval, 0, sizeof(slot->huffval));
    std::memcpy(slot->huffval, spec.values, static_cast<size_t>(spec.count));
    slot->sent_table = FALSE;
}

struct DecodeJob {
    const unsigned char* jpg;
    unsigned long size;
    unsigned char* out;  // null: header only
    int64_t cap;
    bool swapRB;
    int width;
    int height;
    int64_t bytes;
    bool tooSmall;
};

// Reads the header and, unless the job only measures, the whole image. True
// when the job is done; false when the buffer cannot hold the image.
bool decodeBody(jpeg_decompress_struct& cinfo, DecodeJob& job) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job.jpg, job.size);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.dc_huff_tbl_ptrs[0] == nullptr) {
        installTable(cinfo, cinfo.dc_huff_tbl_ptrs[0], kDcLuminance);
        installTable(cinfo, cinfo.ac_huff_tbl_ptrs[0], kAcLuminance);
        installTable(cinfo, cinfo.dc_huff_tbl_ptrs[1], kDcChrominance);
        installTable(cinfo, cinfo.ac_huff_tbl_ptrs[1], kAcChrominance);
    }
    // BGR rows come straight from the colour conversion; a decode that fails
    // half way leaves its rows in the same order as a whole one.
    cinfo.out_color_space = job.swapRB ? JCS_EXT_BGR : JCS_RGB;
    cinfo.dct_method = JDCT_IFAST;
    jpeg_calc_output_dimensions(&cinfo);
    job.width = static_cast<int>(cinfo.output_width);
    job.height = static_cast<int>(cinfo.output_height);
    job.bytes = static_cast<int64_t>(cinfo.output_width) * cinfo.output_height * 3;
    if (job.out == nullptr) return true;
    if (job.bytes > job.cap) {
        job.tooSmall = true;
        return false;
    }

    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || static_cast<int>(cinfo.output_width) != job.width ||
        static_cast<int>(cinfo.output_height) != job.height) {
        ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    }
    const size_t stride = static_cast<size_t>(job.width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rowPtr = job.out + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &rowPtr, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool runDecode(DecodeJob& job) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    ErrorManager err;
    initErrors(err, "vqJpgDecode2RGB");
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool ok = decodeBody(cinfo, job);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

const int64_t kIntMax = 0x7FFFFFFF;

}  // namespace

extern "C" {

BEDROCK_API int vqRGBEncode2Jpg(const unsigned char* rgb, bool swapRB, int width, int height,
                                int xDensity, int yDensity, int quality, unsigned char* out,
                                int* outSize) {
    const int cap = outSize ? *outSize : 0;
    if (outSize) *outSize = 0;
    if (rgb == nullptr || width <= 0 || height <= 0 || (out != nullptr && outSize == nullptr) ||
        static_cast<int64_t>(width) * height * 3 > kIntMax) {
        return VQ_CODEC_ERR_INPUT;
    }
    EncodeJob job;
    std::memset(&job, 0, sizeof(job));
    job.rgb = rgb;
    job.swapRB = swapRB;
    job.width = width;
    job.height = height;
    job.xDensity = xDensity;
    job.yDensity = yDensity;
    job.quality = quality;
    const bool ok = runEncode(job);
    int result = VQ_CODEC_ERR_INPUT;
    if (ok && job.dest.used <= static_cast<size_t>(kIntMax)) {
        const int size = static_cast<int>(job.dest.used);
        if (out != nullptr && size > cap) {
            result = VQ_CODEC_ERR_SMALL;
        } else {
            if (out != nullptr) std::memcpy(out, job.dest.buf, job.dest.used);
            result = size;
        }
        if (outSize) *outSize = size;
    }
    std::free(job.dest.buf);
    return result;
}

BEDROCK_API bool vqJpgDecode2RGB(const unsigned char* jpg, int size, unsigned char* out,
                                 bool swapRB, int* width, int* height, int* bytes) {
    const int64_t cap = bytes ? *bytes : 0;
    if (width) *width = 0;
    if (height) *height = 0;
    if (bytes) *bytes = 0;
    if (jpg == nullptr || size <= 0 || (out != nullptr && bytes == nullptr)) return false;

    DecodeJob job;
    std::memset(&job, 0, sizeof(job));
    job.jpg = jpg;
    job.size = static_cast<unsigned long>(size);
    job.out = out;
    job.cap = cap;
    job.swapRB = swapRB;
    const bool ok = runDecode(job);
    if (job.bytes > kIntMax) return false;
    if (width) *width = job.width;
    if (height) *height = job.height;
    if (bytes) *bytes = static_cast<int>(job.bytes);
    return ok;
}

}  // extern "C"
