// actcam_data: makes the action camera's pictures and turns its spoken
// prompts into mp3 files.
//
//   actcam_data images <folder>       writes <folder>/img/*.png: the face
//                                     box, the seven 80 x 80 icons and the
//                                     tips image of each language
//   actcam_data mp3 <in.wav> <out.mp3> re-encodes a prompt with libsndfile
//   actcam_data scenes <folder>       writes <folder>/open/ and
//                                     <folder>/blink/: 640 x 480 JPEG frames
//                                     of a drawn person for a virtual camera
//
// scripts/gen_actcam_data.sh runs the first two, with espeak-ng speaking the
// prompts; the service's end-to-end test runs the third.

#include <sndfile.h>

#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "vqtool/plain_args.h"

namespace {

const char kCjkFont[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char kLatinFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The hint of each tips row 2 to 10: face too small, too large, head turned,
// not steady, too dark, too bright, outside the frame, covered, sunglasses.
struct Tips {
    const char* file;
    const char* font;
    const char* rows[9];
};
const Tips kTips[] = {
    {"img/Stage_Tips_Left.png", kCjkFont,
     {"请靠近一点", "请离远一点", "请正对摄像头", "请保持不动", "光线太暗", "光线太亮",
      "请将人脸移入框内", "请勿遮挡面部", "请摘下墨镜"}},
    {"img/Stage_Tips_Left_yy.png", kCjkFont,
     {"請靠近一點", "請離遠一點", "請正對鏡頭", "請保持不動", "光線太暗", "光線太亮",
      "請將臉部移入框內", "請勿遮擋面部", "請除下太陽眼鏡"}},
    {"img/Stage_Tips_Left_en.png", kLatinFont,
     {"Move closer", "Move back", "Face the camera", "Hold still", "Too dark", "Too bright",
      "Move into the frame", "Do not cover your face", "Take off sunglasses"}},
};

// A head outline with what the stage asks drawn on it.
cv::Mat Icon(int kind) {
    cv::Mat img(80, 80, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    const cv::Scalar line(180, 120, 30, 255);
    cv::Point centre(40, 42);
    if (kind == 1) centre.y -= 8;                     // head up
    if (kind == 2) centre.y += 6;                     // head down
    if (kind == 3) centre.x -= 8;                     // left
    if (kind == 4) centre.x += 8;                     // right
    cv::ellipse(img, centre, cv::Size(22, 28), 0, 0, 360, line, 3, cv::LINE_AA);
    const int eyeH = kind == 6 ? 1 : 4;               // eyes closed for the blink icon
    cv::ellipse(img, centre + cv::Point(-9, -6), cv::Size(4, eyeH), 0, 0, 360, line, cv::FILLED, cv::LINE_AA);
    cv::ellipse(img, centre + cv::Point(9, -6), cv::Size(4, eyeH), 0, 0, 360, line, cv::FILLED, cv::LINE_AA);
    const int mouthH = kind == 5 ? 7 : 2;             // mouth open for the mouth icon
    cv::ellipse(img, centre + cv::Point(0, 12), cv::Size(7, mouthH), 0, 0, 360, line, cv::FILLED, cv::LINE_AA);
    return img;
}

bool Write(const std::string& path, const cv::Mat& img) {
    const bool ok = cv::imwrite(path, img);
    if (!ok) std::fprintf(stderr, "actcam_data: cannot write %s\n", path.c_str());
    return ok;
}

int Images(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/img").c_str(), 0755);
    // The face box: a clear oval in a dimmed frame.
    cv::Mat box(480, 640, CV_8UC4, cv::Scalar(40, 40, 40, 110));
    cv::ellipse(box, cv::Point(320, 230), cv::Size(130, 170), 0, 0, 360, cv::Scalar(0, 0, 0, 0), cv::FILLED);
    cv::ellipse(box, cv::Point(320, 230), cv::Size(130, 170), 0, 0, 360, cv::Scalar(255, 255, 255, 255), 2, cv::LINE_AA);
    bool ok = Write(folder + "/img/facebox.png", box);
    const char* icons[7] = {"facehead", "faceheadup", "faceheaddown", "faceheadleft",
                            "faceheadright", "facemouth", "faceeye"};
    for (int i = 0; i < 7; ++i) ok = Write(folder + "/img/" + icons[i] + ".png", Icon(i)) && ok;
    for (const Tips& t : kTips) {
        cv::Ptr<cv::freetype::FreeType2> font = cv::freetype::createFreeType2();
        font->loadFontData(t.font, 0);
        cv::Mat tips(11 * 32, 320, CV_8UC4, cv::Scalar(0, 0, 0, 0));
        for (int i = 2; i <= 10; ++i) {
            const cv::Rect row(0, i * 32 + 2, 300, 28);
            cv::rectangle(tips, row, cv::Scalar(40, 40, 40, 200), cv::FILLED);
            cv::Mat bgr;
            cv::cvtColor(tips(row), bgr, cv::COLOR_BGRA2BGR);
            font->putText(bgr, t.rows[i - 2], cv::Point(8, 2), 20, cv::Scalar(255, 255, 255), -1, cv::LINE_AA, false);
            std::vector<cv::Mat> planes;
            cv::split(tips(row), planes);
            std::vector<cv::Mat> colour;
            cv::split(bgr, colour);
            planes[0] = colour[0];
            planes[1] = colour[1];
            planes[2] = colour[2];
            cv::merge(planes, tips(row));
        }
        ok = Write(folder + "/" + t.file, tips) && ok;
    }
    return ok ? 0 : 1;
}

int Mp3(const std::string& in, const std::string& out) {
    SF_INFO info{};
    SNDFILE* src = sf_open(in.c_str(), SFM_READ, &info);
    if (!src) {
        std::fprintf(stderr, "actcam_data: cannot read %s\n", in.c_str());
        return 1;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* dst = sf_open(out.c_str(), SFM_WRITE, &outInfo);
    if (!dst) {
        std::fprintf(stderr, "actcam_data: cannot write %s: %s\n", out.c_str(), sf_strerror(nullptr));
        sf_close(src);
        return 1;
    }
    std::vector<short> buf(4096 * static_cast<size_t>(info.channels));
    sf_count_t n;
    while ((n = sf_readf_short(src, buf.data(), 4096)) > 0) sf_writef_short(dst, buf.data(), n);
    sf_close(dst);
    sf_close(src);
    return 0;
}

// The drawn person for the generated test models on a full-size frame
// (scripts/gen_actcam_models.py). Their face detector scores a window by its
// mean brightness, keeps at its last stage only windows about as bright as
// the face's core, and reports a box three times the side of the smallest
// window (a little under 30 pixels) around the same centre; the eye and
// mouth nets answer with the mean brightness of the box's upper corners and
// of its lower half. So the face is a bright core a little larger than one
// window, wherever the scan grid falls, with the eyes drawn above it, dimmer
// than the core (no second face), and a dark mouth below: the core alone
// decides where the box lies, whatever the eyes do. Colours are BGR; the
// parts share one warm cast (closed eyes are black, which has none), so the
// face's colour stays that of one person.
const cv::Point kSceneCentre(320, 240);
const int kSceneCore = 36;  // the bright core's side
const int kSceneFace = 84;  // the detector's box around it
// The box's middle lies this far below the core's: of the equal windows
// inside the core the detector keeps a low one.
const int kSceneSplitBelow = 8;
const cv::Scalar kCoreSkin(205, 228, 245);
const cv::Scalar kEyeSkin(140, 185, 200);
const cv::Scalar kMouthSkin(40, 55, 70);

cv::Mat SceneFrame(bool eyesOpen) {
    // The upper half of the background is light enough to count as lit.
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar::all(40));
    img(cv::Rect(0, 0, 640, 240)).setTo(cv::Scalar::all(100));
    const cv::Rect face(kSceneCentre.x - kSceneFace / 2, kSceneCentre.y - kSceneFace / 2, kSceneFace, kSceneFace);
    const int split = face.height / 2 + kSceneSplitBelow;
    const cv::Rect upper(face.x, face.y, face.width, split);
    const cv::Rect lower(face.x, face.y + split, face.width, face.height - split);
    img(upper).setTo(eyesOpen ? kEyeSkin : cv::Scalar::all(0));
    img(lower).setTo(kMouthSkin);
    const cv::Rect core(kSceneCentre.x - kSceneCore / 2, kSceneCentre.y - kSceneCore / 2, kSceneCore, kSceneCore);
    img(core).setTo(kCoreSkin);
    return img;
}

// open/: one frame, eyes open. blink/: a second of frames at 15 a second
// (open, closed for three frames, open again), played in a loop.
int Scenes(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    bool ok = mkdir((folder + "/open").c_str(), 0755) == 0 || errno == EEXIST;
    ok = (mkdir((folder + "/blink").c_str(), 0755) == 0 || errno == EEXIST) && ok;
    const std::vector<int> quality{cv::IMWRITE_JPEG_QUALITY, 95};
    ok = ok && cv::imwrite(folder + "/open/open.jpg", SceneFrame(true), quality);
    for (int i = 0; i < 15 && ok; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/blink/%02d.jpg", i);
        ok = cv::imwrite(folder + name, SceneFrame(i < 6 || i > 8), quality);
    }
    if (!ok) std::fprintf(stderr, "actcam_data: cannot write the scenes into %s\n", folder.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    const char* usage =
        "usage: actcam_data images <folder> | mp3 <in.wav> <out.mp3> | scenes <folder>\n"
        "  images  writes the action camera's pictures into <folder>/img: the face box,\n"
        "          the stage icons and the tips image of each language\n"
        "  mp3     re-encodes a spoken prompt as mp3\n"
        "  scenes  writes <folder>/open and <folder>/blink: JPEG frames of a drawn\n"
        "          person for a virtual camera, whose eyes stay open or who blinks\n";
    const int status = vqtool::CheckPlainArguments(argc, argv, "actcam_data", usage, 2, 3);
    if (status >= 0) return status;
    try {
        if (cmd == "images" && argc == 3) return Images(argv[2]);
        if (cmd == "mp3" && argc == 4) return Mp3(argv[2], argv[3]);
        if (cmd == "scenes" && argc == 3) return Scenes(argv[2]);
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "actcam_data: %s\n", e.what());
        return 1;
    }
    std::fputs(usage, stderr);
    return 2;
}
