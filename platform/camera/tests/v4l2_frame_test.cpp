// V4L2 device paths and the packing of driver buffers into frames.

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "v4l2_frame.h"

using namespace vqcam;

// Each case runs parseV4l2Path on one path. The node must be "/dev/video" followed only by digits,
// so "/dev/video", "/dev/videox1" and "/dev/video1a" are all refused. Any "#vid_...&pid_..."
// suffix gives ids in lower case, for example VID_ABCD becomes "abcd". A bare node gives empty
// ids.
TEST(V4l2Path, NodeAndIdsFromDevicePaths) {
    struct Case {
        const char* path;
        bool ok;
        const char* node;
        const char* vid;
        const char* pid;
    };
    const Case cases[] = {
        {"/dev/video3#vid_046d&pid_0825", true, "/dev/video3", "046d", "0825"},
        {"/dev/video12#VID_ABCD&PID_00EF", true, "/dev/video12", "abcd", "00ef"},
        {"/dev/video0", true, "/dev/video0", "", ""},
        {"/dev/video", false, "", "", ""},
        {"/dev/videox1", false, "", "", ""},
        {"/dev/sda", false, "", "", ""},
        {"/dev/video1a#vid_046d", false, "", "", ""},
    };
    for (const Case& c : cases) {
        V4l2Path p;
        // ASSERT rather than EXPECT, so that a wrong verdict ends the test before the node and ids
        // are read. When a path is refused, its fields are never compared, because the test makes
        // no claim about them.
        ASSERT_EQ(c.ok, parseV4l2Path(c.path, &p)) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(c.node, p.node) << c.path;
        EXPECT_EQ(c.vid, p.vid) << c.path;
        EXPECT_EQ(c.pid, p.pid) << c.path;
    }
}

// Some pixel formats share a subtype: MJPEG and JPEG both give MJPG, and BGR24 and RGB24 both give
// RGB24. A format outside the table, such as H264, gives kSubtypeUnknown.
TEST(V4l2Frame, PixelFormatsMapOntoSubtypes) {
    EXPECT_EQ(kSubtypeMJPG, subtypeOfPixelFormat(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(kSubtypeMJPG, subtypeOfPixelFormat(V4L2_PIX_FMT_JPEG));
    EXPECT_EQ(kSubtypeYUY2, subtypeOfPixelFormat(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(kSubtypeUYVY, subtypeOfPixelFormat(V4L2_PIX_FMT_UYVY));
    EXPECT_EQ(kSubtypeRGB24, subtypeOfPixelFormat(V4L2_PIX_FMT_BGR24));
    EXPECT_EQ(kSubtypeRGB24, subtypeOfPixelFormat(V4L2_PIX_FMT_RGB24));
    EXPECT_EQ(kSubtypeY8, subtypeOfPixelFormat(V4L2_PIX_FMT_GREY));
    EXPECT_EQ(kSubtypeUnknown, subtypeOfPixelFormat(V4L2_PIX_FMT_H264));
}

// YUYV at 4 x 2 takes 2 bytes per pixel, so 8 bytes per row. A stride of 8 therefore means no
// padding, and the frame points straight into the driver buffer with scratch left unused.
TEST(V4l2Frame, PackedBuffersPassUntouched) {
    std::vector<uint8_t> buf(4 * 2 * 2, 7), scratch;
    Frame f;
    ASSERT_TRUE(packV4l2Frame(V4L2_PIX_FMT_YUYV, 4, 2, 8, buf.data(), buf.size(), &scratch, &f));
    EXPECT_EQ(buf.data(), f.data);
    EXPECT_EQ(16u, f.length);
    EXPECT_EQ(kSubtypeYUY2, f.subtype);
    // MJPEG passes stride 0, and its length is the bytes-used count, here 5.
    ASSERT_TRUE(packV4l2Frame(V4L2_PIX_FMT_MJPEG, 640, 480, 0, buf.data(), 5, &scratch, &f));
    EXPECT_EQ(buf.data(), f.data);
    EXPECT_EQ(5u, f.length);
    // Drivers may report a larger used size than the image: the frame keeps its own.
    ASSERT_TRUE(packV4l2Frame(V4L2_PIX_FMT_GREY, 4, 2, 4, buf.data(), buf.size(), &scratch, &f));
    // 4 x 2 grey at a stride of 4 is 8 bytes, so the length is 8, not the 16 the buffer holds.
    EXPECT_EQ(8u, f.length);
}

// Each 6-byte row is padded to a stride of 8. Packing drops the 2 pad bytes per row into scratch,
// giving 12 bytes. For RGB24 it also swaps the first and third byte of each triple; BGR24 is only
// repacked.
TEST(V4l2Frame, PaddedRowsArePackedAndRgbTurnedToBgr) {
    // 2 x 2 RGB24 with rows padded to 8 bytes: R,G,B triples 1..4.
    const uint8_t rgb[16] = {10, 11, 12, 20, 21, 22, 0, 0, 30, 31, 32, 40, 41, 42, 0, 0};
    std::vector<uint8_t> scratch;
    Frame f;
    ASSERT_TRUE(packV4l2Frame(V4L2_PIX_FMT_RGB24, 2, 2, 8, rgb, sizeof(rgb), &scratch, &f));
    // Repacking copies, so the frame now points into scratch instead of the input.
    EXPECT_EQ(scratch.data(), f.data);
    EXPECT_EQ((std::vector<uint8_t>{12, 11, 10, 22, 21, 20, 32, 31, 30, 42, 41, 40}),
              std::vector<uint8_t>(f.data, f.data + f.length));
    ASSERT_TRUE(packV4l2Frame(V4L2_PIX_FMT_BGR24, 2, 2, 8, rgb, sizeof(rgb), &scratch, &f));
    EXPECT_EQ((std::vector<uint8_t>{10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}),
              std::vector<uint8_t>(f.data, f.data + f.length));
    // The last row needs no padding after it.
    EXPECT_TRUE(packV4l2Frame(V4L2_PIX_FMT_BGR24, 2, 2, 8, rgb, 14, &scratch, &f));
    // The shortest valid buffer is stride times (height - 1) plus width times 3, that is 8 + 6 =
    // 14. 13 is one byte short.
    EXPECT_FALSE(packV4l2Frame(V4L2_PIX_FMT_BGR24, 2, 2, 8, rgb, 13, &scratch, &f));
    EXPECT_FALSE(packV4l2Frame(V4L2_PIX_FMT_H264, 2, 2, 8, rgb, sizeof(rgb), &scratch, &f));
    // A compressed frame with no used bytes is refused, just as an unknown format is.
    EXPECT_FALSE(packV4l2Frame(V4L2_PIX_FMT_MJPEG, 2, 2, 0, rgb, 0, &scratch, &f));
}
