#pragma once
// The service host: reads the settings, opens the log, writes the banner and
// runs the WebSocket server until SIGINT, SIGTERM or SIGHUP, then stops it
// once and ends with status 0. The same host runs from a console and under
// systemd.

#include <string>

#include "service_config.h"
#include "wirekit/wirekit.h"

namespace warden {

// The session factory handed to WireKit.
CWebSocketSession* CreateSession(const char* peer);

// The server's configuration from the [Service] settings.
WireServerConfig ServerConfigOf(const ServiceSettings& settings);
// Starts the server with these settings (the CreateWindow setting included);
// WireKit's code.
int StartServer(const ServiceSettings& settings);
// StartServer with the settings read at start-up.
int OnServiceStart();
// Stops the server, writes the closing banner and closes the log. Only the
// first call does anything; later ones return 0 at once.
int OnServiceStop();

// Handles the stop signals (SIGINT, SIGTERM, SIGHUP), runs start, waits for
// the first stop signal and runs stop once. 0 after a stop; 1 when start
// failed.
int RunAsServiceOrConsole(int (*start)(), int (*stop)());

// Version of this program, "major.minor.patch.0".
std::string GetExeFileVersion();

// The settings the host runs with (read by ServiceMain's start-up).
const ServiceSettings& HostSettings();

// Exit status of a start refused for a setting's value; the systemd unit
// does not restart the service for it.
constexpr int kExitBadSettings = 78;

// Start-up and run; what main returns: 0 after a stop, 1 when the server
// did not start, kExitBadSettings.
int ServiceMain();

}  // namespace warden
