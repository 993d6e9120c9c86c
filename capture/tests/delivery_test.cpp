// Frame delivery over a virtual camera: every callback type and format, the
// preview's start and stop rules, callbacks changed while frames flow, and
// the device-lost event.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bedrock/vq_codec.h"
#include "support/test_env.h"
#include "vqcam/pixel_convert.h"
#include "vqcam/virtual_camera.h"

namespace {

using aptest::kPatternHeight;
using aptest::kPatternWidth;

// One format under test: the code passed to Aperture_SetVideoFormat and the label used in test
// names and traces.
struct FormatCase {
    int format;
    const char* name;
};

// Lets gtest print a parameter by its label in failure messages instead of as raw bytes.
void PrintTo(const FormatCase& f, std::ostream* os) { *os << f.name; }

// Every delivery case is combined with each of these formats. The labels become parts of generated
// test names, so they must stay unique and be made of letters and digits.
const FormatCase kFormats[] = {
    {APERTURE_FMT_MJPG, "MJPG"}, {APERTURE_FMT_YUY2, "YUY2"}, {APERTURE_FMT_UYVY, "UYVY"},
    {APERTURE_FMT_RGB24, "RGB24"}, {APERTURE_FMT_Y8, "Y8"},
};

// Opens the pattern camera in a format; closes it at the end.
class PatternCamera {
public:
    // Sets the capture pin to the pattern size with fps 0. A failed open leaves cam null, which
    // every test asserts on before going further.
    explicit PatternCamera(int format) : m_scoped(aptest::kPatternCamera), cam(m_scoped.get()) {
        if (cam) {
            EXPECT_EQ(Aperture_SetVideoFormat(cam, APERTURE_PIN_CAPTURE, format, kPatternWidth,
                                              kPatternHeight, 0),
                      APERTURE_OK);
        }
    }

private:
    // Declared before cam so that it is constructed first; cam is initialised from it.
    aptest::ScopedCamera m_scoped;

public:
    // Borrowed from m_scoped, so it is usable only while this PatternCamera lives.
    ApertureCamHandle cam;
};

// The camera's own frame as B,G,R (Y8 as grey in all three channels).
std::vector<uint8_t> RawToBgr(int format, const aptest::Frame& f) {
    // Sized for three bytes per pixel whatever the format; the RGB24 branch replaces it with the
    // frame's own bytes.
    std::vector<uint8_t> bgr(static_cast<size_t>(f.width) * f.height * 3);
    switch (format) {
    case APERTURE_FMT_MJPG: {
        int w = 0, h = 0, bytes = static_cast<int>(bgr.size());
        // A decode failure leaves an empty vector; w, h and bytes are only outputs of the decoder.
        if (!vqJpgDecode2RGB(f.data.data(), f.length, bgr.data(), true, &w, &h, &bytes)) bgr.clear();
        break;
    }
    case APERTURE_FMT_Y8:
        vqcam::greyToBgr(f.data.data(), f.width, f.height, bgr.data());
        break;
    case APERTURE_FMT_YUY2:
        vqcam::yuy2ToBgr(f.data.data(), f.width, f.height, bgr.data());
        break;
    case APERTURE_FMT_UYVY:
        vqcam::uyvyToBgr(f.data.data(), f.width, f.height, bgr.data());
        break;
    default:
        // RGB24, and any code not listed, is used exactly as delivered.
        bgr = f.data;
    }
    return bgr;
}

// Expected byte length of a raw type-0 frame: two bytes per pixel for YUY2 and UYVY, three for
// RGB24, one for Y8. MJPG gives 0, which the caller reads as no length check.
size_t RawLength(int format) {
    const size_t px = static_cast<size_t>(kPatternWidth) * kPatternHeight;
    switch (format) {
    case APERTURE_FMT_YUY2:
    case APERTURE_FMT_UYVY: return px * 2;
    case APERTURE_FMT_RGB24: return px * 3;
    case APERTURE_FMT_Y8: return px;
    default: return 0;  // varies
    }
}

// Parameterised over every pair of format and callback type.
class ApertureDelivery : public ::testing::TestWithParam<std::tuple<FormatCase, int>> {};

// Every type of every format shows the test pattern upright, in B,G,R order
// for types 1 and 2, with the capture size and the frame counter rising.
TEST_P(ApertureDelivery, TestPatternArrivesUpright) {
    const FormatCase fmt = std::get<0>(GetParam());
    const int cbType = std::get<1>(GetParam());
    // Sinks outlive the camera, which stops its preview when it closes.
    aptest::FrameSink typeOnly, raw;
    PatternCamera pc(fmt.format);
    ASSERT_NE(pc.cam, nullptr);
    ASSERT_EQ(typeOnly.Attach(pc.cam, cbType), APERTURE_OK);
    // Type 0 runs alongside, so that a Y8 camera shows it is streaming.
    if (cbType != APERTURE_CB_CAMERA_FORMAT) {
        // Attached only when the type under test is another, because the same sink cannot usefully
        // hold two registrations for type 0.
        ASSERT_EQ(raw.Attach(pc.cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
    }
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);

    const bool grey = fmt.format == APERTURE_FMT_Y8;
    // For Y8 the converted types stay silent. Streaming is proved through three type-0 frames, and
    // the checked type must then have counted none.
    if (grey && cbType != APERTURE_CB_CAMERA_FORMAT) {
        // Grey cameras deliver their own format only.
        ASSERT_TRUE(raw.WaitFrames(APERTURE_CB_CAMERA_FORMAT, 3));
        EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
        EXPECT_EQ(typeOnly.Count(cbType), 0u);
        return;
    }
    // Three frames, so the counter check below compares at least two steps.
    ASSERT_TRUE(typeOnly.WaitFrames(cbType, 3));
    ASSERT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);

    std::vector<aptest::Frame> frames = typeOnly.Frames(cbType);
    uint32_t lastCounter = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const aptest::Frame& f = frames[i];
        SCOPED_TRACE(::testing::Message() << fmt.name << " type " << cbType << " frame " << i);
        EXPECT_EQ(f.cbType, cbType);
        EXPECT_EQ(f.width, kPatternWidth);
        EXPECT_EQ(f.height, kPatternHeight);
        std::vector<uint8_t> bgr;
        if (cbType == APERTURE_CB_CAMERA_FORMAT) {
            // Raw frames keep the camera's own layout, so only their length is checked before they
            // are converted to BGR for the shared picture checks.
            if (RawLength(fmt.format)) {
                EXPECT_EQ(static_cast<size_t>(f.length), RawLength(fmt.format));
            }
            if (fmt.format == APERTURE_FMT_MJPG) {
                // A JPEG stream starts with the SOI marker FF D8.
                ASSERT_GE(f.length, 2);
                EXPECT_EQ(f.data[0], 0xFF);
                EXPECT_EQ(f.data[1], 0xD8);
            }
            bgr = RawToBgr(fmt.format, f);
        } else {
            // Types 1 and 2 always carry packed 24-bit pixels at the capture size.
            EXPECT_EQ(f.length, kPatternWidth * kPatternHeight * 3);
            bgr = f.data;
        }
        std::string why;
        if (grey) {
            // Grey quadrants: the luma of red, green, blue and white differ
            // and keep their places.
            int red = aptest::PixelAt(bgr, kPatternWidth, kPatternWidth / 4, kPatternHeight / 4).g;
            int green = aptest::PixelAt(bgr, kPatternWidth, 3 * kPatternWidth / 4, kPatternHeight / 4).g;
            int blue = aptest::PixelAt(bgr, kPatternWidth, kPatternWidth / 4, 3 * kPatternHeight / 4).g;
            int white = aptest::PixelAt(bgr, kPatternWidth, 3 * kPatternWidth / 4, 3 * kPatternHeight / 4).g;
            // Quadrant centres are sampled at a quarter and three quarters of each axis. With the
            // usual luma weights, blue gives the lowest grey, then red, then green, with white the
            // highest.
            EXPECT_LT(blue, red);
            EXPECT_LT(red, green);
            EXPECT_LT(green, white);
        } else {
            EXPECT_TRUE(aptest::ShowsTestPattern(bgr, kPatternWidth, kPatternHeight, &why)) << why;
        }
        uint32_t counter = 0;
        // The counter is read from the converted picture, so it must survive each format's round
        // trip.
        ASSERT_TRUE(vqcam::readTestPatternCounter(bgr.data(), kPatternWidth, kPatternHeight, &counter));
        if (i > 0) {
            // Strictly rising: a repeated or reordered frame fails.
            EXPECT_GT(counter, lastCounter);
        }
        lastCounter = counter;
    }
}

// Five formats times three types give fifteen cases, each named by the format label and the
// callback type's number.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, ApertureDelivery,
    ::testing::Combine(::testing::ValuesIn(kFormats),
                       ::testing::Values(APERTURE_CB_CAMERA_FORMAT, APERTURE_CB_RGB24,
                                         APERTURE_CB_DISPLAY)),
    [](const ::testing::TestParamInfo<ApertureDelivery::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + "_type" +
               std::to_string(std::get<1>(info.param));
    });

TEST(AperturePreview, StartTwiceStopTwiceAndBadCallbackType) {
    aptest::FrameSink sink, other;
    PatternCamera pc(APERTURE_FMT_YUY2);
    ASSERT_NE(pc.cam, nullptr);
    // Type numbers just outside the accepted ones are refused even with a null function.
    EXPECT_EQ(Aperture_SetFrameCallback(pc.cam, 3, nullptr, nullptr), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_SetFrameCallback(pc.cam, -1, nullptr, nullptr), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);  // not started: nothing to stop
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    // A second start while running is refused rather than restarting the preview.
    EXPECT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_ERR_STARTED);
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    // Stopping an already stopped preview is not an error either.
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    // Stopped previews start again and deliver.
    ASSERT_EQ(sink.Attach(pc.cam, APERTURE_CB_RGB24), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    EXPECT_TRUE(sink.WaitFrames(APERTURE_CB_RGB24, 2));
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    // A null function switches a type off.
    ASSERT_EQ(Aperture_SetFrameCallback(pc.cam, APERTURE_CB_RGB24, nullptr, nullptr), APERTURE_OK);
    // Count taken once the type is off; the next run must not add to it.
    size_t before = sink.Count(APERTURE_CB_RGB24);
    // A second sink on type 0 shows that frames still flow while type 1 is switched off.
    ASSERT_EQ(other.Attach(pc.cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    EXPECT_TRUE(other.WaitFrames(APERTURE_CB_CAMERA_FORMAT, 3));
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    EXPECT_EQ(sink.Count(APERTURE_CB_RGB24), before);
}

// A type-1 callback that rewrites the picture in place leaves type 2 its own
// untouched copy.
TEST(AperturePreview, TypeTwoSeesThePictureBeforeTypeOneChangedIt) {
    aptest::FrameSink sink;
    PatternCamera pc(APERTURE_FMT_RGB24);
    ASSERT_NE(pc.cam, nullptr);
    // Zeroes the whole buffer in place and writes back a 1x1 size.
    auto blacken = [](void*, int, unsigned char* data, int* w, int* h, int length) -> int {
        std::memset(data, 0, static_cast<size_t>(length));
        *w = 1;  // a size written back never reaches the next frame
        *h = 1;
        return 0;
    };
    ASSERT_EQ(Aperture_SetFrameCallback(pc.cam, APERTURE_CB_RGB24, blacken, nullptr), APERTURE_OK);
    ASSERT_EQ(sink.Attach(pc.cam, APERTURE_CB_DISPLAY), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    // Each type-2 frame must still show the full pattern at full size. So type 2 cannot share type
    // 1's buffer, and the size written back is discarded.
    ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_DISPLAY, 3));
    ASSERT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    for (const aptest::Frame& f : sink.Frames(APERTURE_CB_DISPLAY)) {
        std::string why;
        EXPECT_EQ(f.width, kPatternWidth);
        EXPECT_EQ(f.height, kPatternHeight);
        EXPECT_TRUE(aptest::ShowsTestPattern(f.data, f.width, f.height, &why)) << why;
    }
}

struct TypeTwoOnFirstFrame {
    ApertureCamHandle cam = nullptr;
    aptest::FrameSink* sink = nullptr;
    // Guards the attach, since the type-1 callback runs on every frame.
    std::atomic<bool> registered{false};
};

int RegistersTypeTwo(void* user, int, unsigned char*, int*, int*, int) {
    TypeTwoOnFirstFrame* t = static_cast<TypeTwoOnFirstFrame*>(user);
    // exchange returns the previous value, so only the first call attaches the type-2 sink.
    if (!t->registered.exchange(true)) t->sink->Attach(t->cam, APERTURE_CB_DISPLAY);
    return 0;
}

// A type-2 callback that a type-1 callback switches on gets the picture from
// its very first frame.
TEST(AperturePreview, TypeTwoSwitchedOnByTypeOneSeesThePicture) {
    aptest::FrameSink sink;
    PatternCamera pc(APERTURE_FMT_YUY2);
    ASSERT_NE(pc.cam, nullptr);
    TypeTwoOnFirstFrame t;
    t.cam = pc.cam;
    t.sink = &sink;
    ASSERT_EQ(Aperture_SetFrameCallback(pc.cam, APERTURE_CB_RGB24, &RegistersTypeTwo, &t), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    // Type 2 is attached from inside a type-1 call, so the first type-2 frame is the same frame
    // that switched it on.
    ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_DISPLAY, 2));
    ASSERT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    for (const aptest::Frame& f : sink.Frames(APERTURE_CB_DISPLAY)) {
        std::string why;
        EXPECT_TRUE(aptest::ShowsTestPattern(f.data, f.width, f.height, &why)) << why;
    }
}

// A latch a callback can be held on.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    // Set under m by the callback once it is running.
    bool entered = false;
    // Set under m by the test to let the callback return.
    bool released = false;
    // Atomic because the setter thread reads it without holding m.
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
};

int HoldingCallback(void* user, int, unsigned char*, int*, int*, int) {
    Latch* l = static_cast<Latch*>(user);
    ++l->calls;
    std::unique_lock<std::mutex> lock(l->m);
    l->entered = true;
    l->cv.notify_all();
    // Bounded at ten seconds, so a release that never comes cannot hang the run.
    l->cv.wait_for(lock, std::chrono::seconds(10), [l] { return l->released; });
    l->returned = true;
    return 0;
}

// SetFrameCallback waits for a running callback: once it returns, the old
// callback has finished and is never called again.
TEST(AperturePreview, SetFrameCallbackWaitsForARunningCallback) {
    Latch latch;
    aptest::FrameSink sink;
    PatternCamera pc(APERTURE_FMT_YUY2);
    ASSERT_NE(pc.cam, nullptr);
    ASSERT_EQ(Aperture_SetFrameCallback(pc.cam, APERTURE_CB_RGB24, &HoldingCallback, &latch), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    {
        std::unique_lock<std::mutex> lock(latch.m);
        // Makes sure the callback is already inside before the setter starts, so the setter really
        // meets a running callback.
        ASSERT_TRUE(latch.cv.wait_for(lock, std::chrono::seconds(10), [&] { return latch.entered; }));
    }
    std::atomic<bool> setReturned{false};
    bool callbackDoneWhenSetReturned = false;
    std::thread setter([&] {
        EXPECT_EQ(Aperture_SetFrameCallback(pc.cam, APERTURE_CB_RGB24, nullptr, nullptr), APERTURE_OK);
        // Sampled right after SetFrameCallback returns: true shows that the call waited for the
        // callback to finish.
        callbackDoneWhenSetReturned = latch.returned.load();
        setReturned = true;
    });
    // Gives a set that does not wait enough time to return, which the next check would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the setter reach the lock
    EXPECT_FALSE(setReturned.load());
    {
        std::lock_guard<std::mutex> lock(latch.m);
        latch.released = true;
        latch.cv.notify_all();
    }
    setter.join();
    EXPECT_TRUE(callbackDoneWhenSetReturned);
    int calls = latch.calls.load();
    ASSERT_EQ(sink.Attach(pc.cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
    ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_CAMERA_FORMAT, 3));
    // Three more frames with the callback removed must leave its call count unchanged.
    EXPECT_EQ(latch.calls.load(), calls);
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
}

struct SelfCall {
    ApertureCamHandle cam = nullptr;
    std::atomic<int> calls{0};
    // The results start at -1 so that a call that never ran stays visible.
    std::atomic<int> setResult{-1};
    std::atomic<int> stopResult{-1};
    std::atomic<int> closeResult{-1};
};

int CallsBackIntoItsCamera(void* user, int cbType, unsigned char*, int*, int*, int) {
    SelfCall* s = static_cast<SelfCall*>(user);
    // Post-increment: only the very first frame calls back, and every later call returns at once.
    if (s->calls++ > 0) return 0;
    // Stop and close come first, while the callback is still registered; switching off comes last.
    s->stopResult = Aperture_StopVideo(s->cam);
    s->closeResult = Aperture_Close(s->cam);
    s->setResult = Aperture_SetFrameCallback(s->cam, cbType, nullptr, nullptr);
    return 0;
}

// A callback that calls back into its own camera neither hangs nor frees the
// camera under its own feet: stop and close are refused, switching itself off
// works.
TEST(AperturePreview, CallbackCallingIntoItsOwnCamera) {
    SelfCall s;
    aptest::FrameSink sink;
    PatternCamera pc(APERTURE_FMT_MJPG);
    ASSERT_NE(pc.cam, nullptr);
    s.cam = pc.cam;
    ASSERT_EQ(Aperture_SetFrameCallback(pc.cam, APERTURE_CB_RGB24, &CallsBackIntoItsCamera, &s), APERTURE_OK);
    ASSERT_EQ(sink.Attach(pc.cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(pc.cam, 0), APERTURE_OK);
    // Four type-0 frames show that delivery goes on after the refused stop and close.
    ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_CAMERA_FORMAT, 4));
    EXPECT_EQ(Aperture_StopVideo(pc.cam), APERTURE_OK);
    // Exactly one call: switching itself off took effect for all later frames.
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(s.setResult.load(), APERTURE_OK);
    EXPECT_EQ(s.stopResult.load(), APERTURE_ERR_PARAM);
    EXPECT_EQ(s.closeResult.load(), APERTURE_ERR_PARAM);
}

// Closing a camera whose preview runs stops it first.
TEST(AperturePreview, CloseStopsARunningPreview) {
    // Three rounds, so a close that leaves state behind shows up on the next open.
    for (int round = 0; round < 3; ++round) {
        aptest::FrameSink sink;
        aptest::ScopedCamera scoped(aptest::kPatternCamera);
        ApertureCamHandle cam = scoped.get();
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(sink.Attach(cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
        ASSERT_EQ(sink.Attach(cam, APERTURE_CB_RGB24), APERTURE_OK);
        ASSERT_EQ(Aperture_StartVideo(cam, 0), APERTURE_OK);
        ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_RGB24, 1));
        // Closed while streaming, with no StopVideo before it.
        ASSERT_EQ(scoped.Close(), APERTURE_OK);
        size_t n = sink.Count(APERTURE_CB_RGB24);
        // The sink dies here: had a frame still been on its way, the
        // sanitizers would see it.
        EXPECT_GE(n, 1u);
    }
}

// Two cameras of one process stream side by side.
TEST(AperturePreview, TwoCamerasStreamTogether) {
    aptest::FrameSink sa, sb;
    aptest::ScopedCamera ca(aptest::kPatternCamera), cb(aptest::kRegisterCamera);
    ApertureCamHandle a = ca.get(), b = cb.get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(sa.Attach(a, APERTURE_CB_RGB24), APERTURE_OK);
    ASSERT_EQ(sb.Attach(b, APERTURE_CB_RGB24), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(a, 0), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(b, 0), APERTURE_OK);
    // Both cameras must reach three frames while both previews are running.
    EXPECT_TRUE(sa.WaitFrames(APERTURE_CB_RGB24, 3));
    EXPECT_TRUE(sb.WaitFrames(APERTURE_CB_RGB24, 3));
    EXPECT_EQ(ca.Close(), APERTURE_OK);
    EXPECT_EQ(cb.Close(), APERTURE_OK);
    EXPECT_EQ(sb.Frames(APERTURE_CB_RGB24)[0].width, 64);
}

// Collects events under m; cv wakes the waiting test on each one.
struct LostEvents {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> events;
};

int OnEvent(void* user, int event, const char* displayName) {
    LostEvents* e = static_cast<LostEvents*>(user);
    std::lock_guard<std::mutex> lock(e->m);
    // A null name is stored as empty text.
    e->events.emplace_back(event, displayName ? displayName : "");
    e->cv.notify_all();
    return 0;
}

// A camera unplugged while streaming raises exactly one event 0 with its
// display name, and leaves the list.
TEST(ApertureDeviceLost, ScriptedUnplugGivesOneEvent) {
    // Plugged in first, so the camera can be found even if an earlier test left it unplugged.
    vqcam::setVirtualCameraPlugged(aptest::kUnplugCameraIndex, true);
    ApertureCamInfo info;
    // Info is read before the unplug, so the event's name can be compared against it.
    ASSERT_TRUE(aptest::FindCamera(aptest::kUnplugCamera, &info));
    LostEvents events;
    aptest::FrameSink sink;
    aptest::ScopedCamera scoped(aptest::kUnplugCamera);
    ApertureCamHandle cam = scoped.get();
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(Aperture_SetEventCallback(&OnEvent, &events), APERTURE_OK);
    ASSERT_EQ(sink.Attach(cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam, 0), APERTURE_OK);
    {
        std::unique_lock<std::mutex> lock(events.m);
        ASSERT_TRUE(events.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !events.events.empty(); }));
        // Anything further would follow at once.
        events.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return events.events.size() > 1; });
        ASSERT_EQ(events.events.size(), 1u);
        EXPECT_EQ(events.events[0].first, APERTURE_EVENT_CAMERA_LOST);
        EXPECT_EQ(events.events[0].second, info.displayName);
    }
    // The scripted camera delivers exactly three frames before it is lost.
    EXPECT_EQ(sink.Count(APERTURE_CB_CAMERA_FORMAT), 3u);
    // The camera stays open until the application closes it.
    EXPECT_EQ(Aperture_StopVideo(cam), APERTURE_OK);
    EXPECT_EQ(scoped.Close(), APERTURE_OK);
    EXPECT_EQ(Aperture_SetEventCallback(nullptr, nullptr), APERTURE_OK);
    ApertureCamInfo gone;
    // After the close, the lost camera no longer appears in the list.
    EXPECT_FALSE(aptest::FindCamera(aptest::kUnplugCamera, &gone));
    std::lock_guard<std::mutex> lock(events.m);
    // Still one event: stopping, closing and clearing the callback raised nothing more.
    EXPECT_EQ(events.events.size(), 1u);
}

// An open camera that is not streaming reports its unplugging too: one
// event 0 with its display name, whether it never streamed or stopped first.
TEST(ApertureDeviceLost, UnplugWhileIdleGivesOneEvent) {
    const size_t index = 4;  // the camera with the non-GBK name
    // Runs once with a camera that never streamed and once with one that streamed and stopped.
    for (bool streamFirst : {false, true}) {
        SCOPED_TRACE(streamFirst ? "stopped" : "never started");
        vqcam::setVirtualCameraPlugged(index, true);
        LostEvents events;
        aptest::FrameSink sink;
        ApertureCamInfo info;
        ASSERT_TRUE(aptest::FindCamera("C\xA8\xA2mara ? ?", &info));
        ApertureCamHandle cam = nullptr;
        ASSERT_EQ(Aperture_Open(&info, 0, &cam), APERTURE_OK);
        ASSERT_EQ(Aperture_SetEventCallback(&OnEvent, &events), APERTURE_OK);
        if (streamFirst) {
            ASSERT_EQ(sink.Attach(cam, APERTURE_CB_CAMERA_FORMAT), APERTURE_OK);
            ASSERT_EQ(Aperture_StartVideo(cam, 0), APERTURE_OK);
            ASSERT_TRUE(sink.WaitFrames(APERTURE_CB_CAMERA_FORMAT, 2));
            ASSERT_EQ(Aperture_StopVideo(cam), APERTURE_OK);
        }
        // Here the test itself unplugs the camera, while it is idle.
        vqcam::setVirtualCameraPlugged(index, false);
        {
            std::unique_lock<std::mutex> lock(events.m);
            ASSERT_TRUE(events.cv.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return !events.events.empty(); }));
            events.cv.wait_for(lock, std::chrono::milliseconds(300),
                               [&] { return events.events.size() > 1; });
            ASSERT_EQ(events.events.size(), 1u);
            EXPECT_EQ(events.events[0].first, APERTURE_EVENT_CAMERA_LOST);
            EXPECT_EQ(events.events[0].second, info.displayName);
        }
        // A lost camera still closes normally.
        EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
        EXPECT_EQ(Aperture_SetEventCallback(nullptr, nullptr), APERTURE_OK);
    }
    // Plugged back in so that later tests find it.
    vqcam::setVirtualCameraPlugged(index, true);
}

}  // namespace

namespace {

struct CloseOnLost {
    ApertureCamHandle cam = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int closeResult = -1;
    // Both results start at -1 and are written under m, with done set in the same step.
    int setResult = -1;
};

int CloseFromEvent(void* user, int, const char*) {
    CloseOnLost* c = static_cast<CloseOnLost*>(user);
    // The close and the switch-off both happen inside the event callback itself.
    int closed = Aperture_Close(c->cam);
    int set = Aperture_SetEventCallback(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(c->m);
    c->closeResult = closed;
    c->setResult = set;
    c->done = true;
    c->cv.notify_all();
    return 0;
}

// The event callback may close the lost camera and switch itself off.
TEST(ApertureDeviceLost, EventCallbackMayCloseTheCamera) {
    vqcam::setVirtualCameraPlugged(aptest::kUnplugCameraIndex, true);
    CloseOnLost c;
    aptest::FrameSink sink;
    // Opened without ScopedCamera because the callback closes it, and a second close would be
    // refused.
    c.cam = aptest::OpenCamera(aptest::kUnplugCamera);
    ASSERT_NE(c.cam, nullptr);
    ASSERT_EQ(sink.Attach(c.cam, APERTURE_CB_RGB24), APERTURE_OK);
    ASSERT_EQ(Aperture_SetEventCallback(&CloseFromEvent, &c), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(c.cam, 0), APERTURE_OK);
    std::unique_lock<std::mutex> lock(c.m);
    ASSERT_TRUE(c.cv.wait_for(lock, std::chrono::seconds(10), [&] { return c.done; }));
    EXPECT_EQ(c.closeResult, APERTURE_OK);
    EXPECT_EQ(c.setResult, APERTURE_OK);
    // The handle is gone after the callback's close, so closing it again reports a bad handle.
    EXPECT_EQ(Aperture_Close(c.cam), APERTURE_ERR_HANDLE);
}

struct CloseOtherOnLost {
    ApertureCamHandle other = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int closeResult = -1;
    // Every event's display name, in arrival order.
    std::vector<std::string> names;
};

int CloseOtherFromEvent(void* user, int, const char* displayName) {
    CloseOtherOnLost* c = static_cast<CloseOtherOnLost*>(user);
    {
        std::lock_guard<std::mutex> lock(c->m);
        c->names.emplace_back(displayName ? displayName : "");
        // Later events, such as the other camera's, are only recorded and do nothing else.
        if (c->done) return 0;
    }
    // The other camera goes too (one module, two cameras): its event thread
    // queues behind this call for the event lock.
    vqcam::setVirtualCameraPlugged(aptest::kNoProcAmpCameraIndex, false);
    // Lets the other camera's event thread reach the event lock before the close below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Closes while that thread is still waiting; the test hangs here if the close waits for it.
    int closed = Aperture_Close(c->other);
    std::lock_guard<std::mutex> lock(c->m);
    c->closeResult = closed;
    c->done = true;
    c->cv.notify_all();
    return 0;
}

// The event callback may close another camera whose own lost event waits for
// the callback to return; that camera's event is then dropped.
TEST(ApertureDeviceLost, EventCallbackMayCloseAnotherLostCamera) {
    vqcam::setVirtualCameraPlugged(aptest::kUnplugCameraIndex, true);
    vqcam::setVirtualCameraPlugged(aptest::kNoProcAmpCameraIndex, true);
    ApertureCamInfo lostInfo;
    ASSERT_TRUE(aptest::FindCamera(aptest::kUnplugCamera, &lostInfo));
    CloseOtherOnLost c;
    aptest::ScopedCamera lost(aptest::kUnplugCamera);
    c.other = aptest::OpenCamera(aptest::kNoProcAmpCamera);
    ASSERT_NE(lost.get(), nullptr);
    ASSERT_NE(c.other, nullptr);
    ASSERT_EQ(Aperture_SetEventCallback(&CloseOtherFromEvent, &c), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(c.other, 0), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(lost.get(), 0), APERTURE_OK);
    bool done;
    {
        std::unique_lock<std::mutex> lock(c.m);
        done = c.cv.wait_for(lock, std::chrono::seconds(10), [&] { return c.done; });
    }
    if (!done) {
        // Two event threads wait for each other; nothing can end them.
        ADD_FAILURE() << "closing a camera from another camera's event callback hangs";
        // _Exit skips destructors and atexit handlers, which could block on the stuck threads.
        std::_Exit(1);
    }
    EXPECT_EQ(c.closeResult, APERTURE_OK);
    EXPECT_EQ(Aperture_StopVideo(lost.get()), APERTURE_OK);
    EXPECT_EQ(lost.Close(), APERTURE_OK);
    EXPECT_EQ(Aperture_SetEventCallback(nullptr, nullptr), APERTURE_OK);
    // Plugged back in for later tests, after the other camera was unplugged inside the callback.
    vqcam::setVirtualCameraPlugged(aptest::kNoProcAmpCameraIndex, true);
    std::lock_guard<std::mutex> lock(c.m);
    // Only the first camera's name: the closed camera's waiting event was dropped.
    EXPECT_EQ(c.names, std::vector<std::string>{lostInfo.displayName});
}

}  // namespace
