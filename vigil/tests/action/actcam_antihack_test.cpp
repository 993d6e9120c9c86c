// The rear anti-hack check against a real HTTPS server on loopback (Python's
// http.server with ssl), with a test CA, a 127.0.0.1 certificate it signed
// and a self-signed one, all made at test time with openssl (and a plain
// HTTP server that must never be reached); every detection ends once,
// whatever the reply, and a close ends a request that is never answered.
// Also where the secret may come from, the front check's data text, the
// debug images' modes and the HTTP client's content-type reading.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "action/http_client.h"
#include "actcam_probe.h"
#include "bedrock/vq_codec.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

extern char** environ;

namespace {

using actcamtest::ActCamProbe;
using actcamtest::EventRecorder;

const char kSecret[] = "s3cr&t+x=1";

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The certificates, made once per process.
struct Pki {
    std::string folder;
    bool ok = false;
};

const Pki& Certificates() {
    static Pki pki = [] {
        Pki p;
        p.folder = vigiltest::MakeTempFolder("actcam_pki_");
        const std::string d = p.folder;
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string cmds[] = {
            "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj /CN=VigilTestCA",
            "openssl req" + ec + " -keyout " + d + "/srv.key -out " + d + "/srv.csr -subj /CN=127.0.0.1",
            "printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/ext.cnf",
            "openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf",
            "openssl req -x509" + ec + " -keyout " + d + "/self.key -out " + d +
                "/self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1",
        };
        p.ok = !d.empty();
        for (const std::string& c : cmds) {
            if (p.ok) p.ok = std::system((c + " >/dev/null 2>&1").c_str()) == 0;
        }
        return p;
    }();
    return pki;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Who serves a case: the CA's 127.0.0.1 certificate, a self-signed one, or
// plain HTTP.
enum class Serving { Https, SelfSigned, Plain };

// One server process for one case.
class Server {
public:
    Server(const std::string& mode, Serving serving) {
        m_folder = vigiltest::MakeTempFolder("actcam_srv_");
        const std::string& d = Certificates().folder;
        const std::string script = std::string(ACTCAM_TEST_DIR) + "/antihack_server.py";
        const bool self = serving == Serving::SelfSigned;
        const std::string cert =
            serving == Serving::Plain ? "-" : d + (self ? "/self.pem" : "/srv.pem");
        const std::string key =
            serving == Serving::Plain ? "-" : d + (self ? "/self.key" : "/srv.key");
        std::vector<std::string> args = {"/usr/bin/python3", script, m_folder, cert, key, mode};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
        if (m_pid > 0) {
            vigiltest::WaitFor([&] { return !ReadFile(m_folder + "/port").empty(); }, 15000);
            m_port = ReadFile(m_folder + "/port");
        }
    }
    ~Server() { Stop(); }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }
    std::string Address() const { return "127.0.0.1:" + m_port; }
    bool Up() const { return !m_port.empty(); }
    std::string Body() const { return ReadFile(m_folder + "/body"); }
    std::string Path() const { return ReadFile(m_folder + "/path"); }
    // How many POSTs it received.
    size_t Posts() const { return Count(ReadFile(m_folder + "/posts"), "\n"); }
    // Whether a file the server writes (mode "hang": "closed") exists.
    bool Wrote(const std::string& name) const { return !ReadFile(m_folder + "/" + name).empty(); }

private:
    std::string m_folder;
    std::string m_port;
    pid_t m_pid = -1;
};

// The settings of a rear check against server: more (lines, each with its
// line end) comes between the server's address and the CA file.
std::string RearSettings(const Server& server, const std::string& more = "") {
    return "FrontAntiHack=0\nPlayAudio=0\nRearAntiHack=1\nhackServerIp=" + server.Address() + "\n" +
           more + "hackServerCAFile=" + Certificates().folder + "/ca.pem\n";
}

// A camera over the stand-in front, which completes each stage at once,
// with video of 64 x 48 pretended.
void BindStub(ActCamProbe& cam) {
    actcamtest::UseScript("frame 1 1\n");
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    cam.PretendVideo(64, 48);
}

// Decodes one application/x-www-form-urlencoded value.
std::string FormDecode(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
            out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size()) {
            out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::stringstream s(body);
    std::string part;
    while (std::getline(s, part, '&')) {
        const size_t eq = part.find('=');
        fields.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : FormDecode(part.substr(eq + 1)));
    }
    return fields;
}

struct RearCase {
    const char* name;
    const char* mode;
    Serving serving;
    const char* scheme;  // put before the address
    int serverType;
    bool withSecret;
    int expectedEvent;
    bool reachesServer;
    // What the check itself answers: its code and the attack flag.
    int code;
    int attack;
    const char* logLine;  // a line the day log must hold; null: none
};

void PrintTo(const RearCase& c, std::ostream* os) { *os << c.name; }

const int kFailed = VIGIL_ERR_ANTI_HACK;
const Serving kHttps = Serving::Https;

const RearCase kRearCases[] = {
    {"Pass", "pass", kHttps, "", 0, true, ACT_EVENT_SUCCESS, true, 0, 0, "Rear Anti-Hack passed"},
    {"PassHttpsSchemeActionPath", "pass", kHttps, "https://", 1, true, ACT_EVENT_SUCCESS, true, 0,
     0, nullptr},
    {"NotPassed", "attack", kHttps, "", 0, true, ACT_EVENT_ATTACK, true, 0, 1, nullptr},
    {"ServerCannotProcess", "result5", kHttps, "", 0, true, ACT_EVENT_ATTACK, true, 0, 1, nullptr},
    {"NotJson", "nonjson", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true, kFailed, 1,
     nullptr},
    // result "0" and code "1" would read as a pass if strings were taken.
    {"ResultNotInteger", "stringresult", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true,
     kFailed, 1, "can not parse response"},
    {"CodeNotInteger", "stringcode", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true,
     kFailed, 1, "can not parse response"},
    {"CodeFraction", "fractioncode", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true,
     kFailed, 1, "can not parse response"},
    {"GbkReply", "gbk", kHttps, "", 0, true, ACT_EVENT_SUCCESS, true, 0, 0, nullptr},
    // Nested past the JSON reader's stack limit, which makes it throw.
    {"DeeplyNested", "deep", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true, kFailed, 1,
     "can not parse response"},
    {"Slow", "slow", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true, kFailed, 0, nullptr},
    {"ReplyTooLong", "big", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true, kFailed, 0,
     nullptr},
    // The redirect leads to this server's /target, which answers "pass",
    // and carries "pass" in its own body: only a refused 307 fails.
    {"RedirectNotFollowed", "redirect", kHttps, "", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR, true,
     kFailed, 0, "HttpPost: HTTP status 307"},
    {"SelfSignedCertificate", "pass", Serving::SelfSigned, "", 0, true,
     ACT_EVENT_REAR_ANTIHACK_ERROR, false, kFailed, 0, nullptr},
    // A plain HTTP server that would answer "pass" is never reached.
    {"PlainHttpRefused", "pass", Serving::Plain, "http://", 0, true, ACT_EVENT_REAR_ANTIHACK_ERROR,
     false, kFailed, 0, "the anti-hack server must be reached over https"},
    {"NoSecret", "pass", kHttps, "", 0, false, ACT_EVENT_REAR_ANTIHACK_ERROR, false, kFailed, 0,
     "no anti-hack server or secret configured"},
};

class ActCamRear : public ::testing::TestWithParam<RearCase> {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        ASSERT_TRUE(Certificates().ok) << "openssl could not make the test certificates";
    }
    void TearDown() override {
        unsetenv("VIGIL_APP_SECRET");
        VigilLogClose();
    }
};

TEST_P(ActCamRear, EventAndRequest) {
    const RearCase& c = GetParam();
    Server server(c.mode, c.serving);
    ASSERT_TRUE(server.Up());
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\nRearAntiHack=1\nShowAntiHackStatus=1\n"
                                "appID=user&admin=1\nhackServerType=" + std::to_string(c.serverType) +
                                "\nhackServerIp=" + c.scheme + server.Address() +
                                "\nhackServerCAFile=" + Certificates().folder + "/ca.pem\n");
    VigilLogSetup();
    if (c.withSecret) setenv("VIGIL_APP_SECRET", kSecret, 1);
    ActCamProbe cam;
    ASSERT_NO_FATAL_FAILURE(BindStub(cam));
    cam.SetRearTimeout(2);
    EventRecorder events;
    EXPECT_EQ(cam.RunPrepareAndBlink(events), std::vector<int>{c.expectedEvent});
    // The detection ended once: later frames raise nothing and post nothing.
    for (int i = 0; i < 10; ++i) {
        cam.Feed();
        cam.Tick(5);
    }
    EXPECT_EQ(events.Codes(), std::vector<int>{c.expectedEvent});
    EXPECT_EQ(server.Posts(), c.reachesServer ? 1u : 0u);
    EXPECT_EQ(cam.DetectFailures(), 0);
    // The check once more on its own, for what it answers.
    int attack = -1;
    EXPECT_EQ(cam.RearCheck(&attack), c.code);
    EXPECT_EQ(attack, c.attack);

    const std::string body = server.Body();
    if (!c.reachesServer) {
        EXPECT_TRUE(body.empty());
        EXPECT_TRUE(server.Path().empty());
    } else {
        EXPECT_EQ(server.Path(), c.serverType == 0 ? "/faceliveness" : "/antispoof/action");
        // Every value arrives whole: an "&" in a value adds no field.
        const auto fields = FormFields(body);
        ASSERT_EQ(fields.size(), 3u) << body.substr(0, 200);
        EXPECT_EQ(fields[0], std::make_pair(std::string("app_id"), std::string("user&admin=1")));
        EXPECT_EQ(fields[1], std::make_pair(std::string("app_secret"), std::string(kSecret)));
        int len = 0;
        ASSERT_EQ(cam.LDCam_GetAntiHackData(0, nullptr, 0, &len), VIGIL_ERR_BUFFER_SMALL);
        std::string data(static_cast<size_t>(len), '\0');
        ASSERT_EQ(cam.LDCam_GetAntiHackData(0, &data[0], len, &len), VIGIL_OK);
        EXPECT_EQ(fields[2].first, "param");
        EXPECT_EQ(fields[2].second, data);
    }
    const std::string log = vigiltest::ReadVigilLog();
    if (c.logLine) {
        EXPECT_NE(log.find(c.logLine), std::string::npos) << c.logLine;
    }
    // The secret never reaches the day log.
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    EXPECT_EQ(log.find("s3cr"), std::string::npos);
    if (std::string(c.mode) == "gbk" && c.reachesServer) {
        // The reply was turned into UTF-8 before it was logged and read.
        EXPECT_NE(log.find("\xE9\x80\x9A\xE8\xBF\x87"), std::string::npos);
    }
    cam.EndPretending();
}

INSTANTIATE_TEST_SUITE_P(Table, ActCamRear, ::testing::ValuesIn(kRearCases),
                         [](const ::testing::TestParamInfo<RearCase>& i) { return std::string(i.param.name); });

class ActCamRearClose : public vigiltest::CameraTest {};

// Closing the camera while the rear check waits for a server that never
// answers ends the request at once: the close returns and the server sees
// the connection closed, long before the request's own time-out (ten
// minutes here). No event follows the close.
TEST_F(ActCamRearClose, CloseEndsTheRequest) {
    ASSERT_TRUE(Certificates().ok);
    Server server("hang", Serving::Https);
    ASSERT_TRUE(server.Up());
    vigiltest::WriteVigilConfig(RearSettings(server));
    setenv("VIGIL_APP_SECRET", kSecret, 1);
    actcamtest::UseScript("frame 1 1\n");
    ActCamProbe cam;
    cam.SetModuleFolder(actcamtest::StubFolder());
    ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
    EventRecorder events;
    cam.LDCam_SetEventCallback(&EventRecorder::Callback, &events);
    const LiveActionItem blink[] = {{8, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(1, blink), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_OpenByName("Vigil Test Vis", nullptr), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    cam.SetRearTimeout(600);
    ASSERT_EQ(cam.LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    ASSERT_TRUE(vigiltest::WaitFor([&] { return server.Posts() == 1; }, 60000))
        << "the rear check did not post";
    // The close ends the request itself: it returns within a few seconds
    // however long the server would keep it waiting.
    auto closing = std::async(std::launch::async, [&cam] { return cam.LDCam_Close(); });
    const bool returned = closing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the close waits for the request";
    if (!returned) server.Stop();  // ends the request, so that the close can return
    EXPECT_EQ(closing.get(), VIGIL_OK);
    if (returned) {
        EXPECT_TRUE(vigiltest::WaitFor([&] { return server.Wrote("closed"); }, 30000));
    }
    EXPECT_TRUE(events.Codes().empty());
    EXPECT_EQ(cam.LDCam_UnInit(), VIGIL_OK);
    unsetenv("VIGIL_APP_SECRET");
}

// An id or a secret longer than its setting holds is refused when the
// camera sets the rear check up: nothing is ever sent cut.
TEST(ActCamRearSecret, TooLongIsRefusedAtSetUp) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    ASSERT_TRUE(Certificates().ok);
    const std::string tooLong(60, 'z');
    for (const char* key : {"appID", "appSecret"}) {
        SCOPED_TRACE(key);
        Server server("pass", Serving::Https);
        ASSERT_TRUE(server.Up());
        // The first value of a key counts.
        vigiltest::WriteVigilConfig(
            RearSettings(server, std::string(key) + "=" + tooLong + "\nappSecret=" + kSecret + "\n"));
        chmod(VigilConfigFilePath().c_str(), 0600);
        VigilLogSetup();
        actcamtest::UseScript("frame 1 1\n");
        ActCamProbe cam;
        const int rc = cam.Bind(actcamtest::StubFolder());
        EXPECT_EQ(rc, VIGIL_ERR_CONFIG_FILE);
        EXPECT_FALSE(cam.TracerLoaded());
        if (rc == VIGIL_OK) {
            cam.PretendVideo(64, 48);
            EventRecorder events;
            cam.RunPrepareAndBlink(events);
            cam.EndPretending();
        }
        EXPECT_TRUE(server.Body().empty()) << "sent cut";
        const std::string log = vigiltest::ReadVigilLog();
        EXPECT_NE(log.find(std::string(key) + " does not fit its setting: the rear anti-hack check is refused"),
                  std::string::npos);
        EXPECT_EQ(log.find("zzzz"), std::string::npos);
        VigilLogClose();
    }
}

// The reply reaches the day log escaped, whatever the check makes of it:
// a reply cannot end its log line and write lines of its own.
TEST(ActCamRearLog, ReplyCannotForgeLogLines) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    ASSERT_TRUE(Certificates().ok);
    Server server("forged", Serving::Https);
    ASSERT_TRUE(server.Up());
    vigiltest::WriteVigilConfig(RearSettings(server, std::string("appSecret=") + kSecret + "\n"));
    chmod(VigilConfigFilePath().c_str(), 0600);
    VigilLogSetup();
    ActCamProbe cam;
    ASSERT_NO_FATAL_FAILURE(BindStub(cam));
    EventRecorder events;
    EXPECT_EQ(cam.RunPrepareAndBlink(events).size(), 1u);
    ASSERT_FALSE(server.Body().empty());
    const std::string log = vigiltest::ReadVigilLog();
    EXPECT_EQ(log.find("\n[K] [00:00:00:000] [forged.cpp"), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\xff'), std::string::npos);
    EXPECT_NE(log.find("Anti-hack response: {\"result\": 0, \"code\": 1}\\n[K] [00:00:00:000] "
                       "[forged.cpp 0001][1]: Rear Anti-Hack passed\\r\\n\\x1b[2J\\xff\\xfe"),
              std::string::npos);
    cam.EndPretending();
    VigilLogClose();
}

// The secret from a file is used only when nobody else can read the file.
TEST(ActCamRearSecret, FileMustBePrivate) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    ASSERT_TRUE(Certificates().ok);
    for (int mode : {0600, 0644}) {
        SCOPED_TRACE(mode);
        Server server("pass", Serving::Https);
        ASSERT_TRUE(server.Up());
        const std::string secretFile = vigiltest::SetUpTestFolder() + "/secret.txt";
        vigiltest::WriteTextFile(secretFile, std::string(kSecret) + "\n");
        chmod(secretFile.c_str(), static_cast<mode_t>(mode));
        vigiltest::WriteVigilConfig(RearSettings(server, "appSecretFile=" + secretFile + "\n"));
        VigilLogSetup();
        ActCamProbe cam;
        ASSERT_NO_FATAL_FAILURE(BindStub(cam));
        EventRecorder events;
        EXPECT_EQ(cam.RunPrepareAndBlink(events),
                  std::vector<int>{mode == 0600 ? ACT_EVENT_SUCCESS : ACT_EVENT_REAR_ANTIHACK_ERROR});
        cam.EndPretending();
        VigilLogClose();
    }
}

// A secret written in the settings file is used; a warning says so when
// others can read that file, none when only its owner can; the secret
// itself never reaches the day log.
TEST(ActCamRearSecret, SettingsFileReadableByOthersWarned) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    ASSERT_TRUE(Certificates().ok);
    const char kWarning[] = "the settings file holding appSecret is readable by others";
    for (int mode : {0644, 0600}) {
        SCOPED_TRACE(mode);
        Server server("pass", Serving::Https);
        ASSERT_TRUE(server.Up());
        vigiltest::WriteVigilConfig(RearSettings(server, std::string("appSecret=") + kSecret + "\n"));
        ASSERT_EQ(chmod(VigilConfigFilePath().c_str(), static_cast<mode_t>(mode)), 0);
        VigilLogSetup();
        const size_t warningsBefore = Count(vigiltest::ReadVigilLog(), kWarning);
        ActCamProbe cam;
        ASSERT_NO_FATAL_FAILURE(BindStub(cam));
        EventRecorder events;
        EXPECT_EQ(cam.RunPrepareAndBlink(events), std::vector<int>{ACT_EVENT_SUCCESS});
        const auto fields = FormFields(server.Body());
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[1].second, kSecret);
        const std::string log = vigiltest::ReadVigilLog();
        EXPECT_EQ(Count(log, kWarning) - warningsBefore, mode == 0644 ? 1u : 0u);
        EXPECT_EQ(log.find("s3cr"), std::string::npos);
        cam.EndPretending();
        VigilLogClose();
    }
}

// Debug images: none by default; with SaveDebugImage=1 the folders of the
// kept frames, the quality check's image and the front check's image are
// the owner's only (0700), and so is every file (0600), under any umask.
TEST(ActCamDebugImages, PrivateFoldersAndFiles) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    const mode_t oldMask = umask(0);
    const char* kFolders[] = {"image_detecting", "face_quality", "image_anti_hack"};
    for (int save : {0, 1}) {
        SCOPED_TRACE(save);
        vigiltest::WriteVigilConfig("FrontAntiHack=1\nPlayAudio=0\n" +
                                    std::string(save ? "SaveDebugImage=1\n" : ""));
        VigilLogSetup();
        ActCamProbe cam;
        ASSERT_NO_FATAL_FAILURE(BindStub(cam));
        EventRecorder events;
        EXPECT_EQ(cam.RunPrepareAndBlink(events), std::vector<int>{ACT_EVENT_SUCCESS});
        for (const char* name : kFolders) {
            SCOPED_TRACE(name);
            const std::string folder = VigilLogFolder() + "/" + name;
            struct stat st {};
            if (!save) {
                EXPECT_NE(stat(folder.c_str(), &st), 0);
                continue;
            }
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            int files = 0;
            DIR* dir = opendir(folder.c_str());
            ASSERT_NE(dir, nullptr);
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                ++files;
                struct stat fs {};
                ASSERT_EQ(stat((folder + "/" + e->d_name).c_str(), &fs), 0);
                EXPECT_TRUE(S_ISREG(fs.st_mode)) << e->d_name;
                EXPECT_EQ(fs.st_mode & 07777, 0600u) << e->d_name;
            }
            closedir(dir);
            EXPECT_GT(files, 0);
        }
        cam.EndPretending();
        VigilLogClose();
    }
    umask(oldMask);
}

TEST(HttpClient, ContentType) {
    struct Case {
        const char* value;
        const char* media;
        const char* charset;
    };
    const Case cases[] = {
        {"application/json", "application/json", ""},
        {"text/html; charset=GBK", "text/html", "GBK"},
        {"text/html;Charset = \"gb2312\"; q=1", "text/html", "gb2312"},
        {"text/plain; format=flowed; charset=utf-8", "text/plain", "utf-8"},
        {"text/plain; charset\t=\tBig5 ", "text/plain", "Big5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string media;
        std::string charset;
        vigil::action::ParseContentType(c.value, &media, &charset);
        EXPECT_EQ(media, c.media);
        EXPECT_EQ(charset, c.charset);
    }
}

// The data text: three kept images as base64 JPEG, each with 9 + 9 key
// point numbers and four sample values; a one-byte buffer reports the
// length and gets nothing.
TEST(ActCamAntiHackData, Layout) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\n");
    VigilLogSetup();
    ActCamProbe cam;
    ASSERT_NO_FATAL_FAILURE(BindStub(cam));
    int len = 0;
    char one = 'z';
    EXPECT_EQ(cam.LDCam_GetAntiHackData(0, &one, 1, &len), VIGIL_ERR_NO_DATA);  // nothing done yet
    EventRecorder events;
    ASSERT_EQ(cam.RunPrepareAndBlink(events), std::vector<int>{ACT_EVENT_SUCCESS});
    EXPECT_EQ(cam.LDCam_GetAntiHackData(0, &one, 1, &len), VIGIL_ERR_BUFFER_SMALL);
    EXPECT_EQ(one, 'z');
    std::string text(static_cast<size_t>(len) + 1, '#');
    ASSERT_EQ(cam.LDCam_GetAntiHackData(0, &text[0], len + 1, &len), VIGIL_OK);
    EXPECT_EQ(text.back(), '#');  // no terminating zero written
    text.pop_back();
    std::vector<std::string> items;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, '_')) items.push_back(item);
    ASSERT_EQ(items.size(), 3u);
    for (const std::string& it : items) {
        std::vector<std::string> parts;
        std::stringstream p(it);
        std::string part;
        while (std::getline(p, part, ',')) parts.push_back(part);
        ASSERT_EQ(parts.size(), 23u);
        const std::string jpeg = vqBase64Decode_stds(parts[0]);
        ASSERT_GT(jpeg.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
        EXPECT_EQ(parts[1], "0.000000");
        EXPECT_EQ(parts[20], "1.500000");  // pitch
    }
    cam.EndPretending();
    VigilLogClose();
}

}  // namespace
