// The result data of the 3D camera's JPEG frames: the extraction of the
// application segments (stopping at the start of scan, every length bounded)
// and the result record read from them; and a replay of mutated frames
// through both, the stand-in of the fuzzer in the test suite.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "appn_extract.h"
#include "fsl3d_frames.h"
#include "fsl3d_record.h"
#include "fuzz/appn_fuzz_target.h"

namespace {

using fsl3dtest::Bytes;
using fsl3dtest::Record;
using fsl3dtest::RecordSegments;
using fsl3dtest::Segment;
using fsl3dtest::SmallJpeg;
using fsl3dtest::WithSegments;

// Returns the index of the first 0xFF 0xDA pair found from index 2 on, past the two start bytes,
// or the frame's size when there is none; it looks at bytes only, not at segment bounds.
size_t SosAt(const Bytes& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
    }
    return jpeg.size();
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Extracted {
    vigil::AppDataStatus status;
    std::string data;
};

Extracted Extract(const Bytes& frame, size_t capacity = 65536) {
    // Exactly sized heap copies: a read or write past either end is caught.
    Bytes in(frame);
    // Sized to the capacity the caller passes, so the extractor's bound is exactly this buffer's
    // end.
    Bytes out(capacity);
    // Preset to a value the extractor must overwrite: left as it is, it exceeds the capacities of
    // 9 and 10 used below, and with the default capacity it yields 12345 bytes that match no
    // expected string.
    size_t total = 12345;
    const vigil::AppDataStatus s =
        vigil::ExtractJpegAppData(in.data(), in.size(), out.data(), out.size(), &total);
    EXPECT_LE(total, capacity);
    return {s, std::string(out.begin(), out.begin() + static_cast<long>(total))};
}

TEST(Fsl3dAppData, ExtractsTheRecordSegments) {
    const Bytes jpeg = SmallJpeg();
    struct Case {
        const char* name;
        Bytes frame;
        vigil::AppDataStatus status;
        std::string data;
    };
    Bytes insideScan = jpeg;
    {
        // A segment-like run inside the entropy-coded data is no segment.
        const size_t sos = SosAt(insideScan);
        // The scan data starts after the SOS header, whose big-endian length at sos+2 counts its
        // own two bytes: with SOS at 100 and a length of 12, scan is 114.
        const size_t scan = sos + 2 + ((insideScan[sos + 2] << 8) | insideScan[sos + 3]);
        const Bytes fake = Segment(0xE4, Text("scan"));
        // The fake segment is well formed, so only the stop at the start of scan keeps its payload
        // out; the case expects an empty result.
        insideScan.insert(insideScan.begin() + static_cast<long>(scan), fake.begin(), fake.end());
    }
    // The segment's eight bytes are marker 2, length 2 and payload 4; kept after the 2 start
    // bytes, the frame has no SOS and no end marker, yet the case expects the payload and
    // kAppDataOk.
    Bytes noEnd = WithSegments(jpeg, {Segment(0xE5, Text("tail"))});
    noEnd.resize(2 + 8);  // the frame ends after the segment
    // Per these rows, a frame must begin with 0xFF 0xD8, a length of 2 adds nothing, 0xFF fill
    // before a marker is skipped, only the 0xF2 payload of the four in the second row is kept, and
    // the payloads collected before a bad length are still returned.
    const Case cases[] = {
        {"segments in frame order", WithSegments(jpeg, {Segment(0xE2, Text("ab")),
                                                        Segment(0xE4, Text("cde"))}),
         vigil::kAppDataOk, "abcde"},
        {"APP0, APP1 and comments left out",
         WithSegments(jpeg, {Segment(0xE1, Text("exif")), Segment(0xF2, Text("x")),
                             Segment(0xFE, Text("note")), Segment(0xF3, Text("jpg3"))}),
         vigil::kAppDataOk, "x"},
        {"fill bytes before a marker",
         WithSegments(jpeg, {Bytes{0xFF, 0xFF}, Segment(0xEF, Text("fill"))}), vigil::kAppDataOk,
         "fill"},
        {"empty segment", WithSegments(jpeg, {Segment(0xE3, Bytes())}), vigil::kAppDataOk, ""},
        {"nothing after the start of scan", insideScan, vigil::kAppDataOk, ""},
        {"frame ends after a whole segment", noEnd, vigil::kAppDataOk, "tail"},
        {"not a JPEG", Bytes{0xFF, 0xE4, 0x00, 0x04, 0x61, 0x62}, vigil::kAppDataNotJpeg, ""},
        {"empty frame", Bytes(), vigil::kAppDataNotJpeg, ""},
        {"length past the end",
         WithSegments(Bytes{0xFF, 0xD8}, {Segment(0xE2, Text("ok")), Bytes{0xFF, 0xE4, 0x00, 0x40,
                                                                         'a', 'b'}}),
         vigil::kAppDataMalformed, "ok"},
        {"length below two", WithSegments(jpeg, {Bytes{0xFF, 0xE4, 0x00, 0x01}}),
         vigil::kAppDataMalformed, ""},
        {"length field cut off", Bytes{0xFF, 0xD8, 0xFF, 0xE4, 0x00}, vigil::kAppDataMalformed,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extracted e = Extract(c.frame);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.data, c.data);
    }
}

TEST(Fsl3dAppData, NeverWritesPastTheDestination) {
    const Bytes frame =
        WithSegments(SmallJpeg(), {Segment(0xE2, Text("0123")), Segment(0xE3, Text("456789"))});
    // Payloads of 4 and 6 bytes fill a capacity of 10 exactly; with 9, the 6 bytes do not fit in
    // the 5 left, and only the first payload comes back, so no segment is copied in part.
    EXPECT_EQ(Extract(frame, 10).status, vigil::kAppDataOk);
    const Extracted cut = Extract(frame, 9);
    EXPECT_EQ(cut.status, vigil::kAppDataOverflow);
    EXPECT_EQ(cut.data, "0123");
    // Segments of the largest size, more of them than the record buffer holds.
    std::vector<Bytes> big(3, Segment(0xE4, Bytes(65533, 0x5A)));
    const Extracted full = Extract(WithSegments(SmallJpeg(), big), vigil::fsl3d::kResultBufferSize);
    EXPECT_EQ(full.status, vigil::kAppDataOverflow);
    // Exactly one of the three payloads is returned, so kResultBufferSize is at least 65533 bytes
    // and below 131066.
    EXPECT_EQ(full.data.size(), 65533u);
}

TEST(Fsl3dAppData, ResultRecordFields) {
    const Bytes face = SmallJpeg(24, 24);
    struct Case {
        const char* name;
        Bytes record;
        size_t keep;  // bytes of the record received
        bool facePresent;
        bool hasResult;
        int32_t result;
        size_t jpegLength;
    };
    // Record's arguments, by their use in these rows: face present, x, y, width, height, a tag, a
    // result, the face JPEG and, optionally, a JPEG length written in place of the true one.
    const Bytes live = Record(1, 10, 20, 30, 40, 36, 26000, face);
    // Per these rows, tags 32 and 36 carry a result and 35 does not; 1160 bytes reach the result
    // and 1159 do not; a cut at 187 bytes drops the face; a JPEG length past the data, or a cut
    // inside the JPEG, drops only the JPEG.
    const Case cases[] = {
        {"live with its face", live, live.size(), true, true, 26000, face.size()},
        {"tag 32 carries a result", Record(1, 0, 0, 5, 5, 32, 7, Bytes()), 1160, true, true, 7, 0},
        {"other tags do not", Record(1, 0, 0, 5, 5, 35, 26000, face), 1160 + face.size(), true,
         false, 26000, face.size()},
        {"no face", Record(0, 0, 0, 0, 0, 0, 0, Bytes()), 1160, false, false, 0, 0},
        {"JPEG length past the data", Record(1, 1, 2, 3, 4, 36, 26000, face, 60000),
         1160 + face.size(), true, true, 26000, 0},
        {"cut inside the JPEG", live, live.size() - 1, true, true, 26000, 0},
        {"cut before the tag", live, 1159, true, false, 0, 0},
        {"cut inside the face block", live, 187, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first keep bytes, copied into an exactly sized vector so that a read past the cut is
        // caught.
        const Bytes data(c.record.begin(), c.record.begin() + static_cast<long>(c.keep));
        const vigil::fsl3d::ResultRecord r = vigil::fsl3d::ParseResultRecord(data.data(), data.size());
        EXPECT_EQ(r.facePresent, c.facePresent);
        EXPECT_EQ(r.hasResult, c.hasResult);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.bestJpegLength, c.jpegLength);
        EXPECT_EQ(r.bestJpeg == nullptr, c.jpegLength == 0);
    }
    const vigil::fsl3d::ResultRecord r = vigil::fsl3d::ParseResultRecord(live.data(), live.size());
    EXPECT_EQ(r.faceX, 10);
    EXPECT_EQ(r.faceY, 20);
    EXPECT_EQ(r.faceWidth, 30);
    EXPECT_EQ(r.faceHeight, 40);
    EXPECT_EQ(0, std::memcmp(r.bestJpeg, face.data(), face.size()));
}

TEST(Fsl3dAppData, RecordSplitOverSegmentsReadsWhole) {
    const Bytes face = SmallJpeg(32, 32);
    const Bytes record = Record(1, 4, 5, 6, 7, 36, 26000, face);
    // The record goes out split by RecordSegments into 0xE4 segments and must come back joined in
    // order, at its full size, for the parser to find the result and the whole JPEG.
    const Bytes frame = WithSegments(SmallJpeg(), RecordSegments(record, 500, 0xE4));
    const Extracted e = Extract(frame);
    ASSERT_EQ(e.status, vigil::kAppDataOk);
    ASSERT_EQ(e.data.size(), record.size());
    const vigil::fsl3d::ResultRecord r = vigil::fsl3d::ParseResultRecord(
        reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
    EXPECT_TRUE(r.hasResult);
    EXPECT_EQ(r.bestJpegLength, face.size());
}

// Thousands of frames, each a seed changed in a few places, through the
// extraction and the record parser: a fault shows as a sanitizer report.
TEST(Fsl3dAppData, MutatedFramesNeverFault) {
    const Bytes record = Record(1, 4, 5, 6, 7, 36, 26000, SmallJpeg(32, 32));
    const std::vector<Bytes> seeds = {
        WithSegments(SmallJpeg(), RecordSegments(record, 700, 0xE4)),
        WithSegments(SmallJpeg(), RecordSegments(record, 65533, 0xE2)),
        WithSegments(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, RecordSegments(record, 300, 0xEF)),
    };
    // A fixed seed makes each run replay the same 4000 frames, so a fault repeats.
    std::mt19937 rng(20240611u);
    // Returns a value below n; for an n of zero it returns 0 instead of dividing by zero.
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
    for (int round = 0; round < 4000; ++round) {
        Bytes frame = seeds[pick(seeds.size())];
        const int edits = 1 + static_cast<int>(pick(4));
        // Edits stop once a cut leaves the frame empty, as each edit indexes into it.
        for (int e = 0; e < edits && !frame.empty(); ++e) {
            switch (pick(6)) {
            case 0:  // flip a bit
                frame[pick(frame.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1:  // a marker byte
                frame[pick(frame.size())] = 0xFF;
                break;
            case 2: {  // a segment length made large or tiny
                // Overwrites two neighbouring bytes, which act as a segment length when they land
                // on one.
                const size_t at = pick(frame.size() - 1);
                frame[at] = static_cast<uint8_t>(rng());
                frame[at + 1] = static_cast<uint8_t>(rng());
                break;
            }
            case 3:  // cut the frame short
                frame.resize(pick(frame.size()));
                break;
            case 4: {  // a stray segment somewhere
                // Markers 0xE0 through 0xF3 with 0 to 39 payload bytes of 0xFF, runs that look
                // like fill and marker bytes inside the payload.
                const Bytes s = Segment(static_cast<uint8_t>(0xE0 + pick(20)), Bytes(pick(40), 0xFF));
                frame.insert(frame.begin() + static_cast<long>(pick(frame.size())), s.begin(),
                             s.end());
                break;
            }
            default:  // the record's own fields: tag, JPEG length, face block
                // Only frames over 1200 bytes are touched; the byte changed is one of the six from
                // offset 1176.
                if (frame.size() > 1200) {
                    const size_t at = 20 + 1156 + pick(6);
                    if (at < frame.size()) frame[at] = static_cast<uint8_t>(rng());
                }
                break;
            }
        }
        const Bytes exact(frame);
        // The fuzz target must return 0 for every input, whatever the extraction and the parser
        // report.
        ASSERT_EQ(vigilfuzz::AppDataOnce(exact.data(), exact.size()), 0);
    }
}

}  // namespace
