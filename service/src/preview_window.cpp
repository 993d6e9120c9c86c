#include "preview_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "service_log.h"
#include "vqdraw/x11draw.h"

namespace warden {

namespace {

const char kWindowClass[] = "vq_video_wnd";
const char kWindowTitle[] = "vq_video Wnd";
constexpr auto kCreateWait = std::chrono::milliseconds(1000);

// The window thread's state. Lock order: only g_lock; the window thread
// takes it to publish, callers to start, wait and stop.
struct WindowState {
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    PreviewWindow window = 0;
    bool done = false;  // the thread has made its window or given up
    int wakeFd = -1;    // written to end the thread's loop

    ~WindowState() { Stop(); }

    // Ends the thread and waits for it. Caller holds no lock.
    void Stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!thread.joinable()) return;
            const uint64_t one = 1;
            if (wakeFd >= 0) {
                const ssize_t n =
                    write(wakeFd, &one, sizeof one);  // an eventfd write only fails on overflow
                (void)n;
            }
            t = std::move(thread);
        }
        t.join();
        std::lock_guard<std::mutex> guard(lock);
        if (wakeFd >= 0) close(wakeFd);
        wakeFd = -1;
        window = 0;
        done = false;
    }
};

WindowState g_state;

// A broken server connection (the server went away, or xkill ended this
// client) must not end the process: the loop sees the flag, the window is
// gone, and engines draw nowhere.
void OnConnectionLost(void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

void Publish(PreviewWindow window) {
    {
        std::lock_guard<std::mutex> guard(g_state.lock);
        g_state.window = window;
        g_state.done = true;
    }
    g_state.changed.notify_all();
}

// The window thread: makes the window, then serves its events until woken
// through wakeFd (or until the server goes away).
void WindowThread(int x, int y, int width, int height, int wakeFd) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        Publish(0);
        return;
    }
    std::atomic<bool> broken{false};
    vqdraw::watchConnection(dpy, OnConnectionLost, &broken);
    const int screen = DefaultScreen(dpy);

    XSetWindowAttributes attr;
    std::memset(&attr, 0, sizeof attr);
    attr.override_redirect = True;  // a pop-up without a frame
    attr.background_pixel = WhitePixel(dpy, screen);
    attr.event_mask = StructureNotifyMask;
    Window win =
        XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attr);
    if (!win || broken) {
        XCloseDisplay(dpy);
        vqdraw::unwatchConnection(dpy);
        Publish(0);
        return;
    }
    XStoreName(dpy, win, kWindowTitle);
    XClassHint hint;
    hint.res_name = const_cast<char*>(kWindowClass);
    hint.res_class = const_cast<char*>(kWindowClass);
    XSetClassHint(dpy, win, &hint);
    // Top-most, for window managers that look at it.
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    Publish(broken ? 0 : win);

    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!broken) {
        while (!broken && XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);  // nothing to answer: the engine draws on its own connection
        }
        if (broken) break;
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) break;
    }
    if (broken) {
        SVC_ERR("the preview window lost its X server connection: the window is gone\n");
        {
            std::lock_guard<std::mutex> guard(g_state.lock);
            g_state.window = 0;  // the next automatic open makes a new one
        }
    } else {
        XDestroyWindow(dpy, win);
        XSync(dpy, False);
    }
    // A broken connection is only freed: its calls fail quietly now.
    XCloseDisplay(dpy);
    vqdraw::unwatchConnection(dpy);
}

}  // namespace

int CreateVideoWindow(int x, int y, int width, int height, PreviewWindow* out) {
    std::unique_lock<std::mutex> guard(g_state.lock);
    if (g_state.thread.joinable()) {
        // One window per process: a later open gets the one shown.
        const bool answered =
            g_state.changed.wait_for(guard, kCreateWait, [] { return g_state.done; });
        if (g_state.window || !answered) {
            if (out) *out = g_state.window;
            return g_state.window ? 0 : -1;
        }
        // An earlier attempt gave up after its caller stopped waiting: reap it
        // and try again.
        guard.unlock();
        g_state.Stop();
        guard.lock();
        if (g_state.thread.joinable()) {
            if (out) *out = g_state.window;
            return g_state.window ? 0 : -1;
        }
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        SVC_INFO("no display: the preview window is not shown\n");
        if (out) *out = 0;
        return -1;
    }
    if (width <= 0 || height <= 0) {
        if (out) *out = 0;
        return -1;
    }
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        SVC_ERR("CreateVideoWindow: no event descriptor\n");
        if (out) *out = 0;
        return -1;
    }
    g_state.wakeFd = fd;
    g_state.done = false;
    g_state.window = 0;
    try {
        g_state.thread = std::thread(WindowThread, x, y, width, height, fd);
    } catch (const std::exception&) {
        close(fd);
        g_state.wakeFd = -1;
        SVC_ERR("CreateVideoWindow: the window thread cannot be started\n");
        if (out) *out = 0;
        return -1;
    }
    const bool answered = g_state.changed.wait_for(guard, kCreateWait, [] { return g_state.done; });
    const PreviewWindow window = g_state.window;
    if (out) *out = window;
    if (!answered || !window) {
        SVC_ERR("CreateVideoWindow: the preview window could not be made on display %s\n",
                LogSafeText(display, std::strlen(display), 64).c_str());
        if (answered) {
            guard.unlock();
            g_state.Stop();  // the thread has ended already; reap it
        }
        return -1;
    }
    return 0;
}

void DestroyVideoWindow(PreviewWindow window) {
    if (!window) return;
    {
        std::lock_guard<std::mutex> guard(g_state.lock);
        if (window != g_state.window) return;
    }
    g_state.Stop();
}

PreviewWindow CurrentVideoWindow() {
    std::lock_guard<std::mutex> guard(g_state.lock);
    return g_state.window;
}

}  // namespace warden
