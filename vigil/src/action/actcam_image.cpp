// The action camera's pictures and sound: the stage texts of the three
// languages, the icons and the tips image, the drawing over each preview
// frame (face box, face rectangle, stage name and hints, the information
// panel with the icon, hint text and countdown), and the voice prompts.

#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <limits>
#include <vector>

#include "action/actcam.h"
#include "text_util.h"
#include "vigil_log.h"
#include "vqfile/regular_file.h"

namespace vigil {
namespace action {
namespace {

// Builds everything the action camera shows and says: stage texts for each language, icons and a
// tips strip, all loaded from PNG files under the work directory into one resource bundle and
// blended onto each preview frame. DrawOverlay reads two shared parts: that bundle and the draw
// state written by the setters here and by the stage machine. Stage keys (1, 2, 4, ... 256) tie
// the language, icon and voice tables together; each table is searched by key, and an unknown key
// finds nothing. Pictures and fonts that fail to load are left empty or null, and each drawing
// step skips what is missing.
const LanguageRecord kLanguageTable[kLanguages] = {
    {false, 20, 22, "通过", "img/Stage_Tips_Left.png", "cn_pt",
     {{1, "准备阶段", "请按图示将人脸放入取景框中"},
      {4, "右转检测", "向右缓慢转头"},
      {2, "左转检测", "向左缓慢转头"},
      {8, "眨眼检测", "眨眼"},
      {16, "张嘴检测", "张嘴"},
      {32, "抬头检测", "缓慢抬头"},
      {64, "低头检测", "缓慢点头"},
      {128, "摇头检测", "请摇头"},
      {256, "防Hack检测", "防Hack检测中..."}}},
    {false, 20, 22, "通過", "img/Stage_Tips_Left_yy.png", "cn_yy",
     {{1, "準備階段", "請按圖示將臉部放入取景框中"},
      {4, "右轉檢測", "向右緩慢轉頭"},
      {2, "左轉檢測", "向左緩慢轉頭"},
      {8, "眨眼檢測", "眨眼"},
      {16, "張嘴檢測", "張嘴"},
      {32, "抬頭檢測", "緩慢抬頭"},
      {64, "低頭檢測", "緩慢低頭"},
      {128, "搖頭檢測", "請搖頭"},
      {256, "防Hack檢測", "防Hack檢測中..."}}},
    {true, 20, 22, "PASS", "img/Stage_Tips_Left_en.png", "en",
     {{1, "Preparation stage", "Please put your face into the viewfinder as shown"},
      {4, "right-turning detection", "Turn your head slowly to the right"},
      {2, "left-turning detection", "Turn your head slowly to the left"},
      {8, "eye-Blink detection", "Blink"},
      {16, "mouth-opening detection", "Open your mouth"},
      {32, "head-yaw detection", "Look up slowly"},
      {64, "head-Bend detection", "Slow down"},
      {128, "head-Shaking detection", "Shaking head"},
      {256, "Anti-hack detection", "Anti-hack detecting ..."}}},
};

// Voice file per stage key; the middle number is a bit index into the voice-bits setting that
// playMp3 tests, so each prompt can be muted on its own. The anti-hack key 256 has no entry, so
// PlayActionVoice stays silent for that stage.
const VoicePrompt kVoicePrompts[] = {
    {1, 1, "varnoq_main"},
    {4, 5, "right"},
    {2, 6, "left"},
    {8, 2, "varnoq_detection_eye_blink"},
    {16, 7, "varnoq_detection_mouth_open"},
    {32, 3, "top"},
    {64, 4, "varnoq_detection_pitch_nod"},
    {128, 18, "varnoq_detection_yaw_shake"},
};

// The icons, in load order, with the keys each stands for.
struct IconRow {
    const char* file;
    // Up to two stage keys per icon; a 0 in the second slot means none, because IconIndex skips a
    // zero there.
    int keys[2];
};
// Order matters: LoadImgResource stores each picture at its row's index and IconImage reads it
// back by that index. The first row also serves anti-hack (256), and the fourth row also serves
// shake (128).
const IconRow kIcons[kIconCount] = {
    {"img/facehead.png", {1, 256}},      {"img/faceheaddown.png", {64, 0}},
    {"img/faceheadup.png", {32, 0}},     {"img/faceheadleft.png", {2, 128}},
    {"img/faceheadright.png", {4, 0}},   {"img/facemouth.png", {16, 0}},
    {"img/faceeye.png", {8, 0}},
};


// 0xRRGGBB as an OpenCV colour.
cv::Scalar Rgb(int rgb) { return cv::Scalar(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }

// Returns the first row whose keys include key, or -1; key 0 never matches, since no first slot
// holds 0 and zero second slots are skipped.
int IconIndex(int key) {
    for (int i = 0; i < kIconCount; ++i) {
        if (kIcons[i].keys[0] == key || (kIcons[i].keys[1] != 0 && kIcons[i].keys[1] == key)) return i;
    }
    return -1;
}

}  // namespace

// Draws a text of the given pixel height at (x, y) (top left); with a
// background, the text's box is filled first.
void DrawText(cv::Mat& frame, cv::freetype::FreeType2* font, const std::string& text, int x, int y,
              int size, const cv::Scalar& colour, const cv::Scalar* background) {
    // A font that failed to load therefore silences every label drawn through here.
    if (!font || text.empty()) return;
    int baseline = 0;
    // The box is measured with the same size and thickness -1 that putText uses below; the fill
    // adds the baseline so descenders sit on the background.
    const cv::Size box = font->getTextSize(text, size, -1, &baseline);
    if (background) {
        cv::rectangle(frame, cv::Rect(x, y, box.width, box.height + baseline), *background, cv::FILLED);
    }
    font->putText(frame, text, cv::Point(x, y), size, colour, -1, cv::LINE_AA, false);
}

const char kCjkFont[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char kLatinFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Logs and returns a null pointer when the font cannot be loaded, which DrawText and DrawOverlay
// treat as no text.
cv::Ptr<cv::freetype::FreeType2> LoadFont(const char* path) {
    try {
        cv::Ptr<cv::freetype::FreeType2> f = cv::freetype::createFreeType2();
        f->loadFontData(path, 0);
        return f;
    } catch (const cv::Exception&) {
        VLOG_ERR("font cannot be loaded: %s\n", VigilLogText(path).c_str());
        return nullptr;
    }
}

const char* IconFileAt(int index) {
    return index >= 0 && index < kIconCount ? kIcons[index].file : nullptr;
}

// Bounds-checked lookup of the configured language index; rows 0 and 1 use the CJK font, row 2 is
// the only one marked latin, and any other index gives nullptr, which every caller treats as
// nothing to draw or say.
const LanguageRecord* Language(int index) {
    return index >= 0 && index < kLanguages ? &kLanguageTable[index] : nullptr;
}

// Linear search; returns nullptr when no stage row carries the key.
const StageText* FindStage(const LanguageRecord& lang, int key) {
    for (const StageText& s : lang.stages) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

// Searches kVoicePrompts only; the four end prompts below are not in that table and are played by
// name, never found by key.
const VoicePrompt* FindVoicePrompt(int key) {
    for (const VoicePrompt& p : kVoicePrompts) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

// These carry key 0 because they are used directly; each still has its own voice bit, so next
// step, timeout, success and failure can be muted separately.
const VoicePrompt kNextStepPrompt = {0, 8, "varnoq_next_step"};
const VoicePrompt kTimeoutPrompt = {0, 15, "failed_timeout"};
const VoicePrompt kSuccessPrompt = {0, 11, "success"};
const VoicePrompt kFailedPrompt = {0, 9, "failed"};

// Tells only whether a key has an icon row, regardless of whether its picture loaded; SetStageIcon
// uses it to keep iconKey 0 for keys without one.
const char* IconFile(int key) {
    const int i = IconIndex(key);
    return i < 0 ? nullptr : kIcons[i].file;
}

// Null both for keys without a row and for rows whose PNG failed to load, so DrawOverlay skips the
// icon in either case.
const cv::Mat* IconImage(const OverlayResources& res, int key) {
    const int i = IconIndex(key);
    if (i < 0 || res.icons[static_cast<size_t>(i)].empty()) return nullptr;
    return &res.icons[static_cast<size_t>(i)];
}

// Reads the whole file, decodes it keeping any alpha, and returns 8-bit BGRA, or an empty Mat on
// any read, decode, depth or channel-count failure. Gray and BGR inputs get an alpha channel added
// so BlendRows can rely on four channels; a four-channel image is returned as decoded.
cv::Mat LoadPng(const std::string& path) {
    cv::Mat img;
    std::vector<unsigned char> bytes;
    if (!vqfile::ReadRegularFile(path, bytes, std::numeric_limits<size_t>::max())) return img;
    try {
        img = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        img.release();
    }
    if (img.empty()) return img;
    cv::Mat bgra;
    if (img.depth() != CV_8U) return cv::Mat();
    switch (img.channels()) {
    case 1: cv::cvtColor(img, bgra, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA); break;
    case 4: bgra = img; break;
    default: return cv::Mat();
    }
    return bgra;
}

// Alpha-blends source rows srcY to srcY + rows - 1 of a BGRA image onto the frame at (x, y), pixel
// by pixel, skipping whatever falls outside either image, so a negative x during the icon
// slide-out just clips. The frame is indexed as three bytes per pixel and must be CV_8UC3.
void BlendRows(cv::Mat& frame, const cv::Mat& bgra, int srcY, int rows, int x, int y,
               int constAlpha) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return;
    for (int r = 0; r < rows; ++r) {
        const int sy = srcY + r;
        const int dy = y + r;
        if (sy < 0 || sy >= bgra.rows || dy < 0 || dy >= frame.rows) continue;
        const uint8_t* s = bgra.ptr<uint8_t>(sy);
        uint8_t* d = frame.ptr<uint8_t>(dy);
        for (int c = 0; c < bgra.cols; ++c) {
            const int dx = x + c;
            if (dx < 0 || dx >= frame.cols) continue;
            // The pixel's own alpha is scaled by constAlpha: source alpha 255 with constAlpha 128
            // gives a = 128, about an even mix, while constAlpha 255 keeps the PNG's alpha.
            const int a = s[c * 4 + 3] * constAlpha / 255;
            for (int k = 0; k < 3; ++k) {
                uint8_t& px = d[dx * 3 + k];
                // Integer blend: with a = 128, source 200 over frame 100 gives (25600 + 12700) /
                // 255 = 150.
                px = static_cast<uint8_t>((s[c * 4 + k] * a + px * (255 - a)) / 255);
            }
        }
    }
}

}  // namespace action
}  // namespace vigil

using vigil::action::Language;
using vigil::action::LanguageRecord;
using vigil::action::Rgb;

// Sets up the audio player, then loads every picture and both fonts into a local bundle and moves
// it into m_res under m_detectLock, so code holding that lock sees either the old bundle or the
// complete new one. Always returns VIGIL_OK; failures only leave parts empty.
int CLDActCam::LoadImgResource() {
    {
        std::lock_guard<std::mutex> lock(m_voiceLock);
        if (player_ptr_) {
            player_ptr_->SetDevice(m_cfg_audio_device);
            // Same mapping as GetPlayerType: 0 when the MP3 setting is on, 1 otherwise; playMp3
            // picks .wav for 1 and .mp3 for 0.
            player_ptr_->SetPlayerType(vigil::CfgGet(m_cfg_audio_type_mp3) != 0 ? 0 : 1);
            // An empty callback, so player notifications are ignored.
            player_ptr_->SetCallback([](void*, int) {});
        }
    }
    std::lock_guard<std::mutex> lock(m_detectLock);
    vigil::action::OverlayResources res;
    const std::string dir = m_workDir;
    res.faceBox = vigil::action::LoadPng(dir + "/img/facebox.png");
    for (int i = 0; i < vigil::action::kIconCount; ++i) {
        const char* file = vigil::action::IconFileAt(i);
        res.icons[static_cast<size_t>(i)] = vigil::action::LoadPng(dir + "/" + file);
        // A missing picture is drawn as nothing; the open goes on.
        if (res.icons[static_cast<size_t>(i)].empty()) {
            VLOG_INFO("Base_LoadFaceBoxPngFile: load png error:%s/%s\n", VigilLogText(dir).c_str(),
                      file);
        }
    }
    // The tips strip follows the language set at load time; a later language change keeps this
    // strip until the next load.
    const LanguageRecord* lang = Language(vigil::CfgGet(m_cfg_language_index));
    if (lang) res.tips = vigil::action::LoadPng(dir + "/" + lang->tipsImage);
    res.fontCjk = vigil::action::LoadFont(vigil::action::kCjkFont);
    res.fontLatin = vigil::action::LoadFont(vigil::action::kLatinFont);
    res.loaded = true;
    m_res = std::move(res);
    return VIGIL_OK;
}

void CLDActCam::FreeImgResource() {
    std::lock_guard<std::mutex> lock(m_detectLock);
    // Replacing the bundle with a default one drops all pictures and fonts, under the same lock
    // the loader takes.
    m_res = vigil::action::OverlayResources();
}

// Key -1 clears only the hint and keeps the stage name; a key with no stage row changes nothing; a
// known key sets both name and hint, with hintY at m_height + 95, inside the panel rows below the
// picture.
void CLDActCam::SetCurrentDrawText(int key) {
    const int index = vigil::CfgGet(m_cfg_language_index);
    const LanguageRecord* lang = Language(index);
    if (!lang) {
        VLOG_ERR("SetCurrentDrawText: language index invalid: %d\n", index);
        return;
    }
    if (key == -1) {
        m_draw.hintKey = 0;
        return;
    }
    if (vigil::action::FindStage(*lang, key)) {
        m_draw.nameKey = key;
        m_draw.hintKey = key;
        m_draw.hintX = m_width / 2;
        m_draw.hintY = m_height + 95;
    }
}

// Returns an empty string for a bad language index, and the same fixed Chinese fallback name for
// an unknown key whatever the language.
std::string CLDActCam::GetStageName(int key) const {
    const int index = vigil::CfgGet(m_cfg_language_index);
    const LanguageRecord* lang = Language(index);
    if (!lang) {
        VLOG_ERR("GetStageName: language index invalid: %d\n", index);
        return std::string();
    }
    const vigil::action::StageText* s = vigil::action::FindStage(*lang, key);
    return s ? s->name : "未知动作";
}

// iconKey becomes 0 for keys without an icon row, which hides the icon and makes
// StartIconAnimation do nothing.
void CLDActCam::SetStageIcon(int key, int x, int y, bool slideOut, bool slideIn) {
    m_draw.iconKey = vigil::action::IconFile(key) ? key : 0;
    m_draw.iconX = x;
    m_draw.iconY = y;
    m_draw.slideOut = slideOut;
    m_draw.slideIn = slideIn;
    // The slide-in starts at the right edge and travels about m_width/2 + kIconSize/2 columns to
    // the centre, so this step makes it arrive in roughly 16 ticks of the 50 ms timer, about 0.8
    // s.
    if (slideIn) m_draw.slideStep = (m_width / 2 + vigil::action::kIconSize / 2) / 16;
}

void CLDActCam::ShowStageIcon(int key) {
    // Centres the icon horizontally, 10 rows below the picture, with no animation.
    SetStageIcon(key, (m_width - vigil::action::kIconSize) / 2, m_height + 10, false, false);
}

void CLDActCam::ShowFirstStageIcon() { ShowStageIcon(FirstKey()); }

// The icon leaves once it has moved iconX + kIconSize columns, so this step takes a little over 16
// ticks; it is held at least 1 so a small iconX still moves.
void CLDActCam::StartIconAnimation() {
    if (m_draw.iconKey == 0) return;
    m_draw.slideStep = (m_draw.iconX + vigil::action::kIconSize / 2) / 16;
    if (m_draw.slideStep < 1) m_draw.slideStep = 1;
    m_draw.slideOut = true;
}

// Returns the overlay to its idle look: no blink, stage text, hint, name or face rectangle, the
// first stage icon shown still, and every prepare hint faded out.
void CLDActCam::ResetDrawState() {
    m_draw.blink = false;
    m_draw.stageTextVisible = false;
    m_draw.hintKey = 0;
    m_draw.nameKey = 0;
    m_draw.facesToDraw = 0;
    ShowFirstStageIcon();
    m_draw.prepareHints.fill(0);
}

// Draws in place on the caller's buffer: the Mat wraps data without copying, so with the panel on
// the buffer must already hold kPanelRows extra rows of w BGR pixels. Steps 1 and 2 touch only the
// picture rows; with the panel off it returns after them and leaves *height unchanged, otherwise
// *height grows by kPanelRows.
void CLDActCam::DrawOverlay(uint8_t* data, int* width, int* height) {
    const int w = *width;
    const int h = *height;
    const bool panel = vigil::CfgGet(m_cfg_show_act_status) != 0;
    cv::Mat frame(panel ? h + vigil::action::kPanelRows : h, w, CV_8UC3, data);
    cv::Mat picture = frame.rowRange(0, h);
    const vigil::action::OverlayResources& res = m_res;
    const LanguageRecord* lang = Language(vigil::CfgGet(m_cfg_language_index));
    // The language row picks the font; with no valid language, no text is drawn at all.
    cv::freetype::FreeType2* font =
        lang ? (lang->latin ? res.fontLatin.get() : res.fontCjk.get()) : nullptr;

    // 1. The face box, stretched over the picture.
    if (vigil::CfgGet(m_cfg_show_face_box) && !res.faceBox.empty()) {
        cv::Mat box;
        cv::resize(res.faceBox, box, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        vigil::action::BlendRows(picture, box, 0, h, 0, 0, 255);
    }
    // 2. The tracked face.
    const vigil::action::OverlayState& d = m_draw;
    // The rectangle is drawn only when it lies wholly inside the picture; a partly off-screen face
    // is skipped rather than clipped.
    if (d.facesToDraw > 0 && d.faceRect[0] >= 0 && d.faceRect[1] >= 0 && d.faceRect[2] > 0 &&
        d.faceRect[3] > 0 && d.faceRect[0] + d.faceRect[2] <= w && d.faceRect[1] + d.faceRect[3] <= h &&
        vigil::CfgGet(m_cfg_draw_face_rect)) {
        Base_DrawFaceRect(data, w, h, d.faceRect[0], d.faceRect[1], d.faceRect[0] + d.faceRect[2],
                          d.faceRect[1] + d.faceRect[3], vigil::CfgGet(m_cfg_face_rect_type),
                          vigil::CfgGet(m_cfg_face_rect_bold), vigil::CfgGet(m_cfg_face_rect_color));
    }
    if (!panel) return;
    // 3. The stage name (with the pass word between stages) and the hints.
    if (lang && d.nameKey != 0) {
        const vigil::action::StageText* s = vigil::action::FindStage(*lang, d.nameKey);
        if (s) {
            std::string text = s->name;
            // m_stageFinished is set from a stage's pass until the next BeginStage, so during the
            // icon change the name reads as the stage followed by the pass word.
            if (m_stageFinished) text += std::string(" ") + lang->pass;
            const cv::Scalar white = Rgb(0xFFFFFF);
            // Rgb(0x0000FF) gives Scalar(255, 0, 0), blue in OpenCV's BGR order, on a white box at
            // the top left.
            vigil::action::DrawText(picture, font, text, 2, 2, lang->size1, Rgb(0x0000FF), &white);
        }
    }
    if (!res.tips.empty()) {
        // Slots 2 to 10 of prepareHints each light one band of the tips strip: band i starts at
        // row i * kTipRowHeight of the strip and is drawn 4 rows lower in the picture with the
        // slot's fading alpha. Slots 0 and 1 are never drawn.
        for (int i = 2; i <= 10; ++i) {
            const int alpha = d.prepareHints[static_cast<size_t>(i)];
            if (alpha == 0) continue;
            vigil::action::BlendRows(picture, res.tips, i * vigil::action::kTipRowHeight,
                                     vigil::action::kTipRowHeight, 2,
                                     i * vigil::action::kTipRowHeight + 4, alpha);
        }
    }
    // 4. The information panel under the picture.
    cv::Mat panelRows = frame.rowRange(h, h + vigil::action::kPanelRows);
    // The panel is repainted every frame, so whatever the buffer held below the picture is
    // overwritten before the panel items go on.
    panelRows.setTo(Rgb(0xF6EAEA));
    // Requiring m_stageTimeout >= 1 also keeps the division below from dividing by zero.
    if (d.countdownVisible && m_stageTimeout >= 1 && d.stageTextVisible) {
        // Degrees per second, rounded down: a 10 s timeout gives 36, so after 3 s c = 108; a 7 s
        // timeout gives 51, and the arcs end at 357 rather than 360.
        const int step = 360 / m_stageTimeout;
        const int c = m_elapsedSeconds * step;
        // A disc of radius 25 whose box starts 70 columns from the right edge and 10 rows into the
        // panel.
        const cv::Point centre(w - 70 + 25, h + 10 + 25);
        cv::circle(frame, centre, 25, Rgb(0x626262), cv::FILLED, cv::LINE_AA);
        // Both parts start at three o'clock and run counter-clockwise: the
        // elapsed part (white, thin) first, then the remaining one (green,
        // thick) round to the start.
        const cv::Size radii(25, 25);
        cv::ellipse(frame, centre, radii, 0.0, -360.0, -c, Rgb(0x00FF00), 4, cv::LINE_AA);
        // The white part is skipped while c is 0, before the first second has passed.
        if (c > 0) cv::ellipse(frame, centre, radii, 0.0, -c, 0.0, Rgb(0xFFFFFF), 2, cv::LINE_AA);
        const int remaining = m_stageTimeout - m_elapsedSeconds;
        if (lang) {
            // Single-digit counts move 7 pixels right to stay roughly centred in the disc.
            const int x = w - 61 + (remaining < 10 ? 7 : 0);
            vigil::action::DrawText(frame, font, std::to_string(remaining), x, h + 25,
                                    lang->size2, Rgb(0xFFFFFF), nullptr);
        }
    }
    if (vigil::CfgGet(m_cfg_show_act_icon) && d.iconKey != 0) {
        const cv::Mat* icon = vigil::action::IconImage(res, d.iconKey);
        if (icon) {
            cv::Mat sized;
            // Resized to kIconSize every frame, so icon PNGs of any size are drawn the same size.
            cv::resize(*icon, sized, cv::Size(vigil::action::kIconSize, vigil::action::kIconSize));
            vigil::action::BlendRows(frame, sized, 0, vigil::action::kIconSize, d.iconX, d.iconY, 255);
        }
    }
    // The hint is centred on the frame width and held at the left edge when wider than the frame;
    // its row is the hintY set by SetCurrentDrawText.
    if (lang && d.hintKey != 0 && font) {
        const vigil::action::StageText* s = vigil::action::FindStage(*lang, d.hintKey);
        if (s) {
            int baseline = 0;
            const cv::Size box = font->getTextSize(s->hint, lang->size2, -1, &baseline);
            int x = w / 2 - box.width / 2;
            if (x < 0) x = 0;
            vigil::action::DrawText(frame, font, s->hint, x, d.hintY, lang->size2, Rgb(0x353738), nullptr);
        }
    }
    *height = h + vigil::action::kPanelRows;
}

// --- Voice prompts ---------------------------------------------------------------

int CLDActCam::GetPlayerType() const {
    // playMp3 uses this to pick the file extension.
    return vigil::CfgGet(m_cfg_audio_type_mp3) != 0 ? 0 : 1;
}

// Plays nothing unless audio is on and the prompt's bit is set in the voice-bits setting: bit 5
// needs 32 in that mask. The file is the work directory's raw/<folder>/<name>, with .wav for
// player type 1 and .mp3 otherwise.
void CLDActCam::playMp3(const char* folder, int bit, const char* name) {
    if (!vigil::CfgGet(m_cfg_play_audio)) return;
    if (((vigil::CfgGet(m_cfg_voice_bits) >> bit) & 1u) == 0) return;
    VLOG_INFO("playMp3 start: %s\n", name);
    const std::string path = std::string(m_workDir) + "/raw/" + folder + "/" + name +
                             (GetPlayerType() == 1 ? ".wav" : ".mp3");
    {
        std::lock_guard<std::mutex> lock(m_voiceLock);
        if (player_ptr_) {
            VLOG_INFO("stop audio\n");
            // The player is closed and re-initialised before each play, all under m_voiceLock, so
            // calls from different threads cannot overlap on it.
            player_ptr_->Close();
            VLOG_INFO("init audio\n");
            player_ptr_->Init(nullptr);
            player_ptr_->Play(path);
            VLOG_INFO("play end\n");
        }
    }
    VLOG_INFO("playMp3 end: %s\n", name);
}

// Plays the voice of a stage key from the current language's folder; keys without a voice entry,
// such as anti-hack, stay silent.
void CLDActCam::PlayActionVoice(int key) {
    const int index = vigil::CfgGet(m_cfg_language_index);
    const LanguageRecord* lang = Language(index);
    if (!lang) {
        VLOG_ERR("PlayActionVoice: language index invalid: %d\n", index);
        return;
    }
    const vigil::action::VoicePrompt* p = vigil::action::FindVoicePrompt(key);
    if (p) playMp3(lang->voiceFolder, p->bit, p->file);
}

// Only the three end prompts are dispatched; the second argument is ignored and any other value
// plays nothing.
void CLDActCam::PlayPrompt(int prompt, int) {
    switch (prompt) {
    case vigil::action::kPromptTimeout: PlayTimeoutVoice(); break;
    case vigil::action::kPromptSuccess: PlaySuccessVoice(); break;
    case vigil::action::kPromptFailed: PlayFailedVoice(); break;
    default: break;
    }
}

// The four players below differ only in the fixed prompt they pass; each is silent for a bad
// language index.
void CLDActCam::PlayNextStepVoice() {
    const LanguageRecord* lang = Language(vigil::CfgGet(m_cfg_language_index));
    if (lang) playMp3(lang->voiceFolder, vigil::action::kNextStepPrompt.bit, vigil::action::kNextStepPrompt.file);
}
void CLDActCam::PlayTimeoutVoice() {
    const LanguageRecord* lang = Language(vigil::CfgGet(m_cfg_language_index));
    if (lang) playMp3(lang->voiceFolder, vigil::action::kTimeoutPrompt.bit, vigil::action::kTimeoutPrompt.file);
}
void CLDActCam::PlaySuccessVoice() {
    const LanguageRecord* lang = Language(vigil::CfgGet(m_cfg_language_index));
    if (lang) playMp3(lang->voiceFolder, vigil::action::kSuccessPrompt.bit, vigil::action::kSuccessPrompt.file);
}
void CLDActCam::PlayFailedVoice() {
    const LanguageRecord* lang = Language(vigil::CfgGet(m_cfg_language_index));
    if (lang) playMp3(lang->voiceFolder, vigil::action::kFailedPrompt.bit, vigil::action::kFailedPrompt.file);
}
