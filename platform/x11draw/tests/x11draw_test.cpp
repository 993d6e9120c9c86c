// Drawing into a real X11 window under Xvfb, read back with XGetImage.

#include <gtest/gtest.h>
// Xlib's macros clash with names inside GoogleTest: Xlib comes second and
// its clashing macros are dropped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../src/sigpipe_block.h"
#include "vqdraw/x11draw.h"
#include "xvfb_server.h"

using namespace vqdraw;

namespace {

// An X server for the whole program: $DISPLAY when set, else an Xvfb of our
// own.
class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        const char* d = getenv("DISPLAY");
        if (d && *d) return;
        if (!vqdrawtest::XvfbServer::Installed()) return;  // the tests skip
        std::string why;
        if (m_server.Start(&why))
            setenv("DISPLAY", m_server.display().c_str(), 1);
        else
            ADD_FAILURE() << why;
    }
    void TearDown() override {
        closeDisplay();
        if (!m_server.display().empty()) {
            m_server.Stop();
            unsetenv("DISPLAY");
        }
    }

private:
    vqdrawtest::XvfbServer m_server;
};

::testing::Environment* const g_server = ::testing::AddGlobalTestEnvironment(new XServer);

// The test's own connection and a mapped 200 x 150 window with a grey
// background.
class X11DrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = getenv("DISPLAY");
        if (!name || !*name || !(dpy = XOpenDisplay(name))) GTEST_SKIP() << "no X server (Xvfb not installed)";
        const int screen = DefaultScreen(dpy);
        win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 200, 150, 0, 0, kBackground);
        XSelectInput(dpy, win, StructureNotifyMask);
        XMapWindow(dpy, win);
        XEvent e;
        do {
            XNextEvent(dpy, &e);
        } while (e.type != MapNotify);
        XSync(dpy, False);
    }
    void TearDown() override {
        if (!dpy) return;
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }

    // B, G, R of a window pixel.
    std::vector<int> pixel(int x, int y) {
        XImage* img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return {};
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>((p >> 16) & 0xFF)};
    }

    static constexpr unsigned long kBackground = 0x404040;
    Display* dpy = nullptr;
    Window win = 0;
};

// 2 x 2 frame, top-down B,G,R: red, green / blue, white.
const uint8_t kFrame[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};

}  // namespace

TEST_F(X11DrawTest, FrameIsScaledIntoTheRectangleUprightInItsColours) {
    ASSERT_EQ(kDrawOk, drawBgr(win, kFrame, 2, 2, 10, 20, 40, 30));
    struct Probe {
        int x, y;
        std::vector<int> bgr;
    };
    const Probe probes[] = {
        {15, 25, {0, 0, 255}},   {45, 25, {0, 255, 0}},    {15, 45, {255, 0, 0}},
        {45, 45, {255, 255, 255}}, {10, 20, {0, 0, 255}},  {49, 49, {255, 255, 255}},
        {9, 25, {0x40, 0x40, 0x40}}, {50, 25, {0x40, 0x40, 0x40}}, {15, 50, {0x40, 0x40, 0x40}},
    };
    for (const Probe& p : probes) EXPECT_EQ(p.bgr, pixel(p.x, p.y)) << p.x << "," << p.y;
    int w = 0, h = 0;
    ASSERT_EQ(kDrawOk, windowSize(win, &w, &h));
    EXPECT_EQ(200, w);
    EXPECT_EQ(150, h);
}

TEST_F(X11DrawTest, RectanglePartlyOutsideIsClippedAndClearRestoresBackground) {
    ASSERT_EQ(kDrawOk, drawBgr(win, kFrame, 2, 2, -100, -100, 400, 400));  // white quarter fills it
    EXPECT_EQ((std::vector<int>{255, 255, 255}), pixel(150, 120));
    EXPECT_EQ(kDrawOk, drawBgr(win, kFrame, 2, 2, 500, 500, 10, 10));  // wholly outside: nothing
    ASSERT_EQ(kDrawOk, clearWindow(win));
    EXPECT_EQ((std::vector<int>{0x40, 0x40, 0x40}), pixel(150, 120));
}

TEST_F(X11DrawTest, BadWindowsAndArgumentsFailWithoutHarm) {
    Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);
    EXPECT_EQ(kDrawBadWindow, drawBgr(gone, kFrame, 2, 2, 0, 0, 10, 10));
    EXPECT_EQ(kDrawBadWindow, drawBgr(0, kFrame, 2, 2, 0, 0, 10, 10));
    EXPECT_EQ(kDrawBadWindow, clearWindow(gone));
    int w, h;
    EXPECT_EQ(kDrawBadWindow, windowSize(gone, &w, &h));
    EXPECT_EQ(kDrawBadArgument, drawBgr(win, nullptr, 2, 2, 0, 0, 10, 10));
    EXPECT_EQ(kDrawBadArgument, drawBgr(win, kFrame, 0, 2, 0, 0, 10, 10));
    EXPECT_EQ(kDrawBadArgument, drawBgr(win, kFrame, 2, 2, 0, 0, 0, 10));
    // The connection is still good afterwards.
    EXPECT_EQ(kDrawOk, drawBgr(win, kFrame, 2, 2, 0, 0, 10, 10));
    EXPECT_EQ((std::vector<int>{0, 0, 255}), pixel(2, 2));
}

TEST(X11DrawNoDisplay, WithoutDisplayNothingIsDrawn) {
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    closeDisplay();
    unsetenv("DISPLAY");
    EXPECT_EQ(kDrawNoDisplay, drawBgr(1234, kFrame, 2, 2, 0, 0, 10, 10));
    EXPECT_EQ(kDrawNoDisplay, clearWindow(1234));
    closeDisplay();
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

namespace {

// A server of the test's own, which the test may kill; DISPLAY points at it
// while the object lives.
class OwnServer {
public:
    bool Start() {
        if (!vqdrawtest::XvfbServer::Installed()) return false;
        const char* old = getenv("DISPLAY");
        m_saved = old ? old : "";
        if (!m_server.Start()) return false;
        setenv("DISPLAY", m_server.display().c_str(), 1);
        closeDisplay();
        return true;
    }
    ~OwnServer() {
        closeDisplay();
        m_server.Stop();
        if (m_saved.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", m_saved.c_str(), 1);
    }
    void Kill() { m_server.Stop(); }
    const std::string& name() const { return m_server.display(); }

private:
    vqdrawtest::XvfbServer m_server;
    std::string m_saved;
};

void CountLoss(void* user) { ++*static_cast<int*>(user); }

}  // namespace

// The server going away while frames are drawn: drawing reports no display
// and the process goes on.
TEST(X11DrawLoss, ServerKilledWhileDrawing) {
    OwnServer server;
    if (!server.Start()) GTEST_SKIP() << "Xvfb is not installed";
    Display* own = XOpenDisplay(server.name().c_str());
    ASSERT_NE(own, nullptr);
    const Window w = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 40, 40, 0, 0, 0);
    XMapWindow(own, w);
    XSync(own, False);
    ASSERT_EQ(kDrawOk, drawBgr(w, kFrame, 2, 2, 0, 0, 40, 40));
    // The test's own connection goes first: it has no such protection.
    XCloseDisplay(own);
    server.Kill();
    EXPECT_EQ(kDrawNoDisplay, drawBgr(w, kFrame, 2, 2, 0, 0, 40, 40));
    EXPECT_EQ(kDrawNoDisplay, clearWindow(w));
}

// A watched connection killed by the server (what xkill does to the client
// of a window) calls its loss handler once; the process goes on and the
// connection can still be closed.
TEST(X11DrawLoss, KilledClientOfAWatchedConnection) {
    OwnServer server;
    if (!server.Start()) GTEST_SKIP() << "Xvfb is not installed";
    Display* victim = XOpenDisplay(server.name().c_str());
    Display* killer = XOpenDisplay(server.name().c_str());
    ASSERT_NE(victim, nullptr);
    ASSERT_NE(killer, nullptr);
    int losses = 0;
    watchConnection(victim, CountLoss, &losses);
    const Window w = XCreateSimpleWindow(victim, DefaultRootWindow(victim), 0, 0, 40, 40, 0, 0, 0);
    XMapWindow(victim, w);
    XSync(victim, False);
    XKillClient(killer, w);
    XSync(killer, False);
    XSync(victim, False);
    XSync(victim, False);
    EXPECT_EQ(losses, 1);
    XCloseDisplay(victim);
    unwatchConnection(victim);
    XCloseDisplay(killer);
}

namespace {

bool SigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

bool SigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

}  // namespace

// A SIGPIPE raised on the thread while one of our Xlib calls runs (the server
// closed its end under a write) must not end the program: with the default
// action in place it would. The thread's mask comes back as it was, and a
// SIGPIPE the caller blocked and left pending stays the caller's.
TEST(X11DrawSigpipe, RaisedDuringACallIsTakenCallersOwnIsKept) {
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
    {
        SigpipeBlock block;
        EXPECT_TRUE(SigpipeBlocked());
        pthread_kill(pthread_self(), SIGPIPE);
        EXPECT_TRUE(SigpipePending());
    }
    EXPECT_FALSE(SigpipeBlocked());
    EXPECT_FALSE(SigpipePending());

    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &before), 0);
    pthread_kill(pthread_self(), SIGPIPE);
    { SigpipeBlock block; }
    EXPECT_TRUE(SigpipeBlocked());
    EXPECT_TRUE(SigpipePending());
    const timespec now{0, 0};
    EXPECT_EQ(sigtimedwait(&pipe, nullptr, &now), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGPIPE, &old, nullptr);
}
