// vigilcap: lists cameras through the liveness camera SDK and saves a best
// face in every form it offers, using the SDK's Vigil_ functions and the
// test camera type (a camera class over the virtual test cameras).
//
//   vigilcap list [--virtual]
//   vigilcap bestface <out folder> [--virtual] [--vis vid:pid] [--nir vid:pid]
//
// --virtual writes a temporary Aperture_Config.ini describing the test
// cameras and a vigil_config.ini (logs included, all removed at exit), and
// points APERTURE_CONFIG and VIGIL_CONFIG_FILE at them; without it the files
// beside the libraries (or the ones those variables name) are used.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "test_camera.h"
#include "vigil/vigil.h"
#include "vigil/vigil_codes.h"
#include "vqtool/plain_args.h"

namespace {

int Usage(FILE* to = stderr, int status = 2) {
    std::fprintf(to,
                 "usage: vigilcap list [--virtual]\n"
                 "       vigilcap bestface <out folder> [--virtual] [--vis vid:pid] [--nir vid:pid]\n"
                 "  list      the cameras Vigil_EnumCameras lists\n"
                 "  bestface  detects on the test camera pair and saves the best face in every form\n"
                 "  --virtual runs on test cameras of its own (temporary settings, removed at exit)\n"
                 "            instead of the settings beside the libraries\n");
    return status;
}

void Failed(const char* what, int rc) {
    std::fprintf(stderr, "vigilcap: %s failed: %d (%s)\n", what, rc, vigil_code_text(rc));
}

// Creates or truncates the file with the given mode and loops because write may take fewer bytes
// than asked. A write of zero or less fails the call. The result of close counts too. A size of 0
// leaves an empty file and returns true.
bool WriteFile(const std::string& path, const void* data, size_t size, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// The folder mkdtemp made. It is empty until UseVirtualCameras gets that far, and RemoveTempFolder
// does nothing while it is empty.
std::string g_tempFolder;

void RemoveTempFolder() {
    // The error_code overload keeps a failed removal at exit from throwing.
    std::error_code ec;
    if (!g_tempFolder.empty()) std::filesystem::remove_all(g_tempFolder, ec);
}

// The temporary configuration of --virtual, removed again at exit.
bool UseVirtualCameras() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, and dir
    // points into it.
    char tmpl[] = "/tmp/vigilcap_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return false;
    g_tempFolder = dir;
    // Registered as soon as the folder exists, so the folder is removed at exit even if a write
    // below fails.
    std::atexit(RemoveTempFolder);
    const std::string folder = dir;
    const std::string aperture = "[default]\nlogPath=" + folder + "\n\n" + VigilTestCameraConfig(0);
    const std::string vigil = "[default]\nlogPath=" + folder + "\n";
    if (!WriteFile(folder + "/Aperture_Config.ini", aperture.data(), aperture.size(), 0600) ||
        !WriteFile(folder + "/vigil_config.ini", vigil.data(), vigil.size(), 0600)) {
        return false;
    }
    // Overwrite is 1, so values already in the environment are replaced by the temporary files.
    setenv("APERTURE_CONFIG", (folder + "/Aperture_Config.ini").c_str(), 1);
    setenv("VIGIL_CONFIG_FILE", (folder + "/vigil_config.ini").c_str(), 1);
    return true;
}

// A first call with no buffer only has to answer OK or BUFFER_SMALL. The loop then offers room for
// 4, 8 and so on up to 256 entries, passing the room in count. count comes back as the number
// listed. Still BUFFER_SMALL at 256 is reported as a failure.
int List(hLDCam h) {
    int count = 0;
    std::vector<VigilCameraInfo> list;
    int ret = Vigil_EnumCameras(h, nullptr, &count);
    if (ret == VIGIL_ERR_BUFFER_SMALL || ret == VIGIL_OK) {
        // Ask with growing room until the list fits.
        for (int room = 4; room <= 256; room *= 2) {
            list.assign(static_cast<size_t>(room), VigilCameraInfo{});
            count = room;
            ret = Vigil_EnumCameras(h, list.data(), &count);
            if (ret != VIGIL_ERR_BUFFER_SMALL) break;
        }
    }
    if (ret != VIGIL_OK) {
        Failed("Vigil_EnumCameras", ret);
        return 1;
    }
    std::printf("%d camera(s)\n", count);
    for (int i = 0; i < count; ++i) {
        const VigilCameraInfo& c = list[static_cast<size_t>(i)];
        std::printf("%d  %s  %s:%s  %s\n", i, c.name, c.vid, c.pid, c.devicePath);
    }
    return 0;
}

// Counts near-infrared frames, so detection starts once both streams flow.
struct FrameCount {
    std::mutex m;
    std::condition_variable cv;
    int nir = 0;
    // Called for the frames of the stream it was set for. Only near-infrared frames raise the
    // count, but every call wakes the waiter.
    static int OnFrame(void* user, int stream, VigilFrameInfo*) {
        auto* f = static_cast<FrameCount*>(user);
        std::lock_guard<std::mutex> lock(f->m);
        if (stream == VIGIL_STREAM_NIR) ++f->nir;
        f->cv.notify_all();
        return 0;
    }
};

// Keeps the first non-zero event code and ignores later ones. While code is 0, BestFace takes it
// that no event came.
struct Verdict {
    std::mutex m;
    std::condition_variable cv;
    int code = 0;
    static int OnEvent(void* user, int code, VigilEventInfo*) {
        auto* v = static_cast<Verdict*>(user);
        std::lock_guard<std::mutex> lock(v->m);
        if (v->code == 0) v->code = code;
        v->cv.notify_all();
        return 0;
    }
};

// Asks for 2 streams, 4 face forms, 4 image formats, and plain or base64: 64 pictures. A failed
// request or write is counted and the loop goes on. The count of failures is returned.
int SaveForms(hLDCam h, const std::string& folder) {
    // Both tables are indexed directly by the face and fmt loop values.
    static const char* kFace[] = {"frame", "crop", "aligned", "aligned_grey"};
    static const char* kExt[] = {"raw", "jpg", "bmp", "png"};
    int failures = 0;
    for (int stream = 0; stream <= 1; ++stream) {
        for (int face = VIGIL_FACE_FRAME; face <= VIGIL_FACE_ALIGNED_GREY; ++face) {
            for (int fmt = VIGIL_IMG_RAW; fmt <= VIGIL_IMG_PNG; ++fmt) {
                for (int base64 = 0; base64 <= 1; ++base64) {
                    // First ask without room: the SDK says what it needs.
                    char none[1];
                    int needed = 0;
                    VigilFaceRect rect{};
                    int ret = Vigil_GetDetectedImage(h, stream, base64, face, fmt, none, 0, &rect,
                                                     &needed);
                    std::vector<char> buf;
                    int len = 0;
                    if (ret == VIGIL_ERR_BUFFER_SMALL) {
                        buf.resize(static_cast<size_t>(needed));
                        ret = Vigil_GetDetectedImage(h, stream, base64, face, fmt, buf.data(),
                                                     needed, &rect, &len);
                    }
                    char name[128];
                    // The name starts with '/' so folder + name is the path, and name + 1 prints
                    // it without the slash. Stream 0, crop, a 120x150 rect, jpg, base64 gives
                    // "/vis_crop_120x150.jpg.b64".
                    std::snprintf(name, sizeof(name), "/%s_%s_%dx%d.%s%s",
                                  stream == 0 ? "vis" : "nir", kFace[face], rect.width,
                                  rect.height, kExt[fmt], base64 ? ".b64" : "");
                    if (ret != VIGIL_OK) {
                        std::fprintf(stderr, "vigilcap: %s: error %d (%s)\n", name + 1, ret,
                                     vigil_code_text(ret));
                        ++failures;
                        continue;
                    }
                    if (!WriteFile(folder + name, buf.data(), static_cast<size_t>(len), 0600)) {
                        std::fprintf(stderr, "vigilcap: cannot write %s%s\n", folder.c_str(), name);
                        ++failures;
                        continue;
                    }
                    std::printf("%s  %d bytes  rect(%d,%d,%d,%d)\n", name + 1, len, rect.x,
                                rect.y, rect.width, rect.height);
                }
            }
        }
    }
    return failures;
}

// The callbacks are set before the cameras open so that no early frame or event is missed. The
// steps then run in order: open by id, RGB24 at 320x240, start the video, and start detecting with
// 5000. The first failing step stops the chain.
int BestFace(hLDCam h, const std::string& folder, const char* vis, const char* nir) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vigilcap: cannot create %s\n", folder.c_str());
        return 1;
    }
    Verdict verdict;
    FrameCount frames;
    Vigil_SetEventCallback(h, &Verdict::OnEvent, &verdict);
    Vigil_SetFrameCallback(h, VIGIL_STREAM_NIR, &FrameCount::OnFrame, &frames);
    int ret = Vigil_OpenByID(h, vis, nir);
    if (ret == VIGIL_OK) ret = Vigil_SetCamFormat(h, APERTURE_FMT_RGB24, 320, 240, 0);
    if (ret == VIGIL_OK) ret = Vigil_StartVideo(h, 0);
    // The wait only happens with a near-infrared id. Its result is not checked, so after 5 s
    // detection starts even with fewer than two frames.
    if (ret == VIGIL_OK && nir[0] != '\0') {
        std::unique_lock<std::mutex> lock(frames.m);
        frames.cv.wait_for(lock, std::chrono::seconds(5), [&] { return frames.nir >= 2; });
    }
    if (ret == VIGIL_OK) ret = Vigil_StartDetecting(h, 5000);
    if (ret != VIGIL_OK) {
        std::fprintf(stderr, "vigilcap: cannot start the cameras %s / %s: %d (%s)\n", vis, nir, ret,
                     vigil_code_text(ret));
        Vigil_Close(h);
        return 1;
    }
    int code = 0;
    {
        std::unique_lock<std::mutex> lock(verdict.m);
        // Waits at most 10 s for the first non-zero event. On time-out code stays 0 and is printed
        // as "none came".
        verdict.cv.wait_for(lock, std::chrono::seconds(10), [&] { return verdict.code != 0; });
        code = verdict.code;
    }
    std::printf("detection event %d (%s)\n", code, code == 0 ? "none came" : vigil_code_text(code));
    // Only VIGIL_EVENT_LIVE saves the pictures. Any other event counts as one failure and gives
    // exit status 1.
    const int failures = code == VIGIL_EVENT_LIVE ? SaveForms(h, folder) : 1;
    Vigil_StopDetecting(h);
    Vigil_StopVideo(h);
    Vigil_Close(h);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return Usage(stdout, 0);
    std::string folder;
    const char* vis = kTestVisId;
    const char* nir = kTestNirId;
    bool useVirtual = false;
    int i = 2;
    // bestface needs the folder as the second word, so its options start at index 3. The options
    // of list start at index 2.
    if (command == "bestface") {
        if (argc < 3) return Usage();
        // The folder to make is not an option, mistyped or misplaced.
        if (vqtool::LooksLikeOption(argv[2])) {
            std::fprintf(stderr, "vigilcap: bestface takes the out folder first, not %s\n",
                         argv[2]);
            return Usage();
        }
        folder = argv[2];
        i = 3;
    } else if (command != "list") {
        if (vqtool::LooksLikeOption(argv[1])) vqtool::SayUnknownOption("vigilcap", argv[1]);
        return Usage();
    }
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--virtual") {
            useVirtual = true;
        } else if (arg == "--vis" && i + 1 < argc) {
            vis = argv[++i];
        } else if (arg == "--nir" && i + 1 < argc) {
            nir = argv[++i];
        } else {
            vqtool::SayNotTaken("vigilcap", argv[i], {"--vis", "--nir"});
            return Usage();
        }
    }
    // The variables must be set before Vigil_Init, so that the SDK reads the temporary files and
    // not the ones beside the libraries.
    if (useVirtual && !UseVirtualCameras()) {
        std::fprintf(stderr, "vigilcap: cannot write the temporary configuration\n");
        return 1;
    }
    // The test camera type is registered before Vigil_Init is asked for kTestCameraType.
    RegisterTestCamera();
    hLDCam h = nullptr;
    const int ret = Vigil_Init(kTestCameraType, &h);
    if (ret != VIGIL_OK) {
        std::fprintf(stderr, "vigilcap: Vigil_Init failed: %d (%s; is vigil_config.ini readable?)\n",
                     ret, vigil_code_text(ret));
        return 1;
    }
    std::printf("Vigil %s\n", Vigil_GetVersion());
    // Either command runs on the same handle, which is released afterwards whatever the result.
    const int rc = command == "list" ? List(h) : BestFace(h, folder, vis, nir);
    Vigil_UnInit(h);
    return rc;
}
