#pragma once
// Drawing of camera frames into an application's X11 window. The window is
// named by its X11 window id; the layer keeps its own connection to the X
// server of $DISPLAY, opened on first use and shared by every caller (calls
// are serialised). X protocol errors (a window that went away, a bad id) are
// caught and reported as results; they never end the process.

#include <cstdint>

struct _XDisplay;  // Xlib's Display

namespace vqdraw {

enum DrawResult : int {
    kDrawOk = 0,
    kDrawNoDisplay = 1,    // no DISPLAY, or the X server cannot be reached
    kDrawBadWindow = 2,    // id 0, or no such window (any more)
    kDrawBadArgument = 3,  // null frame, size not above 0
    kDrawFailed = 4,       // the server refused the image (e.g. out of memory)
};

const char* drawResultText(DrawResult r);

// Draws a top-down B,G,R frame of width x height into the rectangle (x, y,
// w, h) of the window, scaled to it (nearest pixel). Parts of the rectangle
// outside the window are clipped by the server.
DrawResult drawBgr(unsigned long window, const uint8_t* bgr, int width, int height, int x, int y,
                   int w, int h);

// The window's inside size in pixels.
DrawResult windowSize(unsigned long window, int* width, int* height);

// Clears the whole window to its background so the last frame disappears.
DrawResult clearWindow(unsigned long window);

// Drops the shared connection (it is opened again on next use). For tests
// that start and stop their own X server.
void closeDisplay();

// Losing the X server, or being killed by it (as xkill does), ends the whole
// process in libX11's own handling. For a connection watched here it only
// calls onLoss(user), once, on the thread that met the loss (from inside
// Xlib, which must not be called from onLoss), and the process goes on:
// later Xlib calls on the connection fail, and XCloseDisplay still frees it.
// Connections not watched keep whatever handling they had.
void watchConnection(_XDisplay* display, void (*onLoss)(void* user), void* user);
// Stops watching; call it right after XCloseDisplay (closing may meet the
// loss too).
void unwatchConnection(_XDisplay* display);

}  // namespace vqdraw
