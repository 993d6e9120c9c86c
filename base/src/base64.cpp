// Base64 text of binary data: a strict decoder for caller buffers and a
// lenient one for string objects, one encoder for both.

#include <cstdint>
#include <cstring>
#include <string>

#include "bedrock/vq_codec.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of the strict decoder beyond the values 0-63.
const unsigned char kPad = 64;
const unsigned char kSkip = 65;
const unsigned char kInvalid = 66;

struct DecodeTable {
    unsigned char cls[256];
    DecodeTable() {
        std::memset(cls, kInvalid, sizeof(cls));
        for (int i = 0; i < 64; ++i) cls[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        cls[static_cast<unsigned char>('=')] = kPad;
        cls['\n'] = kSkip;
        cls['\r'] = kSkip;
        cls[' '] = kSkip;
    }
};

const DecodeTable& table() {
    static const DecodeTable t;
    return t;
}

int64_t encodedChars(int64_t len) { return (len + 2) / 3 * 4; }

// Writes encodedChars(len) characters, no terminator.
void encodeInto(const unsigned char* data, size_t len, char* dst) {
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *dst++ = kAlphabet[(v >> 18) & 63];
        *dst++ = kAlphabet[(v >> 12) & 63];
        *dst++ = kAlphabet[(v >> 6) & 63];
        *dst++ = kAlphabet[v & 63];
    }
    const size_t rest = len - i;
    if (rest == 0) return;
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
}

// Strict decoding of a terminated text. With a null out it only counts.
// Returns the bytes a complete decode yields, or -1 on an invalid byte.
// '=' counts as six zero bits and takes one byte off every later group, so
// padding anywhere but at the end shortens what follows; an incomplete last
// group yields nothing.
int64_t strictDecode(const char* text, unsigned char* out) {
    const DecodeTable& t = table();
    int64_t written = 0;
    uint32_t bits = 0;
    int chars = 0;
    int pads = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        const unsigned char c = t.cls[*p];
        if (c == kInvalid) return -1;
        if (c == kSkip) continue;
        if (c == kPad) ++pads;
        bits = (bits << 6) | (c == kPad ? 0u : c);
        if (++chars < 4) continue;
        const int yield = pads == 0 ? 3 : (pads == 1 ? 2 : 1);
        if (out) {
            out[written] = static_cast<unsigned char>(bits >> 16);
            if (yield > 1) out[written + 1] = static_cast<unsigned char>(bits >> 8);
            if (yield > 2) out[written + 2] = static_cast<unsigned char>(bits);
        }
        written += yield;
        bits = 0;
        chars = 0;
    }
    return written;
}

unsigned char lenientValue(char c) {
    const unsigned char v = table().cls[static_cast<unsigned char>(c)];
    return v < 64 ? v : 0;
}

}  // namespace

extern "C" {

BEDROCK_API int vqBase64Encode(const unsigned char* data, int len, char* out, int outCap, int* outLen) {
    try {
        if (outLen) *outLen = 0;
        if (len < 0 || (data == nullptr && len > 0)) return VQ_CODEC_ERR_INPUT;
        const int64_t needed = encodedChars(len) + 1;
        if (needed > 0x7FFFFFFF) return VQ_CODEC_ERR_INPUT;
        if (out == nullptr) {
            if (outLen) *outLen = static_cast<int>(needed);
            return VQ_CODEC_OK;
        }
        if (outCap < needed) {
            if (outLen) *outLen = static_cast<int>(needed);
            return VQ_CODEC_ERR_SMALL;
        }
        encodeInto(data, static_cast<size_t>(len), out);
        out[needed - 1] = '\0';
        if (outLen) *outLen = static_cast<int>(needed - 1);
        return VQ_CODEC_OK;
    } catch (...) {
        return VQ_CODEC_ERR_INPUT;
    }
}

BEDROCK_API int vqBase64Decode(const char* text, unsigned char* out, int outCap, int* outLen) {
    try {
        if (outLen) *outLen = -1;
        if (text == nullptr) return VQ_CODEC_ERR_INPUT;
        // Counting first keeps a buffer that is too small untouched.
        const int64_t needed = strictDecode(text, nullptr);
        if (needed < 0 || needed > 0x7FFFFFFF) return VQ_CODEC_ERR_INPUT;
        if (outLen) *outLen = static_cast<int>(needed);
        if (out == nullptr) return VQ_CODEC_OK;
        if (outCap < needed) return VQ_CODEC_ERR_SMALL;
        strictDecode(text, out);
        return VQ_CODEC_OK;
    } catch (...) {
        return VQ_CODEC_ERR_INPUT;
    }
}

BEDROCK_API std::string vqBase64Encode_stds(const unsigned char* data, int len) {
    try {
        if (data == nullptr || len <= 0) return std::string();
        std::string text(static_cast<size_t>(encodedChars(len)), '\0');
        encodeInto(data, static_cast<size_t>(len), &text[0]);
        return text;
    } catch (...) {
        return std::string();
    }
}

// Groups of four characters; nothing is skipped or rejected, a character
// outside the alphabet counts as zero bits. A last group of two or three
// characters is taken as if padded, so unpadded text decodes whole.
BEDROCK_API std::string vqBase64Decode_stds(const std::string& text) {
    try {
        std::string bytes;
        bytes.reserve(text.size() / 4 * 3 + 2);
        for (size_t i = 0; i + 1 < text.size(); i += 4) {
            const char c2 = i + 2 < text.size() ? text[i + 2] : '=';
            const char c3 = i + 3 < text.size() ? text[i + 3] : '=';
            const unsigned v0 = lenientValue(text[i]), v1 = lenientValue(text[i + 1]);
            const unsigned v2 = lenientValue(c2), v3 = lenientValue(c3);
            bytes.push_back(static_cast<char>((v0 << 2) | (v1 >> 4)));
            if (c2 == '=') continue;
            bytes.push_back(static_cast<char>(((v1 & 15) << 4) | (v2 >> 2)));
            if (c3 == '=') continue;
            bytes.push_back(static_cast<char>(((v2 & 3) << 6) | v3));
        }
        return bytes;
    } catch (...) {
        return std::string();
    }
}

}  // extern "C"
