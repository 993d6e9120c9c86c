#include "vqdraw/x11draw.h"

#include "sigpipe_block.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace vqdraw {

namespace {

// Everything below is guarded by g_mutex: one connection, one caller at a time.
std::mutex g_mutex;
Display* g_display = nullptr;
bool g_dead = false;          // the server connection broke
int g_lastError = 0;          // X error code seen during the current call
XErrorHandler g_previous = nullptr;
std::chrono::steady_clock::time_point g_nextAttempt;  // no reconnect storm per frame

// Errors on our connection are recorded; others go to whoever handled them.
int onXError(Display* d, XErrorEvent* e) {
    if (d == g_display) {
        g_lastError = e->error_code;
        return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

// A broken connection must not end the process: it is marked and dropped,
// and the next call connects again. Called from inside Xlib while the
// drawing call that met the loss holds g_mutex.
void onDrawConnectionLost(void*) { g_dead = true; }

// --- Watched connections ------------------------------------------------------
//
// libX11 first calls the process-wide I/O error handler, whose default prints
// a line and exits, then the connection's exit handler, whose default exits.
// Both are replaced for watched connections; the process-wide one passes
// every other connection on to the handler it replaced.

struct Watch {
    void (*onLoss)(void*) = nullptr;
    void* user = nullptr;
    bool lost = false;
};

std::mutex g_watchMutex;  // guards the two below; a leaf lock
std::map<Display*, Watch>* g_watched = nullptr;
XIOErrorHandler g_previousIoHandler = nullptr;

// True (and onLoss called once) for a watched connection.
bool connectionLost(Display* d) {
    void (*onLoss)(void*) = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        if (!g_watched) return false;
        auto it = g_watched->find(d);
        if (it == g_watched->end()) return false;
        if (!it->second.lost) {
            it->second.lost = true;
            onLoss = it->second.onLoss;
            user = it->second.user;
        }
    }
    if (onLoss) onLoss(user);
    return true;
}

int onIoError(Display* d) {
    if (connectionLost(d)) return 0;
    XIOErrorHandler previous;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        previous = g_previousIoHandler;
    }
    return previous ? previous(d) : 0;
}

void onIoErrorExit(Display* d, void*) { connectionLost(d); }

// Closing may meet the loss of the server too: the connection stays watched
// until it is gone.
void closeWatched(Display* d) {
    XCloseDisplay(d);
    unwatchConnection(d);
}

// Installs the error handler for the duration of one call.
class ErrorScope {
public:
    ErrorScope() {
        g_lastError = 0;
        g_previous = XSetErrorHandler(onXError);
    }
    ~ErrorScope() { XSetErrorHandler(g_previous); }
};

Display* display() {
    if (g_display && g_dead) {
        // Closing a dead connection only frees it: its Xlib calls fail
        // quietly now.
        closeWatched(g_display);
        g_display = nullptr;
        g_dead = false;
    }
    if (g_display) return g_display;
    const auto now = std::chrono::steady_clock::now();
    if (now < g_nextAttempt) return nullptr;
    const char* name = getenv("DISPLAY");
    if (name && *name) g_display = XOpenDisplay(name);
    if (!g_display) {
        g_nextAttempt = now + std::chrono::seconds(1);
        return nullptr;
    }
    watchConnection(g_display, onDrawConnectionLost, nullptr);
    return g_display;
}

int shiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int bitsOf(unsigned long mask) {
    int n = 0;
    for (; mask; mask >>= 1) n += static_cast<int>(mask & 1);
    return n;
}

// One colour channel into its place in a pixel of the visual.
inline unsigned long place(uint8_t v, unsigned long mask, int shift, int bits) {
    return ((static_cast<unsigned long>(v) >> (8 - std::min(bits, 8))) << shift) & mask;
}

DrawResult putFrame(Display* d, unsigned long window, const XWindowAttributes& attr, const uint8_t* bgr, int width,
                    int height, int x, int y, int w, int h) {
    if (attr.visual->c_class != TrueColor && attr.visual->c_class != DirectColor) return kDrawFailed;

    // Only the part of the rectangle inside the window is built and sent.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min<long>(static_cast<long>(x) + w, attr.width);
    const int y1 = std::min<long>(static_cast<long>(y) + h, attr.height);
    if (x1 <= x0 || y1 <= y0) return kDrawOk;
    const int vw = x1 - x0, vh = y1 - y0;

    XImage* img = XCreateImage(d, attr.visual, static_cast<unsigned>(attr.depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(vw), static_cast<unsigned>(vh), 32, 0);
    if (!img) return kDrawFailed;
    std::vector<char> pixels(static_cast<size_t>(img->bytes_per_line) * vh);
    img->data = pixels.data();
    const unsigned long rm = attr.visual->red_mask, gm = attr.visual->green_mask, bm = attr.visual->blue_mask;
    const int rs = shiftOf(rm), gs = shiftOf(gm), bs = shiftOf(bm);
    const int rb = bitsOf(rm), gb = bitsOf(gm), bb = bitsOf(bm);
    const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    std::vector<int> srcX(vw);
    for (int i = 0; i < vw; ++i) srcX[i] = static_cast<int>(static_cast<int64_t>(x0 - x + i) * width / w);
    for (int row = 0; row < vh; ++row) {
        const int sy = static_cast<int>(static_cast<int64_t>(y0 - y + row) * height / h);
        const uint8_t* src = bgr + static_cast<size_t>(sy) * width * 3;
        uint32_t* out32 = reinterpret_cast<uint32_t*>(pixels.data() + static_cast<size_t>(img->bytes_per_line) * row);
        for (int col = 0; col < vw; ++col) {
            const uint8_t* p = src + srcX[col] * 3;
            const unsigned long px = place(p[2], rm, rs, rb) | place(p[1], gm, gs, gb) | place(p[0], bm, bs, bb);
            if (fast)
                out32[col] = static_cast<uint32_t>(px);
            else
                XPutPixel(img, col, row, px);
        }
    }
    GC gc = XCreateGC(d, window, 0, nullptr);
    XPutImage(d, window, gc, img, 0, 0, x0, y0, static_cast<unsigned>(vw), static_cast<unsigned>(vh));
    XFreeGC(d, gc);
    img->data = nullptr;  // the vector owns the pixels
    XDestroyImage(img);
    XSync(d, False);
    if (g_dead) return kDrawNoDisplay;
    if (g_lastError == BadWindow || g_lastError == BadDrawable) return kDrawBadWindow;
    return g_lastError ? kDrawFailed : kDrawOk;
}

// Runs body(display, attributes) for an existing window, under the lock and
// with the error handler in place.
template <typename Body>
DrawResult withWindow(unsigned long window, Body body) {
    if (window == 0) return kDrawBadWindow;
    std::lock_guard<std::mutex> lock(g_mutex);
    SigpipeBlock noSigpipe;
    Display* d = display();
    if (!d) return kDrawNoDisplay;
    ErrorScope scope;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, window, &attr) || g_lastError) return g_dead ? kDrawNoDisplay : kDrawBadWindow;
    return body(d, attr);
}

}  // namespace

const char* drawResultText(DrawResult r) {
    switch (r) {
    case kDrawOk: return "ok";
    case kDrawNoDisplay: return "no X display";
    case kDrawBadWindow: return "no such window";
    case kDrawBadArgument: return "bad argument";
    case kDrawFailed: return "drawing failed";
    }
    return "unknown";
}

DrawResult drawBgr(unsigned long window, const uint8_t* bgr, int width, int height, int x, int y,
                   int w, int h) {
    if (!bgr || width <= 0 || height <= 0 || w <= 0 || h <= 0) return kDrawBadArgument;
    return withWindow(window, [&](Display* d, const XWindowAttributes& attr) {
        return putFrame(d, window, attr, bgr, width, height, x, y, w, h);
    });
}

DrawResult windowSize(unsigned long window, int* width, int* height) {
    if (!width || !height) return kDrawBadArgument;
    return withWindow(window, [&](Display*, const XWindowAttributes& attr) {
        *width = attr.width;
        *height = attr.height;
        return kDrawOk;
    });
}

DrawResult clearWindow(unsigned long window) {
    if (window == 0) return kDrawBadWindow;
    std::lock_guard<std::mutex> lock(g_mutex);
    SigpipeBlock noSigpipe;
    Display* d = display();
    if (!d) return kDrawNoDisplay;
    ErrorScope scope;
    // Cleared to the background, and the owner is told to paint it again.
    XClearArea(d, window, 0, 0, 0, 0, True);
    XSync(d, False);
    if (g_dead) return kDrawNoDisplay;
    return g_lastError ? kDrawBadWindow : kDrawOk;
}

void closeDisplay() {
    std::lock_guard<std::mutex> lock(g_mutex);
    SigpipeBlock noSigpipe;
    if (g_display) closeWatched(g_display);
    g_display = nullptr;
    g_dead = false;
    g_nextAttempt = {};
}

void watchConnection(_XDisplay* display, void (*onLoss)(void* user), void* user) {
    if (!display) return;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        if (!g_watched) {
            // Kept for the life of the process: Xlib may call the handler
            // from any thread until the end.
            g_watched = new std::map<Display*, Watch>();
            g_previousIoHandler = XSetIOErrorHandler(onIoError);
        }
        Watch& w = (*g_watched)[display];
        w.onLoss = onLoss;
        w.user = user;
        w.lost = false;
    }
    XSetIOErrorExitHandler(display, onIoErrorExit, nullptr);
}

void unwatchConnection(_XDisplay* display) {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    if (g_watched) g_watched->erase(display);
}

}  // namespace vqdraw
