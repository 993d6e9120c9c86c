// The report of one attempt for an anti-fraud back end: a JSON document
// with the attempt's pictures, wrapped in the envelope of the report scheme.
#include <sys/random.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include <opencv2/imgcodecs.hpp>

#include "console.h"
#include "liveness_tracker.h"
#include "report_json.h"
#include "tracer/report_scheme.h"

namespace tracer {

namespace {

using tracer_report::Json;
using tracer_report::Printed;

// Gives the short stage codes of the report's stage list. Each known stage is a single bit value,
// and any other value, including a combination of bits, gives an empty string.
const char* stageCode(int stage) {
    switch (stage) {
        case 0: return "Nothing";
        case 1: return "P";
        case 2: return "L";
        case 4: return "R";
        case 8: return "E";
        case 16: return "M";
        case 32: return "UP";
        case 64: return "Down";
        case 128: return "Talk";
        case 256: return "Shake";
        case 512: return "C";
        default: return "";
    }
}

// Gives the stage field of an action picture. Stages 2, 4, 8, 16 and 256 map to fixed negative
// codes, with 4 and 256 sharing one. Every other stage passes through as its own value, so 512
// stays 512 and 0 stays 0.
int pictureStageCode(int stage) {
    switch (stage) {
        case 2: return -322;
        case 4:
        case 256: return -323;
        case 16: return -324;
        case 8: return -325;
        default: return stage;
    }
}

// Seeds from the kernel's generator. The identifier and the insertions are
// only read by the receiver, so they need no reproducible seed, and the
// process-wide C generator stays untouched.
uint64_t freshSeed() {
    // getrandom fills all eight bytes on success. On a short read or a failure, the seed is built
    // from two random_device draws, with the first shifted into the high half.
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        seed = std::random_device{}();
        seed = (seed << 32) ^ std::random_device{}();
    }
    return seed;
}

std::string randomLetters(std::mt19937_64& rng, int n) {
    // The upper bound of sizeof minus 2 leaves out the array's last byte, which is the terminating
    // null of a character array, so only its letters are drawn.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof tracer_report::kRandomSet) - 2);
    std::string s;
    for (int i = 0; i < n; ++i) s += tracer_report::kRandomSet[pick(rng)];
    return s;
}

// The array is added even when values is empty, so the key is present in every report.
void addStrings(cJSON* doc, const char* key, const std::vector<std::string>& values) {
    cJSON* array = cJSON_AddArrayToObject(doc, key);
    for (const std::string& v : values) cJSON_AddItemToArray(array, cJSON_CreateString(v.c_str()));
}

}  // namespace

// Holds the state of one report build: the document, the number of picture objects added so far
// (also the suffix of their keys), the first-channel mean of the best picture, and one generator
// shared by the uuid and the insertions.
struct ReportBuilder {
    Json doc;
    int pictures = 0;
    float bestMean = 0;
    std::mt19937_64 rng{freshSeed()};
};

namespace {

// The document without pictures.
Json buildReportJson(const LivenessTracker& t, float riskDevice) {
    Json doc(cJSON_CreateObject());
    cJSON* d = doc.get();
    // The report is in light mode when the stage list contains kLightStage. picture_nums stays 0
    // until generateMessage has added the pictures.
    const bool light = std::find(t.stageList.begin(), t.stageList.end(), kLightStage) != t.stageList.end();
    cJSON_AddStringToObject(d, "version", "7.3");
    cJSON_AddStringToObject(d, "SDKversion", kVersion);
    cJSON_AddStringToObject(d, "mode", light ? "light" : "action");
    cJSON_AddNumberToObject(d, "picture_nums", 0);
    cJSON_AddNumberToObject(d, "device_info", -222);
    cJSON_AddNumberToObject(d, "risk_device", riskDevice);
    // is_hook takes one of three codes: the first without antihook, otherwise the second when the
    // frame check counted duplicates and the third when it did not.
    cJSON_AddNumberToObject(d, "is_hook", !t.param.antihook ? -670 : t.max_duplicate_cnt > 0 ? -710 : -671);
    cJSON_AddNumberToObject(d, "screen_check_action", t.screen_check_action);
    cJSON_AddNumberToObject(d, "screen_check_compare", t.screen_check_compare);
    std::vector<std::string> codes;
    for (int s : t.stageList) codes.push_back(stageCode(s));
    addStrings(d, "action_stage_list", codes);
    cJSON* results = cJSON_AddArrayToObject(d, "action_stage_result_list");
    // The result list skips the first stage result and ends with the attempt's status, so
    // stageResults {a, b, c} and status s give [b, c, s].
    for (size_t i = 1; i < t.stageResults.size(); ++i) cJSON_AddItemToArray(results, cJSON_CreateNumber(t.stageResults[i]));
    cJSON_AddItemToArray(results, cJSON_CreateNumber(t.status));
    std::vector<std::string> times, costs;
    const int64_t now = t.clock.wallMs();
    // Each stage costs the time up to the next stage's start, and the last stage costs the time up
    // to now. Times 1000 and 1600 with now at 2000 give costs 600 and 400.
    for (size_t i = 0; i < t.stageTimes.size(); ++i) {
        times.push_back(std::to_string(t.stageTimes[i]));
        const int64_t next = i + 1 < t.stageTimes.size() ? t.stageTimes[i + 1] : now;
        costs.push_back(std::to_string(next - t.stageTimes[i]));
    }
    addStrings(d, "action_stage_time_list", times);
    addStrings(d, "action_stage_time_cost_list", costs);
    addStrings(d, "light_color_list", t.colourList);
    std::vector<std::string> keys;
    // Each key is printed with %.20g, which gives enough digits to read the float back exactly.
    // The keys are sent as strings, not JSON numbers.
    for (float k : t.currentKeys) keys.push_back(Format("%.20g", k));
    addStrings(d, "fingerprint", keys);
    return doc;
}

std::string encodePicture(const cv::Mat& image, int level) {
    std::vector<unsigned char> jpeg;
    // An encoding failure returns an empty string, and the callers turn that into TRACK_ERR_EMPTY.
    if (!cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, level})) return {};
    return tracer_report::EncodeReportText(jpeg.data(), jpeg.size());
}

cJSON* addPictureObject(ReportBuilder& r, const char* kind, const std::string& text, int level, int stageCode) {
    cJSON* p = cJSON_CreateObject();
    // The key is the kind followed by the running count, such as pictureAction0, pictureAction1,
    // then pictureLight2. picture_info is added first because buildEnvelope takes the first child
    // of each object as the picture text.
    cJSON_AddItemToObject(r.doc.get(), (std::string(kind) + std::to_string(r.pictures)).c_str(), p);
    ++r.pictures;
    cJSON_AddStringToObject(p, "picture_info", text.c_str());
    cJSON_AddNumberToObject(p, "compress_level", level);
    cJSON_AddNumberToObject(p, "action_stage", stageCode);
    return p;
}

// The envelope: heads and tails of the pictures, identifier, integrity
// fields. False when the pictures and their texts do not match.
bool buildEnvelope(LivenessTracker& t, ReportBuilder& r, std::string* message) {
    using namespace tracer_report;
    cJSON* d = r.doc.get();
    if (t.param.antihook) {
        std::string id;
        const int runs[4] = {10, 10, 5, 5};
        // With antihook, the uuid is four runs of 10, 10, 5 and 5 letters, each drawn from a fresh
        // seed. When the best picture's mean is non-zero, the last seed is XORed with that mean
        // times kMeanFactor. The generator keeps this last seed for the insertions below.
        for (int i = 0; i < 4; ++i) {
            uint64_t seed = freshSeed();
            if (i == 3 && r.bestMean != 0) seed ^= static_cast<uint64_t>(static_cast<double>(r.bestMean) * kMeanFactor);
            r.rng.seed(seed);
            id += randomLetters(r.rng, runs[i]);
        }
        cJSON_AddStringToObject(d, "uuid", id.c_str());
        cJSON_AddStringToObject(d, "timestamp", std::to_string(t.clock.wallMs()).c_str());
    }
    std::vector<std::string> tails;
    std::uniform_int_distribution<int> startDraw(kStartOffsetMin, kStartOffsetMax);
    std::uniform_int_distribution<int> lengthDraw(kInsertMin, kInsertMax);
    // Every object member of the document is handled as a picture. The top-level arrays are
    // skipped, and an object whose first child is not a string fails the envelope.
    for (cJSON* item = d->child; item != nullptr; item = item->next) {
        if (!cJSON_IsObject(item)) continue;
        cJSON* first = item->child;
        if (first == nullptr || !cJSON_IsString(first)) return false;
        const std::string text = first->valuestring;
        // The head stays in the document. The tail is the text after the head, with random letters
        // inserted at start. start is the head length plus a drawn offset, capped at the text
        // length. For example, "abcdefghij" with head 4 and offset 3 keeps "abcd", gives start 7,
        // and makes the tail "efg", then the letters, then "hij".
        const size_t head = std::min(kHeadLength, text.size());
        const size_t start = std::min(text.size(), kHeadLength + static_cast<size_t>(startDraw(r.rng)));
        const int length = lengthDraw(r.rng);
        tails.push_back(text.substr(head, start - head) + randomLetters(r.rng, length) + text.substr(start));
        // The item is replaced under the first child's own key, so picture_info keeps its name and
        // holds only the head.
        cJSON_ReplaceItemInObjectCaseSensitive(item, first->string, cJSON_CreateString(text.substr(0, head).c_str()));
        cJSON_AddNumberToObject(item, "start", static_cast<double>(start));
        cJSON_AddNumberToObject(item, "length", length);
    }
    const cJSON* nums = cJSON_GetObjectItemCaseSensitive(d, "picture_nums");
    // The number of cut pictures must equal the picture_nums set by generateMessage. A mismatch
    // returns false, which the caller reports as TRACK_ERR_REPORT_SIZE.
    if (nums == nullptr || static_cast<int>(tails.size()) != nums->valueint) return false;
    // Detaching and re-adding fingerprint moves it to the end of the document before the integrity
    // text is printed.
    cJSON* fingerprint = cJSON_DetachItemFromObjectCaseSensitive(d, "fingerprint");
    if (fingerprint != nullptr) cJSON_AddItemToObject(d, "fingerprint", fingerprint);
    // The three integrity fields are computed over the printed document without them, followed by
    // an underscore and each tail in document order.
    std::string checked = Printed(d);
    for (const std::string& tail : tails) checked += "_" + tail;
    cJSON_AddNumberToObject(d, "m5sum", M5Sum(checked));
    cJSON_AddNumberToObject(d, "m5len", static_cast<double>(checked.size()));
    cJSON_AddNumberToObject(d, "m5cross", M5Cross(checked));
    const std::string envelope = Printed(d);
    *message = EncodeReportText(reinterpret_cast<const unsigned char*>(envelope.data()), envelope.size());
    // The message is the encoded envelope followed by one "_tail" per picture, in the same order
    // that was used for the integrity text.
    for (const std::string& tail : tails) *message += "_" + tail;
    return true;
}

}  // namespace

int LivenessTracker::addActionPicture(ReportBuilder& r, int type, int level) {
    // The buffer is sized from the kept image itself, whatever the size of
    // the camera frames.
    const std::vector<vqZazEruvedav::ImageFrame> kept = parts.liveness->GetImageSample();
    // type indexes the kept images. An index outside the list gets an empty image and so a
    // one-byte buffer, which GetLivingImageSample fills or rejects.
    const cv::Mat keptImage = type < static_cast<int>(kept.size()) ? kept[type].img : cv::Mat();
    std::vector<unsigned char> pixels(std::max<size_t>(1, keptImage.total() * keptImage.elemSize()));
    LivingImageSample sample{};
    sample.data = pixels.data();
    const int rc = GetLivingImageSample(type, &sample);
    if (rc != TRACK_OK) return rc;
    // This rejects a zero size and any channel count outside 1 to 4 before the picture is wrapped
    // around the buffer.
    if (sample.height == 0 || sample.width == 0 || sample.channels <= 0 || sample.channels > 4) return TRACK_ERR_EMPTY;
    const cv::Mat picture(sample.height, sample.width, CV_8UC(sample.channels), pixels.data());
    // Only the best picture (type 0) sets bestMean, from the mean of its first channel.
    // buildEnvelope later mixes this mean into the uuid seed.
    if (type == 0) r.bestMean = static_cast<float>(cv::mean(picture)[0]);
    const std::string text = encodePicture(picture, level);
    if (text.empty()) return TRACK_ERR_EMPTY;
    cJSON* p = addPictureObject(r, "pictureAction", text, level, pictureStageCode(sample.stage));
    cJSON_AddNumberToObject(p, "rect_x", sample.faceRect[0]);
    cJSON_AddNumberToObject(p, "rect_y", sample.faceRect[1]);
    cJSON_AddNumberToObject(p, "rect_width", sample.faceRect[2]);
    cJSON_AddNumberToObject(p, "rect_height", sample.faceRect[3]);
    // Action pictures carry zero light values, so they have the same fields as light pictures.
    cJSON_AddNumberToObject(p, "light_R", 0);
    cJSON_AddNumberToObject(p, "light_G", 0);
    cJSON_AddNumberToObject(p, "light_B", 0);
    return TRACK_OK;
}

int LivenessTracker::generateMessage(int level, float riskDevice, std::string* message) {
    const bool light = std::find(stageList.begin(), stageList.end(), kLightStage) != stageList.end();
    if (light) SaveLightFaces();
    ReportBuilder r;
    r.doc = buildReportJson(*this, riskDevice);
    // Pictures are added only when status is 1 or when sending on failure is enabled. In light
    // mode without enhance_mode only picture 0 is added; otherwise pictures 0, 1 and 2 are added,
    // stopping at the first error.
    if (status == 1 || param.send_image_when_liveness_failed) {
        int rc = addActionPicture(r, 0, level);
        if (rc == TRACK_OK && !(light && !param.enhance_mode)) {
            rc = addActionPicture(r, 1, level);
            if (rc == TRACK_OK) rc = addActionPicture(r, 2, level);
        }
        if (rc != TRACK_OK) return rc;
        if (light) {
            // One light picture is added per colour other than "others", in the map's key order.
            // An empty face fails the whole message.
            for (const auto& [colour, face] : colourFaces) {
                if (colour == "others") continue;
                const std::string text = face.empty() ? std::string() : encodePicture(face, level);
                if (text.empty()) return TRACK_ERR_EMPTY;
                cJSON* p = addPictureObject(r, "pictureLight", text, level, -1);
                const std::array<int, 3> rgb = LightColourRGB(colour);
                cJSON_AddNumberToObject(p, "light_R", rgb[0]);
                cJSON_AddNumberToObject(p, "light_G", rgb[1]);
                cJSON_AddNumberToObject(p, "light_B", rgb[2]);
            }
        }
    }
    // picture_nums is set only now, once the count is final, because buildEnvelope checks the cut
    // pictures against it.
    cJSON_SetNumberValue(cJSON_GetObjectItemCaseSensitive(r.doc.get(), "picture_nums"), r.pictures);
    if (!buildEnvelope(*this, r, message)) return TRACK_ERR_REPORT_SIZE;
    return TRACK_OK;
}

int LivenessTracker::InfoToTheBackend(float riskDevice, std::string* message) {
    SaveFrameCache();
    if (logOn && saveImages && !runFolder.empty()) {
        const std::vector<vqZazEruvedav::ImageFrame> kept = parts.liveness->GetImageSample();
        // Kept image 0 is always written. Image 1 is written only for stages 2 or 4, image 2 only
        // for stage 16, and image 3 only for stage 8.
        for (size_t i = 0; i < kept.size() && i < 4; ++i) {
            const int stage = kept[i].stage;
            const bool wanted = i == 0 || (i == 1 && (stage == 2 || stage == 4)) || (i == 2 && stage == 16) ||
                                (i == 3 && stage == 8);
            if (!wanted || kept[i].img.empty()) continue;
            WriteJpeg(Format("%s/No%04d_%s_%d_%06ld_stage%d.jpg", runFolder.c_str(), resetCount, "best",
                             static_cast<int>(i), static_cast<long>(kept[i].timestamp), stage),
                      kept[i].img);
        }
    }
    int level = param.compress_level;
    const int startLevel = level;
    // size starts at 2^31 KB, so the loop runs at least once whenever the configured level is 50
    // or more. A starting level below 50 builds nothing and ends in TRACK_ERR_REPORT_SIZE.
    double size = 2147483648.0;  // KB
    int used = startLevel;
    // The whole message is rebuilt at a quality 20 lower each round while the level stays at 50 or
    // more. Starting from 95, it tries 95, 75 and 55, and stops as soon as the size in KB is
    // within maximum_message_size.
    while (level >= 50 && size > param.maximum_message_size) {
        const int64_t t0 = ticks();
        const int rc = generateMessage(level, riskDevice, message);
        if (rc != TRACK_OK) {
            Console("Generate message failed: " + std::to_string(rc));
            return rc;
        }
        size = static_cast<double>(message->size()) / 1024.0;
        logLine("generate message time cost: " + std::to_string(ticks() - t0));
        // used holds the level of the message now in *message, which is logged and reported.
        used = level;
        level -= 20;
    }
    // If even the lowest level tried is too large, the message is cleared, so the caller never
    // receives an oversized report.
    if (size > param.maximum_message_size) {
        const std::string lines[4] = {"", "message generate failed! ", "curr_compress_level: " + std::to_string(used),
                                      Format("message size : %g ,maximum_message_size: %d", size,
                                             param.maximum_message_size)};
        for (const std::string& l : lines) {
            Console(l);
            logLine(l);
        }
        message->clear();
        return TRACK_ERR_REPORT_SIZE;
    }
    if (logOn) {
        // INFO.txt receives the exact message bytes that are returned.
        if (!runFolder.empty()) WriteWholeFile(JoinPath(runFolder, "INFO.txt"), message->data(), message->size());
        Console("message generated! ");
        logLine("");
        logLine(Format("message generated! Size: %g", size));
        logLine("curr_compress_level: " + std::to_string(used));
    }
    return TRACK_OK;
}

}  // namespace tracer
