#pragma once
// Settings of the service, read once at start-up from "vigil_config.ini",
// the file that also configures the liveness SDK.

#include <cstddef>
#include <string>
#include <vector>

namespace warden {

// Section [Service].
struct ServiceSettings {
    int createWindow = 0;  // non-zero: an automatic camera open shows the preview window
    int port = 9010;
    // Interface the WebSocket server listens on; loopback keeps the service
    // off the network.
    std::string address = "127.0.0.1";
    // Origins whose pages may connect, separated by commas or spaces
    // ("scheme://host" allows every port of the host).
    std::string allowedOrigins =
        "http://localhost,https://localhost,http://127.0.0.1,https://127.0.0.1";
    // Largest request a client may send; pictures for comparisons arrive as
    // Base64 text inside one message.
    int maxMessageBytes = 16 << 20;
    // Clients the service serves at once; further connections are refused.
    int maxConnections = 32;
    // A client that does not take a reply (or preview frame) within this
    // time is cut, and its engine released.
    int writeTimeoutMs = 5000;
    // A connection that sends nothing for this long is closed (browsers
    // answer the service's pings by themselves); 0: never.
    int idleTimeoutMs = 60000;
};

// Log keys of section [default].
struct ServiceLogSettings {
    int logLevel = 15;
    int logKeepDays = 5;
    std::string logPath;  // empty: DefaultLogFolder()
    // Largest day file of the service log, in MiB: clients' requests are
    // logged, and a local client must not fill the disk. 0 or less: 512.
    int logDayMaxMB = 512;
};

// The system's working directory (the folder of libBedrock.so) with '/'
// separators; empty when it cannot be found.
std::string ServiceWorkingDir();

// The configuration file: $VIGIL_CONFIG_FILE when set (the liveness SDK reads
// the same variable), else "vigil_config.ini" in the working directory.
std::string ServiceConfigPath();

// What a load could not take from the file, one line of words each.
struct SettingsIssues {
    // Values refused, each naming its key and value and why
    // ("[Service] port=90z1 is not a whole number"); the key keeps the value
    // *out held. The service does not start with any of them.
    std::vector<std::string> refused;
    // Keys the section does not know, left unused (a misspelt key).
    std::vector<std::string> unknown;
};

// Fill *out from the file; keys that are missing keep the values *out holds.
// Every number is read whole and inside its key's range (the README lists
// the ranges); what is refused or unknown goes to *issues when given.
// False when the file cannot be read (then *out is unchanged).
bool LoadServiceSettings(const std::string& path, ServiceSettings* out,
                         SettingsIssues* issues = nullptr);
// The log keys of [default]. That section also holds the camera SDK's many
// keys, so keys it does not know are not reported.
bool LoadServiceLogSettings(const std::string& path, ServiceLogSettings* out,
                            SettingsIssues* issues = nullptr);

// The origins of the allowedOrigins text, empty entries left out.
std::vector<std::string> SplitOriginList(const std::string& text);

// Folder of the service log when logPath is not set: /var/log/varnoq when it
// can be written, else the "log" folder in the working directory.
std::string DefaultLogFolder();

}  // namespace warden
