// overlay_dump: draws the action camera's overlay over a drawn frame in the
// states a person meets (prepare with hint rows, a stage's countdown, a
// passed stage, no panel) for each language, and writes them as PNGs to
// look at.
//
//   overlay_dump <out folder> [work folder with img/]

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "action/actcam.h"
#include "vigil_log.h"
#include "vqtool/plain_args.h"

namespace {

// Both the picture size and the camera size given to the scene. Render's buffer is this picture
// plus vigil::action::kPanelRows rows under it for the panel.
const int kW = 640;
const int kH = 480;

// A CLDActCam put straight into chosen overlay states by writing its fields, rather than by
// feeding it frames, so DrawOverlay can be called on a drawn picture.
class OverlayScene : public CLDActCam {
public:
    OverlayScene(const std::string& workDir, int language, bool panel) {
        // m_workDir is filled before LoadImgResource runs. snprintf cuts a longer path to the
        // buffer's size and keeps it terminated.
        std::snprintf(m_workDir, sizeof(m_workDir), "%s", workDir.c_str());
        m_cfg_language_index = language;
        m_cfg_show_act_status = panel ? 1 : 0;
        m_cfg_show_act_icon = 1;
        m_cfg_show_face_box = 1;
        m_cfg_draw_face_rect = 1;
        m_cfg_face_rect_color = 0x0000FF;
        m_cfg_face_rect_bold = 3;
        m_width = m_camWidth = kW;
        m_height = m_camHeight = kH;
        LoadImgResource();
        // Only two actions are set up, so Set's index must be 0 or 1.
        m_actions[0] = LiveActionItem{1, 5};
        m_actions[1] = LiveActionItem{8, 7};
        m_actionCount = 2;
    }
    // Stage index, elapsed seconds, passed, and two hint rows lit.
    void Set(int index, int elapsed, bool passed, int hintA, int hintB) {
        m_stageIndex = index;
        m_stageRunning = 1;
        // The stage's act_id is looked up through index. The elapsed seconds and finished flag are
        // written after these two calls, so any value the calls leave in them is overwritten by
        // the shot's own.
        BeginStage(m_actions[index].act_id);
        ShowStageIcon(m_actions[index].act_id);
        m_elapsedSeconds = elapsed;
        m_stageFinished = passed ? 1 : 0;
        m_draw.countdownVisible = true;
        // A hint of 0 or below lights nothing. Otherwise the first row is set to 255 and the
        // second to 120: prepare_hints lights row 3 at 255 and row 6 at 120.
        if (hintA > 0) m_draw.prepareHints[static_cast<size_t>(hintA)] = 255;
        if (hintB > 0) m_draw.prepareHints[static_cast<size_t>(hintB)] = 120;
        m_draw.facesToDraw = 1;
        // The same four face numbers are used for every shot, written in order into faceRect.
        const int face[4] = {250, 150, 140, 170};
        for (int i = 0; i < 4; ++i) m_draw.faceRect[i] = face[i];
    }
    cv::Mat Render() {
        // DrawOverlay gets the whole buffer, panel rows included. h is read back afterwards, and
        // only that many rows are kept, cloned so the result owns its pixels.
        cv::Mat buf(kH + vigil::action::kPanelRows, kW, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat picture = buf.rowRange(0, kH);
        // A vertical gradient in BGR: row 0 is (90,100,110) and row 479 is (149,147,110).
        for (int y = 0; y < kH; ++y) picture.row(y).setTo(cv::Scalar(90 + y / 8, 100 + y / 10, 110));
        // A filled ellipse 140 by 180 pixels, centred at (320,235).
        cv::ellipse(picture, cv::Point(320, 235), cv::Size(70, 90), 0, 0, 360, cv::Scalar(150, 180, 215), cv::FILLED);
        int w = kW;
        int h = kH;
        DrawOverlay(buf.data, &w, &h);
        return buf.rowRange(0, h).clone();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: overlay_dump <out folder> [work folder with img/]\n"
        "  Draws the action camera's overlay over a drawn frame in the states a person\n"
        "  meets, for each language, and writes them into <out folder> as PNGs; the\n"
        "  pictures come from img/ of the work folder (default: the libraries' folder).\n";
    // Takes one or two positional arguments. A status of 0 or more ends the program with that
    // status, and a negative one lets the run go on.
    const int status = vqtool::CheckPlainArguments(argc, argv, "overlay_dump", usage, 1, 2);
    if (status >= 0) return status;
    const std::string out = argv[1];
    const std::string work = argc > 2 ? argv[2] : VigilWorkDir();
    // mkdir's result is ignored, so an existing folder is fine. A folder that cannot be made shows
    // up below as failed writes.
    mkdir(out.c_str(), 0755);
    struct Shot {
        const char* name;
        int index, elapsed;
        bool passed, panel;
        int hintA, hintB;
    };
    const Shot shots[] = {
        {"prepare_hints", 0, 1, false, true, 3, 6},
        {"blink_countdown", 1, 3, false, true, 0, 0},
        {"blink_passed", 1, 7, true, true, 0, 0},
        {"no_panel", 1, 2, false, false, 0, 0},
    };
    int failed = 0;
    // Three languages times four shots make twelve files. Each shot builds a new scene, because
    // Set never clears hint rows, and hints lit by one shot would otherwise carry into the next.
    for (int lang = 0; lang < 3; ++lang) {
        for (const Shot& s : shots) {
            OverlayScene scene(work, lang, s.panel);
            scene.Set(s.index, s.elapsed, s.passed, s.hintA, s.hintB);
            // For example out/blink_passed_lang2.png.
            const std::string path = out + "/" + s.name + "_lang" + std::to_string(lang) + ".png";
            if (!cv::imwrite(path, scene.Render())) {
                std::fprintf(stderr, "overlay_dump: cannot write %s\n", path.c_str());
                ++failed;
            } else {
                std::printf("%s\n", path.c_str());
            }
        }
    }
    // Every shot is tried. A single failed write is enough for exit status 1.
    return failed ? 1 : 0;
}
