#pragma once
// The action camera's drawing state and resources: the stage texts of the
// three languages, the voice prompt table, the icons, the tips image and
// the fonts, and the state the stage machine and the timer change and the
// capture thread draws from (under the camera's state mutex).

#include <opencv2/core.hpp>

#include <array>
#include <string>

namespace cv {
namespace freetype {
class FreeType2;
}
}  // namespace cv

namespace vigil {
namespace action {

constexpr int kLanguages = 3;
constexpr int kIconSize = 80;
constexpr int kTipRowHeight = 32;

// One stage of a language: key, name and hint (UTF-8).
struct StageText {
    int key;
    const char* name;
    const char* hint;
};

// One language: font family (a Debian font file stands for it), sizes,
// pass word, tips image, voice folder and the nine stages.
struct LanguageRecord {
    bool latin;  // the Latin font, else the CJK one
    int size1;
    int size2;
    const char* pass;
    const char* tipsImage;
    const char* voiceFolder;
    StageText stages[9];
};

// The language record of index, or null outside 0..2 (negatives included).
const LanguageRecord* Language(int index);
// The stage text of key in a language, or null.
const StageText* FindStage(const LanguageRecord& lang, int key);

// Voice prompts: the row of a stage key, and the fixed ones.
struct VoicePrompt {
    int key;
    int bit;
    const char* file;
};
const VoicePrompt* FindVoicePrompt(int key);
extern const VoicePrompt kNextStepPrompt;
extern const VoicePrompt kTimeoutPrompt;
extern const VoicePrompt kSuccessPrompt;
extern const VoicePrompt kFailedPrompt;

// Prompts an end path or a stage change plays.
enum Prompt { kPromptNone = 0, kPromptTimeout, kPromptSuccess, kPromptFailed };

// Icon file of a stage key, or null for a key without one; the icons by
// load order.
const char* IconFile(int key);
constexpr int kIconCount = 7;
const char* IconFileAt(int index);

// The fonts standing for the CJK and the Latin family.
extern const char kCjkFont[];
extern const char kLatinFont[];
cv::Ptr<cv::freetype::FreeType2> LoadFont(const char* path);
void DrawText(cv::Mat& frame, cv::freetype::FreeType2* font, const std::string& text, int x, int y,
              int size, const cv::Scalar& colour, const cv::Scalar* background);

struct OverlayState {
    // Icon: the key whose icon shows (0 none), its place and animation.
    int iconKey = 0;
    int iconX = 0;
    int iconY = 0;
    int slideStep = 0;
    bool slideOut = false;
    bool slideOutDone = false;
    bool slideIn = false;
    bool iconInPlace = false;
    bool blink = false;
    int blinkCounter = 0;
    // Texts: the key whose stage name and hint show (0 none).
    int nameKey = 0;
    int hintKey = 0;
    int hintX = 0;
    int hintY = 0;
    bool stageTextVisible = false;
    bool countdownVisible = false;
    std::array<uint8_t, 11> prepareHints{};
    // The first tracked face (x, y, w, h) and whether it is drawn.
    int facesToDraw = 0;
    int faceRect[4] = {0, 0, 0, 0};
};

// Images (BGRA) and fonts, loaded at open and freed at close.
struct OverlayResources {
    cv::Mat faceBox;
    std::array<cv::Mat, 7> icons;  // in the order of kIconFiles
    cv::Mat tips;                  // tips image of the current language
    cv::Ptr<cv::freetype::FreeType2> fontCjk;    // languages 0 and 1
    cv::Ptr<cv::freetype::FreeType2> fontLatin;  // language 2
    bool loaded = false;
};

// The icon image of a key among the loaded ones, or null.
const cv::Mat* IconImage(const OverlayResources& res, int key);

// Loads a PNG with its alpha as BGRA; empty when it cannot be read.
cv::Mat LoadPng(const std::string& path);

// Alpha-blends rows [srcY, srcY + rows) of a BGRA image onto a BGR frame at
// (x, y) with a constant alpha over the image's own; clipped to the frame.
void BlendRows(cv::Mat& frame, const cv::Mat& bgra, int srcY, int rows, int x, int y,
               int constAlpha);

}  // namespace action
}  // namespace vigil
