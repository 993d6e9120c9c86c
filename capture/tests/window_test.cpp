// Drawing of the preview into an application's X11 window, on a private Xvfb
// server started by the test.

#include <gtest/gtest.h>

#if defined(APERTURE_TEST_X11)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_env.h"
#include "vqdraw/x11draw.h"
#include "xvfb_server.h"

namespace {

using aptest::kPatternHeight;
using aptest::kPatternWidth;

constexpr int kWindowWidth = 200;
constexpr int kWindowHeight = 150;

class ApertureDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("DISPLAY");
        m_oldDisplay = old ? old : "";
        m_hadDisplay = old != nullptr;
        if (!vqdrawtest::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        ASSERT_TRUE(m_server.Start(&why)) << why;
        setenv("DISPLAY", m_server.display().c_str(), 1);
        vqdraw::closeDisplay();
        m_dpy = XOpenDisplay(m_server.display().c_str());
        ASSERT_NE(m_dpy, nullptr);
        int screen = DefaultScreen(m_dpy);
        m_window = XCreateSimpleWindow(m_dpy, RootWindow(m_dpy, screen), 0, 0, kWindowWidth,
                                       kWindowHeight, 0, 0, BlackPixel(m_dpy, screen));
        XMapWindow(m_dpy, m_window);
        XSync(m_dpy, False);
    }
    void TearDown() override {
        vqdraw::closeDisplay();
        if (m_dpy) XCloseDisplay(m_dpy);
        m_server.Stop();
        if (m_hadDisplay)
            setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // The window's pixel at (x, y) as 0xRRGGBB.
    unsigned long PixelAt(int x, int y) {
        XImage* img = XGetImage(m_dpy, m_window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0xDEADBEEF;
        unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }

    // Waits until the window shows the wanted colour at (x, y) (frames keep
    // coming, so a late frame only delays it).
    bool WaitPixel(int x, int y, unsigned long want) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (Near(PixelAt(x, y), want)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool Near(unsigned long got, unsigned long want) {
        for (int shift = 0; shift < 24; shift += 8) {
            int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
            if (std::abs(g - w) > 48) return false;
        }
        return true;
    }

    vqdrawtest::XvfbServer m_server;
    Display* m_dpy = nullptr;
    Window m_window = 0;
    std::string m_oldDisplay;
    bool m_hadDisplay = false;
};

// Lines of today's log that say the display is gone.
int NoDisplayLines() {
    int n = 0;
    for (const std::string& line : aptest::TodaysLogLines())
        n += line.find("no X display: camera frames are not drawn") != std::string::npos;
    return n;
}

constexpr unsigned long kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                        kBlack = 0x000000;

TEST_F(ApertureDrawing, FramesAreDrawnUprightAtTheRectangle) {
    aptest::ScopedCamera cam(aptest::kPatternCamera);
    ASSERT_NE(cam.get(), nullptr);
    ASSERT_EQ(Aperture_SetVideoFormat(cam.get(), 0, APERTURE_FMT_YUY2, kPatternWidth, kPatternHeight, 0), APERTURE_OK);
    ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), m_window, 20, 10, kPatternWidth, kPatternHeight), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam.get(), 0), APERTURE_OK);  // drawn even without callback
    EXPECT_TRUE(WaitPixel(20 + 40, 10 + 30, kRed));
    EXPECT_TRUE(WaitPixel(20 + 120, 10 + 30, kGreen));
    EXPECT_TRUE(WaitPixel(20 + 40, 10 + 90, kBlue));
    EXPECT_TRUE(WaitPixel(20 + 120, 10 + 90, kWhite));
    EXPECT_TRUE(Near(PixelAt(5, 5), kBlack));  // outside the rectangle
    // A null window clears the one drawn into.
    ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), 0, 0, 0, 0, 0), APERTURE_OK);
    EXPECT_TRUE(WaitPixel(20 + 120, 10 + 90, kBlack));
    EXPECT_EQ(Aperture_StopVideo(cam.get()), APERTURE_OK);
}

// A type-1 callback that turns the picture a quarter turn and writes the
// turned size back gets it drawn that way.
TEST_F(ApertureDrawing, CallbackTurnedSizeIsDrawn) {
    aptest::ScopedCamera cam(aptest::kPatternCamera);
    ASSERT_NE(cam.get(), nullptr);
    ASSERT_EQ(Aperture_SetVideoFormat(cam.get(), 0, APERTURE_FMT_RGB24, kPatternWidth, kPatternHeight, 0), APERTURE_OK);
    auto turn = [](void*, int, unsigned char* data, int* w, int* h, int) -> int {
        const int W = *w, H = *h;
        std::vector<unsigned char> src(data, data + static_cast<size_t>(W) * H * 3);
        // Clockwise: source (x, y) goes to (H - 1 - y, x) of an H-wide picture.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                std::memcpy(data + (static_cast<size_t>(x) * H + (H - 1 - y)) * 3,
                            &src[(static_cast<size_t>(y) * W + x) * 3], 3);
        *w = H;
        *h = W;
        return 0;
    };
    ASSERT_EQ(Aperture_SetFrameCallback(cam.get(), APERTURE_CB_RGB24, turn, nullptr), APERTURE_OK);
    ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), m_window, 0, 0, kPatternHeight, kPatternWidth), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam.get(), 0), APERTURE_OK);
    EXPECT_TRUE(WaitPixel(30, 40, kBlue));
    EXPECT_TRUE(WaitPixel(90, 40, kRed));
    EXPECT_TRUE(WaitPixel(30, 120, kWhite));
    EXPECT_TRUE(WaitPixel(90, 120, kGreen));
    EXPECT_EQ(Aperture_StopVideo(cam.get()), APERTURE_OK);
}

TEST_F(ApertureDrawing, FillWindowIgnoresTheRectangle) {
    // The setting is read when a camera opens.
    std::string config = aptest::TempDir() + "/fill.ini";
    std::ofstream(config) << "[default]\ndisplay_video_maxsize=1\n";
    std::string old = getenv("APERTURE_CONFIG");
    setenv("APERTURE_CONFIG", config.c_str(), 1);
    aptest::ScopedCamera cam(aptest::kPatternCamera);
    setenv("APERTURE_CONFIG", old.c_str(), 1);
    ASSERT_NE(cam.get(), nullptr);
    ASSERT_EQ(Aperture_SetVideoFormat(cam.get(), 0, APERTURE_FMT_MJPG, kPatternWidth, kPatternHeight, 0), APERTURE_OK);
    ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), m_window, 10, 10, 20, 20), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam.get(), 0), APERTURE_OK);
    EXPECT_TRUE(WaitPixel(5, 5, kRed));
    EXPECT_TRUE(WaitPixel(kWindowWidth - 5, kWindowHeight - 5, kWhite));
    EXPECT_EQ(Aperture_StopVideo(cam.get()), APERTURE_OK);
    // Stopping clears the window.
    EXPECT_TRUE(WaitPixel(kWindowWidth - 5, kWindowHeight - 5, kBlack));
}

TEST_F(ApertureDrawing, GreyCamerasLeaveTheWindowAlone) {
    aptest::FrameSink sink;
    aptest::ScopedCamera cam(aptest::kPatternCamera);
    ASSERT_NE(cam.get(), nullptr);
    ASSERT_EQ(Aperture_SetVideoFormat(cam.get(), 0, APERTURE_FMT_Y8, kPatternWidth, kPatternHeight, 0), APERTURE_OK);
    ASSERT_EQ(sink.Attach(cam.get(), APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
    ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), m_window, 0, 0, kWindowWidth, kWindowHeight), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam.get(), 0), APERTURE_OK);
    ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_CAMERA_FORMAT, 5));
    EXPECT_TRUE(Near(PixelAt(kWindowWidth - 5, kWindowHeight - 5), kBlack));
    EXPECT_TRUE(Near(PixelAt(5, 5), kBlack));
    EXPECT_EQ(Aperture_StopVideo(cam.get()), APERTURE_OK);
}

// The X server going away while frames are drawn ends the drawing, with a
// log line, and nothing else: frames keep reaching the callbacks.
TEST_F(ApertureDrawing, ServerLossStopsOnlyTheDrawing) {
    aptest::FrameSink sink;
    aptest::ScopedCamera cam(aptest::kPatternCamera);
    ASSERT_NE(cam.get(), nullptr);
    ASSERT_EQ(sink.Attach(cam.get(), APERTURE_CB_RGB24), APERTURE_OK);
    ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), m_window, 0, 0, kPatternWidth, kPatternHeight), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam.get(), 0), APERTURE_OK);
    EXPECT_TRUE(WaitPixel(40, 30, kRed));
    const int linesBefore = NoDisplayLines();
    // The test's own connection first: it has no such protection.
    XCloseDisplay(m_dpy);
    m_dpy = nullptr;
    m_server.Stop();
    const size_t before = sink.Count(APERTURE_CB_RGB24);
    EXPECT_TRUE(sink.WaitFrames(APERTURE_CB_RGB24, before + 10));
    EXPECT_EQ(Aperture_StopVideo(cam.get()), APERTURE_OK);
    EXPECT_EQ(NoDisplayLines(), linesBefore + 1);
}

// Without an X display, or with a window that does not exist, frames still
// reach the callbacks and nothing breaks.
TEST(ApertureNoWindow, DrawingFailuresKeepFramesFlowing) {
    const char* old = getenv("DISPLAY");
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    vqdraw::closeDisplay();
    {
        aptest::FrameSink sink;
        aptest::ScopedCamera cam(aptest::kPatternCamera);
        ASSERT_NE(cam.get(), nullptr);
        ASSERT_EQ(sink.Attach(cam.get(), APERTURE_CB_RGB24), APERTURE_OK);
        ASSERT_EQ(Aperture_SetVideoWindowPosition(cam.get(), 0x12345, 0, 0, 100, 100), APERTURE_OK);
        ASSERT_EQ(Aperture_StartVideo(cam.get(), 0), APERTURE_OK);
        EXPECT_TRUE(sink.WaitFrames(APERTURE_CB_RGB24, 3));
        EXPECT_EQ(Aperture_StopVideo(cam.get()), APERTURE_OK);
    }
    if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace

#endif  // APERTURE_TEST_X11
