#pragma once
// CLDActCam: the camera class of camera type 0, one visible camera whose
// frames are tested for action liveness. The person is led through a list
// of stages (prepare, turns, blink, mouth, head up and down, head shake and
// an optional anti-hack stage); every frame goes to the detect-and-track
// front, loaded at open from the library folder. Prompts, a countdown and
// icons are drawn over the preview and voice prompts are played. When all
// stages are done the best face is taken, checked, optionally given to the
// two anti-hack checks, and exactly one event is raised.
//
// Files: actcam.cpp (operations, frame path), actcam_algorithm.cpp (the
// front's binding and parameters), actcam_result.cpp (stage machine, end of
// detection, anti-hack checks), actcam_image.cpp (overlay, voice prompts).
//
// Threads and locks: the caller's thread runs the operations; the capture
// thread runs OnVisFrame (mirror, queue, overlay, frame callback); the
// detecting thread runs OnDetect and everything the stage machine does; the
// timer thread runs OnTimer every 50 ms. All stage, animation and overlay
// state is guarded by m_detectLock (the state mutex). The front is called
// on the detecting thread (and for the caller's anti-hack data) under
// m_frontLock (the per-frame call with no other lock held); the end of detection
// (best image, quality, anti-hack checks) also runs without the lock and
// raises its event only when the detection it belongs to is still the
// current one. Events are raised with no lock of this class held but the
// base's event lock, so the event callback may stop the detection or read
// the best face. Lock order: m_detectLock -> m_bestLock -> m_frontLock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action/audio_player.h"
#include "action/modules.h"
#include "action/overlay.h"
#include "ldcambase.h"
#include "ldcamera.h"

// The action camera's event codes.
enum ActCamEvent {
    ACT_EVENT_SUCCESS = 0,
    ACT_EVENT_FACE_LOST = 9302,
    ACT_EVENT_TIMEOUT = 9304,
    ACT_EVENT_MULTI_FACE = 9305,
    ACT_EVENT_NO_BEST_FACE = 9308,
    ACT_EVENT_ATTACK = 9309,
    ACT_EVENT_CAMERA_LOST = 9310,
    ACT_EVENT_REAR_ANTIHACK_ERROR = 9311,
};

namespace vigil {
namespace action {

constexpr int kMaxCallerActions = VIGIL_MAX_ACTIONS;
constexpr int kMaxActions = kMaxCallerActions + 1;
constexpr int kPrepareHints = 11;
// The front's stage for a head shake.
constexpr int kTracerShakeStage = 256;
// Rows the information panel adds under the frame.
constexpr int kPanelRows = 130;
// Faces asked of the front per frame: a second face in view is seen.
constexpr int kMaxTrackedFaces = 2;

bool IsActionKey(int key);

// What the stage machine decided for one frame or one end of detection.
struct EndDecision {
    int event = -1;   // -1: none
    int prompt = 0;   // one of the Prompt values
    const char* name = nullptr;
};

}  // namespace action
}  // namespace vigil

class CLDActCam : public CLDCamera, public CLDCamBase {
public:
    CLDActCam();
    ~CLDActCam() override;

    int LDCam_Init() override;
    int LDCam_UnInit() override;
    int LDCam_EnumCameras(VigilCameraInfo* list, int* count) override;
    int LDCam_Open(int camType) override;
    int LDCam_OpenByIndex(int visIndex, int nirIndex) override;
    int LDCam_OpenByID(const char* visId, const char* nirId) override;
    int LDCam_OpenByIDEx(const char* visPath, const char* nirPath) override;
    int LDCam_OpenByName(const char* visName, const char* nirName) override;
    int LDCam_Close() override;
    int LDCam_GetParam(char* param) override;
    int LDCam_SetParam(const char* json) override;
    int LDCam_SetEventCallback(VigilEventCallback cb, void* user) override;
    int LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) override;
    int LDCam_SetCamFormat(int camType, int format, int width, int height) override;
    int LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) override;
    int LDCam_StartVideo(int which) override;
    int LDCam_StopVideo() override;
    int LDCam_StartDetecting(int timeout) override;
    int LDCam_StopDetecting() override;
    int LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                           int waitMs, int* outLen) override;
    int LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                               char* dst, int dstLen, VigilFaceRect* rect, int* outLen) override;
    int LDCam_SetLiveActionList(int count, const LiveActionItem* list) override;
    int LDCam_GetAntiHackData(int camImgType, char* dst, int dstLen, int* outLen) override;

    void OnDetect(vigil::FrameSet* set) override;
    void OnTimer() override;
    void OnDeviceLost(int event, const char* cameraName) override;
    // The front raises a smallest face below 30 and replaces a largest face
    // not above the smallest by sizes of its own.
    vigil::FaceSizeUse FaceSizesTaken() const override { return vigil::FaceSizeUse::BelowLargest; }

    // The folder the front and the liveness library are loaded from: the
    // library folder unless set (the tests load stand-ins from elsewhere).
    void SetModuleFolder(const std::string& folder) { m_moduleFolder = folder; }

protected:
    // --- Opening and the front (actcam.cpp, actcam_algorithm.cpp) -----------
    int OpenCamera(int mode, int index, const char* text);
    int FinishOpen(const char* name, int ret);
    int CreateLivenessDetectEngine();
    void ReleaseLivenessDetectEngine();
    int SetParam(int maxFace, int minFace, int maxFaceNumber);
    std::string ModuleFolder() const;
    // True (after logging) when called from a thread that runs one of this
    // camera's callbacks or threads: closing from there is refused.
    bool CalledFromOwnThread(const char* what) const;

    // Raises an event with the base's event lock held.
    void NotifyEvent(int code, VigilEventInfo* data);

    static int VisFrameCallback(void* user, int cbType, unsigned char* data, int* width,
                                int* height, int length);
    void OnVisFrame(unsigned char* data, int* width, int* height, int length);

    // --- Stage machine (actcam_result.cpp) -----------------------------------
    // Runs on the detecting thread with m_detectLock held; an end it decides
    // is returned, not raised.
    vigil::action::EndDecision DetectResult_Process(const vigil::FrameImage& frame,
                                                    const TrackedFace* faces, int faceCount,
                                                    int status, int key);
    void StartStageDetecting();
    int GotoNextStage(int key);
    void BeginStage(int key);
    bool IsFaceLost(int key) const;
    // Ends the detection (under m_detectLock): resets the drawing, stage
    // index -1, detecting flag 0. Returns what to play and raise.
    vigil::action::EndDecision EndDetection(const char* name, int prompt, int event);
    // Plays the prompt and raises the event of an end, outside every lock.
    void DeliverEnd(const vigil::action::EndDecision& end);
    // The checks after the last stage; the event of its end, decided
    // without the lock. Whatever a check throws ends the detection with
    // that check's failure.
    vigil::action::EndDecision DetectFinish_Process(uint64_t generation);
    // Whether the detection of generation was stopped or replaced: what is
    // decided for it is dropped.
    bool DetectionGone(uint64_t generation);
    int GetBestFaceImage();
    int FaceImageQualified(const uint8_t* image, int width, int height, int left, int top,
                           int right, int bottom);

    // --- Anti-hack checks (actcam_antihack.cpp) --------------------------------
    int Front_AntiHack(const uint8_t* image, int width, int height, int* attack);
    // stopped: asked while the request runs; true ends it at once (-22).
    int Rear_AntiHack(int* attack, const std::function<bool()>& stopped = nullptr);
    void SaveDetectingImage(int kind, const uint8_t* image, int width, int height, int key);
    void SaveAntiHackImage(const std::vector<uint8_t>& jpeg);

    // --- Overlay and voice (actcam_image.cpp) ---------------------------------
    int LoadImgResource();
    void FreeImgResource();
    void SetCurrentDrawText(int key);
    std::string GetStageName(int key) const;
    void SetStageIcon(int key, int x, int y, bool slideOut, bool slideIn);
    void ShowStageIcon(int key);
    void ShowFirstStageIcon();
    void StartIconAnimation();
    void ResetDrawState();
    void DrawOverlay(uint8_t* frame, int* width, int* height);
    void PlayActionVoice(int key);
    void PlayNextStepVoice();
    void PlayTimeoutVoice();
    void PlaySuccessVoice();
    void PlayFailedVoice();
    void PlayPrompt(int prompt, int key);
    void playMp3(const char* folder, int bit, const char* name);
    int GetPlayerType() const;

    int FirstKey() const { return m_actionCount > 0 ? m_actions[0].act_id : 0; }
    int CurrentKey() const {
        return m_stageIndex >= 0 && m_stageIndex < m_actionCount ? m_actions[m_stageIndex].act_id
                                                                 : 0;
    }

    // The front and the liveness library.
    std::string m_moduleFolder;
    vigil::action::ModuleLibrary m_tracerLib;
    vigil::action::TracerApi m_tracer;
    void* m_pDetector = nullptr;
    // The front serves one thread at a time: every call into it holds this
    // (the caller's anti-hack data and the detecting thread may meet). Taken
    // last, after m_detectLock and m_bestLock.
    std::mutex m_frontLock;
    vigil::action::ModuleLibrary m_stillwardLib;
    vigil::action::StillwardApi m_stillward;
    void* m_stillwardHandle = nullptr;

    // Action list (written by the caller's thread while no detection runs).
    LiveActionItem m_actions[vigil::action::kMaxActions] = {};
    int m_actionCount = 0;

    // Stage state, under m_detectLock.
    int m_stageIndex = -1;
    int m_stageRunning = 0;
    int m_stageFinished = 0;
    int m_stageBestImageGot = 0;
    int m_detectionFinished = 0;
    int m_lostFaceCount = 0;
    // Mask score of the last face the front found in this detection: a
    // frame without a face is judged by it.
    float m_lastFaceMask = 0.0f;
    int m_elapsedSeconds = 0;
    int m_stageTimeout = 5;
    std::atomic<int> m_tickCount{0};
    // Counts detections; an end decided for an older one is dropped.
    uint64_t m_generation = 0;
    // The detection whose end of detection has begun: it runs once.
    uint64_t m_finishGeneration = 0;

    // Overlay state, under m_detectLock.
    vigil::action::OverlayState m_draw;
    vigil::action::OverlayResources m_res;

    // Detector results (detecting thread only).
    TrackedFace* m_faces = nullptr;
    std::unique_ptr<TrackedFace[]> m_facesStore;

    // Seconds the rear check's request may take (connection and transfer).
    int m_rearTimeoutSeconds = 8;

    // Voice: the holder, guarded by m_voiceLock (a leaf lock; prompts are
    // started under the state mutex).
    std::mutex m_voiceLock;
    std::unique_ptr<vigil::action::MP3PlayerImp> player_ptr_;
};

namespace vigil {
// The factory's maker for camera type 0.
CLDCamera* MakeActCamera();
}  // namespace vigil
