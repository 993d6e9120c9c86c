// Frame intake of a detector: the two pushes, the copy slots, the workers
// and the hand-over between them.

#include <cstdio>

#include <synapsev2/Synapse.h>

#include "pipeline/detector.h"
#include "pipeline/thread_marks.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Per-thread record of the detector whose callback this thread is running and of the detector
// whose interface lock it holds. The marks below set these and restore the previous value, so
// marks for different detectors nest.
thread_local const CFaceDetectLiveness* t_callback_owner = nullptr;
thread_local const CFaceDetectLiveness* t_interface_owner = nullptr;

// Counts the digits of the absolute value, widened to long long so negating INT32_MIN cannot
// overflow: 0 and 9 give 1, 10 gives 2, -12345 gives 5.
int DecimalDigits(int32_t value) {
    int digits = 1;
    for (long long v = value < 0 ? -static_cast<long long>(value) : value; v >= 10; v /= 10) ++digits;
    return digits;
}

// Indexed without a bounds check, so kind must lie in 0..3. PushOneLocked passes its image type,
// already checked to 0..2, straight in as the slot.
const char* SlotName(int kind) {
    static const char* names[] = {"COLOR_IMAGE", "INFRAREDR_IMAGE", "DEPTH_IMAGE", "DETECT_IMAGE"};
    return names[kind];
}

const char* CopyError(int kind) {
    static const char* texts[] = {"  time PushFrameImage: N/A (Copy Color Image Error)",
                                  "  time PushFrameImage: N/A (Copy Infrared Image Error)",
                                  "  time PushFrameImage: N/A (Copy Depth Image Error)",
                                  "  time PushFrameImage: N/A (Copy Color Image Error)"};
    return texts[kind];
}

}  // namespace

CallbackMark::CallbackMark(const CFaceDetectLiveness* handle) : previous_(t_callback_owner) {
    t_callback_owner = handle;
}
CallbackMark::~CallbackMark() { t_callback_owner = previous_; }

// Locks only when this thread does not already hold this detector's interface lock. In
// single-thread mode the stages and their callbacks run inside a push, so a push made from such a
// callback would otherwise block on the non-recursive mutex it already holds.
InterfaceLock::InterfaceLock(const CFaceDetectLiveness& handle, std::mutex& lock) : previous_(t_interface_owner) {
    if (t_interface_owner != &handle) lock_ = std::unique_lock<std::mutex>(lock);
    t_interface_owner = &handle;
}
InterfaceLock::~InterfaceLock() { t_interface_owner = previous_; }

bool CFaceDetectLiveness::InCallbackThread() const { return t_callback_owner == this; }
bool CFaceDetectLiveness::HoldsInterfaceLock() const { return t_interface_owner == this; }

// ---------------------------------------------------------------- workers

void CFaceDetectLiveness::StartWorkers() {
    // pipeline_stop_ is cleared before the threads start, so workers started after an earlier
    // StopWorkers do not return at once.
    if (multi_thread_) {
        pipeline_stop_ = false;
        pipeline_thread_ = std::thread(&CFaceDetectLiveness::PipelineThreadProc, this);
        thread_started_[0] = true;
        colour_thread_ = std::thread(&CFaceDetectLiveness::ColorThreadProc, this);
        thread_started_[1] = true;
    }
    // The enhance worker runs only with enhance CPUs configured and in mode 2 or 3. Stage 4 reads
    // thread_started_[2] under enhance_lock_ to decide whether to wait for an enhance step.
    if (!enhance_cpuids_.empty() && (liveness_mode_ == 2 || liveness_mode_ == 3)) {
        enhance_stop_ = false;
        enhance_thread_ = std::thread(&CFaceDetectLiveness::EnhanceThreadProc, this);
        thread_started_[2] = true;
    }
}

void CFaceDetectLiveness::StopWorkers() {
    // Flags go up before any join, so workers blocked in their waits wake, see them and return.
    RaiseStopFlags();
    // A worker never joins itself: a release from a worker's callback is
    // refused before it gets here.
    if (enhance_thread_.joinable()) enhance_thread_.join();
    if (pipeline_thread_.joinable()) pipeline_thread_.join();
    if (colour_thread_.joinable()) colour_thread_.join();
    std::lock_guard<std::mutex> guard(enhance_lock_);
    thread_started_[0] = thread_started_[1] = thread_started_[2] = false;
}

// Each flag is set while holding the mutex its worker waits with, so a worker between checking its
// predicate and blocking cannot miss the notify.
void CFaceDetectLiveness::RaiseStopFlags() {
    {
        std::lock_guard<std::mutex> guard(enhance_lock_);
        enhance_stop_ = true;
    }
    enhance_cv_.notify_all();
    {
        std::lock_guard<std::mutex> guard(pipeline_lock_);
        pipeline_stop_ = true;
    }
    pipeline_cv_.notify_all();
    {
        // Empty critical section: the colour worker waits on colour_lock_ but reads
        // pipeline_stop_, which was set under pipeline_lock_. Taking colour_lock_ once means the
        // worker either sees the flag or is already blocked and gets the notify.
        std::lock_guard<std::mutex> guard(colour_lock_);
    }
    colour_cv_.notify_all();
    // Also wakes the stage 3 and stage 4 waits on progress_cv_, whose predicates end on
    // pipeline_stop_ or enhance_stop_.
    NotifyProgress();
}

// The empty lock serves the progress waits in the same way, since their predicates read state
// changed outside progress_lock_, such as latest_ir_timestamp_ and enhance_done_.
void CFaceDetectLiveness::NotifyProgress() {
    { std::lock_guard<std::mutex> guard(progress_lock_); }
    progress_cv_.notify_all();
}

// Repeated wakes before the worker runs collapse into one step. The worker clears enhance_pending_
// when it takes the job, and the step pops only the newest queued infrared record.
void CFaceDetectLiveness::WakeEnhance() {
    {
        std::lock_guard<std::mutex> guard(enhance_lock_);
        enhance_pending_ = true;
    }
    enhance_cv_.notify_all();
}

// Runs one whole frame set per hand-over: it waits until HandOverPipeline clears pipeline_idle_,
// runs stages 1 to 4, then sets the flag again. While the flag is clear, both push calls drop new
// frame sets and return LIVENESS_OK.
void CFaceDetectLiveness::PipelineThreadProc() {
    SetSchedAffinity(detect_1_cpuids_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(pipeline_lock_);
            pipeline_cv_.wait(lock, [this] { return !pipeline_idle_ || pipeline_stop_; });
            if (pipeline_stop_) return;
        }
        const auto start = Clock::now();
        RunStages(true, true);
        {
            std::lock_guard<std::mutex> guard(pipeline_lock_);
            pipeline_idle_ = true;
        }
        pipeline_cv_.notify_all();
        if (LogFile* log = TimeLog()) log->line() << "time PushFrameImageAll: " << Ms(start);
    }
}

// The same handshake on detection_idle_ for colour-only frames, running stage 1 on the detection
// slot alone.
void CFaceDetectLiveness::ColorThreadProc() {
    SetSchedAffinity(liveness_1_cpuids_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(colour_lock_);
            colour_cv_.wait(lock, [this] { return !detection_idle_ || pipeline_stop_; });
            if (pipeline_stop_) return;
        }
        TransDetBeautyThread(kDetectSlot);
        {
            std::lock_guard<std::mutex> guard(colour_lock_);
            detection_idle_ = true;
        }
        colour_cv_.notify_all();
    }
}

bool CFaceDetectLiveness::WaitIdle(int ms) {
    // One deadline bounds both waits. With ms 100 and the pipeline idling after 70 ms, the
    // detection wait gets at most the remaining 30 ms. Returns false if either is still busy by
    // then.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    {
        std::unique_lock<std::mutex> lock(pipeline_lock_);
        if (!pipeline_cv_.wait_until(lock, deadline, [this] { return pipeline_idle_; })) return false;
    }
    std::unique_lock<std::mutex> lock(colour_lock_);
    return colour_cv_.wait_until(lock, deadline, [this] { return detection_idle_; });
}

void CFaceDetectLiveness::EnhanceThreadProc() {
    SetSchedAffinity(liveness_2_cpuids_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(enhance_lock_);
            enhance_cv_.wait(lock, [this] { return enhance_pending_ || enhance_stop_; });
            if (enhance_stop_) return;
            enhance_pending_ = false;
            // enhance_running_ tells stage 4 a step is under way even though enhance_pending_ is
            // already cleared, so its wait cannot end between the two.
            enhance_running_ = true;
        }
        EnhanceStep();
        {
            std::lock_guard<std::mutex> guard(enhance_lock_);
            enhance_running_ = false;
        }
        NotifyProgress();
        if (enhance_stop_) return;
    }
}

// stage1 runs stage 1 on the colour slot and rest runs stages 2 to 4. Split single-thread pushes
// call the two halves separately.
void CFaceDetectLiveness::RunStages(bool stage1, bool rest) {
    if (stage1) TransDetBeautyThread(kColourSlot);
    if (!rest) return;
    TransIRDepth();
    ColorIrQualityLivenessFunT();
    LivenessDecisionMakeingFunT();
}

void CFaceDetectLiveness::HandOverPipeline() {
    {
        std::lock_guard<std::mutex> guard(pipeline_lock_);
        pipeline_idle_ = false;
    }
    pipeline_cv_.notify_one();
}

void CFaceDetectLiveness::HandOverDetection() {
    {
        std::lock_guard<std::mutex> guard(colour_lock_);
        detection_idle_ = false;
    }
    colour_cv_.notify_one();
}

// ---------------------------------------------------------------- slots

bool CFaceDetectLiveness::ConvertSlot(int slot, bool clear, bool log_times, FrameBundle& out, bool liveness_switch,
                                      bool share_working) {
    LogFile* T = TimeLog();
    const auto start = Clock::now();
    // The slot lock is held through the conversion, so a push cannot overwrite the record
    // meanwhile. The CopyRawData time therefore measures the wait for that lock.
    std::lock_guard<std::mutex> guard(slots_[slot].lock);
    if (T && log_times) T->line() << "  time CopyRawData: " << Ms(start);
    const auto convert_start = Clock::now();
    const bool ok = PipelineConvert(slots_[slot].record, out, liveness_mode_, liveness_switch, T, &pool_,
                                    share_working) == LIVENESS_OK;
    // Clearing happens whether or not conversion succeeded. Timestamp -1 also makes the
    // positive-timestamp match in PushOneLocked fail for this slot.
    if (clear) {
        slots_[slot].present = false;
        slots_[slot].record.timestamp = -1;
    }
    if (ok && T && log_times) T->line() << "  time RawDataToBGR: " << Ms(convert_start);
    return ok;
}

void CFaceDetectLiveness::ClearSlot(int slot) {
    std::lock_guard<std::mutex> guard(slots_[slot].lock);
    slots_[slot].present = false;
    slots_[slot].record.timestamp = -1;
}

bool CFaceDetectLiveness::SlotPresent(int slot) {
    std::lock_guard<std::mutex> guard(slots_[slot].lock);
    return slots_[slot].present;
}

int32_t CFaceDetectLiveness::SlotTimestamp(int slot) {
    std::lock_guard<std::mutex> guard(slots_[slot].lock);
    return slots_[slot].record.timestamp;
}

int CFaceDetectLiveness::CopyIntoSlot(const char* call, int slot, const DetectorImage* image) {
    if (LogFile* log = TimeLog())
        log->line() << "### Timestamp " << SlotName(slot) << ":" << image->timestamp << " ,format: " << image->format
                    << " ,datalength: " << image->data_length;
    OversizeImage oversize;
    // Oversize is reported only when SlotCopy refused the image for its size, and call names the
    // API in that report.
    if (SlotCopy(slots_[slot], image, true, &oversize)) return LIVENESS_OK;
    if (LogFile* log = TimeLog()) log->WriteLine(CopyError(slot));
    if (oversize.refused) ReportOversize(call, oversize);
    return LIVENESS_ERR_IMAGE;
}

void CFaceDetectLiveness::UpdateTimestampRestart(int32_t timestamp) {
    const int digits = DecimalDigits(timestamp);
    // A restart is flagged on the first frame and whenever the digit count drops. For example,
    // 1000 then 5 counts, but 998 then 1001 does not, nor does 500 then 100. Stage 3 ends its wait
    // for an infrared frame on this flag.
    timestamp_restart_ = previous_digits_ == 0 || digits < previous_digits_;
    previous_digits_ = digits;
}

// ---------------------------------------------------------------- pushes

int CFaceDetectLiveness::PushFrameImageAll(const DetectorImage* colour, const DetectorImage* ir,
                                           const DetectorImage* depth) {
    InterfaceLock lock(*this, interface_lock_);
    return PushAllLocked(colour, ir, depth);
}

int CFaceDetectLiveness::PushAllLocked(const DetectorImage* colour, const DetectorImage* ir,
                                       const DetectorImage* depth) {
    if (LogFile* log = ParamLog())
        log->line() << "Fun: PushFrameImageAll: color_image " << static_cast<const void*>(colour) << " ,ir_image "
                    << static_cast<const void*>(ir) << " ,depth_image " << static_cast<const void*>(depth);
    // The first push picks the API from then on: 1 here, 2 for PushFrameImage. Mixing the two
    // afterwards is refused with LIVENESS_ERR_IMAGE.
    if (push_mode_ == 0) push_mode_ = 1;
    if (push_mode_ == 2) {
        Trace("Error! PushAPI current push_mode: PushFrameImageAll");
        return LIVENESS_ERR_IMAGE;
    }
    if (!engine_) return LIVENESS_ERR_HANDLE;
    const auto start = Clock::now();
    // The colour image is required. Infrared and depth are optional, but one that is passed must
    // carry data.
    if (!colour || colour->timestamp < 0 || !colour->data || (ir && !ir->data) || (depth && !depth->data))
        return LIVENESS_ERR_IMAGE_MISSING;

    // frame_set picks the route. Mode 2 with infrared, or mode 3 with both infrared and depth,
    // takes the full pipeline; without them it is detection only. Modes 0 and 1 always take the
    // full pipeline on colour alone.
    bool frame_set = true;
    if (liveness_mode_ == 2) {
        frame_set = ir != nullptr;
    } else if (liveness_mode_ == 3) {
        if ((ir != nullptr) != (depth != nullptr)) {
            if (LogFile* log = ParamLog())
                log->line() << "Error! PushAPI liveness_mode:" << liveness_mode_ << " color_image "
                            << static_cast<const void*>(colour) << " ,ir_image " << static_cast<const void*>(ir)
                            << " ,depth_image " << static_cast<const void*>(depth);
            return LIVENESS_ERR_IMAGE_MISSING;
        }
        frame_set = ir != nullptr;
    }

    if (frame_set) {
        bool idle;
        {
            std::lock_guard<std::mutex> guard(pipeline_lock_);
            idle = pipeline_idle_;
        }
        // A busy pipeline drops the frame set and still returns LIVENESS_OK. The timestamp checks
        // come after this, so a mismatched set pushed while busy is dropped rather than reported.
        if (!idle) {
            std::fputs("undone\n", stderr);
            return LIVENESS_OK;
        }
        if (liveness_mode_ == 2 && (ir->timestamp < 0 || ir->timestamp != colour->timestamp))
            return LIVENESS_ERR_TIMESTAMP;
        if (liveness_mode_ == 3 && (ir->timestamp < 0 || depth->timestamp < 0 ||
                                    ir->timestamp != colour->timestamp || depth->timestamp != colour->timestamp))
            return LIVENESS_ERR_TIMESTAMP;
    } else {
        bool idle;
        {
            std::lock_guard<std::mutex> guard(colour_lock_);
            idle = detection_idle_;
        }
        if (!idle) {
            std::fputs("undone\n", stderr);
            return LIVENESS_OK;
        }
    }
    if (multi_thread_) UpdateTimestampRestart(colour->timestamp);

    if (!frame_set) {
        // A failed copy leaves the slot not present, so no stage takes it up.
        if (CopyIntoSlot("PushFrameImageAll", kDetectSlot, colour) != LIVENESS_OK) {
            std::lock_guard<std::mutex> guard(slots_[kDetectSlot].lock);
            slots_[kDetectSlot].present = false;
            return LIVENESS_ERR_IMAGE;
        }
        if (multi_thread_)
            HandOverDetection();
        else
            TransDetBeautyThread(kDetectSlot);
    } else {
        std::vector<std::pair<int, const DetectorImage*>> copies = {{kColourSlot, colour}};
        if (liveness_mode_ >= 2) copies.emplace_back(kIrSlot, ir);
        if (liveness_mode_ == 3) copies.emplace_back(kDepthSlot, depth);
        for (const auto& [slot, image] : copies) {
            if (CopyIntoSlot("PushFrameImageAll", slot, image) != LIVENESS_OK) {
                std::lock_guard<std::mutex> guard(slots_[slot].lock);
                slots_[slot].present = false;
                return LIVENESS_ERR_IMAGE;
            }
        }
        if (multi_thread_)
            HandOverPipeline();
        else
            RunStages(true, true);
    }
    if (LogFile* log = TimeLog()) log->line() << "  time PushFrameImageAll:" << Ms(start);
    return LIVENESS_OK;
}

int CFaceDetectLiveness::PushFrameImage(const DetectorImage* image, int image_type) {
    InterfaceLock lock(*this, interface_lock_);
    return PushOneLocked(image, image_type);
}

int CFaceDetectLiveness::PushOneLocked(const DetectorImage* image, int image_type) {
    const auto start = Clock::now();
    if (LogFile* log = ParamLog()) log->line() << "Fun: PushFrameImage: type " << image_type;
    if (push_mode_ == 0) push_mode_ = 2;
    if (push_mode_ == 1) {
        Trace("Error! PushAPI current push_mode: PushFrameImage");
        return LIVENESS_ERR_IMAGE;
    }
    {
        std::lock_guard<std::mutex> guard(pipeline_lock_);
        // A busy pipeline drops the single image with LIVENESS_OK, before the handle and image
        // checks.
        if (!pipeline_idle_) return LIVENESS_OK;
    }
    if (!engine_) return LIVENESS_ERR_HANDLE;
    const FrameSettings now = TakeSettings();
    if ((image_type == 1 || image_type == 2) && !now.param.open_liveness) return LIVENESS_OK;
    if (image->format != DETECTOR_IMAGE_ENCODED && (image->width <= 0 || image->height <= 0))
        return LIVENESS_ERR_IMAGE;
    if (image->timestamp < 0) return LIVENESS_ERR_TIMESTAMP;
    // image_type doubles as the slot index. The restart update runs before the range check, so an
    // out-of-range type still counts.
    if (multi_thread_) UpdateTimestampRestart(image->timestamp);
    if (image_type < 0 || image_type > 2) return LIVENESS_ERR_ARGUMENT;
    if (CopyIntoSlot("PushFrameImage", image_type, image) != LIVENESS_OK) return LIVENESS_ERR_IMAGE;

    const bool colour = SlotPresent(kColourSlot);
    const bool ir = SlotPresent(kIrSlot);
    const bool depth = SlotPresent(kDepthSlot);
    // In single-thread mode 2 or 3, with liveness or distance quality on, the colour half and the
    // infrared/depth half run as separate stage calls once their frames are present. Otherwise
    // stages 1, 3 and 4 run on colour, without stage 2.
    const bool split = now.param.open_liveness || distance_quality_;
    if (!multi_thread_) {
        if ((liveness_mode_ == 2 || liveness_mode_ == 3) && split) {
            if (colour) RunStages(true, false);
            if (liveness_mode_ == 2 ? ir : (ir && depth)) RunStages(false, true);
        } else if (colour) {
            TransDetBeautyThread(kColourSlot);
            ColorIrQualityLivenessFunT();
            LivenessDecisionMakeingFunT();
        }
    } else {
        bool start_set = false;
        // Modes 0 and 1 start on colour alone. Modes 2 and 3 need the colour and infrared slots at
        // one positive timestamp, and mode 3 the depth slot too. Colour 42 then infrared 42 starts
        // a set; infrared 41 does not, and timestamp 0 never does.
        if (liveness_mode_ <= 1) {
            start_set = colour;
        } else {
            const int32_t tc = SlotTimestamp(kColourSlot);
            const int32_t ti = SlotTimestamp(kIrSlot);
            start_set = colour && ir && tc > 0 && tc == ti;
            if (liveness_mode_ == 3) start_set = start_set && depth && SlotTimestamp(kDepthSlot) == tc;
        }
        if (start_set) HandOverPipeline();
    }
    if (LogFile* log = TimeLog()) log->line() << "  time PushFrameImage:" << Ms(start) << " type:" << image_type;
    return LIVENESS_OK;
}

}  // namespace varnoq_frontend_detect_liveness_module
