// The service's settings, its log and the server configuration made from them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_config.h"
#include "service_host.h"
#include "service_log.h"
#include "test_support.h"

namespace {

using warden::ServiceLogSettings;
using warden::ServiceSettings;

TEST(WardenSettings, MissingFileKeepsTheDefaults) {
    ServiceSettings s;
    ServiceLogSettings l;
    EXPECT_FALSE(warden::LoadServiceSettings("/nonexistent/vigil_config.ini", &s));
    EXPECT_FALSE(warden::LoadServiceLogSettings("/nonexistent/vigil_config.ini", &l));
    EXPECT_EQ(s.createWindow, 0);
    EXPECT_EQ(s.port, 9010);
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(warden::SplitOriginList(s.allowedOrigins),
              (std::vector<std::string>{"http://localhost", "https://localhost", "http://127.0.0.1",
                                        "https://127.0.0.1"}));
    EXPECT_EQ(l.logLevel, 15);
    EXPECT_EQ(l.logKeepDays, 5);
    EXPECT_EQ(l.logPath, "");
}

TEST(WardenSettings, ReadFromTheServiceSection) {
    const std::string dir = wardentest::MakeTempDir("settings");
    const std::string path = dir + "/vigil_config.ini";
    wardentest::WriteFile(
        path,
        "[default]\nLogLevel=7\nLogKeepDays=2\nlogPath=" + std::string(300, 'p') +
            "\n[Service]\nCreateWindow=1\nport=0\naddress=0.0.0.0\n"
            "allowedOrigins=https://app.example, http://localhost:3000\nmaxMessageBytes=4096\n"
            "maxConnections=3\nwriteTimeoutMs=700\nidleTimeoutMs=0\n");
    ServiceSettings s;
    ServiceLogSettings l;
    ASSERT_TRUE(warden::LoadServiceSettings(path, &s));
    ASSERT_TRUE(warden::LoadServiceLogSettings(path, &l));
    EXPECT_EQ(s.createWindow, 1);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(l.logLevel, 7);
    EXPECT_EQ(l.logKeepDays, 2);
    EXPECT_EQ(l.logPath, std::string(255, 'p'));

    const WireServerConfig config = warden::ServerConfigOf(s);
    EXPECT_EQ(config.address, "0.0.0.0");
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.max_message_bytes, 4096u);
    EXPECT_EQ(config.max_connections, 3);
    EXPECT_EQ(config.write_timeout_ms, 700);
    EXPECT_EQ(config.idle_timeout_ms, 0);
    EXPECT_EQ(config.allowed_origins,
              (std::vector<std::string>{"https://app.example", "http://localhost:3000"}));
}

// Every number is read whole and inside its key's range: what atoi would
// have read by its first digits, or a value no service could mean, is
// refused with its key, its value and why; the key keeps its default.
TEST(WardenSettings, NumbersAreReadWholeAndInsideTheirRange) {
    const struct {
        const char* line;     // under [Service], or [default] for the log keys
        const char* refused;  // empty: taken
    } cases[] = {
        {"port=90z1", "[Service] port=90z1 is not a whole number"},
        {"port=9010 ;the default", "[Service] port=9010 ;the default is not a whole number"},
        {"port=70000", "[Service] port=70000 is outside 0..65535"},
        {"port=-1", "[Service] port=-1 is outside 0..65535"},
        {"port=99999999999999999999", "[Service] port=99999999999999999999 is outside 0..65535"},
        {"port=0", ""},
        {"port= 9011 ", ""},
        {"writeTimeoutMs=5s", "[Service] writeTimeoutMs=5s is not a whole number"},
        {"writeTimeoutMs=5", "[Service] writeTimeoutMs=5 is outside 500..600000"},
        {"writeTimeoutMs=1.5e3", "[Service] writeTimeoutMs=1.5e3 is not a whole number"},
        {"idleTimeoutMs=5", "[Service] idleTimeoutMs=5 is outside 1000..86400000 and is not 0"},
        {"idleTimeoutMs=x", "[Service] idleTimeoutMs=x is not a whole number"},
        {"idleTimeoutMs=0", ""},
        {"idleTimeoutMs=99999999999999999999",
         "[Service] idleTimeoutMs=99999999999999999999 is outside 1000..86400000 and is not 0"},
        {"idleTimeoutMs=-2147483649", "[Service] idleTimeoutMs=-2147483649 is outside 1000..86400000 and is not 0"},
        {"maxConnections=0", "[Service] maxConnections=0 is outside 1..1024"},
        {"maxMessageBytes=16M", "[Service] maxMessageBytes=16M is not a whole number"},
        {"maxMessageBytes=268435457", "[Service] maxMessageBytes=268435457 is outside 4096..268435456"},
        {"CreateWindow=yes", "[Service] CreateWindow=yes is not a whole number"},
        {"CreateWindow=2", "[Service] CreateWindow=2 is outside 0..1"},
        // The value as one log line may show it: no line end, no terminal
        // sequence from the file.
        {"port=9\x1b[2J", "[Service] port=9\\x1b[2J is not a whole number"},
        {"LogLevel=15x", "[default] LogLevel=15x is not a whole number"},
        {"LogLevel=255", ""},
        {"LogLevel=256", "[default] LogLevel=256 is outside 0..255"},
        // What the camera library takes from the same keys, the service takes.
        {"LogKeepDays=-1", ""},
        {"LogKeepDays=2147483648", "[default] LogKeepDays=2147483648 is outside -2147483648..2147483647"},
        {"LogDayMaxMB=0", ""},
        {"LogDayMaxMB=-5", ""},
        {"LogDayMaxMB=65537", "[default] LogDayMaxMB=65537 is outside -2147483648..65536"},
    };
    const std::string dir = wardentest::MakeTempDir("checked");
    const std::string path = dir + "/vigil_config.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        const bool logKey = line.rfind("Log", 0) == 0;
        wardentest::WriteFile(path, std::string(logKey ? "[default]\n" : "[Service]\n") + line + "\n");
        warden::SettingsIssues issues;
        ServiceSettings s;
        ServiceLogSettings l;
        ASSERT_TRUE(warden::LoadServiceSettings(path, &s, &issues));
        ASSERT_TRUE(warden::LoadServiceLogSettings(path, &l, &issues));
        EXPECT_TRUE(issues.unknown.empty());
        if (*c.refused) {
            EXPECT_EQ(issues.refused, std::vector<std::string>{c.refused});
            // A refused key keeps its default.
            EXPECT_EQ(s.port, 9010);
            EXPECT_EQ(s.writeTimeoutMs, 5000);
            EXPECT_EQ(s.idleTimeoutMs, 60000);
            EXPECT_EQ(s.createWindow, 0);
            EXPECT_EQ(l.logLevel, 15);
            EXPECT_EQ(l.logDayMaxMB, 512);
        } else {
            EXPECT_TRUE(issues.refused.empty()) << issues.refused.front();
        }
    }
}

// A key [Service] does not know (a misspelt one) is reported, once; the
// keys of [default] are not, since the camera SDK's many keys share it.
TEST(WardenSettings, UnknownServiceKeysAreReported) {
    const std::string dir = wardentest::MakeTempDir("unknown");
    const std::string path = dir + "/vigil_config.ini";
    wardentest::WriteFile(path,
                          "[default]\nLogLevel=7\nShowFaceBox=0\nCamMirror=1\n"
                          "[Service]\nport=9011\nPort=9012\nwriteTimeOutMs=50\n"
                          "address=127.0.0.1\n[Service]\nPort=9013\n");
    warden::SettingsIssues issues;
    ServiceSettings s;
    ServiceLogSettings l;
    ASSERT_TRUE(warden::LoadServiceSettings(path, &s, &issues));
    ASSERT_TRUE(warden::LoadServiceLogSettings(path, &l, &issues));
    const std::string keys =
        ", ignored (its keys: CreateWindow, port, maxMessageBytes, maxConnections, writeTimeoutMs, "
        "idleTimeoutMs, address, allowedOrigins)";
    EXPECT_EQ(issues.unknown, (std::vector<std::string>{"[Service] has no key Port" + keys,
                                                        "[Service] has no key writeTimeOutMs" + keys}));
    EXPECT_TRUE(issues.refused.empty());
    EXPECT_EQ(s.port, 9011);
    EXPECT_EQ(s.writeTimeoutMs, 5000);
}

TEST(WardenSettings, MessageLimitWithoutAUsableValueIsTheServiceDefault) {
    const struct {
        int setting;
        size_t limit;
    } cases[] = {
        {4096, 4096u},
        {0, 16u << 20},
        {-1, 16u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ServiceSettings s;
        s.maxMessageBytes = c.setting;
        EXPECT_EQ(warden::ServerConfigOf(s).max_message_bytes, c.limit);
    }
}

// Limits no server could run with stand for the service's own defaults.
TEST(WardenSettings, UnusableLimitsAreTheServiceDefaults) {
    ServiceSettings s;
    s.maxConnections = 0;
    s.writeTimeoutMs = -5;
    s.idleTimeoutMs = -1;
    const WireServerConfig config = warden::ServerConfigOf(s);
    EXPECT_EQ(config.max_connections, 32);
    EXPECT_EQ(config.write_timeout_ms, 5000);
    EXPECT_EQ(config.idle_timeout_ms, 60000);
}

TEST(WardenSettings, FilesLieInTheWorkingDirectory) {
    const std::string dir = warden::ServiceWorkingDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.find('\\'), std::string::npos);
    const char* env = std::getenv("VIGIL_CONFIG_FILE");
    if (!env || !*env) {
        EXPECT_EQ(warden::ServiceConfigPath(), dir + "/vigil_config.ini");
    }
    const std::string folder = warden::DefaultLogFolder();
    EXPECT_TRUE(folder == "/var/log/varnoq" || folder == dir + "/log") << folder;
    EXPECT_EQ(warden::GetExeFileVersion(), std::string(WARDEN_TEST_VERSION) + ".0");
}

TEST(WardenLog, ClientTextIsMadeSafe) {
    const struct {
        std::string text;
        size_t cap;
        std::string shown;
    } cases[] = {
        {"plain text", 64, "plain text"},
        {"line\nbreak\ttab\r", 64, "line\\nbreak\\ttab\\r"},
        {std::string("nul\0esc\x1b", 8), 64, "nul\\x00esc\\x1b"},
        {"back\\slash", 64, "back\\\\slash"},
        {"\xE4\xBD\xA0", 64, "\xE4\xBD\xA0"},  // UTF-8 stays readable
        {"\xC4\xE3", 64, "\\xc4\\xe3"},        // GBK bytes do not pass as UTF-8
        {std::string(10, 'a'), 4, "aaaa...(10 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(warden::LogSafeText(c.text.data(), c.text.size(), c.cap), c.shown);
    EXPECT_EQ(warden::LogSafeText(nullptr, 5), "");
}

TEST(WardenLog, LinesOfWireKitAndTheClosedLog) {
    wardentest::OpenTestLog();
    warden::OnWireKitLog(VQLOG_INFO, "server.cpp", "Accept", 42, "peer 127.0.0.1:5");
    SVC_ERR("an error %d\n", 7);
    const std::string log = wardentest::LogText();
    EXPECT_NE(log.find("[server.cpp 0042]"), std::string::npos) << log;
    EXPECT_NE(log.find("Accept:peer 127.0.0.1:5\n"), std::string::npos);
    EXPECT_NE(log.find("[E] "), std::string::npos);
    warden::UninitServiceLog();
    EXPECT_FALSE(warden::ServiceLogOpen());
    SVC_ERR("after the close\n");  // dropped, not a crash
    warden::OnWireKitLog(VQLOG_INFO, "server.cpp", "Accept", 43, "late");
    EXPECT_EQ(wardentest::LogText().find("after the close"), std::string::npos);
}

// A record whose format has no line end, or loses it to the length cut,
// still ends its line: the next record starts one of its own.
TEST(WardenLog, EveryRecordEndsItsLine) {
    wardentest::OpenTestLog();
    SVC_INFO("res=%d", 0);
    SVC_INFO("%s\n", std::string(5000, 'a').c_str());
    SVC_ERR("the last line\n");
    warden::OnWireKitLog(VQLOG_WARN, "connection.cpp", "OnRead", 1, "read ended");
    const std::string log = wardentest::LogText();
    EXPECT_TRUE(wardentest::RecordsStartLines(log)) << log;
    EXPECT_NE(log.find("res=0\n"), std::string::npos);
    EXPECT_NE(log.find("the last line\n"), std::string::npos);
    EXPECT_EQ(wardentest::CountOf(log, "\n"), 4) << log;
}

// A day file stops growing at its limit: one line says so, the lines after
// it are dropped, whichever way they come.
TEST(WardenLog, DayFileStopsAtItsLimit) {
    const std::string dir = wardentest::MakeTempDir("logcap");
    wardentest::WriteFile(dir + "/vigil_config.ini",
                          "[default]\nLogLevel=15\nLogDayMaxMB=1\nlogPath=" + dir + "/log\n");
    warden::InitServiceLog(dir + "/vigil_config.ini", warden::kServiceLogName);
    const std::string request(600, 'r');
    for (int i = 0; i < 2000; ++i) {
        SVC_INFO("cmd=%d data_len=%zu %s\n", i, request.size(), request.c_str());
        warden::OnWireKitLog(VQLOG_WARN, "connection.cpp", "OnRead", 1, request.c_str());
    }
    SVC_ERR("the last line\n");
    warden::UninitServiceLog();
    const std::string text = wardentest::ReadDayFiles(dir + "/log", warden::kServiceLogName);
    EXPECT_LE(text.size(), (1u << 20) + 4096);
    EXPECT_GT(text.size(), (1u << 20) / 8 * 7);  // line headers are counted generously
    EXPECT_EQ(wardentest::CountOf(text, "reached its limit of 1 MB (LogDayMaxMB)"), 1);
    EXPECT_EQ(text.find("the last line"), std::string::npos);
    // A limit of 0 or less stands for the default, not for none.
    warden::ServiceLogSettings settings;
    EXPECT_EQ(settings.logDayMaxMB, 512);
}

// [Service] address may be a host name; one that does not resolve is
// refused with a line naming the setting.
TEST(WardenHost, AddressMayBeAHostName) {
    wardentest::OpenTestLog();
    warden::ServiceSettings settings;
    settings.port = 0;
    settings.address = "localhost";
    ASSERT_EQ(warden::StartServer(settings), WIREKIT_OK);
    EXPECT_GT(get_server_port(), 0);
    stop_server();
    settings.address = "no-such-host.invalid";
    EXPECT_EQ(warden::StartServer(settings), WIREKIT_ERR_ARGUMENT);
    EXPECT_NE(wardentest::LogText().find("[Service] address=no-such-host.invalid"), std::string::npos);
}

}  // namespace
