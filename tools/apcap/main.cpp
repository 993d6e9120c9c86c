// apcap: lists the cameras of the machine (V4L2 cameras and the virtual
// cameras of Aperture_Config.ini) and grabs frames from one into a JPEG file,
// through the capture library's public functions only.
//
//   apcap list
//   apcap grab <index> <frames> <out.jpg> [--format MJPG|YUY2|UYVY|RGB24|Y8|ANY]
//             [--size WxH] [--fps N]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "bedrock/vq_codec.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: apcap list\n"
                 "       apcap grab <index> <frames> <out.jpg> [--format MJPG|YUY2|UYVY|RGB24|Y8|ANY]\n"
                 "                 [--size WxH] [--fps N]\n"
                 "The configuration is Aperture_Config.ini beside the libraries, or the file\n"
                 "named by APERTURE_CONFIG.\n");
    return 2;
}

int List() {
    int count = 0;
    int rc = Aperture_GetCamCount(&count);
    if (rc != APERTURE_OK) {
        std::fprintf(stderr, "apcap: Aperture_GetCamCount failed: %d\n", rc);
        return 1;
    }
    std::printf("%d camera(s)\n", count);
    for (int i = 0; i < count; ++i) {
        ApertureCamInfo info;
        if (Aperture_GetCamInfo(i, &info) != APERTURE_OK) continue;
        std::printf("%d  %s  %s:%s  %s\n", info.index, info.friendlyName, info.vid, info.pid,
                    info.displayName);
    }
    return 0;
}

struct Grabber {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;        // picture frames (type 1, or grey type 0)
    int rawFrames = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
    std::vector<unsigned char> grey;  // the last raw frame, for grey cameras
    int greyWidth = 0, greyHeight = 0;
};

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

int Grab(int argc, char** argv) {
    if (argc < 5) return Usage();
    int index = std::atoi(argv[2]);
    int wanted = std::atoi(argv[3]);
    const char* out = argv[4];
    int format = -1, width = 0, height = 0;
    float fps = 0;
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--format" && i + 1 < argc) {
            format = FormatCode(argv[++i]);
            if (format < 0) return Usage();
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return Usage();
        } else if (a == "--fps" && i + 1 < argc) {
            fps = static_cast<float>(std::atof(argv[++i]));
        } else {
            return Usage();
        }
    }
    if (wanted <= 0) return Usage();

    int count = 0;
    ApertureCamInfo info;
    if (Aperture_GetCamCount(&count) != APERTURE_OK || Aperture_GetCamInfo(index, &info) != APERTURE_OK) {
        std::fprintf(stderr, "apcap: no camera %d (%d listed)\n", index, count);
        return 1;
    }
    ApertureCamHandle cam = nullptr;
    int rc = Aperture_Open(&info, 0, &cam);
    if (rc != APERTURE_OK) {
        std::fprintf(stderr, "apcap: Aperture_Open failed: %d\n", rc);
        return 1;
    }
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
            std::fprintf(stderr, "apcap: Aperture_SetVideoFormat failed: %d\n", rc);
            Aperture_Close(cam);
            return 1;
        }
    }
    // Grey cameras (reported as format 0) deliver their own frames only.
    int curFormat = -1, curW = 0, curH = 0;
    Aperture_GetCurrentFormat(cam, APERTURE_PIN_CAPTURE, &curFormat, &curW, &curH, nullptr);
    const bool grey = curFormat == APERTURE_FMT_OTHER;
    Grabber g;
    Aperture_SetFrameCallback(cam, APERTURE_CB_RGB24, &OnPicture, &g);
    Aperture_SetFrameCallback(cam, APERTURE_CB_CAMERA_FORMAT, &OnRaw, &g);
    rc = Aperture_StartVideo(cam, 0);
    if (rc != APERTURE_OK) {
        std::fprintf(stderr, "apcap: Aperture_StartVideo failed: %d\n", rc);
        Aperture_Close(cam);
        return 1;
    }
    bool got;
    {
        std::unique_lock<std::mutex> lock(g.m);
        got = g.cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return grey ? !g.grey.empty() && g.rawFrames >= wanted : g.frames >= wanted;
        });
    }
    Aperture_StopVideo(cam);
    Aperture_Close(cam);
    if (!got) {
        std::fprintf(stderr, "apcap: only %d of %d frames arrived in 10 s\n",
                     grey ? g.rawFrames : g.frames, wanted);
        return 1;
    }
    if (grey) {
        g.width = g.greyWidth;
        g.height = g.greyHeight;
        g.bgr.resize(g.grey.size() * 3);
        for (size_t i = 0; i < g.grey.size(); ++i) g.bgr[i * 3] = g.bgr[i * 3 + 1] = g.bgr[i * 3 + 2] = g.grey[i];
    }
    if (!WriteJpeg(out, g.bgr, g.width, g.height)) {
        std::fprintf(stderr, "apcap: cannot write %s\n", out);
        return 1;
    }
    std::printf("%s: %d frame(s) of %dx%d from %s, the last one written to %s\n", argv[0],
                grey ? g.rawFrames : g.frames, g.width, g.height, info.friendlyName, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd != "list" && cmd != "grab") return Usage();
    int rc = Aperture_Init();
    if (rc != APERTURE_OK) {
        std::fprintf(stderr, "apcap: Aperture_Init failed: %d\n", rc);
        return 1;
    }
    int result = cmd == "list" ? List() : Grab(argc, argv);
    Aperture_UnInit();
    return result;
}
