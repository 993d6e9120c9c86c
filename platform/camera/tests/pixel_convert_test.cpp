// Packed YUV and grey conversions against known values and round trips.

#include <gtest/gtest.h>

#include <cstdlib>

#include "vqcam/pixel_convert.h"

using namespace vqcam;

// Limited-range YUV puts black at 16 and white at 235, with both chroma bytes at 128. Each colour
// is sent as two equal pixels, so the pair's shared U and V belong to that colour alone.
TEST(PixelConvert, KnownColoursInLimitedRangeYuv) {
    struct Case {
        uint8_t b, g, r;
        uint8_t y, u, v;
    };
    const Case cases[] = {
        {0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128}, {0, 0, 255, 82, 90, 240},
        {0, 255, 0, 145, 54, 34},    {255, 0, 0, 41, 240, 110},
    };
    for (const Case& c : cases) {
        const uint8_t bgr[6] = {c.b, c.g, c.r, c.b, c.g, c.r};
        uint8_t yuy2[4], uyvy[4];
        bgrToYuy2(bgr, 2, 1, yuy2);
        bgrToUyvy(bgr, 2, 1, uyvy);
        EXPECT_NEAR(c.y, yuy2[0], 1);
        EXPECT_NEAR(c.u, yuy2[1], 1);
        EXPECT_NEAR(c.y, yuy2[2], 1);
        EXPECT_NEAR(c.v, yuy2[3], 1);
        // UYVY holds the same bytes as YUY2 with each pair swapped: U Y V Y against Y U Y V.
        EXPECT_EQ(yuy2[0], uyvy[1]);
        EXPECT_EQ(yuy2[1], uyvy[0]);
        EXPECT_EQ(yuy2[3], uyvy[2]);
        uint8_t back[6];
        yuy2ToBgr(yuy2, 2, 1, back);
        // Converting back must land within 3 of every original channel.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(bgr[i], back[i], 3) << "channel " << i;
    }
}

TEST(PixelConvert, RoundTripKeepsEveryFormatCloseAndLengthsChecked) {
    const int w = 16, h = 4;
    std::vector<uint8_t> bgr(w * h * 3);
    // Steps six bytes at a time, one pixel pair; i * 7 and 200 - i wrap as uint8_t, which only
    // varies the colours.
    for (size_t i = 0; i < bgr.size(); i += 6) {
        // Pairs of equal pixels: 4:2:2 keeps them exactly apart from rounding.
        const uint8_t b = static_cast<uint8_t>(i * 7), g = static_cast<uint8_t>(i * 3 + 40),
                      r = static_cast<uint8_t>(200 - i);
        for (size_t k = 0; k < 6; k += 3) {
            bgr[i + k] = b;
            bgr[i + k + 1] = g;
            bgr[i + k + 2] = r;
        }
    }
    std::vector<uint8_t> packed(w * h * 2), back(w * h * 3);
    for (Subtype s : {kSubtypeYUY2, kSubtypeUYVY}) {
        (s == kSubtypeYUY2 ? bgrToYuy2 : bgrToUyvy)(bgr.data(), w, h, packed.data());
        ASSERT_TRUE(toBgr(s, packed.data(), packed.size(), w, h, back.data()));
        for (size_t i = 0; i < bgr.size(); ++i) ASSERT_NEAR(bgr[i], back[i], 4) << subtypeName(s) << " byte " << i;
        // A buffer one byte short of w x h x 2 must be refused.
        EXPECT_FALSE(toBgr(s, packed.data(), packed.size() - 1, w, h, back.data()));
    }
    std::vector<uint8_t> grey(w * h);
    bgrToGrey(bgr.data(), w, h, grey.data());
    ASSERT_TRUE(toBgr(kSubtypeY8, grey.data(), grey.size(), w, h, back.data()));
    // Grey expands to equal blue, green and red.
    EXPECT_EQ(back[0], back[1]);
    EXPECT_EQ(back[1], back[2]);
    ASSERT_TRUE(toBgr(kSubtypeRGB24, bgr.data(), bgr.size(), w, h, back.data()));
    // RGB24 bytes come back unchanged.
    EXPECT_EQ(bgr, back);
    // MJPG is not converted by toBgr, and a null source is refused.
    EXPECT_FALSE(toBgr(kSubtypeMJPG, bgr.data(), bgr.size(), w, h, back.data()));
    EXPECT_FALSE(toBgr(kSubtypeY8, nullptr, 64, w, h, back.data()));
}

TEST(PixelConvert, GreyIsFullRangeLuminance) {
    const uint8_t bgr[12] = {0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0};
    uint8_t grey[4];
    bgrToGrey(bgr, 4, 1, grey);
    EXPECT_EQ(0, grey[0]);
    EXPECT_EQ(255, grey[1]);
    // Full-range weights: pure red gives 0.299 x 255 = 76 and pure green 0.587 x 255 = 150, where
    // the limited-range test above expects 82 and 145.
    EXPECT_NEAR(76, grey[2], 1);
    EXPECT_NEAR(150, grey[3], 1);
}
