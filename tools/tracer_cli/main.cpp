// Runs frames through the detect-and-track front, the way the action
// camera does: one handle, one frame at a time, the stage of each frame in
// its record.
//
//   tracer_cli --detector DIR --quality FILE --liveness FILE
//              (--frames DIR | --scene) [--stages 1,8] [--frames-per-stage N]
//              [--flags N] [--param KEY=VALUE]... [--log DIR] [--save-images]
//              [--report] [--expect S,S,...]
//
// Prints "frame=F stage=S rc=R faces=N status=T" per frame. With --report
// the back-end report message follows on the standard output alone (the
// frame lines then go to the standard error), ready for report_decode.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tracer/Tracer.h"
#include "tracer_scene.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: tracer_cli --detector DIR --quality FILE --liveness FILE\n"
                 "                  (--frames DIR | --scene) [--stages 1,8] [--frames-per-stage N]\n"
                 "                  [--flags N] [--param KEY=VALUE]... [--log DIR] [--save-images]\n"
                 "                  [--report] [--expect S,S,...]\n"
                 "  --frames DIR          image files of the folder in name order, handed over encoded\n"
                 "  --scene               a drawn person who does what each stage asks (sets the\n"
                 "                        parameters the drawn face needs first: perfmonLevel 1, min_face 60)\n"
                 "  --stages LIST         stage of each part of the run (default 1,8)\n"
                 "  --frames-per-stage N  frames per stage (default: the scene's own, or the folder split evenly)\n"
                 "  --flags N             per-frame options (default 0x24: key points and action liveness)\n"
                 "  --param KEY=VALUE     a parameter before the first frame\n"
                 "  --log DIR             logging into DIR/varnoq; --save-images also saves frames\n"
                 "  --report              print the back-end report message (frame lines go to stderr)\n"
                 "  --expect LIST         the status each stage must end with; exit 1 otherwise\n");
}

// A comma-separated list of whole numbers from lo to hi; else says so, as
// vqtool's readers say a single number.
bool parseList(const char* option, const std::string& text, long long lo, long long hi,
               std::vector<int>* out) {
    // Splits at each comma and parses each item alone, so "1,8" yields 1 then 8. The loop also
    // runs once when from equals the length, so a trailing comma hands an empty last item to
    // ParseWhole.
    out->clear();
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long long v = 0;
        if (!vqtool::ParseWhole(item.c_str(), lo, hi, &v)) {
            std::fprintf(stderr,
                         "tracer_cli: %s %s: not a list of whole numbers from %lld to %lld\n",
                         option, text.c_str(), lo, hi);
            return false;
        }
        // Both callers pass bounds within int, so the cast keeps the parsed value.
        out->push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

// Defaults follow the usage text: stages 1 then 8, flags 0x24, and framesPerStage 0 meaning the
// scene's own count or an even split of the folder. An empty expect turns off the end-of-stage
// checks.
struct Options {
    std::string detector, quality, liveness, framesDir, logDir;
    bool scene = false, saveImages = false, report = false;
    std::vector<int> stages{1, 8};
    int framesPerStage = 0;
    int flags = 0x24;
    std::vector<std::pair<std::string, float>> params;
    std::vector<int> expect;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option as its value and advances i past it, or reports the
        // option as lacking one.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tracer_cli: %s needs a value\n", a.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--detector") {
            if (!next(&o->detector)) return false;
        } else if (a == "--quality") {
            if (!next(&o->quality)) return false;
        } else if (a == "--liveness") {
            if (!next(&o->liveness)) return false;
        } else if (a == "--frames") {
            if (!next(&o->framesDir)) return false;
        } else if (a == "--log") {
            if (!next(&o->logDir)) return false;
        } else if (a == "--scene") {
            o->scene = true;
        } else if (a == "--save-images") {
            o->saveImages = true;
        } else if (a == "--report") {
            o->report = true;
        } else if (a == "--stages") {
            // The stage bits, 1 prepare to 512 light, or 0 for none.
            if (!next(&v) || !parseList("--stages", v, 0, 512, &o->stages)) return false;
        } else if (a == "--expect") {
            if (!next(&v) || !parseList("--expect", v, INT_MIN, INT_MAX, &o->expect)) return false;
        } else if (a == "--frames-per-stage") {
            // A drawn scene holds every frame of the run at once, nearly a
            // megabyte each.
            if (!next(&v) || !vqtool::ReadWhole("tracer_cli", "--frames-per-stage", v.c_str(), 1,
                                                1000, &o->framesPerStage))
                return false;
        } else if (a == "--flags") {
            if (!next(&v) ||
                !vqtool::ReadWhole("tracer_cli", "--flags", v.c_str(), 0, INT_MAX, &o->flags, 0))
                return false;
        } else if (a == "--param") {
            if (!next(&v)) return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "tracer_cli: --param %s: not KEY=VALUE\n", v.c_str());
                return false;
            }
            double value = 0;
            // The value is read as a double but bounded to the float range, so the cast on storing
            // it cannot overflow.
            if (!vqtool::ParseReal(v.c_str() + eq + 1, -FLT_MAX, FLT_MAX, &value)) {
                std::fprintf(stderr, "tracer_cli: --param %s: not a number from %g to %g\n",
                             v.c_str(), -FLT_MAX, FLT_MAX);
                return false;
            }
            // The key is the text before the first '=', so "a=b=1" gives key "a" and the value
            // text "b=1", which fails to parse above.
            o->params.emplace_back(v.substr(0, eq), static_cast<float>(value));
        } else {
            vqtool::SayUnknownOption("tracer_cli", argv[i]);
            return false;
        }
    }
    if (o->detector.empty() || o->quality.empty() || o->liveness.empty()) return false;
    // scene equals "a folder was given" only when both sources or neither are set, and either case
    // is refused.
    if (o->scene == !o->framesDir.empty()) return false;  // exactly one source
    // Each expected status pairs with the stage at the same index, so the two lists must be the
    // same length.
    if (!o->expect.empty() && o->expect.size() != o->stages.size()) return false;
    return true;
}

// One frame as the camera hands it over: pixels, or an encoded file.
struct Frame {
    // A frame carries either drawn pixels or encoded bytes; main picks the format by whether bytes
    // is empty.
    cv::Mat pixels;                    // BGR
    std::vector<unsigned char> bytes;  // an encoded image
    // Stays -1 for folder frames; only a drawn scene supplies light values.
    int lightR = -1, lightG = -1, lightB = -1;
};

// Only regular files are taken, sorted by path, which within one folder is name order; each is
// read whole into memory. directory_iterator throws on a folder it cannot open, and main catches
// that.
std::vector<std::vector<unsigned char>> folderFrames(const std::string& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<unsigned char>> frames;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    FILE* lines = o.report ? stderr : stdout;

    // The frames of each stage.
    std::vector<std::vector<Frame>> plan(o.stages.size());
    if (o.scene) {
        for (size_t s = 0; s < o.stages.size(); ++s) {
            for (const tracer_scene::Look& look :
                 tracer_scene::StageScript(o.stages[s], o.framesPerStage)) {
                Frame f;
                f.pixels = tracer_scene::Draw(look);
                f.lightR = look.lightR, f.lightG = look.lightG, f.lightB = look.lightB;
                plan[s].push_back(std::move(f));
            }
        }
        std::vector<std::pair<std::string, float>> params;
        for (const tracer_scene::Setting& p : tracer_scene::SceneParams()) params.emplace_back(p.key, p.value);
        // The scene's own parameters go in front, so they are set first, and a --param with the
        // same key is set after them.
        o.params.insert(o.params.begin(), params.begin(), params.end());
    } else {
        std::vector<std::vector<unsigned char>> files;
        try {
            files = folderFrames(o.framesDir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tracer_cli: %s\n", e.what());
            return 1;
        }
        if (files.empty()) {
            std::fprintf(stderr, "tracer_cli: no frames in %s\n", o.framesDir.c_str());
            return 1;
        }
        // Without --frames-per-stage the files are split by rounding up: 7 files over 3 stages
        // give 3 per stage, so stages take 3, 3 and 1.
        const size_t per = o.framesPerStage > 0 ? static_cast<size_t>(o.framesPerStage)
                                                : (files.size() + o.stages.size() - 1) / o.stages.size();
        for (size_t i = 0; i < files.size(); ++i) {
            // Frames beyond the last stage's share stay in the last stage: with 2 per stage, 7
            // files and 2 stages, stage 1 gets files 2 through 6.
            const size_t s = std::min(i / per, o.stages.size() - 1);
            Frame f;
            f.bytes = std::move(files[i]);
            plan[s].push_back(std::move(f));
        }
    }

    int err = 0;
    void* h = vqCreateDetector(&err, 0, o.detector.c_str(), nullptr, nullptr, o.quality.c_str(), o.liveness.c_str(), -1);
    if (h == nullptr) {
        std::fprintf(stderr, "tracer_cli: vqCreateDetector failed: %d\n", err);
        return 1;
    }
    int result = 0;
    // Every parameter is tried, but one refused sets result, which skips the frame loop and the
    // report while the handle is still released.
    for (const auto& [key, value] : o.params) {
        const int rc = vqSetParam(h, key.c_str(), value);
        if (rc != 0) {
            std::fprintf(stderr, "tracer_cli: vqSetParam %s=%g: %d\n", key.c_str(), value, rc);
            result = 1;
        }
    }
    if (!o.logDir.empty()) setLogAndSaveImage(h, true, o.logDir.c_str(), o.saveImages);

    int64_t time = 1000;
    int frameNo = 0;
    for (size_t s = 0; s < plan.size() && result == 0; ++s) {
        // Reset for each stage and overwritten by every frame, so it ends as the last frame's
        // status; a stage given no frames keeps 0.
        int status = 0;
        for (Frame& f : plan[s]) {
            // Zero-initialised, so the fields the chosen format does not use stay zero.
            InputImage image{};
            if (!f.bytes.empty()) {
                image.data = f.bytes.data();
                image.length = static_cast<int32_t>(f.bytes.size());
                image.format = TRACK_FORMAT_ENCODED;
            } else {
                image.data = f.pixels.data;
                image.width = f.pixels.cols;
                image.height = f.pixels.rows;
                image.format = TRACK_FORMAT_BGR;
            }
            image.stage = o.stages[s];
            image.timestamp = time;
            image.lightR = f.lightR, image.lightG = f.lightG, image.lightB = f.lightB;
            image.lightValue = -1.0f;
            TrackedFace face;
            int faces = 0;
            // Room for a single tracked face; faces and status are written by the call.
            const int rc = vqFaceDetectTrack(h, &image, &face, 1, &faces, &status, o.flags);
            std::fprintf(lines, "frame=%d stage=%d rc=%d faces=%d status=%d\n", frameNo++, o.stages[s], rc, faces,
                         status);
            time += 40;  // 25 frames a second
        }
        // A mismatch sets result, which also ends the loop before the next stage.
        if (!o.expect.empty() && status != o.expect[s]) {
            std::fprintf(stderr, "tracer_cli: stage %d ended with status %d, expected %d\n", o.stages[s], status,
                         o.expect[s]);
            result = 1;
        }
    }
    // The message goes to standard output alone, since the frame lines were sent to standard error
    // when --report was given.
    if (o.report && result == 0) {
        char* message = nullptr;
        const int rc = InfoToTheBackend(h, 0.0f, &message);
        if (rc != 0) {
            std::fprintf(stderr, "tracer_cli: InfoToTheBackend failed: %d\n", rc);
            result = 1;
        } else {
            std::fwrite(message, 1, std::strlen(message), stdout);
            std::fputc('\n', stdout);
        }
    }
    // Takes the handle's address, and is reached on every path after creation succeeds.
    vqReleaseDetector(&h);
    return result;
}
