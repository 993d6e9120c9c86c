// wardenclient: connects to a running Warden and runs the whole liveness
// check a web page runs, printing every reply:
//
//   GetVersion, Init, EnumCamera, OpenCamera, SetCameraFormat, SetActionList
//   (with --actions), StartPreview
//   (waits for JPEG preview frames), StartLiveDetect (waits for
//   LiveDetectInfo), GetBestFace, StopPreview, CloseCamera, UnInit
//
//   wardenclient [--host H] [--port N] [--type N] [--format N] [--size WxH]
//                [--timeout MS] [--origin URL] [--actions JSON] [--save-best FILE]
//
// Exit status: 0 the person passed and a best face came back; 3 the check
// ran but did not pass; 1 a request failed or went unanswered, or no
// connection; 2 bad arguments.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vqtool/number_args.h"
#include "warden/warden_client.h"

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 9010;
    std::string origin;
    std::string saveBest;  // where the best face image goes after a pass
    wardenclient::CheckOptions check;
    bool help = false;
};

// A list of items parted by ", " in lines of at most 78 columns, each after
// `indent` blanks; a line breaks only between items.
std::string Wrapped(const std::string& list, size_t indent) {
    std::string out, line;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(", ", at);
        const bool last = end == std::string::npos;
        const std::string item = list.substr(at, (last ? list.size() : end + 1) - at);
        if (!line.empty() && indent + line.size() + 1 + item.size() > 78) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
        at = last ? list.size() : end + 2;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

int Usage(FILE* to = stderr, int status = 2) {
    std::fprintf(
        to,
        "usage: wardenclient [options]\n"
        "  Runs a whole liveness check against a running Warden and prints every reply.\n"
        "  --host H        address of the service (default 127.0.0.1)\n"
        "  --port N        port of the service (default 9010)\n"
        "  --type N        engine camera type (0 action, 1 dual, 2 3D, 4 dual; default 2)\n"
        "  --format N      wire media type (1 YUY2, 2 MJPG, 3 RGB24, 4 Y8, 5 any; default 2)\n"
        "  --size WxH      frame size (default 640x480)\n"
        "  --timeout MS    detection time-out in milliseconds (default 15000)\n"
        "  --origin URL    Origin header to send, as a browser page would\n"
        "  --actions JSON  action list of the action camera (--type 0), sent before the\n"
        "                  preview, e.g.\n"
        "                  '[{\"act_id\":1,\"act_timeout_seconds\":5},{\"act_id\":8,\"act_timeout_seconds\":5}]'\n"
        "%s"
        "  --save-best FILE  writes the best face image (JPEG) there after a pass\n"
        "Exit status: 0 the person passed and a best face came back; 3 the check ran\n"
        "but did not pass (not live, time-out); 1 a request failed or went unanswered,\n"
        "or no connection; 2 bad arguments.\n",
        Wrapped(wardenclient::ActionListRule() + "; a stage of 0 seconds or less times out at once",
                18)
            .c_str());
    return status;
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--help" || key == "-h") {
            o->help = true;
            return true;
        }
        static const char* const kKeys[] = {"--host",    "--port",   "--type",
                                            "--format",  "--size",   "--timeout",
                                            "--origin",  "--actions", "--save-best"};
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
            std::fprintf(stderr, "wardenclient: unknown option %s\n", key.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "wardenclient: %s needs a value\n", key.c_str());
            return false;
        }
        const char* value = argv[++i];
        const char* const name = "wardenclient";
        bool ok = true;
        if (key == "--host")
            o->host = value;
        else if (key == "--port")
            ok = vqtool::ReadWhole(name, "--port", value, 1, 65535, &o->port);
        else if (key == "--type") {
            // A type the engine lacks (3) is sent, for it to refuse.
            ok = vqtool::ReadWhole(name, "--type", value, 0, 4, &o->check.liveType);
            // The dual cameras open both cameras of their module.
            if (ok && (o->check.liveType == 1 || o->check.liveType == 4)) o->check.camType = 0;
        }
        else if (key == "--format")
            ok = vqtool::ReadWhole(name, "--format", value, 1, 5, &o->check.mediaType);
        else if (key == "--size")
            ok = vqtool::ReadSize(name, "--size", value, &o->check.width, &o->check.height);
        else if (key == "--timeout")
            ok = vqtool::ReadWhole(name, "--timeout", value, 1, vqtool::kMaxDetectTimeoutMs,
                                   &o->check.detectTimeoutMs);
        else if (key == "--origin")
            o->origin = value;
        else if (key == "--actions") {
            // Said now, not as a refusal of the service after the camera opened.
            std::string why;
            if (!wardenclient::CheckActionList(value, &why)) {
                std::fprintf(stderr, "wardenclient: --actions: %s\n", why.c_str());
                return false;
            }
            o->check.actionList = value;
        } else if (key == "--save-best") {
            o->saveBest = value;
            if (o->saveBest.empty()) {
                std::fprintf(stderr, "wardenclient: --save-best needs a file name\n");
                return false;
            }
        }
        if (!ok) return false;
    }
    return true;
}

// Whether the best face can go to path: its folder exists and the path is
// not a folder. Asked before the check, so that a pass is not followed by a
// failure to keep its face. False with the reason in *why.
bool CanSaveTo(const std::string& path, std::string* why) {
    const size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        *why = "the folder " + folder + " cannot be used: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    if (slash + 1 == path.size() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        *why = path + " is a folder; name a file in it";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) return Usage();
    if (o.help) return Usage(stdout, 0);
    // Only the action camera takes an action list; every other camera type
    // refuses it after the camera opened.
    if (!o.check.actionList.empty() && o.check.liveType != 0) {
        std::fprintf(stderr,
                     "wardenclient: --actions: an action list is for the action camera "
                     "(--type 0); camera type %d takes none\n",
                     o.check.liveType);
        return 2;
    }
    std::string why;
    if (!o.saveBest.empty() && !CanSaveTo(o.saveBest, &why)) {
        std::fprintf(stderr, "wardenclient: --save-best %s: %s\n", o.saveBest.c_str(), why.c_str());
        return 2;
    }

    wardenclient::Connection connection;
    std::string error;
    if (!connection.Connect(o.host, o.port, &error, o.origin)) {
        std::fprintf(stderr, "wardenclient: %s\n", error.c_str());
        return 1;
    }
    std::printf("connected to ws://%s/\n", wardenclient::EndpointText(o.host, o.port).c_str());
    wardenclient::CheckResult result;
    const bool passed = wardenclient::RunLivenessCheck(
        connection, o.check, [](const std::string& line) { std::printf("%s\n", line.c_str()); },
        &result);
    connection.Close();
    std::fflush(stdout);
    if (passed) {
        std::printf("liveness check passed\n");
        if (!o.saveBest.empty()) {
            const std::string& image = result.bestFaceImage;
            errno = 0;
            std::FILE* f = std::fopen(o.saveBest.c_str(), "wb");
            bool saved = f != nullptr && std::fwrite(image.data(), 1, image.size(), f) == image.size();
            if (f != nullptr && std::fclose(f) != 0) saved = false;
            if (!saved) {
                const int error = errno;
                std::fprintf(stderr,
                             "wardenclient: the person passed, but the best face cannot be "
                             "written to %s: %s\n",
                             o.saveBest.c_str(), error != 0 ? std::strerror(error) : "short write");
                return 1;
            }
            std::printf("best face saved to %s\n", o.saveBest.c_str());
        }
        return 0;
    }
    if (!result.completed) {
        if (result.failedCode != 0)
            std::fprintf(stderr, "wardenclient: %s (request %d) failed: code %d (%s)\n",
                         result.failedName.c_str(), result.failedCommand, result.failedCode,
                         wardenclient::ReplyCodeText(result.failedCode));
        else
            std::fprintf(stderr, "wardenclient: nothing came for %s (command %d)\n",
                         result.failedName.c_str(), result.failedCommand);
        return 1;
    }
    std::printf("liveness check did not pass (livenessResult %d: %s)\n", result.livenessResult,
                wardenclient::LivenessResultText(result.livenessResult).c_str());
    return 3;
}
