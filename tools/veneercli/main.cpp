// veneercli: drives the engine through the facade the way an application
// does: make the engine, open the camera, set its format, start the video,
// start a detection with a time-out, print the first event and save the best
// face.
//
//   veneercli [--type N] [--index N | --id VID:PID | --name TEXT] [--nir-index N]
//             [--nir-id VID:PID] [--open-type N] [--format N] [--size WxH]
//             [--detect N] [--timeout MS] [--face N] [--out FILE]
//
// Exit status: 0 the face passed and was saved; 3 another result class;
// 1 a facade call failed or no event came; 2 bad arguments.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "bedrock/vq_system.h"
#include "veneer/veneer.h"
#include "veneer/veneer_codes.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

struct Options {
    int camType = LDCAM_TYPE_3D;
    int openType = 0;           // Veneer_OpenCamera: 0 visible and near-infrared, 1 visible only
    int index = -1;             // >= 0: open by index
    int nirIndex = -1;
    std::string id;             // not empty: open by "vid:pid"
    std::string nirId;
    std::string name;           // not empty: open by friendly name
    int format = 2;             // MJPG
    int width = 640;
    int height = 480;
    int detectType = VENEER_DETECT_LIVENESS;
    int timeoutMs = 15000;
    int faceType = VIGIL_FACE_CROP;
    std::string out = "best_face.jpg";
    bool help = false;
};

int Usage(FILE* to = stderr, int status = 2) {
    std::fprintf(
        to,
        "usage: veneercli [options]\n"
        "  Drives the engine through the facade: opens the camera, starts the video and\n"
        "  a detection, prints the first event and saves the best face.\n"
        "  --type N        camera type of the engine (0 action, 1 dual, 2 3D, 4 dual; default 2)\n"
        "  --index N       open the camera with that enumeration index\n"
        "  --nir-index N   with --index: the near-infrared camera's index (default -1: none)\n"
        "  --id VID:PID    open the camera with that vendor and product id\n"
        "  --nir-id V:P    with --id: the near-infrared camera's id\n"
        "  --name TEXT     open the camera with that friendly name\n"
        "  --open-type N   without --index/--id/--name: 0 both cameras, 1 visible only (default 0)\n"
        "  --format N      video format (1 YUY2, 2 MJPG, 6 RGB24, 8 any; default 2)\n"
        "  --size WxH      frame size (default 640x480)\n"
        "  --detect N      detect type (0 liveness, 1 face only, 2 continuous; default 0)\n"
        "  --timeout MS    detection time-out in milliseconds (default 15000)\n"
        "  --face N        best face form (0 frame, 1 crop, 2 aligned, 3 aligned grey; default 1)\n"
        "  --out FILE      JPEG file for the best face (default best_face.jpg)\n"
        "Exit status: 0 passed and the face saved; 3 another result (time-out, not live);\n"
        "1 a facade call failed or no event came; 2 bad arguments.\n");
    return status;
}

void Failed(const char* what, int rc) {
    std::fprintf(stderr, "veneercli: %s failed: %d (%s)\n", what, rc, veneer_code_text(rc));
}

bool ParseArgs(int argc, char** argv, Options* o) {
    const char* const name = "veneercli";
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--help" || key == "-h") {
            o->help = true;
            return true;
        }
        static const char* const kKeys[] = {
            "--type",   "--index", "--nir-index", "--id",      "--nir-id", "--name", "--open-type",
            "--format", "--size",  "--detect",    "--timeout", "--face",   "--out"};
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
            vqtool::SayUnknownOption(name, argv[i]);
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "veneercli: %s needs a value\n", argv[i]);
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (key == "--type")
            ok = vqtool::ReadWhole(name, "--type", value, 0, 4, &o->camType);
        else if (key == "--index")
            ok = vqtool::ReadWhole(name, "--index", value, 0, vqtool::kMaxCameraIndex, &o->index);
        else if (key == "--nir-index")
            ok = vqtool::ReadWhole(name, "--nir-index", value, -1, vqtool::kMaxCameraIndex,
                                   &o->nirIndex);
        else if (key == "--id") o->id = value;
        else if (key == "--nir-id") o->nirId = value;
        else if (key == "--name") o->name = value;
        else if (key == "--open-type")
            ok = vqtool::ReadWhole(name, "--open-type", value, 0, 1, &o->openType);
        // The capture library's formats, 1 YUY2 to 9 Y8.
        else if (key == "--format")
            ok = vqtool::ReadWhole(name, "--format", value, 1, 9, &o->format);
        else if (key == "--size")
            ok = vqtool::ReadSize(name, "--size", value, &o->width, &o->height);
        else if (key == "--detect")
            ok = vqtool::ReadWhole(name, "--detect", value, 0, 2, &o->detectType);
        else if (key == "--timeout")
            ok = vqtool::ReadWhole(name, "--timeout", value, 1, vqtool::kMaxDetectTimeoutMs,
                                   &o->timeoutMs);
        else if (key == "--face")
            ok = vqtool::ReadWhole(name, "--face", value, 0, 3, &o->faceType);
        else if (key == "--out") o->out = value;
        if (!ok) return false;
    }
    return true;
}

// The first event of the detection, handed over from the event thread.
struct FirstEvent {
    std::mutex lock;
    std::condition_variable cond;
    bool arrived = false;
    int kind = 0, resultClass = 0, code = 0;
    std::string text;
};

void OnEvent(int kind, int resultClass, int code, VigilEventInfo* info, void* user) {
    FirstEvent* e = static_cast<FirstEvent*>(user);
    std::lock_guard<std::mutex> guard(e->lock);
    if (e->arrived) return;
    e->arrived = true;
    e->kind = kind;
    e->resultClass = resultClass;
    e->code = code;
    // The engine's texts are GBK; the terminal reads UTF-8.
    if (info) {
        e->text = vq_ansi_to_utf8(
            std::string(info->errText, strnlen(info->errText, sizeof info->errText)));
    }
    e->cond.notify_all();
}

int Open(EngineContext* ctx, const Options& o) {
    if (o.index >= 0) return Veneer_OpenCameraByIndex(ctx, o.index, o.nirIndex);
    if (!o.id.empty()) return Veneer_OpenCameraByID(ctx, o.id.c_str(), o.nirId.c_str());
    if (!o.name.empty()) return Veneer_OpenCameraByName(ctx, o.name.c_str(), "");
    return Veneer_OpenCamera(ctx, o.openType);
}

// The best face as a JPEG; the buffer grows to the size the engine asks for.
int SaveBestFace(EngineContext* ctx, const Options& o) {
    std::vector<char> buf(1 << 20);
    VigilFaceRect rect{};
    int len = 0;
    int rc = Veneer_GetDetectedImage(ctx, 0, 0, o.faceType, VIGIL_IMG_JPEG, buf.data(),
                                     static_cast<int>(buf.size()), &rect, &len);
    if (rc == VIGIL_ERR_BUFFER_SMALL && len > static_cast<int>(buf.size())) {
        buf.resize(static_cast<size_t>(len));
        rc = Veneer_GetDetectedImage(ctx, 0, 0, o.faceType, VIGIL_IMG_JPEG, buf.data(),
                                     static_cast<int>(buf.size()), &rect, &len);
    }
    if (rc != 0) {
        Failed("Veneer_GetDetectedImage", rc);
        return rc;
    }
    FILE* f = std::fopen(o.out.c_str(), "wb");
    if (!f || std::fwrite(buf.data(), 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) {
        std::fprintf(stderr, "veneercli: cannot write %s\n", o.out.c_str());
        if (f) std::fclose(f);
        return -1;
    }
    std::fclose(f);
    std::printf("best face: %s (%d bytes, face at %d,%d %dx%d)\n", o.out.c_str(), len, rect.x,
                rect.y, rect.width, rect.height);
    return 0;
}

// Frames seen during the detection, counted on the capture thread.
int OnFrame(void* user, int, VigilFrameInfo*) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
    return 0;
}

// Runs the road from the open to the saved face on an engine; the caller
// releases the engine. event must outlive the engine.
int Drive(EngineContext* ctx, const Options& o, FirstEvent& event, std::atomic<int>& frames) {
    int rc = Veneer_SetEventCallback(ctx, OnEvent, &event);
    if (rc == 0) rc = Veneer_SetFrameCallback(ctx, VIGIL_STREAM_VIS, OnFrame, &frames);
    if (rc == 0) rc = Open(ctx, o);
    if (rc != 0) {
        Failed("opening the camera", rc);
        return 1;
    }
    rc = Veneer_SetCameraFormat(ctx, o.format, o.width, o.height, 0);
    if (rc == 0) rc = Veneer_StartCamera(ctx, 0);
    if (rc != 0) {
        std::fprintf(stderr, "veneercli: starting the video (%dx%d, format %d) failed: %d (%s)\n",
                     o.width, o.height, o.format, rc, veneer_code_text(rc));
        Veneer_CloseCamera(ctx);
        return 1;
    }
    rc = Veneer_StartDetect(ctx, o.detectType, o.timeoutMs);
    int status = 1;
    if (rc != 0) {
        std::fprintf(stderr, "veneercli: Veneer_StartDetect(%d) failed: %d (%s)\n", o.detectType, rc,
                     veneer_code_text(rc));
    } else {
        std::printf("detecting (type %d, time-out %d ms)...\n", o.detectType, o.timeoutMs);
        std::fflush(stdout);
        // The engine reports the time-out itself; the margin covers a slow start.
        // Every second without an event says how long and how many frames.
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::milliseconds(o.timeoutMs + 10000);
        const int framesBefore = frames.load();
        std::unique_lock<std::mutex> guard(event.lock);
        bool arrived = false;
        for (int second = 1; !arrived; ++second) {
            const auto next = std::min(deadline, start + std::chrono::seconds(second));
            arrived = event.cond.wait_until(guard, next, [&] { return event.arrived; });
            if (arrived || next >= deadline) break;
            std::printf("detecting: %d s, %d frames\n", second, frames.load() - framesBefore);
            std::fflush(stdout);
        }
        guard.unlock();
        if (!arrived) {
            std::fprintf(stderr, "veneercli: no event came\n");
        } else {
            // After a time-out the code is the camera's last result, which
            // only the camera knows the meaning of.
            const char* meaning = event.resultClass != VENEER_RESULT_TIMEOUT ? veneer_code_text(event.code)
                                  : event.code == 0                         ? "no verdict"
                                                                            : "the camera's last result";
            std::printf("event: kind=%d class=%d (%s) code=%d (%s) %s\n", event.kind,
                        event.resultClass, veneer_result_class_text(event.resultClass), event.code,
                        meaning, event.text.c_str());
            if (event.resultClass == VENEER_RESULT_PASSED)
                status = SaveBestFace(ctx, o) == 0 ? 0 : 1;
            else
                status = 3;
        }
        Veneer_StopDetect(ctx);
    }
    Veneer_StopCamera(ctx);
    Veneer_CloseCamera(ctx);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) return Usage();
    if (o.help) return Usage(stdout, 0);
    std::printf("engine version: %s\n", Veneer_GetVersion());

    FirstEvent event;
    std::atomic<int> frames{0};
    EngineContext* ctx = nullptr;
    int rc = Veneer_Init(o.camType, 0, &ctx);
    if (rc != 0) {
        std::fprintf(stderr, "veneercli: Veneer_Init(camera type %d) failed: %d (%s)\n", o.camType,
                     rc, veneer_code_text(rc));
        return 1;
    }
    int status = Drive(ctx, o, event, frames);
    Veneer_UnInit(ctx);
    return status;
}
