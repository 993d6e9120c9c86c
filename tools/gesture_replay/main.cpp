// Replays a scripted person in front of the camera through the action
// liveness class: loads a model package, then for each frame of the script
// draws the scene, pushes it and prints the stage code and the log line.
//
// Script lines (# starts a comment):
//   config KEY=VALUE ...     settings over the library's defaults (any field
//                            of LivenessConfig by name)
//   stage NAME               prepare, left, right, eye, mouth, up, down,
//                            talk, headshake or light
//   frame TIME KEY=VALUE ... [expect CODE]
//                            one frame at TIME milliseconds; the scene keys
//                            eyes, mouth (band scales, 1 open), shift (pixels
//                            the face texture moves), background (grey level),
//                            skin=B,G,R, face=X,Y,W,H, size=WxH; the quality
//                            keys clarity, brightness, yaw, pitch, roll, skin_score,
//                            occlusion, mask, sunglass
//   verify [expect CODE]     attack scoring of the last frame (VerifyImg)
//   verifybest [expect CODE] attack scoring of the kept eye-stage frame
//   reset                    the next person
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gesture/LivingDetecDll.h"
#include "gesture/gesture_codes.h"
#include "gesture_scene.h"
#include "tracer/model_name.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

using vqZazEruvedav::FaceResult;
using vqZazEruvedav::LivenessConfig;
using vqZazEruvedav::LivingDetecDll;

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: gesture_replay PACKAGE SCRIPT [--flags N] [--check]\n"
                 "  --flags N  model flags of the package (default: read from its name as the\n"
                 "             detect-and-track front reads its liveness model's: the number\n"
                 "             after \"attack\" in the file name, seven bits kept)\n"
                 "  --check    exit with 1 when a code differs from the script's expected one\n");
}

// The flags of a package named as the detect-and-track front names its
// liveness model ("attack119.bin"): the network bits of the number the
// front reads from the name; -1 where the front refuses the name (no
// "attack" in the file name, or no number after it).
int flagsFromName(const std::string& path) {
    const tracer::ModelNameOp read = tracer::ReadModelNameOp(path.c_str(), "attack");
    return read.readable ? tracer::LivenessFlagsOf(read.op) : -1;
}

// The numbers of a script line, read whole and in range (a text that is no
// such number makes the line unreadable).
bool scriptWhole(const std::string& text, long long lo, long long hi, int* out) {
    long long v = 0;
    if (!vqtool::ParseWhole(text.c_str(), lo, hi, &v)) return false;
    *out = static_cast<int>(v);
    return true;
}

bool scriptReal(const std::string& text, double lo, double hi, double* out) {
    return vqtool::ParseReal(text.c_str(), lo, hi, out);
}

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
// A drawn frame's side, and how far the face may lie off it.
constexpr int kSceneSide = 4096;
// A score, an angle or a threshold of the settings and of the quality.
constexpr double kLargestValue = 1e6;

const std::map<std::string, vqZazEruvedav::LIVENESS_TYPE> kStages = {
    {"prepare", vqZazEruvedav::LIVENESS_PREPARE}, {"left", vqZazEruvedav::LIVENESS_LEFT},
    {"right", vqZazEruvedav::LIVENESS_RIGHT},     {"eye", vqZazEruvedav::LIVENESS_EYE},
    {"mouth", vqZazEruvedav::LIVENESS_MOUTH},     {"up", vqZazEruvedav::LIVENESS_UP},
    {"down", vqZazEruvedav::LIVENESS_DOWN},       {"talk", vqZazEruvedav::LIVENESS_TALK},
    {"headshake", vqZazEruvedav::LIVENESS_HEADSHAKE}, {"light", vqZazEruvedav::LIVENESS_LIGHT},
};

// Setters of the settings fields by name: each reads its value whole and in
// the range of its field, false when it does not.
std::map<std::string, std::function<bool(LivenessConfig&, const std::string&)>> configFields() {
    std::map<std::string, std::function<bool(LivenessConfig&, const std::string&)>> f;
#define VQ_INT_FIELD(name) \
    f[#name] = [](LivenessConfig& c, const std::string& t) { return scriptWhole(t, kIntMin, kIntMax, &c.name); };
#define VQ_U8_FIELD(name)                                    \
    f[#name] = [](LivenessConfig& c, const std::string& t) { \
        int v = 0;                                           \
        if (!scriptWhole(t, 0, 255, &v)) return false;       \
        c.name = static_cast<uint8_t>(v);                    \
        return true;                                         \
    };
#define VQ_FLOAT_FIELD(name)                                             \
    f[#name] = [](LivenessConfig& c, const std::string& t) {             \
        double v = 0;                                                    \
        if (!scriptReal(t, -kLargestValue, kLargestValue, &v)) return false; \
        c.name = static_cast<float>(v);                                  \
        return true;                                                     \
    };
    VQ_INT_FIELD(attack_op) VQ_U8_FIELD(strict_action) VQ_U8_FIELD(zero_action) VQ_INT_FIELD(spooflevel)
    VQ_FLOAT_FIELD(min_brightness) VQ_FLOAT_FIELD(max_brightness) VQ_FLOAT_FIELD(min_face)
    VQ_FLOAT_FIELD(max_face) VQ_FLOAT_FIELD(left_margin) VQ_FLOAT_FIELD(right_margin) VQ_FLOAT_FIELD(top_margin)
    VQ_FLOAT_FIELD(bottom_margin) VQ_FLOAT_FIELD(yaw_thres) VQ_FLOAT_FIELD(pitch_thres) VQ_FLOAT_FIELD(roll_thres)
    VQ_FLOAT_FIELD(flow_thres) VQ_FLOAT_FIELD(border_thres) VQ_FLOAT_FIELD(mask_attack_thres)
    VQ_FLOAT_FIELD(texture_thres) VQ_FLOAT_FIELD(texture3d_thres) VQ_FLOAT_FIELD(paper_thres)
    VQ_FLOAT_FIELD(mask3d_thres) VQ_FLOAT_FIELD(card_thres) VQ_U8_FIELD(occlusion) VQ_U8_FIELD(stable)
    VQ_U8_FIELD(mask) VQ_U8_FIELD(sunglass) VQ_FLOAT_FIELD(occ_thres) VQ_FLOAT_FIELD(clarity_thres)
    VQ_FLOAT_FIELD(mask_thres) VQ_FLOAT_FIELD(headyaw_max_thres)
#undef VQ_INT_FIELD
#undef VQ_U8_FIELD
#undef VQ_FLOAT_FIELD
    return f;
}

// Whole numbers from lo to hi, separated by sep.
bool parseInts(const std::string& text, char sep, int lo, int hi, std::vector<int>& out) {
    out.clear();
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) {
        int v = 0;
        if (!scriptWhole(part, lo, hi, &v)) return false;
        out.push_back(v);
    }
    return true;
}

struct Replay {
    LivingDetecDll detector;
    LivenessConfig config;  // the library's defaults
    gesture_scene::Scene lastScene;
    bool haveFrame = false;
    int mismatches = 0;

    // A trailing "expect CODE" of a line's words; false when malformed.
    static bool expected(std::vector<std::string>& words, int& code, bool& has) {
        has = false;
        if (words.size() >= 2 && words[words.size() - 2] == "expect") {
            if (!scriptWhole(words.back(), kIntMin, kIntMax, &code)) return false;
            has = true;
            words.resize(words.size() - 2);
        }
        return true;
    }

    void report(int got, bool has, int want) {
        if (!has) return;
        std::printf("  expect %d%s", want, got == want ? "" : "  MISMATCH");
        if (got != want) ++mismatches;
    }

    void scores(const char* what, int code, const vqZazEruvedav::LivenessAttackScores& s, bool has, int want) {
        std::printf("%-12s result %4d", what, code);
        report(code, has, want);
        std::printf("  video:%.3f paper:%.3f border:%.3f mask:%.3f card:%.3f mask3d:%.3f\n", s.video, s.paper,
                    s.border, s.mask, s.card, s.mask3d);
    }

    bool frame(const std::vector<std::string>& words, bool has, int want) {
        if (words.size() < 2) return false;
        double time = 0;
        if (!scriptReal(words[1], 0, 1e12, &time)) return false;
        gesture_scene::Scene scene;
        FaceResult q = gesture_scene::FrontalQuality();
        const std::map<std::string, float*> quality = {
            {"clarity", &q.clarity},   {"brightness", &q.brightness}, {"yaw", &q.yaw},
            {"pitch", &q.pitch},       {"roll", &q.roll},             {"skin_score", &q.skin},
            {"occlusion", &q.occlusion}, {"mask", &q.mask},           {"sunglass", &q.sunglass},
        };
        for (size_t i = 2; i < words.size(); ++i) {
            const size_t eq = words[i].find('=');
            if (eq == std::string::npos) return false;
            const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
            std::vector<int> ints;
            double v = 0;
            // Band scales: 0 shuts the band, 1 is a wide-open eye or mouth.
            if ((key == "eyes" || key == "mouth") && scriptReal(value, 0, 4, &v))
                (key == "eyes" ? scene.eyes : scene.mouth) = static_cast<float>(v);
            else if (key == "shift" && scriptWhole(value, -kSceneSide, kSceneSide, &scene.shift)) {
            } else if (key == "background" && scriptWhole(value, 0, 255, &scene.background)) {
            } else if (key == "skin" && parseInts(value, ',', 0, 255, ints) && ints.size() == 3)
                scene.skin = cv::Scalar(ints[0], ints[1], ints[2]);
            else if (key == "face" && parseInts(value, ',', -kSceneSide, kSceneSide, ints) && ints.size() == 4 &&
                     ints[2] > 0 && ints[3] > 0)
                scene.face = cv::Rect(ints[0], ints[1], ints[2], ints[3]);
            else if (key == "size" && parseInts(value, 'x', 1, kSceneSide, ints) && ints.size() == 2)
                scene.size = cv::Size(ints[0], ints[1]);
            else if (quality.count(key) && scriptReal(value, -kLargestValue, kLargestValue, &v))
                *quality.at(key) = static_cast<float>(v);
            else return false;
        }
        detector.PushFrame(gesture_scene::DrawScene(scene), scene.face, gesture_scene::SceneKeyPoints(scene), q, time,
                           -1, -1, -1, -1.0f);
        const int code = detector.GetResult();
        std::printf("frame %8.0f  result %4d", time, code);
        report(code, has, want);
        std::printf("  %s\n", detector.GetLogLine().c_str());
        lastScene = scene;
        haveFrame = true;
        return true;
    }

    bool line(const std::string& text) {
        std::vector<std::string> words;
        std::istringstream in(text.substr(0, text.find('#')));
        for (std::string w; in >> w;) words.push_back(w);
        if (words.empty()) return true;
        int want = 0;
        bool has = false;
        if (!expected(words, want, has)) return false;
        const std::string& verb = words[0];
        if (verb == "frame") return frame(words, has, want);
        if (verb == "stage" && words.size() == 2 && kStages.count(words[1])) {
            detector.InitStage(kStages.at(words[1]));
            std::printf("stage %s\n", words[1].c_str());
            return true;
        }
        if (verb == "config") {
            static const auto fields = configFields();
            for (size_t i = 1; i < words.size(); ++i) {
                const size_t eq = words[i].find('=');
                if (eq == std::string::npos || !fields.count(words[i].substr(0, eq))) return false;
                if (!fields.at(words[i].substr(0, eq))(config, words[i].substr(eq + 1))) return false;
            }
            detector.SetConfig(config);
            std::printf("config%s\n", text.substr(text.find("config") + 6).c_str());
            return true;
        }
        if (verb == "verify" && words.size() == 1 && haveFrame) {
            cv::Mat img = gesture_scene::DrawScene(lastScene);
            cv::Rect face = lastScene.face;
            std::vector<float> points = gesture_scene::SceneKeyPoints(lastScene);
            vqZazEruvedav::LivenessAttackScores s{};
            scores("verify", detector.VerifyImg(img, face, points, s), s, has, want);
            return true;
        }
        if (verb == "verifybest" && words.size() == 1) {
            const int code = detector.VerifyBestImg();
            scores("verifybest", code, detector.GetAttackScore(), has, want);
            return true;
        }
        if (verb == "reset" && words.size() == 1) {
            detector.Reset();
            std::printf("reset\n");
            return true;
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string package, script;
    int flags = -1;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--flags" && i + 1 < argc) {
            // The seven bits of the package's networks.
            if (!vqtool::ReadWhole("gesture_replay", "--flags", argv[++i], 0, 127, &flags))
                return 2;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--check") {
            check = true;
        } else if (!a.empty() && a[0] != '-' && package.empty()) {
            package = a;
        } else if (!a.empty() && a[0] != '-' && script.empty()) {
            script = a;
        } else {
            vqtool::SayNotTaken("gesture_replay", argv[i], {"--flags"});
            usage();
            return 2;
        }
    }
    if (package.empty() || script.empty()) {
        usage();
        return 2;
    }
    std::ifstream in(script);
    if (!in) {
        std::fprintf(stderr, "gesture_replay: cannot read %s\n", script.c_str());
        return 2;
    }
    Replay replay;
    if (flags < 0) {
        flags = flagsFromName(package);
        if (flags < 0) {
            std::fprintf(stderr, "gesture_replay: %s: no flags after \"attack\" in its name; give --flags\n",
                         package.c_str());
            return 2;
        }
    }
    std::printf("package %s flags %d\n", package.c_str(), flags);
    const int loaded = replay.detector.LoadModelFromFile(package.c_str(), flags);
    if (loaded != 0) {
        std::fprintf(stderr, "gesture_replay: %s does not load with flags %d: %d (%s)\n", package.c_str(), flags,
                     loaded, gesture_load_code_text(loaded));
        return 2;
    }
    replay.detector.SetLogging(true);
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (!replay.line(text)) {
            std::fprintf(stderr, "gesture_replay: %s:%d: cannot read \"%s\"\n", script.c_str(), n, text.c_str());
            return 2;
        }
    }
    if (replay.mismatches) std::printf("%d codes differ from the script\n", replay.mismatches);
    return check && replay.mismatches ? 1 : 0;
}
