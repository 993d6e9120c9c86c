// The back-end report: document, pictures, envelope and size passes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "report_json.h"
#include "tracer/report_scheme.h"
#include "tracer_fakes.h"

namespace tracer_test {
namespace {

using tracer_report::DecodedReport;
using tracer_report::Json;

// What one call to InfoToTheBackend produced: its return code, the raw message, the message split
// by DecodeReport, and the parsed JSON document part. On a non-zero code only rc is filled in.
struct Report {
    int rc = -1;
    std::string message;
    DecodedReport decoded;
    Json doc;
};

// Only on success does this copy the message, decode it (failing the test with the decoder's error
// text), and parse the document part with cJSON; risk is passed through and comes back as
// risk_device.
Report report(void* h, float risk = 0.5f) {
    Report r;
    char* message = nullptr;
    r.rc = InfoToTheBackend(h, risk, &message);
    if (r.rc != 0) return r;
    EXPECT_NE(message, nullptr);
    r.message = message;
    std::string error;
    EXPECT_TRUE(tracer_report::DecodeReport(r.message, &r.decoded, &error)) << error;
    r.doc.reset(cJSON_Parse(r.decoded.document.c_str()));
    return r;
}

// Collects the string values of an array member; a missing key yields an empty vector, because
// cJSON_ArrayForEach over a null array runs no iterations.
std::vector<std::string> strings(const cJSON* doc, const char* key) {
    std::vector<std::string> out;
    const cJSON* item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, key)) out.push_back(item->valuestring);
    return out;
}

std::vector<double> numbers(const cJSON* doc, const char* key) {
    std::vector<double> out;
    const cJSON* item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, key)) out.push_back(item->valuedouble);
    return out;
}

// The key must exist: the lookup's result is used without a null check.
double number(const cJSON* doc, const char* key) { return cJSON_GetObjectItemCaseSensitive(doc, key)->valuedouble; }

std::vector<std::string> memberNames(const cJSON* doc) {
    std::vector<std::string> names;
    for (const cJSON* i = doc->child; i != nullptr; i = i->next) names.push_back(i->string);
    return names;
}

// An attempt through stages 2, 4 and 0 with three kept images.
void attempt(Handle& handle, cv::Size kept = {320, 240}) {
    // The fake's kept frames and its per-frame results are scripted before tracking, one of each
    // for the four frames pushed below.
    ScriptedLiveness& live = *handle.parts.liveness;
    live.kept = {KeptFrame(kept, 8, 1000, 1), KeptFrame(kept, 256, 1040, 2), KeptFrame(kept, 16, 1080, 3),
                 KeptFrame(kept, 8, 1120, 4)};
    live.results = {0, 1, 0, -7};
    tracer::LivenessTracker& t = handle.tracker();
    int64_t now = 1600000000000;
    // The wall clock advances by 100 on each read, so the stage times recorded come out as
    // 1600000000100, 200 and 300. Afterwards the clock is pinned at 1600000001000, which becomes
    // the report's timestamp and makes the last time cost 1000 - 300 = 700.
    t.clock.wallMs = [&now] { return now += 100; };
    // The repeated stage 2 is recorded once, giving the three-entry stage list L, R, Nothing.
    for (int stage : {2, 2, 4, 0}) {
        Frame frame(stage, 1000);
        TrackedFace face;
        int count, status;
        ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    }
    t.clock.wallMs = [] { return int64_t{1600000001000}; };
}

TEST(TracerReport, RoundTripThroughTheDecoder) {
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    attempt(handle);
    // The fingerprint values come back as text; 0.1f is not exactly representable as a float, so
    // it prints with its full stored value.
    handle.tracker().currentKeys = {12.5f, 0.1f};
    // The identifier and the insertions come from the report's own
    // generator: a caller's sequence of the C library generator goes on
    // undisturbed.
    std::srand(20220519);
    // Taking the first value and then reseeding means that, if the report drew nothing from rand,
    // the next rand after the report returns that same value.
    const int next = std::rand();
    std::srand(20220519);
    const Report r = report(handle.h, 0.25f);
    EXPECT_EQ(std::rand(), next);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.decoded.checksumsOk);
    // Three pictures are sent although four frames are kept, and each decodes back to the kept 320
    // x 240 size.
    ASSERT_EQ(r.decoded.pictureNums, 3);
    ASSERT_EQ(r.decoded.jpegs.size(), 3u);
    for (const std::vector<unsigned char>& jpeg : r.decoded.jpegs) {
        EXPECT_EQ(cv::imdecode(jpeg, cv::IMREAD_COLOR).size(), cv::Size(320, 240));
    }
    const cJSON* d = r.doc.get();
    // The exact order of members is checked. uuid and timestamp are present because antihook was
    // set to 1 above.
    EXPECT_EQ(memberNames(d),
              (std::vector<std::string>{"version", "SDKversion", "mode", "picture_nums", "device_info", "risk_device",
                                        "is_hook", "screen_check_action", "screen_check_compare", "action_stage_list",
                                        "action_stage_result_list", "action_stage_time_list",
                                        "action_stage_time_cost_list", "light_color_list", "pictureAction0",
                                        "pictureAction1", "pictureAction2", "uuid", "timestamp", "fingerprint",
                                        "m5sum", "m5len", "m5cross"}));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(d, "version")->valuestring, "7.3");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(d, "SDKversion")->valuestring, "v7.5.0.20220519");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(d, "mode")->valuestring, "action");
    EXPECT_EQ(number(d, "device_info"), -222);
    EXPECT_EQ(number(d, "risk_device"), 0.25);
    EXPECT_EQ(number(d, "is_hook"), -671);
    EXPECT_EQ(number(d, "screen_check_action"), -1);
    EXPECT_EQ(strings(d, "action_stage_list"), (std::vector<std::string>{"L", "R", "Nothing"}));
    // The status words at the changes to 4 and to 0, then the final one.
    EXPECT_EQ(numbers(d, "action_stage_result_list"), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(strings(d, "action_stage_time_list"),
              (std::vector<std::string>{"1600000000100", "1600000000200", "1600000000300"}));
    EXPECT_EQ(strings(d, "action_stage_time_cost_list"), (std::vector<std::string>{"100", "100", "700"}));
    EXPECT_EQ(strings(d, "fingerprint"), (std::vector<std::string>{"12.5", "0.10000000149011611938"}));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(d, "timestamp")->valuestring, "1600000001000");
    const std::string uuid = cJSON_GetObjectItemCaseSensitive(d, "uuid")->valuestring;
    EXPECT_EQ(uuid.size(), 30u);
    EXPECT_EQ(uuid.find_first_not_of(tracer_report::kRandomSet), std::string::npos);
    // Pictures carry the stage codes of their samples.
    const int codes[3] = {-325, -323, -324};
    // Pictures come from the first three kept frames. Each records the default compress_level 90,
    // since no size pass lowered it, and carries a picture_info head of exactly kHeadLength
    // characters with a start beyond that length.
    for (int i = 0; i < 3; ++i) {
        const cJSON* p = cJSON_GetObjectItemCaseSensitive(d, ("pictureAction" + std::to_string(i)).c_str());
        EXPECT_EQ(number(p, "action_stage"), codes[i]);
        EXPECT_EQ(number(p, "compress_level"), 90);
        EXPECT_EQ(number(p, "rect_width"), 160);
        EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(p, "picture_info")->valuestring).size(),
                  tracer_report::kHeadLength);
        EXPECT_GT(number(p, "start"), tracer_report::kHeadLength);
    }

    // A changed byte breaks the integrity fields.
    std::string tampered = r.message;
    // Swapping the character ten from the end between a and b changes it whatever it was; the
    // decoder still runs, but it reports failed checksums.
    tampered[tampered.size() - 10] = tampered[tampered.size() - 10] == 'a' ? 'b' : 'a';
    DecodedReport bad;
    std::string error;
    tracer_report::DecodeReport(tampered, &bad, &error);
    EXPECT_FALSE(bad.checksumsOk);
}

TEST(TracerReport, StageCodesAndHookValues) {
    Handle handle;
    tracer::LivenessTracker& t = handle.tracker();
    // Every single stage code the list can hold, plus 3, which is none of them and maps to an
    // empty name; results and times are sized to match, so each entry has a value.
    t.stageList = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 3};
    t.stageResults.assign(t.stageList.size(), 0);
    t.stageTimes.assign(t.stageList.size(), 0);
    // Nothing is kept in this handle; with this setting left at its default,
    // NothingKeptIsNoPicture gets TRACK_ERR_EMPTY instead of a report.
    ASSERT_EQ(vqSetParam(handle.h, "send_image_when_liveness_failed", 0), 0);
    Report r = report(handle.h);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(strings(r.doc.get(), "action_stage_list"),
              (std::vector<std::string>{"Nothing", "P", "L", "R", "E", "M", "UP", "Down", "Talk", "Shake", "C", ""}));
    // The 512 entry makes the mode light, whereas attempt's list without it gave action.
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(r.doc.get(), "mode")->valuestring, "light");
    // Without antihook: no identifier, no time stamp.
    EXPECT_EQ(number(r.doc.get(), "is_hook"), -670);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(r.doc.get(), "uuid"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(r.doc.get(), "timestamp"), nullptr);
    // No pictures: nothing follows the envelope.
    EXPECT_EQ(r.decoded.pictureNums, 0);
    EXPECT_EQ(r.message.find('_'), std::string::npos);

    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    // Across these tests is_hook reads -670 with antihook off, -671 after attempt with it on, and
    // -710 here with max_duplicate_cnt at 2.
    t.max_duplicate_cnt = 2;
    EXPECT_EQ(number(report(handle.h).doc.get(), "is_hook"), -710);
}

// Four kept frames at stage 512 and three 224 x 224 colour faces give, with enhance_mode 0, three
// pictures: pictureAction0 and light pictures 1 and 2 for red and white, so the face for others is
// not among them.
TEST(TracerReport, LightModeAddsTheColourFaces) {
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    ASSERT_EQ(vqSetParam(handle.h, "enhance_mode", 0), 0);
    handle.parts.liveness->kept.assign(4, KeptFrame({320, 240}, 512, 5, 9));
    tracer::LivenessTracker& t = handle.tracker();
    t.stageList = {512};
    t.stageResults = {0};
    t.stageTimes = {0};
    for (const char* colour : {"red", "others", "white"}) {
        t.colourList.push_back(colour);
        t.colourFaces[colour] = cv::Mat(224, 224, CV_8UC3, cv::Scalar(10, 20, 30));
    }
    const Report r = report(handle.h);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.decoded.checksumsOk);
    const cJSON* d = r.doc.get();
    EXPECT_EQ(number(d, "picture_nums"), 3);
    EXPECT_EQ(strings(d, "light_color_list"), (std::vector<std::string>{"red", "others", "white"}));
    const cJSON* red = cJSON_GetObjectItemCaseSensitive(d, "pictureLight1");
    const cJSON* white = cJSON_GetObjectItemCaseSensitive(d, "pictureLight2");
    ASSERT_NE(red, nullptr);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(number(red, "light_R"), 239);
    EXPECT_EQ(number(white, "light_B"), 255);
    EXPECT_EQ(number(red, "action_stage"), -1);
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(d, "pictureAction0"), nullptr);
    // The third JPEG decodes at the colour faces' 224 x 224, not at a kept frame's 320 x 240.
    EXPECT_EQ(cv::imdecode(r.decoded.jpegs[2], cv::IMREAD_COLOR).size(), cv::Size(224, 224));
}

TEST(TracerReport, NothingKeptIsNoPicture) {
    Handle handle;
    const Report r = report(handle.h);
    EXPECT_EQ(r.rc, TRACK_ERR_EMPTY);
}

TEST(TracerReport, LargerKeptImagesFitTheirBuffer) {
    // Samples larger than a 640 x 480 camera frame are copied whole.
    Handle handle;
    attempt(handle, {1280, 960});
    // A limit of 100000 KB keeps the size check from lowering the quality of, or refusing, these
    // large pictures.
    ASSERT_EQ(vqSetParam(handle.h, "maximum_message_size", 100000), 0);
    const Report r = report(handle.h);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(cv::imdecode(r.decoded.jpegs[0], cv::IMREAD_COLOR).size(), cv::Size(1280, 960));
}

// The size of a message whose three pictures are these noise images at a
// JPEG quality, in KB, without the envelope.
double picturesKb(const std::vector<vqZazEruvedav::ImageFrame>& kept, int level) {
    // Each JPEG of b bytes takes (b + 2) / 3 * 4 characters in the report text; for example, 3000
    // bytes give 4000.
    double bytes = 0;
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", kept[i].img, jpeg, {cv::IMWRITE_JPEG_QUALITY, level});
        bytes += (jpeg.size() + 2) / 3 * 4;
    }
    return bytes / 1024;
}

TEST(TracerReport, LowerQualityUntilTheMessageFits) {
    // Noise pictures sized so that quality 90 and 70 exceed the smallest
    // allowed maximum, 300 KB, and 50 fits.
    int side = 0;
    std::vector<vqZazEruvedav::ImageFrame> kept;
    // Squares from 120 to 400 pixels in steps of 8 are tried. The first side whose pictures exceed
    // 310 KB at quality 70 yet stay under 290 KB at 50 is kept, and the 10 KB margins either side
    // of the 300 KB limit absorb the envelope this estimate leaves out.
    for (int s = 120; s <= 400 && side == 0; s += 8) {
        kept.clear();
        for (int i = 0; i < 4; ++i) kept.push_back(KeptFrame({s, s}, 8, 10, 40 + i));
        if (picturesKb(kept, 70) > 310 && picturesKb(kept, 50) < 290) side = s;
    }
    ASSERT_NE(side, 0);
    Handle handle;
    handle.parts.liveness->kept = kept;
    ASSERT_EQ(vqSetParam(handle.h, "maximum_message_size", 300), 0);
    const Report r = report(handle.h);
    ASSERT_EQ(r.rc, 0);
    EXPECT_LE(r.message.size(), 300u * 1024);
    // Since 90 and 70 are too large, the message only fits at 50, and each picture records that
    // level.
    EXPECT_EQ(number(cJSON_GetObjectItemCaseSensitive(r.doc.get(), "pictureAction0"), "compress_level"), 50);

    // Pictures too large even at 50, and a first level below 50.
    std::vector<vqZazEruvedav::ImageFrame> big;
    // Pictures of twice the side do not fit even at 50. A starting compress_level of 40 is refused
    // with TRACK_ERR_REPORT_SIZE, although the fitting pictures would be smaller still at 40.
    for (int i = 0; i < 4; ++i) big.push_back(KeptFrame({side * 2, side * 2}, 8, 10, 50 + i));
    handle.parts.liveness->kept = big;
    EXPECT_EQ(report(handle.h).rc, TRACK_ERR_REPORT_SIZE);
    handle.parts.liveness->kept = kept;
    ASSERT_EQ(vqSetParam(handle.h, "compress_level", 40), 0);
    EXPECT_EQ(report(handle.h).rc, TRACK_ERR_REPORT_SIZE);
}

// Each thread reports four times on its own handle while the other does the same. Failures are
// counted atomically, and a report taken afterwards must still decode with matching checksums.
TEST(TracerReport, TwoHandlesReportAtOnce) {
    Handle first, second;
    attempt(first);
    attempt(second);
    for (Handle* h : {&first, &second}) ASSERT_EQ(vqSetParam(h->h, "antihook", 1), 0);
    std::atomic<int> failures{0};
    // Both rebuild the process-wide message and version texts.
    auto run = [&failures](void* h) {
        for (int i = 0; i < 4; ++i) {
            char* message = nullptr;
            if (InfoToTheBackend(h, 0, &message) != 0 || message == nullptr) ++failures;
            if (vqGetVersionInfo(h) == nullptr) ++failures;
        }
    };
    std::thread a(run, first.h), b(run, second.h);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const Report r = report(first.h);
    EXPECT_TRUE(r.decoded.checksumsOk);
}

TEST(TracerReportScheme, TextEncodingRoundTrips) {
    // For lengths 0 to 7, the encoding takes four characters per three bytes, rounded up (4 bytes
    // give 8), and decodes back to the same bytes; the pattern 251 * i + 7 wraps modulo 256.
    for (size_t n = 0; n < 8; ++n) {
        std::vector<unsigned char> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(251 * i + 7);
        const std::string text = tracer_report::EncodeReportText(bytes.data(), bytes.size());
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        std::vector<unsigned char> back;
        ASSERT_TRUE(tracer_report::DecodeReportText(text, &back));
        EXPECT_EQ(back, bytes);
    }
    std::vector<unsigned char> out;
    // Refused inputs: a length that is not a multiple of four, an underscore, and padding before
    // the last characters.
    EXPECT_FALSE(tracer_report::DecodeReportText("abc", &out));
    EXPECT_FALSE(tracer_report::DecodeReportText("ab_c", &out));
    EXPECT_FALSE(tracer_report::DecodeReportText("a=bc", &out));
    EXPECT_EQ(tracer_report::M5Sum("Wikipedia"), 0x11E60398u);
    EXPECT_EQ(tracer_report::M5Cross(""), 2166136261u);
    EXPECT_EQ(tracer_report::M5Cross("a"), 0xE40C292Cu);
}

}  // namespace
}  // namespace tracer_test
