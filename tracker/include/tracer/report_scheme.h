#pragma once

// The integrity scheme of the back-end report, shared by the sender (the
// detect-and-track front) and the receiver (a back end, and the
// report_decode tool). Every constant of the scheme lives here.
//
// A message is
//     EncodeReportText(envelope) "_" tail1 "_" tail2 ...
// The envelope is the report's JSON document, printed formatted. Each
// picture object of the document carries in "picture_info" only the first
// kHeadLength letters of its encoded JPEG; the rest is its tail, after the
// message, with "length" random letters of kRandomSet inserted at position
// "start" of the whole picture text (always beyond the head). The receiver
// puts head and tail together, drops the inserted letters and decodes the
// JPEG.
//
// "m5sum", "m5len" and "m5cross" cover the checked text: the document
// without these three members, printed formatted, followed by "_" and each
// tail in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tracer_report {

// The 64 letters of the report's text encoding, in value order: base64
// grouping (three bytes become four letters, "=" pads the last group, no
// line breaks) over this permutation of the base64 letters.
constexpr char kAlphabet[] = "aIOQCVZsjFbkHXPi2pLYx+cdlgAn4916hfUMJGNtuDowy/mSeKvRT8B57q0zWEr3";
static_assert(sizeof(kAlphabet) == 65, "64 letters");

// The 72 letters random insertions and report identifiers are drawn from
// (letters and digits; the digits appear twice).
constexpr char kRandomSet[] = "TqP6MaUeQ3738vHA6t879OIGV4Esr2jwFNfu90C2imSDYo5Rd1gpB40yLKhWcJZxbX1k5nlz";
static_assert(sizeof(kRandomSet) == 73, "72 letters");

// Letters of each picture text kept in "picture_info".
constexpr size_t kHeadLength = 64;
// "start" is drawn from [kHeadLength + kStartOffsetMin, kHeadLength +
// kStartOffsetMax] (and cut to the picture text's length); "length" from
// [kInsertMin, kInsertMax].
constexpr int kStartOffsetMin = 1;
constexpr int kStartOffsetMax = 4096;
constexpr int kInsertMin = 8;
constexpr int kInsertMax = 64;
// The report identifier: runs of 10, 10, 5 and 5 random letters. The last
// run's draw mixes in the best picture's mean of its first channel times
// this factor.
constexpr double kMeanFactor = 1000.0;

std::string EncodeReportText(const unsigned char* data, size_t size);
// False for a letter outside the alphabet or a malformed length.
bool DecodeReportText(const std::string& text, std::vector<unsigned char>* out);

// "m5sum": Adler-32 (RFC 1950) of the checked text's bytes.
uint32_t M5Sum(const std::string& checked);
// "m5cross": 32-bit FNV-1a (offset basis 2166136261, prime 16777619) of the
// checked text's bytes.
uint32_t M5Cross(const std::string& checked);

// One received message taken apart.
struct DecodedReport {
    std::string document;   // the envelope as received (JSON text)
    bool checksumsOk = false;
    int pictureNums = -1;   // "picture_nums"
    std::vector<std::vector<unsigned char>> jpegs;  // each picture's JPEG bytes, in document order
};

// Reverses a message: decodes the envelope, checks m5sum, m5len and
// m5cross, rebuilds each picture's JPEG bytes. False with `error` set when
// the message is malformed.
bool DecodeReport(const std::string& message, DecodedReport* out, std::string* error);

}  // namespace tracer_report
