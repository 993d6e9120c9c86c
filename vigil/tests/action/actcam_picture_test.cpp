// What the action camera shows and says: pixel probes of the overlay
// (panel, countdown disc, face corner marks, stage text, fading hint rows)
// and the voice prompts (paths per language and player, prompt bits), a real
// player of each kind writing a decoded mp3 or wav through ALSA's file
// plugin, a missing device logged once, and a new prompt or Close
// cutting the one that plays on a device the test paces.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actcam_probe.h"
#include "action/audio_player.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using actcamtest::ActCamProbe;
using actcamtest::EventRecorder;

const int kW = 320;
const int kH = 240;

// A work folder with a tips image: row i of 32 pixels is opaque white.
std::string PictureFolder() {
    static std::string folder = [] {
        const std::string d = vigiltest::MakeTempFolder("actcam_pics_");
        mkdir((d + "/img").c_str(), 0700);
        cv::Mat tips(11 * 32, 60, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::imwrite(d + "/img/Stage_Tips_Left.png", tips);
        cv::Mat icon(80, 80, CV_8UC4, cv::Scalar(0, 200, 0, 255));
        cv::imwrite(d + "/img/facehead.png", icon);
        return d;
    }();
    return folder;
}

cv::Vec3b At(const std::vector<uint8_t>& frame, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
    return cv::Vec3b(frame[i], frame[i + 1], frame[i + 2]);
}

class ActCamPicture : public ::testing::Test {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        actcamtest::UseScript("frame 1 0\n");
    }
    void TearDown() override { VigilLogClose(); }
    void Start(const std::string& config, std::vector<LiveActionItem> list = {{1, 5}, {8, 5}}) {
        vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\nShowFaceBox=0\n" + config);
        VigilLogSetup();
        ASSERT_EQ(cam.Bind(actcamtest::StubFolder(), PictureFolder()), VIGIL_OK);
        cam.PretendVideo(kW, kH);
        ASSERT_EQ(cam.LDCam_SetLiveActionList(static_cast<int>(list.size()), list.data()), VIGIL_OK);
        ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    }
    ActCamProbe cam;
};

const cv::Vec3b kUntouched(128, 128, 128);

// The panel and its 130 rows come only with ShowActStatus; the face's
// corner marks come either way, in the configured colour's bytes, high
// byte first.
TEST_F(ActCamPicture, PanelAndFaceMarks) {
    for (int shown : {1, 0}) {
        SCOPED_TRACE(shown);
        cam.EndPretending();
        Start("ShowActStatus=" + std::to_string(shown) + "\nDrawFaceRect=1\nFaceRectColor=0000FF\nFaceRectType=0\n");
        cam.Feed();  // the stand-in's face: (100, 60) 30 x 30
        std::vector<uint8_t> frame;
        const int height = cam.Draw(frame);
        EXPECT_EQ(height, shown ? kH + 130 : kH);
        EXPECT_EQ(At(frame, 101, 61), cv::Vec3b(0, 0, 255));  // a corner mark
        EXPECT_EQ(At(frame, 115, 60), kUntouched);            // the middle of a side
        if (shown) {
            EXPECT_EQ(At(frame, 3, kH + 3), cv::Vec3b(234, 234, 246));  // panel (246, 234, 234)
            // The countdown disc (98, 98, 98), left of its digits.
            EXPECT_EQ(At(frame, kW - 62, kH + 35), cv::Vec3b(98, 98, 98));
            // The stage name on a white box at the top left.
            EXPECT_EQ(At(frame, 2, 2), cv::Vec3b(255, 255, 255));
        } else {
            EXPECT_EQ(At(frame, 3, kH + 3), kUntouched);
            EXPECT_EQ(At(frame, 2, 2), kUntouched);
        }
    }
}

// The countdown ring starts at three o'clock and runs counter-clockwise:
// after one of eight seconds the elapsed eighth (white) lies between three
// o'clock and half past one, the rest (green) everywhere else.
TEST_F(ActCamPicture, CountdownRingRunsCounterClockwiseFromThreeOClock) {
    Start("ShowActStatus=1\n", {{8, 8}});
    cam.Tick(20);  // one second of the 50 ms timer
    std::vector<uint8_t> frame;
    cam.Draw(frame);
    const int cx = kW - 45, cy = kH + 35;  // the ring's centre, radius 25
    auto white = [&](int dx, int dy) {
        const cv::Vec3b p = At(frame, cx + dx, cy + dy);
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    };
    auto green = [&](int dx, int dy) {
        const cv::Vec3b p = At(frame, cx + dx, cy + dy);
        return p[0] < 60 && p[1] > 200 && p[2] < 60;
    };
    EXPECT_TRUE(white(23, -10));  // 22.5 degrees above three o'clock: elapsed
    EXPECT_TRUE(green(10, -23));  // 67.5 degrees above it
    EXPECT_TRUE(green(-25, 0));   // nine o'clock
    EXPECT_TRUE(green(23, 10));   // just below three o'clock: remaining last
}

// A language outside 0..2 (a negative one too) is refused: the default's
// texts show, and the log says why.
TEST_F(ActCamPicture, LanguageOutOfRangeKeepsTheDefault) {
    for (int lang : {3, -1}) {
        SCOPED_TRACE(lang);
        cam.EndPretending();
        Start("ShowActStatus=1\nlanguage_index=" + std::to_string(lang) + "\n");
        std::vector<uint8_t> frame;
        cam.Draw(frame);
        EXPECT_EQ(At(frame, 2, 2), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(At(frame, 3, kH + 3), cv::Vec3b(234, 234, 246));
        EXPECT_NE(vigiltest::ReadVigilLog().find("language_index=" + std::to_string(lang) +
                                                 " is outside 0..2"),
                  std::string::npos);
    }
}

// A prepare status lights its tips row at full strength; it fades by 4 a
// frame and is gone after 64 frames.
TEST_F(ActCamPicture, HintRowFades) {
    actcamtest::UseScript("frame 1 3\nframe 1 0\n");
    Start("ShowActStatus=1\n");
    cam.Feed();
    EXPECT_EQ(cam.Hint(3), 255);
    std::vector<uint8_t> frame;
    cam.Draw(frame);
    const int rowY = 3 * 32 + 4 + 10;
    if (rowY < kH) {
        EXPECT_EQ(At(frame, 10, rowY), cv::Vec3b(255, 255, 255));
    }
    cam.Feed();
    EXPECT_EQ(cam.Hint(3), 251);
    for (int i = 0; i < 63; ++i) cam.Feed();
    EXPECT_EQ(cam.Hint(3), 0);
    cam.Draw(frame);
    if (rowY < kH) {
        EXPECT_EQ(At(frame, 10, rowY), kUntouched);
    }
}

// A face whose mask score passes the bound lights hint row 9, and so does a
// frame without a face after it: the front's record keeps the last face.
TEST_F(ActCamPicture, MaskHintFollowsTheLastFaceFound) {
    actcamtest::UseScript("frame 1 0 0.9\nframe 0 0\nframe 1 0 0.1\nframe 0 0\n");
    Start("ShowActStatus=1\nCheckFaceMask=1\nFaceMaskThreshold=0.5\n");
    const int expected[] = {255, 255, 251, 247};
    for (int want : expected) {
        cam.Feed();
        EXPECT_EQ(cam.Hint(9), want);
    }
}

// The icon leaves to the left until the whole of it is out of the frame.
TEST_F(ActCamPicture, IconSlidesOutWhole) {
    Start("ShowActStatus=1\n");
    {
        std::lock_guard<std::mutex> lock(cam.StateLock());
        vigil::action::OverlayState& d = cam.DrawState();
        d.iconKey = 1;
        d.iconX = (kW - 80) / 2;
        d.slideStep = (d.iconX + 40) / 16;
        d.slideOut = true;
        d.slideIn = false;
        d.blink = false;
    }
    int leftmost = kW;
    bool done = false;
    for (int tick = 0; tick < 100 && !done; ++tick) {
        {
            std::lock_guard<std::mutex> lock(cam.StateLock());
            const vigil::action::OverlayState& d = cam.DrawState();
            done = !d.slideOut;
            if (!done) leftmost = std::min(leftmost, d.iconX);
        }
        cam.Tick(1);
    }
    std::lock_guard<std::mutex> lock(cam.StateLock());
    const vigil::action::OverlayState& d = cam.DrawState();
    EXPECT_TRUE(d.slideOutDone);
    EXPECT_EQ(d.iconKey, 0);
    EXPECT_LE(leftmost, -80);
    EXPECT_GT(leftmost, -80 - d.slideStep);
}

// Prompts as a recording player receives them.
class Recorder : public vigil::action::IAudioPlayer {
public:
    explicit Recorder(std::vector<std::string>* played) : m_played(played) {}
    int Init(void*) override { return 0; }
    int Close() override { return 0; }
    int Play(const std::string& path) override {
        m_played->push_back(path);
        return 0;
    }
    int Stop() override { return 0; }

private:
    std::vector<std::string>* m_played;
};

TEST_F(ActCamPicture, PromptPaths) {
    struct Case {
        const char* name;
        const char* config;
        std::vector<std::string> files;  // relative to the work folder
    };
    const Case cases[] = {
        {"Mp3Chinese", "AudioTypeMp3=1\nlanguage_index=0\n",
         {"raw/cn_pt/varnoq_main.mp3", "raw/cn_pt/varnoq_next_step.mp3",
          "raw/cn_pt/varnoq_detection_eye_blink.mp3", "raw/cn_pt/success.mp3"}},
        {"WavEnglish", "AudioTypeMp3=0\nlanguage_index=2\n",
         {"raw/en/varnoq_main.wav", "raw/en/varnoq_next_step.wav",
          "raw/en/varnoq_detection_eye_blink.wav", "raw/en/success.wav"}},
        {"SuccessSilenced", "AudioTypeMp3=1\nlanguage_index=1\nPlayAudioSuccess=0\n",
         {"raw/cn_yy/varnoq_main.mp3", "raw/cn_yy/varnoq_next_step.mp3",
          "raw/cn_yy/varnoq_detection_eye_blink.mp3"}},
        {"LanguageRefused", "language_index=5\n",
         {"raw/cn_pt/varnoq_main.mp3", "raw/cn_pt/varnoq_next_step.mp3",
          "raw/cn_pt/varnoq_detection_eye_blink.mp3", "raw/cn_pt/success.mp3"}},
        {"AudioOff", "PlayAudio=0\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actcamtest::UseScript("frame 1 1\n");
        vigiltest::WriteVigilConfig(std::string("FrontAntiHack=0\n") + c.config + "PlayAudio=1\n");
        if (std::string(c.name) == "AudioOff") vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\n");
        VigilLogSetup();
        ActCamProbe probe;
        ASSERT_EQ(probe.Bind(actcamtest::StubFolder(), PictureFolder()), VIGIL_OK);
        std::vector<std::string> played;
        probe.UsePlayer(std::make_unique<Recorder>(&played));
        probe.PretendVideo(kW, kH);
        EventRecorder events;
        ASSERT_EQ(probe.RunPrepareAndBlink(events), std::vector<int>{ACT_EVENT_SUCCESS});
        std::vector<std::string> expected;
        for (const std::string& f : c.files) expected.push_back(PictureFolder() + "/" + f);
        EXPECT_EQ(played, expected);
        probe.EndPretending();
        VigilLogClose();
    }
}

// Writes a mono sound file of n samples in the given libsndfile format
// (16-bit WAV, or MPEG layer III, which libsndfile encodes); "" when it
// cannot.
std::string WriteSound(const std::string& name, int samples, int format) {
    const std::string path = PictureFolder() + "/" + name;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return std::string();
    std::vector<short> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        pcm[static_cast<size_t>(i)] = static_cast<short>(8000 * std::sin(i / 5.0));
    }
    sf_writef_short(f, pcm.data(), samples);
    sf_close(f);
    return path;
}

std::string WriteWav(const std::string& name, int samples) {
    return WriteSound(name, samples, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Every sample of a sound file as libsndfile decodes it, and its major
// format.
std::vector<short> Decode(const std::string& path, int* format) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<short> all;
    *format = 0;
    if (f == nullptr) return all;
    *format = info.format & SF_FORMAT_TYPEMASK;
    std::vector<short> buf(static_cast<size_t>(1024 * info.channels));
    sf_count_t got;
    while ((got = sf_readf_short(f, buf.data(), 1024)) > 0) {
        all.insert(all.end(), buf.begin(), buf.begin() + got * info.channels);
    }
    sf_close(f);
    return all;
}

std::vector<short> ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

struct Ends {
    std::mutex lock;
    std::condition_variable cond;
    int count = 0;
};
Ends g_ends;

void OnEnd(void*, int) {
    {
        std::lock_guard<std::mutex> l(g_ends.lock);
        ++g_ends.count;
    }
    g_ends.cond.notify_all();
}

bool WaitEnds(int n) {
    std::unique_lock<std::mutex> l(g_ends.lock);
    return g_ends.cond.wait_for(l, std::chrono::seconds(10), [&] { return g_ends.count >= n; });
}

void ResetEnds() {
    std::lock_guard<std::mutex> l(g_ends.lock);
    g_ends.count = 0;
}

// Each player decodes its kind of file (MPEG layer III for the mp3 player,
// WAV for the wav player) and writes every decoded sample to the device
// (ALSA's file plugin here), then calls back; Stop joins its worker.
TEST(AudioPlayer, PlaysThroughAlsa) {
    vigiltest::SetUpTestFolder();
    const std::string out = PictureFolder() + "/played.raw";
    const std::string wav = WriteWav("prompt.wav", 1600);
    const std::string mp3 =
        WriteSound("prompt.mp3", 4000, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    ASSERT_FALSE(mp3.empty()) << "libsndfile could not encode the test mp3";
    struct Case {
        int type;
        std::string file;
        int format;
    };
    for (const Case& c : {Case{0, mp3, SF_FORMAT_MPEG}, Case{1, wav, SF_FORMAT_WAV}}) {
        const int type = c.type;
        SCOPED_TRACE(type);
        int format = 0;
        const std::vector<short> decoded = Decode(c.file, &format);
        ASSERT_EQ(format, c.format);
        ASSERT_GT(decoded.size(), 1000u);
        std::remove(out.c_str());
        {
            std::lock_guard<std::mutex> l(g_ends.lock);
            g_ends.count = 0;
        }
        vigil::action::MP3PlayerImp holder("file:FILE=" + out + ",FORMAT=raw");
        holder.SetPlayerType(type);
        holder.SetCallback(&OnEnd);
        ASSERT_EQ(holder.Init(nullptr), 0);
        ASSERT_EQ(holder.Play(c.file), 0);
        ASSERT_TRUE(WaitEnds(1));
        EXPECT_EQ(FileSize(out), static_cast<long>(decoded.size()) * 2);
        EXPECT_TRUE(ReadRaw(out) == decoded);
        holder.Stop();
    }
    // No such device: silent, no end, no crash.
    vigil::action::MP3PlayerImp none("no_such_device_here");
    none.SetPlayerType(0);
    none.SetCallback(&OnEnd);
    {
        std::lock_guard<std::mutex> l(g_ends.lock);
        g_ends.count = 0;
    }
    none.Play(wav);
    none.Close();
    none.Stop();
    EXPECT_EQ(g_ends.count, 0);
}

// A sink on the sound device that counts its openings.
struct Openings {
    std::mutex lock;
    std::condition_variable cond;
    int tried = 0;
    int failed = 0;
    bool WaitTried(int n) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(10), [&] { return tried >= n; });
    }
};

class CountedSink : public vigil::action::PcmSink {
public:
    CountedSink(std::unique_ptr<vigil::action::PcmSink> inner, Openings* o)
        : m_inner(std::move(inner)), m_o(o) {}
    bool Open(int rate, int channels) override {
        const bool ok = m_inner->Open(rate, channels);
        {
            std::lock_guard<std::mutex> l(m_o->lock);
            ++m_o->tried;
            if (!ok) ++m_o->failed;
        }
        m_o->cond.notify_all();
        return ok;
    }
    bool Write(const short* frames, long count) override { return m_inner->Write(frames, count); }
    void Close(bool drain) override { m_inner->Close(drain); }

private:
    std::unique_ptr<vigil::action::PcmSink> m_inner;
    Openings* m_o;
};

// Without the sound device every prompt is silent (no end is reported) and
// the log says so once, not once per prompt.
TEST(AudioPlayer, NoDeviceLoggedOnce) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig("");
    VigilLogSetup();
    const std::string wav = WriteWav("silent.wav", 400);
    const std::string device = "no_such_device_for_once";
    ResetEnds();
    Openings openings;
    {
        vigil::action::MP3Player player(device, [&](const std::string& d) {
            return std::make_unique<CountedSink>(vigil::action::MakeAlsaSink(d), &openings);
        });
        player.SetCallback(&OnEnd);
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(player.Play(wav), 0);
            ASSERT_TRUE(openings.WaitTried(i));
        }
        player.Stop();
        EXPECT_EQ(player.Finished(), 0);
    }
    EXPECT_EQ(openings.failed, 3);
    {
        std::lock_guard<std::mutex> l(g_ends.lock);
        EXPECT_EQ(g_ends.count, 0);
    }
    const std::string log = vigiltest::ReadVigilLog();
    const std::string line = "no sound device \"" + device + "\"";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << log;
    VigilLogClose();
}

// A sound device that takes samples at the test's pace: the first prompt
// it is handed waits in its first write until the test releases it, so that
// prompt is still playing while the test acts.
class PacedDevice {
public:
    struct Stream {
        long frames = 0;
        bool closed = false;
        bool drained = false;
    };

    vigil::action::PcmSinkMaker Maker() {
        return [this](const std::string&) { return std::make_unique<Sink>(this); };
    }
    void Release() {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_held = false;
        }
        m_cond.notify_all();
    }
    // Waits until pred(streams) holds; false after ten seconds.
    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> l(m_lock);
        return m_cond.wait_for(l, std::chrono::seconds(10), [&] { return pred(m_streams); });
    }
    std::vector<Stream> Streams() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_streams;
    }

private:
    class Sink : public vigil::action::PcmSink {
    public:
        explicit Sink(PacedDevice* d) : m_d(d) {}
        bool Open(int, int) override {
            std::lock_guard<std::mutex> l(m_d->m_lock);
            m_index = m_d->m_streams.size();
            m_d->m_streams.emplace_back();
            return true;
        }
        bool Write(const short*, long count) override {
            std::unique_lock<std::mutex> l(m_d->m_lock);
            m_d->m_streams[m_index].frames += count;
            m_d->m_cond.notify_all();
            m_d->m_cond.wait(l, [this] { return !m_d->m_held || m_index > 0; });
            return true;
        }
        void Close(bool drain) override {
            {
                std::lock_guard<std::mutex> l(m_d->m_lock);
                m_d->m_streams[m_index].closed = true;
                m_d->m_streams[m_index].drained = drain;
            }
            m_d->m_cond.notify_all();
        }

    private:
        PacedDevice* m_d;
        size_t m_index = 0;
    };

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Stream> m_streams;
    bool m_held = true;
};

// A prompt that plays is cut by a new prompt or by Close: its stream stops
// early and is dropped, not drained, and raises no end; the next prompt
// plays whole and ends once.
TEST(AudioPlayer, PlayingPromptIsCut) {
    vigiltest::SetUpTestFolder();
    const int longSamples = 8000, shortSamples = 800;
    const std::string first = WriteWav("long.wav", longSamples);
    const std::string next = WriteWav("short.wav", shortSamples);
    using Streams = std::vector<PacedDevice::Stream>;
    struct Case {
        const char* name;
        bool closeFirst;  // Close, and the next prompt only after the cut
    };
    for (const Case& c : {Case{"NewPrompt", false}, Case{"Close", true}}) {
        SCOPED_TRACE(c.name);
        ResetEnds();
        PacedDevice device;
        vigil::action::WavPlayer player("paced", device.Maker());
        player.SetCallback(&OnEnd);
        ASSERT_EQ(player.Init(nullptr), 0);
        ASSERT_EQ(player.Play(first), 0);
        ASSERT_TRUE(device.WaitFor([](const Streams& s) { return !s.empty() && s[0].frames > 0; }));
        if (c.closeFirst) {
            ASSERT_EQ(player.Close(), 0);
            device.Release();
            ASSERT_TRUE(device.WaitFor([](const Streams& s) { return s[0].closed; }));
        }
        ASSERT_EQ(player.Play(next), 0);
        device.Release();
        ASSERT_TRUE(WaitEnds(1));
        ASSERT_EQ(player.Stop(), 0);
        const Streams streams = device.Streams();
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_TRUE(streams[0].closed);
        EXPECT_FALSE(streams[0].drained);
        EXPECT_LT(streams[0].frames, longSamples);
        EXPECT_TRUE(streams[1].drained);
        EXPECT_EQ(streams[1].frames, shortSamples);
        EXPECT_EQ(player.Finished(), 1);
        std::lock_guard<std::mutex> l(g_ends.lock);
        EXPECT_EQ(g_ends.count, 1);
    }
}

// Stop from the end callback is refused (the worker cannot join itself) and
// the player keeps playing; Stop from another thread while a prompt plays
// ends the worker, after which the player takes no prompt.
vigil::action::SoundFilePlayer* g_stopper = nullptr;
int g_stopInCallback = 0;
void StopOnEnd(void* user, int done) {
    g_stopInCallback = g_stopper->Stop();
    OnEnd(user, done);
}

TEST(AudioPlayer, StopFromCallbackOrAnotherThread) {
    vigiltest::SetUpTestFolder();
    const std::string prompt = WriteWav("stop.wav", 800);
    {
        ResetEnds();
        PacedDevice device;
        device.Release();
        vigil::action::MP3Player player("paced", device.Maker());
        g_stopper = &player;
        player.SetCallback(&StopOnEnd);
        ASSERT_EQ(player.Play(prompt), 0);
        ASSERT_TRUE(WaitEnds(1));
        EXPECT_EQ(g_stopInCallback, -1);
        ASSERT_EQ(player.Play(prompt), 0);
        ASSERT_TRUE(WaitEnds(2));
        EXPECT_EQ(player.Finished(), 2);
        player.SetCallback(nullptr);
        EXPECT_EQ(player.Stop(), 0);
        g_stopper = nullptr;
    }
    {
        PacedDevice device;
        vigil::action::MP3Player player("paced", device.Maker());
        ASSERT_EQ(player.Play(prompt), 0);
        ASSERT_TRUE(device.WaitFor([](const std::vector<PacedDevice::Stream>& s) {
            return !s.empty() && s[0].frames > 0;
        }));
        int stopped = 1;
        std::thread stopper([&] { stopped = player.Stop(); });
        device.Release();
        stopper.join();
        EXPECT_EQ(stopped, 0);
        EXPECT_EQ(player.Play(prompt), -1);
        const std::vector<PacedDevice::Stream> streams = device.Streams();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_TRUE(streams[0].closed);
    }
}

}  // namespace
