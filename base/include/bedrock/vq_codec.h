#pragma once
// Base64 (RFC 4648 alphabet) and in-memory JPEG for RGB24 rows
// (three bytes per pixel, rows top-down, stride width * 3).
//
// Every function that writes into a caller's buffer takes that buffer's
// capacity. A null output buffer measures: the size needed is returned in the
// size argument. When the buffer is too small nothing is written and the
// call fails with VQ_CODEC_ERR_SMALL and the size needed.

#include <string>

#include "bedrock/bedrock_export.h"

enum {
    VQ_CODEC_OK = 0,
    VQ_CODEC_ERR_INPUT = -1,  // invalid input (bad base64 byte, out of memory)
    VQ_CODEC_ERR_SMALL = -2,  // the caller's buffer is too small
};

#ifdef __cplusplus
extern "C" {
#endif

// Encoded text and a terminator into out (capacity outCap bytes, at least
// 4 * ceil(len / 3) + 1). *outLen = characters, terminator not counted.
// 0, or VQ_CODEC_ERR_SMALL with *outLen = bytes needed including terminator;
// a null out measures: 0 with *outLen = bytes needed including terminator.
// VQ_CODEC_ERR_INPUT for a negative len or null data.
BEDROCK_API int vqBase64Encode(const unsigned char* data, int len, char* out, int outCap,
                               int* outLen);

// Validating decoder: LF, CR and space are skipped, any other byte outside
// the alphabet fails. '=' takes one byte off every later group of four, and
// an incomplete last group yields nothing. 0 with *outLen = bytes written;
// *outLen = -1 and VQ_CODEC_ERR_INPUT on an invalid byte (or a null text);
// VQ_CODEC_ERR_SMALL with *outLen = bytes needed when outCap is too small
// (out untouched); a null out only measures.
BEDROCK_API int vqBase64Decode(const char* text, unsigned char* out, int outCap, int* outLen);

BEDROCK_API std::string vqBase64Encode_stds(const unsigned char* data, int len);
// Lenient decoder: groups of four characters, nothing skipped or rejected (a
// byte outside the alphabet counts as zero bits); an unpadded last group of
// two or three characters decodes as if padded.
BEDROCK_API std::string vqBase64Decode_stds(const std::string& text);

// Encodes RGB24 rows (BGR when swapRB) as a JFIF JPEG. On entry *outSize is
// the capacity of out; a null out only measures. Returns the JPEG size, also
// stored in *outSize; VQ_CODEC_ERR_SMALL with *outSize = size needed when
// out is too small; VQ_CODEC_ERR_INPUT (and *outSize 0) when the input is
// unusable or memory runs out.
BEDROCK_API int vqRGBEncode2Jpg(const unsigned char* rgb, bool swapRB, int width, int height,
                                int xDensity, int yDensity, int quality, unsigned char* out,
                                int* outSize);

// Decodes a JPEG (also a Motion-JPEG frame without Huffman tables) into RGB24
// rows (BGR when swapRB). On entry *bytes is the capacity of out. A null out
// reads the header only: width, height and bytes are stored and the result
// is true. False on corrupt or truncated data (out may hold part of the
// image), or when out is too small (then width, height and bytes say what is
// needed and out is untouched). width, height and bytes are 0 when the
// header cannot be read.
BEDROCK_API bool vqJpgDecode2RGB(const unsigned char* jpg, int size, unsigned char* out,
                                 bool swapRB, int* width, int* height, int* bytes);

#ifdef __cplusplus
}
#endif
