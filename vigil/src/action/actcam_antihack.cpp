// The two anti-hack checks after the last stage (the single-image liveness
// library on the best face; the anti-hack server over HTTPS), the data text
// they send, and the debug images.

#include <curl/curl.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "action/actcam.h"
#include "action/http_client.h"
#include "bedrock/vq_codec.h"
#include "bedrock/vq_system.h"
#include "text_util.h"
#include "vigil_log.h"
#include "vqfile/regular_file.h"

namespace {

const char kSecretEnv[] = "VIGIL_APP_SECRET";

// Percent-encodes one form value so that an '&' or '=' inside an id, a secret or the data text
// cannot split the POST body; a null from libcurl becomes an empty string.
std::string Escape(const std::string& v) {
    char* e = curl_easy_escape(nullptr, v.data(), static_cast<int>(v.size()));
    if (e == nullptr) return std::string();
    std::string out(e);
    curl_free(e);
    return out;
}

// Writes a file only its owner can read; false when it cannot be written.
bool WritePrivateFile(const std::string& path, const uint8_t* data, size_t size) {
    // O_NOFOLLOW refuses a symbolic link as the last path part, and O_TRUNC empties an existing
    // file; mode 0600 applies only when the file is created, so an existing file keeps its own
    // mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // Short writes are continued from where they stopped; an error or a zero-byte write ends the
    // loop, leaves a partial file and makes the result false.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

// The secret: the environment, else a file only its owner may read, else
// the settings file (which then should be private).
std::string ResolveSecret(const char* inlineSecret, const char* secretFile) {
    // Order: a non-empty VIGIL_APP_SECRET wins; then a named secret file, even if it yields
    // nothing; only without a file name is the inline setting used. An empty result means no
    // secret, which Rear_AntiHack refuses.
    const char* env = std::getenv(kSecretEnv);
    if (env && env[0]) return env;
    if (secretFile && secretFile[0]) {
        struct stat st {};
        if (::stat(secretFile, &st) != 0) {
            VLOG_ERR("Rear_AntiHack: the secret file cannot be read\n");
            return std::string();
        }
        // Any group or other permission bit (mode & 077) rejects the file outright rather than
        // reading it.
        if ((st.st_mode & 077) != 0) {
            VLOG_ERR("Rear_AntiHack: the secret file is readable by others, not used\n");
            return std::string();
        }
        vqfile::RegularFileStream f(secretFile);
        std::string s;
        std::getline(f, s);
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    if (inlineSecret && inlineSecret[0]) {
        struct stat st {};
        const std::string ini = VigilConfigFilePath();
        // An inline secret is still returned when the settings file is readable by others; that
        // case is only warned about.
        if (::stat(ini.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
            VLOG_WARN("Rear_AntiHack: the settings file holding appSecret is readable by others\n");
        }
        return inlineSecret;
    }
    return std::string();
}

// https only: a server without a scheme is reached over https, any other
// scheme is refused.
bool ServerUrl(const std::string& server, int type, std::string* url) {
    std::string base = server;
    const size_t scheme = base.find("://");
    if (scheme == std::string::npos) {
        base = "https://" + base;
    } else if (!vqStrSameNoCase(base.substr(0, scheme).c_str(), "https")) {
        return false;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    *url = base + (type == 0 ? "/faceliveness" : "/antispoof/action");
    return true;
}

// The log line of a reply: whole up to 512 bytes, else both ends, its
// line ends and control bytes escaped: a reply is the server's text, and
// one that held a line end could write lines of its own into the log.
void LogReply(const std::string& reply) {
    if (reply.size() <= 512) {
        VLOG_INFO("Anti-hack response: %s\n", VigilLogText(reply, 512).c_str());
    } else {
        // A long reply is logged as its first and last 255 bytes, with the middle left out.
        VLOG_INFO("Anti-hack response: %s ....%s\n", VigilLogText(reply.substr(0, 255)).c_str(),
                  VigilLogText(reply.substr(reply.size() - 255)).c_str());
    }
}

// Reads an integer member; a missing one reads 0. False when it is there
// but not an integer.
bool IntMember(const Json::Value& obj, const char* name, int* out) {
    if (!obj.isMember(name)) {
        *out = 0;
        return true;
    }
    const Json::Value& v = obj[name];
    // A member that is present but not an int, such as 1.5, "1" or null, fails the whole verdict;
    // only an absent member reads as 0.
    if (!v.isInt()) return false;
    *out = v.asInt();
    return true;
}

// The server's verdict: false when the reply is not a JSON object with
// integer members result and code (missing ones read 0). The reader throws
// on some texts (nesting deeper than its stack limit) where it refuses
// others: both are a reply that does not parse.
bool ReadVerdict(const std::string& reply, int* result, int* code) {
    try {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errs;
        std::istringstream in(reply);
        // A reply that parses to an array or a number is not an object and so counts as unparsed.
        return Json::parseFromStream(builder, in, &root, &errs) && root.isObject() &&
               IntMember(root, "result", result) && IntMember(root, "code", code);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int CLDActCam::Front_AntiHack(const uint8_t* image, int width, int height, int* attack) {
    VLOG_FUNC("Front_AntiHack() enter\n");
    *attack = 0;
    int ret = VIGIL_OK;
    // Output room is three bytes a pixel plus 4096; Base_ImageEncode shrinks jpegLen to the bytes
    // it wrote, and the vector is cut to that length before Base64.
    std::vector<uint8_t> jpeg(static_cast<size_t>(width) * height * 3 + 4096);
    int jpegLen = static_cast<int>(jpeg.size());
    if (Base_ImageEncode(image, false, width, height, "jpg", vigil::CfgGet(m_cfg_compress_quality),
                         jpeg.data(), &jpegLen) != VIGIL_OK) {
        VLOG_ERR("cv::imencode failed \n");
        ret = VIGIL_ERR_RESOURCE;
    } else {
        jpeg.resize(static_cast<size_t>(jpegLen));
        const std::string text = vqBase64Encode_stds(jpeg.data(), jpegLen);
        SaveAntiHackImage(jpeg);
        int type = 0;
        VLOG_INFO("Stillward_DetectLiveness4Img start\n");
        // Without the library's entry point the call counts as failure (-1), so the check reports
        // a detector error rather than a pass.
        const int rc = m_stillward.detectLiveness4Img
                           ? m_stillward.detectLiveness4Img(m_stillwardHandle, text.c_str(), "txt.log", 0, &type)
                           : -1;
        VLOG_INFO("Stillward_DetectLiveness4Img end\n");
        if (rc != 0) {
            VLOG_ERR("Stillward_DetectLiveness4Img err, ret = %d\n", rc);
            ret = VIGIL_ERR_DETECTOR;
        } else if (type != 0 && type != 1) {
            VLOG_ERR("Front_AntiHack: Image is attack, type = %d\n", type);
            *attack = 1;
        }
    }
    VLOG_FUNC("Front_AntiHack() exit\n");
    return ret;
}

int CLDActCam::Rear_AntiHack(int* attack, const std::function<bool()>& stopped) {
    VLOG_FUNC("Rear_AntiHack() enter\n");
    *attack = 0;
    int ret = VIGIL_OK;
    const std::string server = m_cfg_hack_server_ip;
    const std::string appId = m_cfg_app_id;
    VLOG_FUNC("Rear anti-hack server ip: %s, user name: %s\n", VigilLogText(server).c_str(),
              VigilLogText(appId).c_str());
    // An empty server or secret, or a scheme other than https, stops the check before any data is
    // gathered.
    const std::string secret = ResolveSecret(m_cfg_app_secret, m_cfg_app_secret_file);
    std::string url;
    if (server.empty() || secret.empty()) {
        VLOG_ERR("Rear_AntiHack: no anti-hack server or secret configured\n");
        ret = VIGIL_ERR_ANTI_HACK;
    } else if (!ServerUrl(server, vigil::CfgGet(m_cfg_hack_server_type), &url)) {
        VLOG_ERR("Rear_AntiHack: the anti-hack server must be reached over https\n");
        ret = VIGIL_ERR_ANTI_HACK;
    }
    std::string data;
    if (ret == VIGIL_OK) {
        int length = 0;
        // Size query first: with no buffer, LDCam_GetAntiHackData returns VIGIL_ERR_BUFFER_SMALL
        // and sets the length; the second call builds the whole text again from the front.
        int rc = LDCam_GetAntiHackData(0, nullptr, 0, &length);
        if (rc == VIGIL_ERR_BUFFER_SMALL && length > 0) {
            data.resize(static_cast<size_t>(length));
            rc = LDCam_GetAntiHackData(0, &data[0], length, &length);
        }
        if (rc != VIGIL_OK) {
            VLOG_ERR("LDCam_GetAntiHackData error, ret = %d\n", rc);
            ret = rc;
        }
    }
    if (ret == VIGIL_OK) {
        // The body is form-encoded, with the three samples' text as param; only its length is
        // logged, never the secret.
        const std::string body = "app_id=" + Escape(appId) + "&app_secret=" + Escape(secret) +
                                 "&param=" + Escape(data);
        VLOG_INFO("AntiHack Begin (Post %d Bytes)\n", static_cast<int>(body.size()));
        // stopped is passed into the client so that a stop during the request ends it early; the
        // request as a whole is bounded by m_rearTimeoutSeconds.
        vigil::action::CHttpClient client(m_cfg_hack_server_ca_file, stopped);
        std::string reply;
        const int rc = client.HttpPost(url, body, m_rearTimeoutSeconds, &reply,
                                       vigil::action::kCharsetUtf8);
        if (rc != 0) {
            VLOG_ERR("send web request failed, err = %d\n", rc);
            ret = VIGIL_ERR_ANTI_HACK;
        } else {
            LogReply(reply);
            int result = 0;
            int code = 0;
            // Verdict table: an unparsed reply means attack plus an error; result not 0 means
            // attack; code 1 means a pass; any other code, including a missing one read as 0,
            // means attack.
            if (!ReadVerdict(reply, &result, &code)) {
                VLOG_ERR("can not parse response;\n");
                *attack = 1;
                ret = VIGIL_ERR_ANTI_HACK;
            } else if (result != 0) {
                VLOG_INFO("Rear Anti-Hack process error,result: %d\n", result);
                *attack = 1;
            } else if (code == 1) {
                VLOG_INFO("Rear Anti-Hack passed\n");
            } else {
                VLOG_INFO("Rear Anti-Hack not pass, error code: %d\n", code);
                *attack = 1;
            }
        }
    }
    VLOG_FUNC("Rear_AntiHack() exit, ret = %d\n", ret);
    return ret;
}

int CLDActCam::LDCam_GetAntiHackData(int, char* dst, int dstLen, int* outLen) {
    VLOG_FUNC("CLDActCam::LDCam_GetAntiHackData() enter\n");
    int finished = 0;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // Only the flag is read under the state mutex; the sampling below runs without it and
        // takes m_frontLock for each call into the front.
        finished = m_detectionFinished;
    }
    // Data exists only once the stages have ended; a null outLen is treated the same as no data.
    if (!finished || !m_pDetector || outLen == nullptr) {
        VLOG_ERR("LDCam_GetAntiHackData: Detection not done, no data\n");
        return VIGIL_ERR_NO_DATA;
    }
    const int width = m_width;
    const int height = m_height;
    std::string text;
    // Three samples from the front, each giving one text block, with the blocks joined by "_".
    // Each block is a Base64 JPEG, then the 9 first key-point coordinates, the 9 second ones, then
    // reserved and the three pose values, all comma-separated with %f.
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        LivingImageSample sample{};
        sample.data = pixels.data();
        int rc;
        {
            std::lock_guard<std::mutex> front(m_frontLock);
            rc = m_tracer.getLivingImageSample(m_pDetector, i, &sample);
        }
        if (rc != 0) {
            VLOG_ERR("LDCam_GetAntiHackData: vqGetLivingImageSample err, ret = %d\n", rc);
            return VIGIL_ERR_DECODE;
        }
        // Four bytes a pixel is used as the JPEG room here, and the quality is fixed at 90 instead
        // of the configured compression.
        std::vector<uint8_t> jpeg(static_cast<size_t>(width) * height * 4);
        int jpegLen = static_cast<int>(jpeg.size());
        const int enc = Base_ImageEncode(pixels.data(), false, width, height, "jpg", 90,
                                         jpeg.data(), &jpegLen);
        if (enc != VIGIL_OK) {
            VLOG_ERR("LDCam_GetAntiHackData: Base_ImageEncode err, ret = %d\n", enc);
            return enc;
        }
        if (i > 0) text += "_";
        text += vqBase64Encode_stds(jpeg.data(), jpegLen);
        char num[64];
        for (int k = 0; k < 9; ++k) {
            std::snprintf(num, sizeof(num), ",%f", static_cast<double>(sample.keyPoints[k][0]));
            text += num;
        }
        for (int k = 0; k < 9; ++k) {
            std::snprintf(num, sizeof(num), ",%f", static_cast<double>(sample.keyPoints[k][1]));
            text += num;
        }
        std::snprintf(num, sizeof(num), ",%f,%f,%f,%f", static_cast<double>(sample.reserved),
                      static_cast<double>(sample.pose[0]), static_cast<double>(sample.pose[1]),
                      static_cast<double>(sample.pose[2]));
        text += num;
    }
    *outLen = static_cast<int>(text.size());
    // The text is built before the buffer is checked, so a size query costs three samples and
    // encodes; outLen is set even on failure so the caller can size its buffer.
    if (dst == nullptr || dstLen < *outLen) {
        VLOG_ERR("LDCam_GetAntiHackData: buffer too small\n");
        return VIGIL_ERR_BUFFER_SMALL;
    }
    std::memcpy(dst, text.data(), text.size());
    VLOG_FUNC("CLDActCam::LDCam_GetAntiHackData() exit, ret = 0\n");
    return VIGIL_OK;
}

void CLDActCam::SaveDetectingImage(int kind, const uint8_t* image, int width, int height, int key) {
    if (vigil::CfgGet(m_cfg_save_debug_image) != 1 || image == nullptr) return;
    // A kind of 1 goes to image_detecting and any other kind to face_quality; the folder is
    // created private (0700) on first use.
    const std::string folder = VigilLogFolder() + (kind == 1 ? "/image_detecting" : "/face_quality");
    if (!vigil::CreateDirectories(folder.c_str(), 0700)) return;
    std::vector<uint8_t> jpeg(static_cast<size_t>(width) * height * 3 + 4096);
    int len = static_cast<int>(jpeg.size());
    if (Base_ImageEncode(image, false, width, height, "jpg", 90, jpeg.data(), &len) != VIGIL_OK) {
        VLOG_ERR("SaveDetectingImage: encode error\n");
        return;
    }
    int y, mo, d, h, mi, s, ms;
    vqGetCurrentTime(&y, &mo, &d, &h, &mi, &s, &ms);
    char name[64];
    // The name uses the time of day and the key: for example 09:05:07.042 with key 3 gives
    // "09-05-07-042_3.jpg".
    std::snprintf(name, sizeof(name), "/%02d-%02d-%02d-%03d_%02d.jpg", h, mi, s, ms, key);
    WritePrivateFile(folder + name, jpeg.data(), static_cast<size_t>(len));
}

void CLDActCam::SaveAntiHackImage(const std::vector<uint8_t>& jpeg) {
    if (vigil::CfgGet(m_cfg_save_debug_image) != 1) return;
    const std::string folder = VigilLogFolder() + "/image_anti_hack";
    if (!vigil::CreateDirectories(folder.c_str(), 0700)) return;
    int y, mo, d, h, mi, s, ms;
    vqGetCurrentTime(&y, &mo, &d, &h, &mi, &s, &ms);
    char name[64];
    // The name has only hour, minute and second, so a second image in the same second replaces the
    // first (O_TRUNC).
    std::snprintf(name, sizeof(name), "/%02d-%02d-%02d.jpg", h, mi, s);
    WritePrivateFile(folder + name, jpeg.data(), jpeg.size());
}
