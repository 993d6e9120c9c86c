#include "actcam_probe.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "frame_queue.h"
#include "vigil_test_env.h"

namespace actcamtest {
namespace {

std::string ScriptPath() { return vigiltest::SetUpTestFolder() + "/stub_script.txt"; }
std::string CallLogPath() { return vigiltest::SetUpTestFolder() + "/stub_calls.txt"; }

}  // namespace

std::string StubFolder() { return std::string(ACTCAM_STUB_DIR) + "/full"; }
std::string StubFolderWithout(const std::string& entry) {
    return std::string(ACTCAM_STUB_DIR) + "/no_" + entry;
}

void UseScript(const std::string& script) {
    vigiltest::WriteTextFile(ScriptPath(), script);
    // Empties the call log so StubCalls sees only calls made under this script; setenv's overwrite
    // flag of 1 replaces any earlier paths.
    vigiltest::WriteTextFile(CallLogPath(), "");
    setenv("VQ_STUB_TRACER_SCRIPT", ScriptPath().c_str(), 1);
    setenv("VQ_STUB_TRACER_LOG", CallLogPath().c_str(), 1);
}

std::vector<std::string> StubCalls() {
    std::ifstream in(CallLogPath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

int CountCalls(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : StubCalls()) {
        // Matches lines that start with prefix; an empty prefix counts every line.
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    return n;
}

int EventRecorder::Callback(void* user, int code, VigilEventInfo* info) {
    auto* r = static_cast<EventRecorder*>(user);
    {
        std::lock_guard<std::mutex> lock(r->lock);
        r->codes.push_back(code);
        // Keeps lostField aligned index for index with codes, storing -1 when no info is passed.
        r->lostField.push_back(info ? info->param1 : -1);
    }
    r->cond.notify_all();
    return 0;
}

bool EventRecorder::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> l(lock);
    // The predicate is rechecked after spurious wakeups; returns false if the timeout passes with
    // fewer than count codes recorded.
    return cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return codes.size() >= count; });
}

std::vector<int> EventRecorder::Codes() {
    std::lock_guard<std::mutex> l(lock);
    return codes;
}

int ActCamProbe::Bind(const std::string& folder, const std::string& workDir) {
    // snprintf truncates to the buffer; an empty workDir falls back to folder.
    std::snprintf(m_workDir, sizeof(m_workDir), "%s", (workDir.empty() ? folder : workDir).c_str());
    SetModuleFolder(folder);
    const int rc = Base_LoadConfigSettings();
    // A settings failure returns before images are loaded or the engine is made.
    if (rc != VIGIL_OK) return rc;
    LoadImgResource();
    return CreateLivenessDetectEngine();
}

void ActCamProbe::PretendVideo(int width, int height) {
    std::lock_guard<std::mutex> lock(m_detectLock);
    m_videoFormat = APERTURE_FMT_RGB24;
    m_width = m_camWidth = width;
    m_height = m_camHeight = height;
    {
        std::lock_guard<std::mutex> best(m_bestLock);
        // For 640 x 480 this is 921600 zero bytes of RGB24, while the fed picture below is uniform
        // grey 128.
        m_bestImage.assign(static_cast<size_t>(width) * height * 3, 0);
    }
    m_pixels.assign(static_cast<size_t>(width) * height * 3, 128);
    m_videoStarted = 1;
}

void ActCamProbe::EndPretending() {
    LDCam_StopDetecting();
    m_videoStarted = 0;
}

void ActCamProbe::Detect(vigil::FrameSet* set) {
    if (!RunDetectStep(set)) ++m_detectFailures;
}

void ActCamProbe::Feed() {
    vigil::FrameSet set;
    set.images[0].data = m_pixels.data();
    set.images[0].length = static_cast<int>(m_pixels.size());
    set.images[0].capacity = 0;
    set.images[0].width = m_width;
    set.images[0].height = m_height;
    set.images[0].format = 1;
    Detect(&set);
    set.images[0].data = nullptr;  // the set does not own the test's pixels
}

void ActCamProbe::FeedCapture(unsigned char* data, int* width, int* height, int length) {
    // Resources are allocated first so the callback finds a frame queue to fill.
    if (!m_resourceReady) Base_AllocateResoure(1);
    VisFrameCallback(this, APERTURE_CB_RGB24, data, width, height, length);
}

int ActCamProbe::DetectQueued() {
    std::shared_ptr<vigil::FrameQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        // The shared_ptr is copied under the lock, so draining runs without holding it; each set
        // goes back to the empty pool after detection.
        queue = m_frameQueue;
    }
    if (!queue) return 0;
    int n = 0;
    while (vigil::FrameSet* set = queue->DeQueueFrame()) {
        Detect(set);
        queue->QueuePushEmptyFrame(set);
        ++n;
    }
    return n;
}

int ActCamProbe::RunningKey() {
    std::lock_guard<std::mutex> lock(m_detectLock);
    return m_stageRunning ? CurrentKey() : 0;
}

void ActCamProbe::Tick(int n) {
    for (int i = 0; i < n; ++i) OnTimer();
}

std::vector<int> ActCamProbe::RunPrepareAndBlink(EventRecorder& events) {
    LDCam_SetEventCallback(&EventRecorder::Callback, &events);
    const LiveActionItem list[] = {{1, 5}, {8, 5}};
    // Returns an empty vector if either the list or the start is refused.
    if (LDCam_SetLiveActionList(2, list) != VIGIL_OK || LDCam_StartDetecting(0) != VIGIL_OK) return {};
    // Up to 200 rounds of one frame and five ticks, stopping at the first recorded event.
    for (int i = 0; i < 200 && events.Codes().empty(); ++i) {
        Feed();
        Tick(5);
    }
    return events.Codes();
}

int ActCamProbe::StageIndex() {
    std::lock_guard<std::mutex> lock(m_detectLock);
    return m_stageIndex;
}

bool ActCamProbe::DetectionFinished() {
    std::lock_guard<std::mutex> lock(m_detectLock);
    return m_detectionFinished != 0;
}

int ActCamProbe::Draw(std::vector<uint8_t>& frame) {
    // For 640 x 480 the frame is 640 * (480 + kPanelRows) * 3 bytes; DrawOverlay may change h,
    // which is returned.
    frame.assign(static_cast<size_t>(m_width) * (m_height + vigil::action::kPanelRows) * 3, 128);
    int w = m_width;
    int h = m_height;
    std::lock_guard<std::mutex> lock(m_detectLock);
    DrawOverlay(frame.data(), &w, &h);
    return h;
}

}  // namespace actcamtest
