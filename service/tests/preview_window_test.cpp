// The preview window on a private X server: made once per process, handed
// to the engine by the automatic open, closed by the camera close.

#include "preview_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "detector.h"
#include "fake_veneer.h"
#include "test_support.h"
#include "xvfb_server.h"

// Xlib's macros (None, Status, ...) come after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class WardenPreviewWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wardentest::OpenTestLog(); }

    void SetUp() override {
        fake::Reset();
        std::string why;
        if (!m_server.Start(&why, "1024x768x24")) GTEST_SKIP() << why;
        const char* old = getenv("DISPLAY");
        m_oldDisplay = old ? old : "";
        setenv("DISPLAY", m_server.display().c_str(), 1);
        m_dpy = XOpenDisplay(m_server.display().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }

    void TearDown() override {
        warden::DestroyVideoWindow(warden::CurrentVideoWindow());
        if (m_dpy) XCloseDisplay(m_dpy);
        if (m_oldDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", m_oldDisplay.c_str(), 1);
    }

    // Whether the window exists on the server, seen from our own connection.
    bool Exists(Window w) {
        Window root, parent;
        Window* children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) found = found || children[i] == w;
            if (children) XFree(children);
        }
        return found;
    }

    vqdrawtest::XvfbServer m_server;
    std::string m_oldDisplay;
    Display* m_dpy = nullptr;
};

TEST_F(WardenPreviewWindow, OneFramelessTopWindowPerProcess) {
    warden::PreviewWindow w = 0;
    ASSERT_EQ(warden::CreateVideoWindow(100, 100, 640, 480, &w), 0);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(Exists(w));
    XWindowAttributes attr;
    ASSERT_TRUE(XGetWindowAttributes(m_dpy, w, &attr));
    EXPECT_EQ(attr.x, 100);
    EXPECT_EQ(attr.y, 100);
    EXPECT_EQ(attr.width, 640);
    EXPECT_EQ(attr.height, 480);
    EXPECT_TRUE(attr.override_redirect) << "a pop-up without a frame";
    EXPECT_EQ(attr.map_state, IsViewable);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(m_dpy, w, &name));
    EXPECT_STREQ(name, "vq_video Wnd");
    XFree(name);
    XClassHint hint;
    ASSERT_TRUE(XGetClassHint(m_dpy, w, &hint));
    EXPECT_STREQ(hint.res_class, "vq_video_wnd");
    XFree(hint.res_name);
    XFree(hint.res_class);

    // A second open hands back the same window.
    warden::PreviewWindow again = 0;
    EXPECT_EQ(warden::CreateVideoWindow(0, 0, 320, 240, &again), 0);
    EXPECT_EQ(again, w);

    warden::DestroyVideoWindow(w);
    EXPECT_EQ(warden::CurrentVideoWindow(), 0u);
    EXPECT_FALSE(Exists(w));
    warden::DestroyVideoWindow(0);  // nothing
}

TEST_F(WardenPreviewWindow, NoDisplayNoWindow) {
    unsetenv("DISPLAY");
    warden::PreviewWindow w = 99;
    EXPECT_EQ(warden::CreateVideoWindow(100, 100, 640, 480, &w), -1);
    EXPECT_EQ(w, 0u);
    EXPECT_NE(wardentest::LogText().find("no display"), std::string::npos);
}

TEST_F(WardenPreviewWindow, AutomaticOpenShowsItAndCloseRemovesIt) {
    CDetector d;
    d.SetCreateWindow(1);
    ASSERT_EQ(d.Engine_Init(2), 0);
    ASSERT_EQ(d.Engine_OpenCamera(1), 0);
    const warden::PreviewWindow w = warden::CurrentVideoWindow();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(Exists(w));
    EXPECT_EQ(fake::CallsOf("Veneer_SetVideoWindow"),
              std::vector<std::string>{"Veneer_SetVideoWindow(window,0,0,640,480)"});
    ASSERT_EQ(d.Engine_SetCameraFormat(0, 2, 640, 480, 30), 0);
    ASSERT_EQ(d.Engine_StartCamera(0), 0);
    EXPECT_EQ(fake::CallsOf("Veneer_SetVideoWindow").back(),
              "Veneer_SetVideoWindow(window,0,0,640,480)");

    // An engine release leaves the window on screen for the next open.
    ASSERT_EQ(d.Engine_UnInit(), 0);
    EXPECT_TRUE(Exists(w));
    ASSERT_EQ(d.Engine_Init(2), 0);
    ASSERT_EQ(d.Engine_OpenCamera(1), 0);
    EXPECT_EQ(warden::CurrentVideoWindow(), w);
    ASSERT_EQ(d.Engine_CloseCamera(), 0);
    EXPECT_EQ(warden::CurrentVideoWindow(), 0u);
    EXPECT_FALSE(Exists(w));
    d.Engine_UnInit();

    // Without the setting no window is made.
    CDetector plain;
    ASSERT_EQ(plain.Engine_Init(2), 0);
    fake::ClearCalls();
    ASSERT_EQ(plain.Engine_OpenCamera(1), 0);
    EXPECT_EQ(warden::CurrentVideoWindow(), 0u);
    EXPECT_TRUE(fake::CallsOf("Veneer_SetVideoWindow").empty());
    plain.Engine_UnInit();
}

// Until the window thread has noticed the loss of its connection.
bool WaitNoWindow() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (warden::CurrentVideoWindow() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// xkill of the preview window ends the window's connection: the window is
// gone, a line says so, the process goes on, and the next open makes a new
// window.
TEST_F(WardenPreviewWindow, KilledWindowClosesOnlyTheWindow) {
    warden::PreviewWindow w = 0;
    ASSERT_EQ(warden::CreateVideoWindow(100, 100, 320, 240, &w), 0);
    ASSERT_NE(w, 0u);
    XKillClient(m_dpy, w);
    XSync(m_dpy, False);
    ASSERT_TRUE(WaitNoWindow());
    EXPECT_NE(wardentest::LogText().find("the preview window lost its X server connection"),
              std::string::npos);
    warden::PreviewWindow again = 0;
    ASSERT_EQ(warden::CreateVideoWindow(100, 100, 320, 240, &again), 0);
    EXPECT_NE(again, 0u);
    EXPECT_TRUE(Exists(again));
}

// The X server going away ends the window, not the service.
TEST_F(WardenPreviewWindow, ServerLossClosesOnlyTheWindow) {
    warden::PreviewWindow w = 0;
    ASSERT_EQ(warden::CreateVideoWindow(100, 100, 320, 240, &w), 0);
    ASSERT_NE(w, 0u);
    // The test's own connection first: it has no such protection.
    XCloseDisplay(m_dpy);
    m_dpy = nullptr;
    m_server.Stop();
    ASSERT_TRUE(WaitNoWindow());
    warden::PreviewWindow none = 99;
    EXPECT_EQ(warden::CreateVideoWindow(100, 100, 320, 240, &none), -1);
    EXPECT_EQ(none, 0u);
}

}  // namespace
