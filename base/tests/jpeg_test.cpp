/*
 * Checks the JPEG codec through its two entry points, vqRGBEncode2Jpg and vqJpgDecode2RGB, each
 * called twice: first with a null buffer to learn the size, then with a buffer of exactly that
 * size. Helpers draw a known picture, run the two-step encode and decode, compare pixels, and find
 * or drop marker segments in the encoded bytes. The tests cover round trips, file size against
 * quality, the density fields, red-blue swapping, buffer sizing and bad arguments. They also feed
 * truncated, corrupt and randomly damaged input, which must fail or at least not crash.
 */
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bedrock/vq_codec.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A test picture: a smooth gradient with a pure red block in the top-left
// corner and a pure blue block in the bottom-right one, in RGB order.
Bytes drawImage(int w, int h) {
    // Three bytes per pixel; the product is taken in size_t so a large w*h cannot overflow int
    // first.
    Bytes img(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &img[(static_cast<size_t>(y) * w + x) * 3];
            // Gradient values stay just under 255: for w=160, x=159 gives 159*255/160 = 253.
            p[0] = static_cast<unsigned char>(x * 255 / w);
            p[1] = static_cast<unsigned char>(y * 255 / h);
            p[2] = static_cast<unsigned char>(128);
            // Each block covers a quarter of each side: for 160x120 the red one is x<40, y<30 and
            // the blue one is x>=120, y>=90.
            if (x < w / 4 && y < h / 4) {
                p[0] = 255, p[1] = 0, p[2] = 0;
            } else if (x >= w * 3 / 4 && y >= h * 3 / 4) {
                p[0] = 0, p[1] = 0, p[2] = 255;
            }
        }
    }
    return img;
}

// Works on its own copy and exchanges bytes 0 and 2 of each pixel; the i+2 guard leaves a trailing
// incomplete pixel untouched.
Bytes swapped(Bytes img) {
    for (size_t i = 0; i + 2 < img.size(); i += 3) std::swap(img[i], img[i + 2]);
    return img;
}

// Encodes with a density of 96 by 96: the null-buffer call returns the needed size, then a buffer
// of exactly that size is filled, and the second call must return and report the same count. If
// measuring fails it returns an empty vector, so callers that check the size fail instead of
// reading a missing file.
Bytes encode(const Bytes& img, int w, int h, int quality = 85, bool swapRB = false) {
    int size = 0;
    const int needed = vqRGBEncode2Jpg(img.data(), swapRB, w, h, 96, 96, quality, nullptr, &size);
    EXPECT_GT(needed, 0);
    if (needed <= 0) return Bytes();
    Bytes jpg(static_cast<size_t>(needed));
    size = needed;
    EXPECT_EQ(vqRGBEncode2Jpg(img.data(), swapRB, w, h, 96, 96, quality, jpg.data(), &size), needed);
    EXPECT_EQ(size, needed);
    return jpg;
}

// ok is true only when both decode calls succeeded; width, height and bytes are what the decoder
// reported, and pixels holds that many bytes.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, bytes = 0;
    Bytes pixels;
};

// Measures first, then decodes into a buffer of exactly the size asked, so
// any write past the image is caught by the address sanitizer.
Decoded decode(const Bytes& jpg, bool swapRB = false) {
    Decoded d;
    const bool header = vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), nullptr, swapRB,
                                        &d.width, &d.height, &d.bytes);
    if (!header) return d;
    d.pixels.assign(static_cast<size_t>(d.bytes), 0);
    d.ok = vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), d.pixels.data(), swapRB,
                           &d.width, &d.height, &d.bytes);
    return d;
}

double meanAbsDiff(const Bytes& a, const Bytes& b) {
    // Unequal or empty inputs give a huge difference, so an EXPECT_LT on the result fails instead
    // of passing on nothing.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

// Splits a JPEG into its marker segments up to the scan and drops those with
// the given marker; the scan and what follows are kept as they are.
Bytes dropSegments(const Bytes& jpg, unsigned char marker) {
    // Keeps the two start bytes, then walks the segments. Each segment is 0xFF, a marker byte and
    // a big-endian length that counts itself but not the marker, so it spans 2+len bytes; length
    // bytes 0x00 0x43 make a 69-byte segment.
    Bytes out(jpg.begin(), jpg.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= jpg.size() && jpg[pos] == 0xFF) {
        const unsigned char m = jpg[pos + 1];
        // Entropy-coded data follows the scan header, so the walk stops here and the rest is
        // copied whole.
        if (m == 0xDA) break;
        const size_t len = (size_t(jpg[pos + 2]) << 8) | jpg[pos + 3];
        if (m != marker) out.insert(out.end(), jpg.begin() + pos, jpg.begin() + pos + 2 + len);
        pos += 2 + len;
    }
    out.insert(out.end(), jpg.begin() + pos, jpg.end());
    return out;
}

// Returns the offset of the first 0xFF,marker pair, or jpg.size() when there is none; tests
// compare the result with the size to mean absent.
size_t findMarker(const Bytes& jpg, unsigned char marker) {
    for (size_t i = 0; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == marker) return i;
    return jpg.size();
}

}  // namespace

TEST(Jpeg, RoundTripKeepsSizeAndPicture) {
    const int w = 160, h = 120;
    const Bytes img = drawImage(w, h);
    const Bytes jpg = encode(img, w, h, 95);
    // The file must begin with 0xFF 0xD8, the start-of-image marker, and hold more than that.
    ASSERT_GT(jpg.size(), 4u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    const Decoded d = decode(jpg);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.bytes, w * h * 3);
    // At quality 95 the average error per channel must stay below 4 of 255.
    EXPECT_LT(meanAbsDiff(d.pixels, img), 4.0);
}

TEST(Jpeg, HigherQualityGivesLargerFiles) {
    const int w = 160, h = 120;
    const Bytes img = drawImage(w, h);
    // Because this starts at 0, the first size only has to be non-empty; after that each quality
    // must give a strictly larger file.
    size_t last = 0;
    for (int q : {10, 40, 70, 95}) {
        const size_t size = encode(img, w, h, q).size();
        EXPECT_GT(size, last) << "quality " << q;
        last = size;
    }
}

TEST(Jpeg, DensityIsWrittenInDotsPerInch) {
    const Bytes img = drawImage(16, 16);
    int size = 0;
    const int needed = vqRGBEncode2Jpg(img.data(), false, 16, 16, 300, 150, 80, nullptr, &size);
    ASSERT_GT(needed, 0);
    Bytes jpg(needed);
    size = needed;
    ASSERT_EQ(vqRGBEncode2Jpg(img.data(), false, 16, 16, 300, 150, 80, jpg.data(), &size), needed);
    // In the JFIF APP0 segment the length is at +2, the null-terminated identifier at +4, the
    // units byte at +11 and the big-endian X and Y densities at +12 and +14.
    const size_t app0 = findMarker(jpg, 0xE0);
    // This also fails when findMarker found nothing, because it then returned the size itself.
    ASSERT_LT(app0 + 18, jpg.size());
    EXPECT_EQ(std::memcmp(&jpg[app0 + 4], "JFIF", 5), 0);
    EXPECT_EQ(jpg[app0 + 11], 1);  // units
    EXPECT_EQ((jpg[app0 + 12] << 8) | jpg[app0 + 13], 300);
    EXPECT_EQ((jpg[app0 + 14] << 8) | jpg[app0 + 15], 150);
}

TEST(Jpeg, SwapRBExchangesRedAndBlueBothWays) {
    const int w = 64, h = 64;
    const Bytes rgb = drawImage(w, h);
    // In 64x64 the red block is x,y<16 and the blue block is x,y>=48, so pixel (4,4) begins at
    // byte (4*64+4)*3 = 780.
    const size_t redPixel = (static_cast<size_t>(4) * w + 4) * 3;  // inside the red block
    const size_t bluePixel = (static_cast<size_t>(60) * w + 60) * 3;

    // BGR rows encoded with swapRB give the same picture as the RGB rows.
    const Decoded fromBgr = decode(encode(swapped(rgb), w, h, 90, true));
    // BGR input with swapRB set must bring red back to channel 0 and blue to channel 2; the 200
    // and 60 bounds leave room for lossy coding.
    ASSERT_TRUE(fromBgr.ok);
    EXPECT_GT(fromBgr.pixels[redPixel + 0], 200);
    EXPECT_LT(fromBgr.pixels[redPixel + 2], 60);
    EXPECT_GT(fromBgr.pixels[bluePixel + 2], 200);
    EXPECT_LT(fromBgr.pixels[bluePixel + 0], 60);

    // Decoding with swapRB hands back BGR rows.
    const Bytes jpg = encode(rgb, w, h, 90);
    const Decoded asRgb = decode(jpg);
    const Decoded asBgr = decode(jpg, true);
    ASSERT_TRUE(asRgb.ok && asBgr.ok);
    // The swapped decode must equal the plain decode with channels 0 and 2 exchanged, byte for
    // byte.
    EXPECT_EQ(asBgr.pixels, swapped(asRgb.pixels));
    EXPECT_LT(asBgr.pixels[redPixel + 0], 60);
    EXPECT_GT(asBgr.pixels[redPixel + 2], 200);
}

TEST(Jpeg, EncodeMeasuresAndRefusesSmallBuffers) {
    const int w = 64, h = 48;
    const Bytes img = drawImage(w, h);
    // A nonsense starting size shows that the measuring call overwrites it with the needed count.
    int size = 12345;
    const int needed = vqRGBEncode2Jpg(img.data(), false, w, h, 96, 96, 80, nullptr, &size);
    ASSERT_GT(needed, 0);
    EXPECT_EQ(size, needed);

    // One byte short: the call must return VQ_CODEC_ERR_SMALL, report the needed size back and
    // leave the 0xAB fill untouched.
    Bytes small(needed - 1, 0xAB);
    size = needed - 1;
    EXPECT_EQ(vqRGBEncode2Jpg(img.data(), false, w, h, 96, 96, 80, small.data(), &size), VQ_CODEC_ERR_SMALL);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(small[0], 0xAB);

    Bytes exact(needed);
    size = needed;
    EXPECT_EQ(vqRGBEncode2Jpg(img.data(), false, w, h, 96, 96, 80, exact.data(), &size), needed);
    EXPECT_TRUE(decode(exact).ok);
}

TEST(Jpeg, EncodeRejectsUnusableInput) {
    const Bytes img = drawImage(8, 8);
    Bytes out(4096);
    struct Case {
        const unsigned char* rgb;
        int w, h;
    } cases[] = {{nullptr, 8, 8}, {img.data(), 0, 8}, {img.data(), 8, -1}, {img.data(), 70000, 1}};
    // A null image, zero width, negative height and a width of 70000 must each return
    // VQ_CODEC_ERR_INPUT and reset size to 0, even though a large buffer is offered.
    for (const Case& c : cases) {
        int size = static_cast<int>(out.size());
        EXPECT_EQ(vqRGBEncode2Jpg(c.rgb, false, c.w, c.h, 96, 96, 80, out.data(), &size), VQ_CODEC_ERR_INPUT)
            << c.w << "x" << c.h;
        EXPECT_EQ(size, 0);
    }
    // A buffer without a capacity cannot be filled.
    EXPECT_EQ(vqRGBEncode2Jpg(img.data(), false, 8, 8, 96, 96, 80, out.data(), nullptr), VQ_CODEC_ERR_INPUT);
}

TEST(Jpeg, DecodeMeasuresAndRefusesSmallBuffers) {
    const int w = 40, h = 30;
    const Bytes jpg = encode(drawImage(w, h), w, h);
    int width = 0, height = 0, bytes = 0;
    // A null output only measures, here giving 40*30*3 = 3600 bytes.
    ASSERT_TRUE(vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), nullptr, false, &width, &height, &bytes));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(bytes, w * h * 3);

    Bytes small(bytes - 1, 0xAB);
    bytes = static_cast<int>(small.size());
    // With swapRB set and one byte too few, decoding fails but still reports the needed count and
    // the width; the loop below checks that nothing was written.
    EXPECT_FALSE(vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), small.data(), true, &width, &height, &bytes));
    EXPECT_EQ(bytes, w * h * 3);
    EXPECT_EQ(width, w);
    for (unsigned char b : small) ASSERT_EQ(b, 0xAB);

    // An output buffer passed without a size pointer is refused.
    EXPECT_FALSE(vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), small.data(), false, &width, &height, nullptr));
}

// Motion-JPEG cameras send frames without Huffman tables; the decoder must
// supply the standard ones and give the same picture as the complete file.
TEST(Jpeg, FrameWithoutHuffmanTablesDecodes) {
    const int w = 640, h = 480;
    const Bytes jpg = encode(drawImage(w, h), w, h, 80);
    // Dropping every 0xC4 segment imitates a motion-JPEG frame; the file must shrink and no such
    // marker may remain.
    const Bytes mjpeg = dropSegments(jpg, 0xC4);
    ASSERT_LT(mjpeg.size(), jpg.size());
    ASSERT_EQ(findMarker(mjpeg, 0xC4), mjpeg.size());

    const Decoded frame = decode(mjpeg);
    ASSERT_TRUE(frame.ok);
    EXPECT_EQ(frame.bytes, 921600);
    // Equal pixels show that the tables the decoder supplies match those the encoder wrote.
    EXPECT_EQ(frame.pixels, decode(jpg).pixels);
}

TEST(Jpeg, TruncatedDataFails) {
    const int w = 48, h = 32;
    const Bytes jpg = encode(drawImage(w, h), w, h);
    const size_t scan = findMarker(jpg, 0xDA);
    // The loop steps by 5 before this scan offset, by 17 inside the scan and by 1 once cut+8
    // passes the size. For a 1000-byte file with the scan at 300 that is 1, 6, ..., 296, 301, 318
    // and so on, then every single byte at the end.
    ASSERT_LT(scan, jpg.size());
    // Every few bytes through the headers and the scan, every byte at the end.
    for (size_t cut = 1; cut < jpg.size(); cut += (cut + 8 > jpg.size()) ? 1 : (cut < scan ? 5 : 17)) {
        // A copy of exactly cut bytes: reading past it is an address error.
        const Bytes part(jpg.begin(), jpg.begin() + cut);
        // The output is full size, so any failure comes from the cut input and not from lack of
        // room.
        Bytes out(static_cast<size_t>(w) * h * 3);
        int width = 0, height = 0, bytes = static_cast<int>(out.size());
        EXPECT_FALSE(vqJpgDecode2RGB(part.data(), static_cast<int>(cut), out.data(), false, &width, &height, &bytes))
            << "cut at " << cut << " of " << jpg.size();
    }
}

TEST(Jpeg, CorruptDataFails) {
    const int w = 48, h = 32;
    const Bytes jpg = encode(drawImage(w, h), w, h);
    const size_t sof = findMarker(jpg, 0xC0);
    const size_t scan = findMarker(jpg, 0xDA);
    ASSERT_LT(scan, jpg.size());

    std::vector<Bytes> cases;
    std::mt19937 rng(7);
    Bytes noise(600);
    for (auto& b : noise) b = static_cast<unsigned char>(rng());
    cases.push_back(noise);
    cases.push_back(Bytes{0xFF, 0xD8});
    Bytes zeroWidth = jpg;
    // Zeroes the two big-endian width bytes of the frame header, which follow the marker, length,
    // precision and height.
    zeroWidth[sof + 7] = 0;
    zeroWidth[sof + 8] = 0;
    cases.push_back(zeroWidth);
    cases.push_back(dropSegments(jpg, 0xDB));  // no quantisation tables
    Bytes earlyEnd = jpg;                      // the scan stops half way
    // An end-of-image marker is written halfway between the scan marker and the file end, so the
    // scan stops before all its data.
    const size_t mid = scan + (jpg.size() - scan) / 2;
    earlyEnd[mid] = 0xFF;
    earlyEnd[mid + 1] = 0xD9;
    cases.push_back(earlyEnd);

    for (size_t i = 0; i < cases.size(); ++i) {
        Bytes out(static_cast<size_t>(w) * h * 3);
        int width = 0, height = 0, bytes = static_cast<int>(out.size());
        EXPECT_FALSE(vqJpgDecode2RGB(cases[i].data(), static_cast<int>(cases[i].size()), out.data(), false,
                                     &width, &height, &bytes))
            << "case " << i;
    }
    // Non-zero starting values: after the null-data and zero-length calls all three outputs must
    // be back at zero.
    int width = 1, height = 1, bytes = 1;
    EXPECT_FALSE(vqJpgDecode2RGB(nullptr, 10, nullptr, false, &width, &height, &bytes));
    EXPECT_FALSE(vqJpgDecode2RGB(jpg.data(), 0, nullptr, false, &width, &height, &bytes));
    EXPECT_EQ(width + height + bytes, 0);
}

// Damaged frames from a camera must never crash or read past their end,
// whatever the decoder makes of them.
TEST(Jpeg, RandomDamageNeverCrashes) {
    const int w = 48, h = 32;
    const Bytes jpg = encode(drawImage(w, h), w, h);
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        Bytes bad = jpg;
        // Overwrites one to eight random bytes, then cuts up to 15 bytes from the end.
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = static_cast<unsigned char>(rng());
        bad.resize(bad.size() - rng() % 16);
        int width = 0, height = 0, bytes = 0;
        // A failed measure, or a claim above 1<<24 bytes (16 MiB), skips the round so a damaged
        // size field cannot force a huge allocation.
        if (!vqJpgDecode2RGB(bad.data(), static_cast<int>(bad.size()), nullptr, false, &width, &height, &bytes) ||
            bytes > (1 << 24)) {
            continue;  // a damaged size field may claim a huge picture
        }
        Bytes out(static_cast<size_t>(bytes));
        // The result is ignored: the round passes if decoding returns without a crash or sanitizer
        // error, and even rounds also use swapRB.
        vqJpgDecode2RGB(bad.data(), static_cast<int>(bad.size()), out.data(), round % 2 == 0, &width, &height,
                        &bytes);
    }
}
