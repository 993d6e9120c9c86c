#pragma once
// The action camera with its insides in reach of the tests: the front bound
// from a stand-in folder without a camera, frames fed and timer ticks given
// by the test (no threads, no sleeps), and the events it raises recorded.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "action/actcam.h"

namespace actcamtest {

// The folder of the full stand-ins, and of the one lacking an entry.
std::string StubFolder();
std::string StubFolderWithout(const std::string& entry);

// Writes the stand-in front's script and points it at a fresh call log.
void UseScript(const std::string& script);
// The calls the stand-in front logged since UseScript.
std::vector<std::string> StubCalls();
int CountCalls(const std::string& prefix);

struct EventRecorder {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int> codes;
    std::vector<int> lostField;
    static int Callback(void* user, int code, VigilEventInfo* info);
    bool WaitFor(size_t count, int timeoutMs = 10000);
    std::vector<int> Codes();
};

class ActCamProbe : public CLDActCam {
public:
    // Reads the settings and binds the front from folder, as an open does;
    // pictures and prompts come from workDir (folder when empty).
    int Bind(const std::string& folder, const std::string& workDir = std::string());
    // Acts as if video of w x h ran (buffers, flags), without a camera.
    void PretendVideo(int width, int height);
    // One frame through the detecting thread's hook (a grey picture, or
    // the given BGR picture of the pretended size), as the thread runs it.
    void Feed();
    void Feed(const std::vector<uint8_t>& picture) {
        m_pixels = picture;
        Feed();
    }
    // n ticks of the 50 ms timer.
    void Tick(int n);
    // One frame as the capture library hands it over (the frame path);
    // the frame queue is made first when there is none.
    void FeedCapture(unsigned char* data, int* width, int* height, int length);
    // Runs the detecting thread's hook on every queued frame set; returns
    // how many there were.
    int DetectQueued();
    // The rear check on its own, after a finished detection.
    int RearCheck(int* attack) { return Rear_AntiHack(attack); }
    // The stage key of the running stage, 0 between stages.
    int RunningKey();
    void EndPretending();

    int StageIndex();
    int ActionCount() const { return m_actionCount; }
    LiveActionItem Action(int i) const { return m_actions[i]; }
    bool Detecting() const { return m_start_detecting != 0; }
    bool DetectionFinished();
    bool TracerLoaded() const { return m_tracerLib.IsOpen(); }
    float Margin(int i) const { return m_cfg_roi_margin[i]; }
    // A parameter as the front holds it (-1 when it does not answer); the
    // detecting thread may be in the front meanwhile.
    float FrontParam(const char* key) {
        std::lock_guard<std::mutex> front(m_frontLock);
        float value = -1.0f;
        if (m_tracer.getParam == nullptr || m_tracer.getParam(m_pDetector, key, &value) != 0)
            return -1.0f;
        return value;
    }
    void SetRearTimeout(int seconds) { m_rearTimeoutSeconds = seconds; }
    // Puts a player of the test's in the holder (after Bind, which makes
    // the holder's own).
    void UsePlayer(std::unique_ptr<vigil::action::IAudioPlayer> player) {
        std::lock_guard<std::mutex> lock(m_voiceLock);
        if (!player_ptr_) player_ptr_ = std::make_unique<vigil::action::MP3PlayerImp>();
        player_ptr_->Adopt(GetPlayerType(), std::move(player));
    }
    // The overlay's prepare hints, as the stage machine left them.
    int Hint(int i) {
        std::lock_guard<std::mutex> lock(m_detectLock);
        return m_draw.prepareHints[static_cast<size_t>(i)];
    }
    // Runs a list of prepare and blink through to its event, the front
    // completing each stage at once.
    std::vector<int> RunPrepareAndBlink(EventRecorder& events);
    // Draws the overlay into a frame of the pretended size with room for
    // the panel; returns the height it gave back.
    int Draw(std::vector<uint8_t>& frame);
    vigil::action::OverlayState& DrawState() { return m_draw; }
    std::mutex& StateLock() { return m_detectLock; }

    // Exceptions that left the hook (the detecting thread logs them and
    // goes on).
    int DetectFailures() const { return m_detectFailures; }

private:
    void Detect(vigil::FrameSet* set);

    std::vector<uint8_t> m_pixels;
    int m_detectFailures = 0;
};

}  // namespace actcamtest
