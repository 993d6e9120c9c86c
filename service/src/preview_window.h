#pragma once
// The process's one preview window: a frameless, top-most X11 window into
// which the engine draws the camera picture. It lives on a thread of its own
// with its own connection to the X server of $DISPLAY.

namespace warden {

// X11 window id; 0 for none.
typedef unsigned long PreviewWindow;

// Shows the preview window at (x, y) with the given size, or hands back the
// one already shown. 0 when the window exists, -1 otherwise (no display, the
// server refused, or it did not answer within a second); *out receives the
// process's window in both cases (0 when there is none).
int CreateVideoWindow(int x, int y, int width, int height, PreviewWindow* out);

// Closes the preview window; nothing when window is 0.
void DestroyVideoWindow(PreviewWindow window);

// The window shown now, 0 when none.
PreviewWindow CurrentVideoWindow();

}  // namespace warden
