// The action camera's stage machine: the 50 ms timer (countdown and icon
// animations), the handling of the front's answer for each frame, the
// stage changes, the end paths and the end of detection (best image,
// quality check, anti-hack checks). Every detection ends in exactly one
// end path, which raises exactly one event.

#include <cmath>
#include <cstring>
#include <vector>

#include "action/actcam.h"
#include "image_util.h"
#include "vigil_log.h"

using vigil::action::EndDecision;

namespace {

// Ticks of the 50 ms timer in one countdown second.
constexpr int kTicksPerSecond = 20;
// Runs the stage machine of a detection on two inputs: OnTimer, every 50 ms, advances the
// countdown and the icon slide and blink animations, while DetectResult_Process, once per frame,
// reads the tracker's faces and status to pass, fail or time out the current stage. A stage starts
// through a handshake: GotoNextStage slides the old icon out, OnTimer sets slideOutDone,
// StartStageDetecting slides the first icon in, and once it lands BeginStage starts the stage.
// When the last action passes or anti-hack is reached, DetectFinish_Process runs the best-image,
// quality and anti-hack checks. EndDetection resets the state and returns the decision DeliverEnd
// acts on.
constexpr int kBlinkStart = 40;

// Monotonic milliseconds, used as the frame timestamp for the quality re-check; wall-clock changes
// do not affect it.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// With 20 ticks per second, the elapsed count read by the countdown and the timeout rises once a
// second, and only while a stage runs.
void CLDActCam::OnTimer() {
    const int tick = ++m_tickCount;
    std::lock_guard<std::mutex> lock(m_detectLock);
    if (tick % kTicksPerSecond == 0 && m_stageRunning) ++m_elapsedSeconds;
    vigil::action::OverlayState& d = m_draw;
    if (d.slideOut) {
        // Until the whole icon has left the frame.
        if (d.iconX + vigil::action::kIconSize > 0) {
            d.iconX -= d.slideStep;
        } else {
            d.iconKey = 0;
            d.iconX = 0;
            d.slideOut = false;
            // slideOutDone is what StartStageDetecting waits for before starting the slide-in.
            d.slideOutDone = true;
        }
    }
    if (d.slideIn) {
        // Distance left to the centred position; the last move is cut to that distance, so the
        // icon lands exactly on m_width/2 - kIconSize/2.
        const int dx = d.iconX - (m_width / 2 - vigil::action::kIconSize / 2);
        if (dx > 0) {
            d.iconX -= dx <= d.slideStep ? dx : d.slideStep;
        } else {
            d.slideIn = false;
            // iconInPlace lets StartStageDetecting start the stage on the next frame.
            d.iconInPlace = true;
        }
    }
    // While blinking, the icon alternates between the current stage's icon and the first stage's,
    // restarting each cycle from kBlinkStart.
    if (d.blink) {
        --d.blinkCounter;
        const int key = CurrentKey();
        const int c = d.blinkCounter;
        // Here c drops by one per tick, 39 down to 0, a 40-tick cycle of 2 s; the shake key shares
        // its icon row with the left-turn key.
        if (key == LIVE_ACTION_HEAD_SHAKE) {
            // 4 ticks left, 2 neutral, 4 right, 30 neutral.
            if (c >= 36 && c <= 40) {
                d.iconKey = key;
            } else if (c >= 34 && c <= 35) {
                d.iconKey = FirstKey();
            } else if (c >= 30 && c <= 33) {
                d.iconKey = LIVE_ACTION_RIGHT;
            } else {
                d.iconKey = FirstKey();
                if (c <= 0) d.blinkCounter = kBlinkStart;
            }
        } else if (c >= 24 && c <= 40) {
            d.iconKey = key;
            --d.blinkCounter;
        } else {
            d.iconKey = FirstKey();
            if (c <= 0) d.blinkCounter = kBlinkStart;
        }
    }
}

// Checks, in order, mask, lost face, several faces, face change, stage pass and timeout; the first
// end path met returns its decision at once.
EndDecision CLDActCam::DetectResult_Process(const vigil::FrameImage&, const TrackedFace* faces,
                                            int faceCount, int status, int key) {
    // A hint set to 255 loses 4 per frame and fades out over 64 frames: 255, 251, ... 3, then 0.
    for (uint8_t& a : m_draw.prepareHints) a = a > 4 ? static_cast<uint8_t>(a - 4) : 0;
    if (faceCount >= 1) std::memcpy(m_draw.faceRect, faces[0].rect, sizeof(m_draw.faceRect));
    // At most one face is drawn; a frame with none hides the rectangle.
    m_draw.facesToDraw = faceCount < 1 ? faceCount : 1;

    StartStageDetecting();

    // A frame without a face is judged by the last face found, so a masked
    // face that slips out of sight for a frame keeps its hint.
    if (faceCount >= 1) m_lastFaceMask = faces[0].quality.mask;
    if (vigil::CfgGet(m_cfg_check_face_mask) &&
        m_lastFaceMask > vigil::CfgGet(m_cfg_face_mask_threshold)) {
        VLOG_INFO("Face mask found\n");
        // Forcing status 10 means no stage can pass while a mask is seen, since a pass needs 1,
        // and it lights the mask hint in the prepare and anti-hack stages.
        status = 10;
    }

    // Faces may come and go freely in the first stage.
    if (m_stageIndex > 0) {
        // m_lostFaceCount counts consecutive empty frames; IsFaceLost decides how many the current
        // stage tolerates.
        if (faceCount == 0) {
            ++m_lostFaceCount;
            if (IsFaceLost(CurrentKey())) {
                return EndDetection("DetectLostFace_Process", vigil::action::kPromptFailed,
                                    ACT_EVENT_FACE_LOST);
            }
        } else {
            m_lostFaceCount = 0;
        }
        if (faceCount > 1) {
            return EndDetection("DetectMultiFace_Process", vigil::action::kPromptFailed,
                                ACT_EVENT_MULTI_FACE);
        }
        // A status of -7 ends the detection with the same face-lost event as a lost face.
        if (status == -7) {
            return EndDetection("DetectChangeFace_Process", vigil::action::kPromptFailed,
                                ACT_EVENT_FACE_LOST);
        }
    }

    // A pass counts only while the stage is running, so a status of 1 during the icon change is
    // ignored.
    if (status == 1 && key != 0 && m_stageRunning) {
        // Turns and nods are judged on their way; blink and mouth stages
        // keep the image the front chose during them.
        const bool takesImage = key != LIVE_ACTION_PREPARE && key != LIVE_ACTION_LEFT &&
                                key != LIVE_ACTION_RIGHT && key != LIVE_ACTION_HEAD_UP &&
                                key != LIVE_ACTION_HEAD_DOWN && key != LIVE_ACTION_HEAD_SHAKE &&
                                key != LIVE_ACTION_ANTI_HACK;
        // While m_stageBestImageGot is set, later passes keep the stored image and
        // DetectFinish_Process skips its own fetch.
        if (!m_stageBestImageGot && takesImage) {
            const int rc = GetBestFaceImage();
            if (rc != VIGIL_OK) {
                VLOG_ERR("detecting stage get best face err, ret = %d\n", rc);
            } else {
                m_stageBestImageGot = 1;
                VLOG_ERR("detecting stage image got\n");
            }
        }
        const int next = GotoNextStage(key);
        // A return of 0 means the last action passed, and the anti-hack key means only anti-hack
        // is left; either way the finish checks take over.
        if (next == 0 || next == LIVE_ACTION_ANTI_HACK) m_detectionFinished = 1;
    } else if (key == LIVE_ACTION_PREPARE || key == LIVE_ACTION_ANTI_HACK) {
        // The anti-hack stage runs the front's prepare stage: same hints.
        if (status >= 2 && status <= 8) m_draw.prepareHints[static_cast<size_t>(status)] = 255;
        // Statuses 2 to 8 light the slot of the same number, 10 lights slot 9 and 15 lights slot
        // 10: the bands DrawOverlay draws from the tips strip.
        if (status == 10) m_draw.prepareHints[9] = 255;
        if (status == 15) m_draw.prepareHints[10] = 255;
    }

    if (m_detectionFinished) return EndDecision();  // the end of detection decides
    // Elapsed seconds stop between stages, because OnTimer counts them only while a stage runs.
    if (m_stageRunning && m_elapsedSeconds >= m_stageTimeout) {
        return EndDetection("DetectTimeout_Process", vigil::action::kPromptTimeout,
                            ACT_EVENT_TIMEOUT);
    }
    return EndDecision();
}

// The fourth consecutive empty frame ends turn, blink, mouth and shake stages, the sixth ends head
// up and down; prepare, anti-hack and any other key never end this way.
bool CLDActCam::IsFaceLost(int key) const {
    switch (key) {
    case LIVE_ACTION_LEFT:
    case LIVE_ACTION_RIGHT:
    case LIVE_ACTION_BLINK:
    case LIVE_ACTION_MOUTH:
    case LIVE_ACTION_HEAD_SHAKE:
        return m_lostFaceCount > 3;
    case LIVE_ACTION_HEAD_UP:
    case LIVE_ACTION_HEAD_DOWN:
        return m_lostFaceCount > 5;
    default:
        return false;
    }
}

// Runs on each frame. Outside a detection (index -1) or while a stage runs it does nothing;
// otherwise it moves the handshake one step: after the slide-out it starts the first icon sliding
// in from the right edge, and once that icon is in place it starts the blink, sets the running
// flag and calls BeginStage for the current key.
void CLDActCam::StartStageDetecting() {
    if (m_stageIndex == -1 || m_stageRunning) return;
    if (m_draw.slideOutDone) {
        m_draw.slideOutDone = false;
        m_draw.iconInPlace = false;
        VLOG_INFO("prepare new stage icon\n");
        SetStageIcon(FirstKey(), m_width - 1, m_height + 10, false, true);
    }
    if (m_draw.iconInPlace) {
        m_draw.iconInPlace = false;
        m_stageFinished = 0;
        m_draw.blink = true;
        m_draw.blinkCounter = kBlinkStart;
        m_stageRunning = 1;
        BeginStage(CurrentKey());
        VLOG_INFO("current stage:[%s] ready,start detecting\n", GetStageName(CurrentKey()).c_str());
    }
}

// Closes the passed stage and, if actions remain, plays the next-step voice, advances the index
// and starts the slide-out; the next stage then starts through StartStageDetecting. Returns the
// next action's key, or 0 after the last one.
int CLDActCam::GotoNextStage(int key) {
    m_stageFinished = 1;
    m_draw.iconInPlace = false;
    m_draw.blink = false;
    m_elapsedSeconds = 0;
    // Recentring the first icon here lets StartIconAnimation below slide it out from the centre.
    ShowFirstStageIcon();
    m_draw.stageTextVisible = false;
    m_stageRunning = 0;
    if (m_stageIndex < m_actionCount - 1) {
        PlayNextStepVoice();
        ++m_stageIndex;
        m_draw.slideOutDone = false;
        StartIconAnimation();
        m_draw.hintKey = 0;
        m_stageFinished = 1;
        const int next = m_actions[m_stageIndex].act_id;
        // Anti-hack starts at once without the handshake: setting the running flag keeps
        // StartStageDetecting from starting it again, and its icon is shown still.
        if (next == LIVE_ACTION_ANTI_HACK) {
            VLOG_INFO("Stage [%s] finished, all actions done, start anti-hack detecting...\n",
                      GetStageName(key).c_str());
            m_stageRunning = 1;
            ShowStageIcon(LIVE_ACTION_ANTI_HACK);
            BeginStage(LIVE_ACTION_ANTI_HACK);
        } else {
            VLOG_INFO("Stage [%s] finished, goto next stage: [%s]\n", GetStageName(key).c_str(),
                      GetStageName(next).c_str());
        }
        return next;
    }
    VLOG_INFO("Stage [%s] finished, all actions done\n", GetStageName(key).c_str());
    return 0;
}

// Takes the timeout from the first action whose act_id is key; a key not among the actions changes
// nothing. Otherwise it sets the texts, restarts the countdown, plays the stage voice and shows
// the stage text, which the countdown also waits for.
void CLDActCam::BeginStage(int key) {
    int index = -1;
    for (int i = 0; i < m_actionCount; ++i) {
        if (m_actions[i].act_id == key) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    VLOG_INFO("Stage[%s] begin\n", GetStageName(CurrentKey()).c_str());
    SetCurrentDrawText(key);
    m_stageTimeout = m_actions[index].act_timeout_seconds;
    m_elapsedSeconds = 0;
    PlayActionVoice(key);
    m_draw.stageTextVisible = true;
    m_lostFaceCount = 0;
    m_stageFinished = 0;
}

// Back to idle: m_stageIndex -1 stops StartStageDetecting and makes DetectionGone true. Only the
// decision is built here; DeliverEnd plays the prompt and raises the event.
EndDecision CLDActCam::EndDetection(const char* name, int prompt, int event) {
    VLOG_INFO("%s\n", name);
    ResetDrawState();
    m_stageIndex = -1;
    m_stageRunning = 0;
    m_start_detecting = 0;
    EndDecision end;
    end.event = event;
    end.prompt = prompt;
    end.name = name;
    return end;
}

// Does nothing for a negative event; otherwise it plays the end prompt first, then raises the
// event, taking no lock itself.
void CLDActCam::DeliverEnd(const EndDecision& end) {
    if (end.event < 0) return;
    PlayPrompt(end.prompt, 0);
    if (end.event == ACT_EVENT_SUCCESS) VLOG_INFO("\n\nDetection all done successfully\n\n");
    NotifyEvent(end.event, nullptr);
    VLOG_INFO("%s exit\n", end.name);
}

// True once the detection of this generation has ended or been replaced; the rear anti-hack check
// polls it to give up early.
bool CLDActCam::DetectionGone(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_detectLock);
    return m_generation != generation || m_stageIndex == -1;
}

// The caller must not hold m_detectLock, which this takes twice. name stays null until a step
// fails; fail() uses failName and failEvent as they stand then, so a failure or exception during
// the front check reports an attack and during the rear check a rear anti-hack error.
EndDecision CLDActCam::DetectFinish_Process(uint64_t generation) {
    VLOG_INFO("DetectFinish_Process enter\n");
    const char* name = nullptr;
    int event = ACT_EVENT_SUCCESS;
    int prompt = vigil::action::kPromptFailed;
    // How the step now running ends the detection when it fails or throws.
    const char* failName = "DetectNoBestFace_Process";
    int failEvent = ACT_EVENT_NO_BEST_FACE;
    const auto fail = [&] {
        name = failName;
        event = failEvent;
    };
    try {
        int bestGot = 0;
        {
            std::lock_guard<std::mutex> lock(m_detectLock);
            bestGot = m_stageBestImageGot;
        }
        int rc = bestGot ? VIGIL_OK : GetBestFaceImage();
        if (rc != VIGIL_OK) {
            VLOG_ERR("DetectFinish_Process: GetBestFaceImage err, ret = %d\n", rc);
            fail();
        }
        std::vector<uint8_t> best;
        LDRect rect;
        if (!name) {
            std::lock_guard<std::mutex> lock(m_bestLock);
            // The best image and rectangle are copied under m_bestLock, so the checks below work
            // on a snapshot.
            best = m_bestImage;
            rect = m_bestRect;
        }
        if (!name) {
            rc = FaceImageQualified(best.data(), m_width, m_height, rect.left, rect.top, rect.right,
                                    rect.bottom);
            if (rc != VIGIL_OK) {
                VLOG_ERR("FaceImageQualified err, ret = %d\n", rc);
                fail();
            }
        }
        if (!name && vigil::CfgGet(m_cfg_front_anti_hack) == 1) {
            failName = "DetectAttack_Process";
            failEvent = ACT_EVENT_ATTACK;
            int attack = 0;
            rc = Front_AntiHack(best.data(), m_width, m_height, &attack);
            if (rc != VIGIL_OK) {
                VLOG_ERR("Front_AntiHack err, ret = %d\n", rc);
                fail();
            } else if (attack == 1) {
                VLOG_ERR("Front_AntiHack: Image is attack\n");
                fail();
            }
        }
        if (!name && vigil::CfgGet(m_cfg_rear_anti_hack) == 1) {
            failName = "DetectRearAntiHackError_Process";
            failEvent = ACT_EVENT_REAR_ANTIHACK_ERROR;
            int attack = 0;
            // A stop or close ends the request at once: its answer would be
            // dropped anyway.
            rc = Rear_AntiHack(&attack, [this, generation] { return DetectionGone(generation); });
            if (rc != VIGIL_OK) {
                VLOG_ERR("DetectFinish_Process: Rear_AntiHack err, ret = %d\n", rc);
                fail();
            } else if (attack == 1) {
                VLOG_INFO("Rear_AntiHack: Image is attack\n");
                // A rear attack reports the attack event, not the rear anti-hack error.
                name = "DetectAttack_Process";
                event = ACT_EVENT_ATTACK;
            }
        }
    } catch (const std::exception& e) {
        VLOG_ERR("DetectFinish_Process: %s\n", VigilLogText(e.what()).c_str());
        fail();
    } catch (...) {
        VLOG_ERR("DetectFinish_Process: unknown exception\n");
        fail();
    }
    if (!name) {
        name = "DetectSuccess_Process";
        prompt = vigil::action::kPromptSuccess;
    }
    EndDecision end;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // Stopped or started anew while the checks ran: nothing to report.
        if (m_generation == generation && m_stageIndex != -1) {
            // m_bestFaceReady is set only on success, with m_bestLock taken inside m_detectLock.
            if (event == ACT_EVENT_SUCCESS) {
                std::lock_guard<std::mutex> best(m_bestLock);
                m_bestFaceReady = 1;
            }
            end = EndDetection(name, prompt, event);
        }
    }
    VLOG_INFO("DetectFinish_Process exit\n");
    return end;
}

// The tracker writes its chosen sample straight into m_bestImage, which must already hold a full
// width * height * 3 frame; a size mismatch or tracker error gives VIGIL_ERR_DECODE and leaves
// m_bestRect unchanged. m_frontLock is taken inside m_bestLock.
int CLDActCam::GetBestFaceImage() {
    std::lock_guard<std::mutex> lock(m_bestLock);
    const size_t size = static_cast<size_t>(m_width) * m_height * 3;
    if (m_bestImage.size() < size || size == 0) return VIGIL_ERR_DECODE;
    LivingImageSample sample{};
    sample.data = m_bestImage.data();
    int rc;
    {
        std::lock_guard<std::mutex> front(m_frontLock);
        rc = m_tracer.getLivingImageSample(m_pDetector, 0, &sample);
    }
    if (rc != 0) {
        VLOG_ERR("vqGetLivingImageSample err, ret = %d\n", rc);
        return VIGIL_ERR_DECODE;
    }
    if (sample.width != m_width || sample.height != m_height || sample.channels != 3) {
        VLOG_ERR("vqGetLivingImageSample: sample %dx%dx%d is not the frame size\n", sample.width,
                 sample.height, sample.channels);
        return VIGIL_ERR_DECODE;
    }
    // Turns x, y, width, height into edges: {100, 50, 80, 90} becomes left 100, top 50, right 180,
    // bottom 140.
    m_bestRect = LDRect{sample.faceRect[0], sample.faceRect[1],
                        sample.faceRect[0] + sample.faceRect[2],
                        sample.faceRect[1] + sample.faceRect[3]};
    return VIGIL_OK;
}

// Runs the tracker again and judges the first face whose overlap with the given rectangle exceeds
// 0.5: it passes only if clarity and both eye openings are above, and |yaw|, |roll|, |pitch| and
// mouth opening below, the configured limits. If that face fails, or no face overlaps enough, the
// result is VIGIL_ERR_DECODE.
int CLDActCam::FaceImageQualified(const uint8_t* image, int width, int height, int left, int top,
                                  int right, int bottom) {
    if (image == nullptr || width <= 0 || height <= 0) return VIGIL_ERR_DECODE;
    // The tracker input points at this private copy rather than at the caller's buffer.
    std::vector<uint8_t> pixels(image, image + static_cast<size_t>(width) * height * 3);
    InputImage in{};
    in.data = pixels.data();
    in.length = width * height * 3;
    in.width = width;
    in.height = height;
    in.format = TRACK_FORMAT_BGR;
    in.timestamp = NowMs();
    in.lightR = in.lightG = in.lightB = -1;
    in.lightValue = -1.0f;
    SaveDetectingImage(0, image, width, height, 0);
    std::unique_ptr<TrackedFace[]> faces(new TrackedFace[vigil::action::kMaxTrackedFaces]());
    int count = 0;
    int status = 0;
    int rc = 0;
    try {
        std::lock_guard<std::mutex> front(m_frontLock);
        rc = m_tracer.faceDetectTrack(m_pDetector, &in, faces.get(),
                                      vigil::action::kMaxTrackedFaces, &count, &status,
                                      TRACK_FLAG_REQUALITY | TRACK_FLAG_KEYPOINTS);
    } catch (...) {
        VLOG_ERR("vqFaceDetectTrack [exception]\n");
        return VIGIL_ERR_DETECTOR;
    }
    // The count is held to the array size before the loop reads faces.
    if (count > vigil::action::kMaxTrackedFaces) count = vigil::action::kMaxTrackedFaces;
    const LDCamQuality q = m_cfg_quality;
    for (int i = 0; i < count; ++i) {
        const TrackedFace& f = faces[static_cast<size_t>(i)];
        const float iou = vigil::OverlapRatio(left, top, right, bottom, f.rect[0], f.rect[1],
                                              f.rect[0] + f.rect[2], f.rect[1] + f.rect[3]);
        VLOG_INFO("IoU : %f\n", iou);
        if (iou <= 0.5f) continue;
        const FaceQuality& fq = f.quality;
        VLOG_INFO("Face quality:\n clarity: %f\n brightness: %f\n yaw: %f\n pitch: %f\n roll: %f\n "
                  "mouthOpeing: %f\n leftEyeOpening: %f\n rightEyeOpening: %f\n",
                  fq.clarity, fq.brightness, fq.yaw, fq.pitch, fq.roll, fq.mouthOpening,
                  fq.leftEyeOpening, fq.rightEyeOpening);
        const bool ok = fq.clarity > q.clarity && std::fabs(fq.yaw) < q.yaw &&
                        std::fabs(fq.roll) < q.roll && std::fabs(fq.pitch) < q.pitch &&
                        fq.leftEyeOpening > q.eye_open && fq.rightEyeOpening > q.eye_open &&
                        fq.mouthOpening < q.mouth_open;
        // A qualified face still gives VIGIL_ERR_DETECTOR when the tracker call returned non-zero.
        if (ok) return rc == 0 ? VIGIL_OK : VIGIL_ERR_DETECTOR;
        VLOG_ERR("Face image not qualified\n");
        break;
    }
    VLOG_ERR("best face not found in image\n");
    return VIGIL_ERR_DECODE;
}
