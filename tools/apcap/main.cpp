// apcap: lists the cameras of the machine (V4L2 cameras and the virtual
// cameras of Aperture_Config.ini) and grabs frames from one into a JPEG file,
// through the capture library's public functions only.
//
//   apcap list
//   apcap grab <index> <frames> <out.jpg> [--format MJPG|YUY2|UYVY|RGB24|Y8|ANY]
//             [--size WxH] [--fps N]
//
// Exit status: 0 done; 1 a capture call failed, the frames did not come or
// the camera was lost; 2 bad arguments.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "aperture/aperture_codes.h"
#include "bedrock/vq_codec.h"
#include "bedrock/vq_system.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

// Prints the usage text to the given stream and returns the given status: by default stderr and 2
// for bad arguments, while --help passes stdout and 0.
int Usage(FILE* to = stderr, int status = 2) {
    std::fprintf(to,
                 "usage: apcap list\n"
                 "       apcap grab <index> <frames> <out.jpg> [--format MJPG|YUY2|UYVY|RGB24|Y8|ANY]\n"
                 "                 [--size WxH] [--fps N]\n"
                 "  list  lists the cameras: index, name, vid:pid and display name\n"
                 "  grab  grabs that many frames from the camera of that index and writes\n"
                 "        the last one to a JPEG file\n"
                 "The configuration is Aperture_Config.ini beside the libraries, or the file\n"
                 "named by APERTURE_CONFIG.\n");
    return status;
}

// Reports a failed capture call with its return code and the capture library's words for that
// code.
void Failed(const char* call, int rc) {
    std::fprintf(stderr, "apcap: %s failed: %d (%s)\n", call, rc, aperture_code_text(rc));
}

// The settings file the capture library reads.
std::string ConfigPath() {
    // A non-empty APERTURE_CONFIG wins. Otherwise the file is looked for in the directory
    // vqGetWorkingDir gives, and if that call fails, the bare file name is used, relative to the
    // current directory.
    const char* env = std::getenv("APERTURE_CONFIG");
    if (env && *env) return env;
    char dir[1024];
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) return "Aperture_Config.ini";
    return std::string(dir) + "/Aperture_Config.ini";
}

int List() {
    int count = 0;
    int rc = Aperture_GetCamCount(&count);
    if (rc != APERTURE_OK) {
        Failed("Aperture_GetCamCount", rc);
        return 1;
    }
    std::printf("%d camera(s)\n", count);
    // With no cameras, it tells the two cases apart: the configuration file can be read but gives
    // no virtual camera, or it cannot be read at all.
    if (count == 0) {
        const std::string config = ConfigPath();
        std::printf("no V4L2 camera (/dev/video*) and no virtual camera: %s %s\n", config.c_str(),
                    access(config.c_str(), R_OK) == 0
                        ? "has no usable [VirtualCamera0] section"
                        : "cannot be read");
    }
    for (int i = 0; i < count; ++i) {
        ApertureCamInfo info;
        // A camera whose info cannot be fetched is skipped without a message, so the printed
        // indices can have gaps.
        if (Aperture_GetCamInfo(i, &info) != APERTURE_OK) continue;
        std::printf("%d  %s  %s:%s  %s\n", info.index, info.friendlyName, info.vid, info.pid,
                    info.displayName);
    }
    return 0;
}

// State shared between the capture callbacks and the thread waiting in Grab. The callbacks change
// it under m and signal cv after each change.
struct Grabber {
    std::mutex m;
    std::condition_variable cv;
    bool lost = false;     // a device-lost event came
    int frames = 0;        // picture frames (type 1, or grey type 0)
    int rawFrames = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
    std::vector<unsigned char> grey;  // the last raw frame, for grey cameras
    int greyWidth = 0, greyHeight = 0;
};

// Keeps a copy of the latest converted frame only, and counts how many have come.
int OnPicture(void* user, int, unsigned char* data, int* w, int* h, int length) {
    Grabber* g = static_cast<Grabber*>(user);
    std::lock_guard<std::mutex> lock(g->m);
    g->bgr.assign(data, data + length);
    g->width = *w;
    g->height = *h;
    ++g->frames;
    g->cv.notify_all();
    return 0;
}

// Counts every raw frame but keeps only those with one byte a pixel. For example, a 640x480 grey
// frame is 307200 bytes and is kept; a 640x480 YUY2 frame of 614400 bytes is only counted.
int OnRaw(void* user, int, unsigned char* data, int* w, int* h, int length) {
    Grabber* g = static_cast<Grabber*>(user);
    std::lock_guard<std::mutex> lock(g->m);
    ++g->rawFrames;
    if (length == *w * *h) {  // one byte a pixel: a grey camera
        g->grey.assign(data, data + length);
        g->greyWidth = *w;
        g->greyHeight = *h;
    }
    g->cv.notify_all();
    return 0;
}

int OnDeviceEvent(void* user, int event, const char*) {
    Grabber* g = static_cast<Grabber*>(user);
    // Events other than camera-lost are ignored without taking the lock.
    if (event != APERTURE_EVENT_CAMERA_LOST) return 0;
    std::lock_guard<std::mutex> lock(g->m);
    g->lost = true;
    g->cv.notify_all();
    return 0;
}

// Returns -1 for a name not in the list, which ParseGrab treats as a usage error. The match is
// case-sensitive.
int FormatCode(const std::string& name) {
    const struct {
        const char* name;
        int code;
    } names[] = {{"MJPG", APERTURE_FMT_MJPG}, {"YUY2", APERTURE_FMT_YUY2}, {"UYVY", APERTURE_FMT_UYVY},
                 {"RGB24", APERTURE_FMT_RGB24}, {"Y8", APERTURE_FMT_Y8},   {"ANY", APERTURE_FMT_ANY}};
    for (const auto& n : names)
        if (name == n.name) return n.code;
    return -1;
}

// Encodes twice. The first call, with a null buffer, only reports the size needed; the second
// fills a buffer of that size. A non-positive size or result, or a failed write or close, gives
// false.
bool WriteJpeg(const char* path, const std::vector<unsigned char>& bgr, int w, int h) {
    int size = 0;
    vqRGBEncode2Jpg(bgr.data(), true, w, h, 96, 96, 90, nullptr, &size);
    if (size <= 0) return false;
    std::vector<unsigned char> jpg(static_cast<size_t>(size));
    int n = vqRGBEncode2Jpg(bgr.data(), true, w, h, 96, 96, 90, jpg.data(), &size);
    if (n <= 0) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(jpg.data(), 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    return std::fclose(f) == 0 && ok;
}

// What grab is asked for, read before the capture library starts.
struct GrabRequest {
    // A format of -1 means none was asked for, and a width of 0 means no --size was given. Grab
    // uses these to decide whether to set a format at all.
    int index = 0;
    int wanted = 0;
    const char* out = nullptr;
    int format = -1, width = 0, height = 0;
    float fps = 0;
};

// -1 with *r filled from grab's arguments; else the exit status, said.
int ParseGrab(int argc, char** argv, GrabRequest* r) {
    // Options may come in any order after the file name, and a repeated option keeps its last
    // value. An option with no value after it falls through to the not-taken message.
    if (argc < 5) return Usage();
    // The file to write is not an option mistyped.
    if (vqtool::LooksLikeOption(argv[4])) {
        vqtool::SayUnknownOption("apcap", argv[4]);
        return Usage();
    }
    // Index runs from 0 to kMaxCameraIndex and frames from 1 to 1 << 20 (1048576). A value out of
    // range is reported by ReadWhole, and only status 2 is returned here.
    if (!vqtool::ReadWhole("apcap", "index", argv[2], 0, vqtool::kMaxCameraIndex, &r->index) ||
        !vqtool::ReadWhole("apcap", "frames", argv[3], 1, 1 << 20, &r->wanted))
        return 2;
    r->out = argv[4];
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--format" && i + 1 < argc) {
            r->format = FormatCode(argv[++i]);
            if (r->format < 0) return Usage();
        } else if (a == "--size" && i + 1 < argc) {
            if (!vqtool::ReadSize("apcap", "--size", argv[++i], &r->width, &r->height)) return 2;
        } else if (a == "--fps" && i + 1 < argc) {
            if (!vqtool::ReadReal("apcap", "--fps", argv[++i], 0, 1000, &r->fps)) return 2;
        } else {
            vqtool::SayNotTaken("apcap", argv[i], {"--format", "--size", "--fps"});
            return Usage();
        }
    }
    return -1;
}

// The event callback is set before Aperture_Open so a loss while opening is seen. Each early
// return closes the camera and clears the callback, because g lives on this stack frame.
int Grab(const GrabRequest& r, const char* program) {
    const int index = r.index, wanted = r.wanted;
    const char* out = r.out;
    int format = r.format, width = r.width, height = r.height;
    const float fps = r.fps;
    int count = 0;
    ApertureCamInfo info;
    if (Aperture_GetCamCount(&count) != APERTURE_OK || Aperture_GetCamInfo(index, &info) != APERTURE_OK) {
        std::fprintf(stderr, "apcap: no camera %d (%d listed)\n", index, count);
        return 1;
    }
    Grabber g;
    Aperture_SetEventCallback(&OnDeviceEvent, &g);
    ApertureCamHandle cam = nullptr;
    int rc = Aperture_Open(&info, 0, &cam);
    if (rc != APERTURE_OK) {
        Failed("Aperture_Open", rc);
        Aperture_SetEventCallback(nullptr, nullptr);
        return 1;
    }
    // A format is set only when --format or --size was given, and the missing half is filled in.
    // For example, --format MJPG alone on a camera running at 1280x720 asks for MJPG at 1280x720,
    // with the fps as given.
    if (format >= 0 || width > 0) {
        int curFormat = 0, curW = 0, curH = 0;
        Aperture_GetCurrentFormat(cam, APERTURE_PIN_CAPTURE, &curFormat, &curW, &curH, nullptr);
        if (format < 0) format = APERTURE_FMT_ANY;
        if (width <= 0) {
            width = curW;
            height = curH;
        }
        rc = Aperture_SetVideoFormat(cam, APERTURE_PIN_CAPTURE, format, width, height, fps);
        if (rc != APERTURE_OK) {
            Failed("Aperture_SetVideoFormat", rc);
            Aperture_Close(cam);
            Aperture_SetEventCallback(nullptr, nullptr);
            return 1;
        }
    }
    // Grey cameras (reported as format 0) deliver their own frames only.
    int curFormat = -1, curW = 0, curH = 0;
    // Read after any format change, so grey reflects what the camera now delivers. Both callbacks
    // are registered before streaming starts.
    Aperture_GetCurrentFormat(cam, APERTURE_PIN_CAPTURE, &curFormat, &curW, &curH, nullptr);
    const bool grey = curFormat == APERTURE_FMT_OTHER;
    Aperture_SetFrameCallback(cam, APERTURE_CB_RGB24, &OnPicture, &g);
    Aperture_SetFrameCallback(cam, APERTURE_CB_CAMERA_FORMAT, &OnRaw, &g);
    rc = Aperture_StartVideo(cam, 0);
    if (rc != APERTURE_OK) {
        Failed("Aperture_StartVideo", rc);
        Aperture_Close(cam);
        Aperture_SetEventCallback(nullptr, nullptr);
        return 1;
    }
    bool got;
    bool lost;
    {
        std::unique_lock<std::mutex> lock(g.m);
        // Waits at most 10 s for a loss or enough frames of the kind that counts. A grey camera
        // also needs one kept frame, since rawFrames counts frames of any length.
        got = g.cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return g.lost || (grey ? !g.grey.empty() && g.rawFrames >= wanted : g.frames >= wanted);
        });
        lost = g.lost;
    }
    // The fields of g are read below without the lock, after the camera is stopped and closed.
    Aperture_StopVideo(cam);
    Aperture_Close(cam);
    Aperture_SetEventCallback(nullptr, nullptr);
    // A loss is reported ahead of a timeout, with the frames counted up to that point.
    if (lost) {
        std::fprintf(stderr, "apcap: the camera was lost (device-lost event) after %d of %d frames\n",
                     grey ? g.rawFrames : g.frames, wanted);
        return 1;
    }
    if (!got) {
        std::fprintf(stderr, "apcap: only %d of %d frames arrived in 10 s\n",
                     grey ? g.rawFrames : g.frames, wanted);
        return 1;
    }
    if (grey) {
        g.width = g.greyWidth;
        g.height = g.greyHeight;
        // Each grey byte becomes three equal channel bytes. For example, a 640x480 grey frame
        // grows from 307200 to 921600 bytes.
        g.bgr.resize(g.grey.size() * 3);
        for (size_t i = 0; i < g.grey.size(); ++i) g.bgr[i * 3] = g.bgr[i * 3 + 1] = g.bgr[i * 3 + 2] = g.grey[i];
    }
    if (!WriteJpeg(out, g.bgr, g.width, g.height)) {
        std::fprintf(stderr, "apcap: cannot write %s\n", out);
        return 1;
    }
    std::printf("%s: %d frame(s) of %dx%d from %s, the last one written to %s\n", program,
                grey ? g.rawFrames : g.frames, g.width, g.height, info.friendlyName, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // All arguments are checked before Aperture_Init, so a usage error never starts the library.
    // Aperture_UnInit runs after either command, whatever its result.
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") return Usage(stdout, 0);
    if (cmd != "list" && cmd != "grab") {
        if (vqtool::LooksLikeOption(argv[1])) vqtool::SayUnknownOption("apcap", argv[1]);
        return Usage();
    }
    // Nothing follows list.
    if (cmd == "list" && argc != 2) {
        vqtool::SayNotTaken("apcap", argv[2], {});
        return Usage();
    }
    GrabRequest request;
    if (cmd == "grab") {
        const int status = ParseGrab(argc, argv, &request);
        if (status >= 0) return status;
    }
    int rc = Aperture_Init();
    if (rc != APERTURE_OK) {
        Failed("Aperture_Init", rc);
        return 1;
    }
    int result = cmd == "list" ? List() : Grab(request, argv[0]);
    Aperture_UnInit();
    return result;
}
