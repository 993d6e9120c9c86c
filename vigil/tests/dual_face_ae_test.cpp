// Face-driven exposure: the window mappings of each module kind, the bytes
// written to the modules' registers, the throttle of the hand-over, the
// worker's reaction to passes without a face and to failing writes, and
// that no pair is lost between the detecting thread and the worker.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dual/face_ae.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using vigil::dual::AERect;
using vigil::dual::CCrystalCam;
using vigil::dual::CComDualCam;
using vigil::dual::CFaceAECam;
using vigil::dual::CSunnyCam;

std::mutex g_xuLock;
std::vector<std::vector<unsigned char>> g_xuWrites;
std::atomic<int> g_xuFailFrom{-1};  // writes from this index on fail

int RecordXu(ApertureCamHandle, ApertureGuid unit, int reserved, int selector, void* data, int size) {
    std::lock_guard<std::mutex> lock(g_xuLock);
    EXPECT_EQ(unit.Data1, 0x28f03370u);
    EXPECT_EQ(unit.Data4[7], 0x16);
    EXPECT_EQ(reserved, 3);
    EXPECT_EQ(selector, 1);
    const auto* p = static_cast<unsigned char*>(data);
    g_xuWrites.emplace_back(p, p + size);
    const int from = g_xuFailFrom.load();
    return from >= 0 && static_cast<int>(g_xuWrites.size()) > from ? APERTURE_ERR_EXTIO : APERTURE_OK;
}

std::vector<std::vector<unsigned char>> TakeWrites() {
    std::lock_guard<std::mutex> lock(g_xuLock);
    auto w = g_xuWrites;
    g_xuWrites.clear();
    return w;
}

ApertureCamHandle FakeHandle(int n) { return reinterpret_cast<ApertureCamHandle>(static_cast<intptr_t>(0x1000 + n)); }

// The module classes with their frame geometry set as StartFaceAE would.
template <class Kind>
class Geometry : public Kind {
public:
    void Set(int visW, int visH, int nirW, int nirH, int rotation, int mirror, float ratio) {
        this->m_visWidth = visW;
        this->m_visHeight = visH;
        this->m_nirWidth = nirW;
        this->m_nirHeight = nirH;
        this->m_rotation = rotation;
        this->m_mirror = mirror;
        this->m_ratio = ratio;
    }
};

struct MapCase {
    int rotation;
    int mirror;
    int src;
    int dst;
    float ratio;
    AERect face;
    AERect window;
};

TEST(FaceAEMap, RegisterModulesMapByRotation) {
    // W = 640 (visible width), H = 480 (NIR height); source and destination
    // do not matter for these modules.
    const MapCase cases[] = {
        {0, 0, 0, 0, 1.0f, {200, 100, 100, 100}, {200, 100, 100, 100}},
        {0, 1, 0, 1, 1.0f, {200, 100, 100, 100}, {340, 100, 100, 100}},
        {90, 0, 1, 1, 1.0f, {200, 100, 100, 80}, {100, 340, 80, 100}},
        {90, 1, 0, 0, 1.0f, {200, 100, 100, 80}, {100, 200, 80, 100}},
        {180, 0, 0, 0, 1.0f, {200, 100, 100, 80}, {340, 300, 100, 80}},
        {180, 1, 0, 0, 1.0f, {200, 100, 100, 80}, {200, 300, 100, 80}},
        {270, 0, 0, 0, 1.0f, {200, 100, 100, 80}, {300, 200, 80, 100}},
        {270, 1, 0, 0, 1.0f, {200, 100, 100, 80}, {300, 340, 80, 100}},
        {45, 0, 0, 0, 1.0f, {200, 100, 100, 80}, {200, 100, 100, 80}},
        {0, 0, 0, 0, 1.5f, {200, 100, 100, 100}, {175, 75, 150, 150}},
        // grown past the origin: cut there, never a negative position
        {0, 0, 0, 0, 4.0f, {10, 20, 100, 100}, {0, 0, 260, 270}},
        {0, 0, 0, 0, 4.0f, {300, 5, 40, 10}, {240, 0, 160, 30}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation) + " mirror " + std::to_string(c.mirror) +
                     " ratio " + std::to_string(c.ratio));
        Geometry<CComDualCam> com;
        com.Set(640, 480, 640, 480, c.rotation, c.mirror, c.ratio);
        EXPECT_EQ(com.CamMapFaceRect(c.face, c.src, c.dst), c.window);
        Geometry<CSunnyCam> sunny;
        sunny.Set(640, 480, 640, 480, c.rotation, c.mirror, c.ratio);
        EXPECT_EQ(sunny.CamMapFaceRect(c.face, c.src, c.dst), c.window);
    }
}

TEST(FaceAEMap, CrystalMapsByCameraPair) {
    // Visible 480 x 640, NIR 400 x 640.
    const MapCase cases[] = {
        // visible to visible
        {0, 0, 0, 0, 1.0f, {100, 200, 80, 100}, {340, 100, 100, 80}},
        {0, 1, 0, 0, 1.0f, {100, 200, 80, 100}, {340, 300, 100, 80}},
        {90, 0, 0, 0, 1.0f, {100, 200, 80, 100}, {100, 200, 80, 100}},
        {180, 0, 0, 0, 1.0f, {100, 200, 80, 100}, {200, 300, 100, 80}},
        {270, 0, 0, 0, 1.0f, {100, 200, 80, 100}, {300, 340, 80, 100}},
        // NIR to NIR
        {0, 0, 1, 1, 1.0f, {100, 200, 80, 100}, {100, 200, 80, 100}},
        {0, 1, 1, 1, 1.0f, {350, 200, 80, 100}, {0, 200, 80, 100}},  // not below 0
        {90, 0, 1, 1, 1.0f, {100, 200, 80, 100}, {200, 220, 100, 80}},
        {270, 1, 1, 1, 1.0f, {100, 200, 80, 100}, {340, 220, 100, 80}},
        // visible to NIR: 40 pixels towards the origin first
        {0, 0, 0, 1, 1.0f, {100, 200, 80, 100}, {60, 200, 80, 100}},
        {0, 0, 0, 1, 1.0f, {20, 200, 80, 100}, {0, 200, 80, 100}},
        {90, 0, 0, 1, 1.0f, {100, 200, 80, 100}, {160, 220, 100, 80}},
        // NIR to visible: 40 pixels the other way
        {0, 0, 1, 0, 1.0f, {100, 200, 80, 100}, {340, 140, 100, 80}},
        {90, 0, 1, 0, 1.0f, {100, 200, 80, 100}, {100, 240, 80, 100}},
        // scaled last
        {90, 0, 0, 0, 1.5f, {100, 200, 80, 100}, {80, 175, 120, 150}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation) + " mirror " + std::to_string(c.mirror) +
                     " " + std::to_string(c.src) + "->" + std::to_string(c.dst));
        Geometry<CCrystalCam> crystal;
        crystal.Set(480, 640, 400, 640, c.rotation, c.mirror, c.ratio);
        EXPECT_EQ(crystal.CamMapFaceRect(c.face, c.src, c.dst), c.window);
    }
}

class FaceAERegisters : public ::testing::Test {
protected:
    void SetUp() override {
        vigil::dual::SetXuSender(&RecordXu);
        g_xuFailFrom = -1;
        TakeWrites();
    }
    void TearDown() override { vigil::dual::SetXuSender(nullptr); }
};

std::vector<unsigned char> Reg(int reg, int value) {
    return {static_cast<unsigned char>(reg & 0xFF), static_cast<unsigned char>(reg >> 8),
            static_cast<unsigned char>(value), 0};
}

TEST_F(FaceAERegisters, ComDualWritesTheWindowThenEnables) {
    CComDualCam cam;
    ASSERT_EQ(cam.CamOpen(FakeHandle(1), "0c45:e102", FakeHandle(2), "0c45:d101"), 0);
    ASSERT_EQ(cam.CamSetAEWin(0, 10, 20, 30, 40, 640, 480), 0);
    const std::vector<std::vector<unsigned char>> expected = {
        Reg(0x09FF, 0x00), Reg(0x0A00, 0x0A), Reg(0x0A01, 0x00), Reg(0x0A02, 0x14),
        Reg(0x0A03, 0x00), Reg(0x0A04, 0x1E), Reg(0x0A05, 0x00), Reg(0x0A06, 0x28),
        Reg(0x09FE, 0x01)};
    EXPECT_EQ(TakeWrites(), expected);
    // An empty window is the middle third of the frame.
    ASSERT_EQ(cam.CamSetAEWin(1, 0, 0, 0, 0, 600, 300), 0);
    const auto writes = TakeWrites();
    ASSERT_EQ(writes.size(), 9u);
    EXPECT_EQ(writes[1], Reg(0x0A00, 200));  // x = 600 / 3
    EXPECT_EQ(writes[3], Reg(0x0A02, 100));  // y = 300 / 3
    // A failing write fails the window.
    g_xuFailFrom = 3;
    EXPECT_EQ(cam.CamSetAEWin(0, 10, 20, 30, 40, 640, 480), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(TakeWrites().size(), 4u);  // stopped at the first failure
    cam.CamClose();
    EXPECT_EQ(cam.CamSetAEWin(0, 10, 20, 30, 40, 640, 480), VIGIL_ERR_NOT_SUPPORTED);
}

TEST_F(FaceAERegisters, CrystalWritesEachValueThenEnables) {
    CCrystalCam cam;
    ASSERT_EQ(cam.CamOpen(FakeHandle(1), "32a8:338b", FakeHandle(2), "32a8:338a"), 0);
    ASSERT_EQ(cam.CamSetAEWin(1, 0x0102, 0x0304, 0x0506, 0x0708, 400, 640), 0);
    const std::vector<std::vector<unsigned char>> expected = {
        Reg(0x09FF, 1), Reg(0x0A00, 2), Reg(0x0A01, 3), Reg(0x0A02, 4), Reg(0x0A03, 5),
        Reg(0x0A04, 6), Reg(0x0A05, 7), Reg(0x0A06, 8), Reg(0x09FE, 1)};
    EXPECT_EQ(TakeWrites(), expected);
    // The default window of the sideways sensor: heights first.
    ASSERT_EQ(cam.CamSetAEWin(0, 0, 0, 0, 0, 480, 640), 0);
    const auto writes = TakeWrites();
    EXPECT_EQ(writes[1], Reg(0x0A00, 640 / 3));
    EXPECT_EQ(writes[3], Reg(0x0A02, 480 / 3));
}

TEST(FaceAEKinds, PairsChooseTheKind) {
    struct Case {
        const char* vis;
        const char* nir;
        bool found;
        vigil::dual::FaceAEKind kind;
    };
    const Case cases[] = {
        {"32a8:c053", "32a8:b051", true, vigil::dual::FaceAEKind::Sunny},
        {"0C45:C152", "0c45:B150", true, vigil::dual::FaceAEKind::Sunny},
        {"32a8:338b", "32a8:338a", true, vigil::dual::FaceAEKind::Crystal},
        {"0c45:e102", "0c45:d101", true, vigil::dual::FaceAEKind::ComDual},
        {"0c45:e104", "0c45:d103", true, vigil::dual::FaceAEKind::ComDual},
        {"0c45:e102", "0c45:d103", false, vigil::dual::FaceAEKind::ComDual},
        {"0c45:a308", "", false, vigil::dual::FaceAEKind::ComDual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vis) + "/" + c.nir);
        vigil::dual::FaceAEKind kind = vigil::dual::FaceAEKind::ComDual;
        EXPECT_EQ(vigil::dual::FindFaceAEKind(c.vis, c.nir, &kind), c.found);
        if (c.found) {
            EXPECT_EQ(kind, c.kind);
        }
    }
    std::unique_ptr<CFaceAECam> none;
    EXPECT_EQ(vigil::dual::CreateFaceAECam(nullptr, nullptr, FakeHandle(1), "0c45:e102",
                                           FakeHandle(2), "0c45:d999", &none),
              VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_FALSE(none);
}

// A scripted face finder: a face on every image, or none.
struct Finder {
    std::atomic<int> faces{1};
    std::atomic<int> calls{0};
    static int Detect(void* ctx, DetectorImage*, DetectFaceRect* rects, int* count) {
        auto* f = static_cast<Finder*>(ctx);
        ++f->calls;
        const int n = f->faces.load();
        for (int i = 0; i < n && i < *count; ++i) rects[i] = DetectFaceRect{100, 80, 60, 60};
        *count = n;
        return 0;
    }
};

class FaceAEWorker : public FaceAERegisters {
protected:
    void SetUp() override {
        FaceAERegisters::SetUp();
        vigiltest::SetUpTestFolder();
        cam.SetDetector(&Finder::Detect, &finder);
        cam.SetClock([this] { return now.load(); });
        ASSERT_EQ(cam.CamOpen(FakeHandle(1), "0c45:e102", FakeHandle(2), "0c45:d101"), 0);
        frame.assign(64 * 48 * 3, 7);
        image = DetectorImage{frame.data(), static_cast<int32_t>(frame.size()), 64, 48,
                              DETECTOR_IMAGE_BGR24, 0, 0, 1};
    }
    void TearDown() override {
        cam.StopFaceAE();
        FaceAERegisters::TearDown();
    }
    // Pushes a pair at time t; true when the worker took it (then waits for
    // its pass).
    bool PushAt(int64_t t) {
        now = t;
        const int before = cam.PassesDone();
        if (!cam.PushFrames(&image, &image, nullptr, 0)) return false;
        EXPECT_TRUE(cam.WaitPasses(before + 1, 10000));
        return true;
    }
    CComDualCam cam;
    Finder finder;
    std::atomic<int64_t> now{1000};
    std::vector<unsigned char> frame;
    DetectorImage image{};
};

TEST_F(FaceAEWorker, ThrottleTakesTwoPairsASecond) {
    ASSERT_EQ(cam.StartFaceAE(64, 48, 64, 48, 0, 0, 1.0f), 0);
    EXPECT_TRUE(PushAt(1000));   // the first pair is taken at once
    EXPECT_FALSE(PushAt(1100));  // 100 ms later: dropped
    EXPECT_FALSE(PushAt(1499));
    EXPECT_TRUE(PushAt(1600));   // 600 ms after the first
    EXPECT_FALSE(PushAt(1700));
    EXPECT_EQ(cam.PassesDone(), 2);
    // A new start takes its first pair at once again.
    cam.StopFaceAE();
    ASSERT_EQ(cam.StartFaceAE(64, 48, 64, 48, 0, 0, 1.0f), 0);
    EXPECT_TRUE(PushAt(1750));
}

TEST_F(FaceAEWorker, ThreePassesWithoutAFaceResetTheWindows) {
    ASSERT_EQ(cam.StartFaceAE(60, 30, 90, 60, 0, 0, 1.0f), 0);
    finder.faces = 0;
    ASSERT_TRUE(PushAt(1000));
    ASSERT_TRUE(PushAt(2000));
    EXPECT_TRUE(TakeWrites().empty());
    ASSERT_TRUE(PushAt(3000));
    const auto writes = TakeWrites();
    ASSERT_EQ(writes.size(), 18u);  // both cameras: 8 window bytes and the enable
    EXPECT_EQ(writes[1], Reg(0x0A00, 20));   // visible x = 60 / 3
    EXPECT_EQ(writes[10], Reg(0x0A00, 30));  // NIR x = 90 / 3
    // A face again: its window, mapped (mirror off, rotation 0).
    finder.faces = 1;
    ASSERT_TRUE(PushAt(4000));
    const auto face = TakeWrites();
    ASSERT_EQ(face.size(), 18u);
    EXPECT_EQ(face[1], Reg(0x0A00, 100));
    EXPECT_EQ(face[3], Reg(0x0A02, 80));
}

TEST_F(FaceAEWorker, ThreeFailedWritesEndTheWorker) {
    ASSERT_EQ(cam.StartFaceAE(64, 48, 64, 48, 0, 0, 1.0f), 0);
    g_xuFailFrom = 0;
    ASSERT_TRUE(PushAt(1000));
    ASSERT_TRUE(PushAt(2000));
    ASSERT_TRUE(PushAt(3000));
    EXPECT_FALSE(cam.WorkerEnded());
    // The next pair wakes it to find the limit reached.
    now = 4000;
    EXPECT_TRUE(cam.PushFrames(&image, &image, nullptr, 0));
    ASSERT_TRUE(vigiltest::WaitFor([&] { return cam.WorkerEnded(); }, 10000));
    EXPECT_EQ(finder.calls.load(), 6);  // three passes of two images
    EXPECT_TRUE(cam.Running());          // pairs are still accepted, never processed
    cam.StopFaceAE();
    EXPECT_FALSE(cam.Running());
}

// Many pairs handed over as fast as the worker frees itself: every taken
// pair is processed, and stopping never waits for a lost wake-up.
TEST_F(FaceAEWorker, NoPairIsLost) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(cam.StartFaceAE(64, 48, 64, 48, 0, 0, 1.0f), 0);
        int taken = 0;
        for (int i = 0; i < 25; ++i) {
            now = 1000 + i * 600;
            if (cam.PushFrames(&image, &image, nullptr, 0)) {
                ++taken;
                ASSERT_TRUE(cam.WaitPasses(taken, 10000)) << "pair " << taken << " never processed";
            }
        }
        EXPECT_EQ(taken, 25);
        // A pair pending at stop does not keep the worker from ending.
        now = 1000000;
        cam.PushFrames(&image, &image, nullptr, 0);
        cam.StopFaceAE();
        TakeWrites();
    }
}

TEST_F(FaceAEWorker, StartRefusesEmptySizesAndStopsTwice) {
    EXPECT_EQ(cam.StartFaceAE(0, 48, 64, 48, 0, 0, 1.0f), VIGIL_ERR_INVALID);
    EXPECT_FALSE(cam.PushFrames(&image, &image, nullptr, 0));
    cam.StopFaceAE();
    ASSERT_EQ(cam.StartFaceAE(64, 48, 64, 48, 0, 0, 1.0f), 0);
    EXPECT_EQ(cam.StartFaceAE(64, 48, 64, 48, 0, 0, 1.0f), 0);  // started already
    // An image longer than the worker's buffer is not taken.
    std::vector<unsigned char> big(64 * 48 * 3 + 1, 1);
    DetectorImage large{big.data(), static_cast<int32_t>(big.size()), 64, 48, DETECTOR_IMAGE_BGR24, 0, 0, 1};
    now = 1000;
    ASSERT_TRUE(cam.PushFrames(&large, &image, nullptr, 0));
    ASSERT_TRUE(cam.WaitPasses(1, 10000));
    EXPECT_EQ(finder.calls.load(), 1);  // only the NIR image was looked at
    cam.StopFaceAE();
    cam.StopFaceAE();
}

}  // namespace
