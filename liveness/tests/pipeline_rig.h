/*
 * A test rig builds a detector through the C interface while the fake factory is installed, then
 * feeds it frames whose pixel buffers the test owns. Each callback is turned into an Event and
 * stored by a Recorder under its mutex. Tests block on the Recorder until a given number of events
 * has arrived. DetectorRig ties these together: Create must come before Listen, ChangeParam or
 * Faces, because they all use the handle it sets. Its destructor releases the handle before the
 * Recorder member is destroyed.
 */
#pragma once
// A detector made through the C interface over the engine's scripted fakes,
// drawn frames to push, and a recorder of the callbacks that tests wait on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_fakes.h"
#include "pipeline/detector.h"
#include "prism/prism_api.h"

namespace pipeline_test {

using namespace engine_test;

// A frame whose pixels the test keeps.
struct Frame {
    cv::Mat pixels;
    DetectorImage record{};

    Frame() = default;
    // record.data points into the Mat's buffer, so the Frame must outlive any push made with p().
    // data_length is elements times bytes per element: for a 640 x 480 CV_8UC3 frame that is
    // 307200 x 3 = 921600.
    Frame(cv::Mat m, int format, int32_t timestamp) : pixels(std::move(m)) {
        record.data = pixels.data;
        record.data_length = static_cast<int32_t>(pixels.total() * pixels.elemSize());
        record.width = pixels.cols;
        record.height = pixels.rows;
        record.format = format;
        record.timestamp = timestamp;
    }
    // The pointer refers to this Frame's own record and is invalid once the Frame is gone.
    DetectorImage* p() { return &record; }
};

inline Frame Colour(int32_t timestamp, int cols = 640, int rows = 480) {
    return Frame(cv::Mat(rows, cols, CV_8UC3, cv::Scalar(90, 110, 130)), DETECTOR_IMAGE_BGR24, timestamp);
}
inline Frame Infrared(int32_t timestamp, int cols = 640, int rows = 480) {
    return Frame(cv::Mat(rows, cols, CV_8UC1, cv::Scalar(120)), DETECTOR_IMAGE_GRAY, timestamp);
}
inline Frame Depth(int32_t timestamp, int cols = 640, int rows = 480) {
    // Each depth pixel takes two bytes, so the default 640 x 480 frame is 614400 bytes long.
    return Frame(cv::Mat(rows, cols, CV_16UC1, cv::Scalar(800)), DETECTOR_IMAGE_DEPTH16, timestamp);
}

// One callback as the tests compare them.
struct Event {
    std::string kind;  // "detect" or "liveness"
    int32_t timestamp = 0;
    int errcode = 0;
    std::vector<cv::Rect> rects;
    std::vector<int> quality_codes;
    std::vector<int> verdicts;
    int32_t ir_timestamp = -2;     // -2: no infrared record
    int32_t depth_timestamp = -2;  // -2: no depth record
    bool processed_differs = false;

    // Fields are written in a fixed order, and ir and depth only when they hold a timestamp. For
    // example, a detect event at timestamp 1 with error 0 and no faces reads "detect ts 1 err 0".
    std::string Text() const {
        std::ostringstream s;
        s << kind << " ts " << timestamp << " err " << errcode;
        for (const cv::Rect& r : rects) s << " rect " << r.x << "," << r.y << "," << r.width << "," << r.height;
        for (int q : quality_codes) s << " q " << q;
        for (int v : verdicts) s << " v " << v;
        if (ir_timestamp != -2) s << " ir " << ir_timestamp;
        if (depth_timestamp != -2) s << " depth " << depth_timestamp;
        if (processed_differs) s << " processed";
        return s.str();
    }
};

class Recorder {
public:
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        for (const Event& e : events_) out.push_back(e.Text());
        return out;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    // Waits until `count` callbacks have come; false after 20 s.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        // The predicate is checked under the lock, so a count already reached returns true at
        // once, and spurious wakeups do not end the wait early.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_.size();
    }
    void Add(Event e) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(std::move(e));
        }
        // Notification comes after the lock is released, so a woken waiter can take it straight
        // away.
        changed_.notify_all();
    }

    // What a callback does besides recording (runs inside it).
    std::function<void()> inside_detect;
    std::function<void()> inside_liveness;

    // user must be the Recorder passed at registration. processed_differs compares pointers, not
    // pixels. The hook runs before Add, so WaitFor cannot return until the hook has finished.
    static void OnDetect(void* user, const DetectorImage* image, const DetectorImage* processed, int32_t timestamp,
                         int errcode, const DetectFaceInfo* faces, int count) {
        auto* self = static_cast<Recorder*>(user);
        Event e;
        e.kind = "detect";
        e.timestamp = timestamp;
        e.errcode = errcode;
        for (int i = 0; i < count; ++i) {
            e.rects.emplace_back(faces[i].x, faces[i].y, faces[i].width, faces[i].height);
            e.quality_codes.push_back(faces[i].quality_code);
        }
        e.processed_differs = processed != image;
        if (self->inside_detect) self->inside_detect();
        self->Add(std::move(e));
    }
    // results is read in step with faces, index for index. A null ir or depth leaves its timestamp
    // at -2.
    static void OnLiveness(void* user, const DetectorImage* colour, const DetectorImage* processed,
                           const DetectorImage* ir, const DetectorImage* depth, int32_t timestamp, int errcode,
                           const DetectFaceInfo* faces, const FaceLivenessResult* results, int count) {
        auto* self = static_cast<Recorder*>(user);
        Event e;
        e.kind = "liveness";
        e.timestamp = timestamp;
        e.errcode = errcode;
        for (int i = 0; i < count; ++i) {
            e.rects.emplace_back(faces[i].x, faces[i].y, faces[i].width, faces[i].height);
            e.quality_codes.push_back(faces[i].quality_code);
            e.verdicts.push_back(results[i].code);
        }
        if (ir) e.ir_timestamp = ir->timestamp;
        if (depth) e.depth_timestamp = depth->timestamp;
        e.processed_differs = processed != colour;
        if (self->inside_liveness) self->inside_liveness();
        self->Add(std::move(e));
    }

private:
    // lock_ guards events_, and changed_ is signalled on every Add.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A detector over fakes with a configuration in its own folder.
struct DetectorRig {
    // The same script is handed to the factory in Create, so tests can still change its behaviour
    // after the detector exists.
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    TempDir dir;
    ConfigFile config = FullConfig();
    void* handle = nullptr;
    Recorder recorder;

    // The default size limits match the default 640 x 480 frames.
    DetectorRig() { config.Set("max_image_height", 480).Set("max_image_width", 640); }
    ~DetectorRig() {
        // Releasing here, before members are destroyed, means no callback can reach a destroyed
        // recorder.
        if (handle) vqReleaseDetector(handle);
    }

    // The configuration is always written as config.xml, while the detector is given
    // dir/config_name. The error code comes back through an out parameter, and handle stays null
    // if creation fails.
    int Create(int liveness_mode, bool multi_thread, int model_mode = 0, const char* config_name = "config.xml",
               bool with_recog = true) {
        varnoq_frontend_detect_liveness_module::SetDetectorComponents(std::make_shared<FakeFactory>(script));
        const std::string path = dir / config_name;
        config.Write(dir / "config.xml");
        int code = 0;
        const std::string models = dir / "models", kpt = dir / "kpt.syn", quality = dir / "quality.bin",
                          liveness = dir / "liveness.bin", recog = dir / "recog.xml";
        handle = vqCreateDetector(&code, model_mode, liveness_mode, path.c_str(), models.c_str(), kpt.c_str(),
                                  quality.c_str(), liveness.c_str(), with_recog ? recog.c_str() : nullptr,
                                  multi_thread);
        // The factory is installed only for the duration of the vqCreateDetector call.
        varnoq_frontend_detect_liveness_module::SetDetectorComponents(nullptr);
        return code;
    }
    void Listen() {
        // A failing ASSERT here returns from Listen only; the calling test goes on.
        ASSERT_TRUE(vqSetFaceDetectCallback(handle, &Recorder::OnDetect, &recorder));
        ASSERT_TRUE(vqSetLivenessDetectCallback(handle, &Recorder::OnLiveness, &recorder));
    }
    // Changes the detector's parameters, which must be taken.
    void ChangeParam(const std::function<void(DetectorParam&)>& change) {
        // Reading the current values first means only the fields the change touches differ from
        // what the detector holds.
        DetectorParam p{};
        ASSERT_EQ(vqGetDetectorParam(handle, &p), LIVENESS_OK);
        change(p);
        ASSERT_EQ(vqSetDetectorParam(handle, &p), LIVENESS_OK);
    }
    // Every face passes quality, so the verdict is the liveness score's.
    void QualityOff() {
        ChangeParam([](DetectorParam& p) { p.open_quality = 0; });
    }
    varnoq_frontend_detect_liveness_module::CFaceDetectLiveness* Object() {
        // This assumes the handle is that object.
        return static_cast<varnoq_frontend_detect_liveness_module::CFaceDetectLiveness*>(handle);
    }
    // Every colour search finds these faces (detection-image pixels), and
    // the infrared search of a window around one finds it in the middle.
    void Faces(std::vector<cv::Rect> faces) {
        // faces is captured by value, so each search returns the list as it was at this call.
        script->detect["colour"] = [faces](const cv::Mat&, int, std::vector<cv::Rect>& out) {
            out = faces;
            return 0;
        };
        script->detect["ir"] = [](const cv::Mat& window, int, std::vector<cv::Rect>& out) {
            // The infrared face is half the window's size and sits at a quarter offset. For
            // example, a 200 x 200 window gives (50, 50, 100, 100).
            out = {cv::Rect(window.cols / 4, window.rows / 4, window.cols / 2, window.rows / 2)};
            return 0;
        };
    }
};

}  // namespace pipeline_test
