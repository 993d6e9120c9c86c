#pragma once
// A WebSocket client of the service, for tools and tests: one connection,
// requests sent as binary messages, replies and pushed messages read with a
// time-out; and the whole liveness check a web page runs, step by step.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vqpb/liveness-detect.pb.h"

namespace wardenclient {

namespace pb = varnoq::LivenessDetect;

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and upgrades; origin empty sends no Origin header. False with
    // *error when the connection or the upgrade failed (HttpStatus() then
    // holds the server's answer, e.g. 403).
    bool Connect(const std::string& host, int port, std::string* error,
                 const std::string& origin = "",
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int HttpStatus() const { return m_httpStatus; }

    // Sends bytes as one binary message; false when the connection is gone.
    bool SendBytes(const std::string& bytes);
    bool Send(const google::protobuf::MessageLite& message);

    // The next message received, waited for at most timeout; false when none
    // came in time or the connection ended (Closed()).
    bool Read(std::string* bytes, std::chrono::milliseconds timeout);

    // Reads until a message with the command arrives (true) or the time runs
    // out; every other message goes to onOther when given.
    bool ReadCommand(
        uint32_t command, std::string* bytes, std::chrono::milliseconds timeout,
        const std::function<void(uint32_t command, const std::string& bytes)>& onOther = nullptr);

    // Whether the connection has ended, and the close code the server sent
    // (0 when it ended without one).
    bool Closed();
    int CloseCode();

    // Closes the connection (normal closure) and waits for the end.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_httpStatus = 0;
};

// "host:port", with an IPv6 address in brackets ("[::1]:9010"), as URLs and
// the Host header write it.
std::string EndpointText(const std::string& host, int port);

// What a reply's code means, in words (the service's own codes, then the
// engine's).
const char* ReplyCodeText(int code);

// What a livenessResult of LiveDetectInfo means: passed (0), an event of the
// engine, or after a time-out the camera's own last result.
std::string LivenessResultText(int result);

// The command of a message, 0 when it has no header; -1 when it does not parse.
int64_t CommandOf(const std::string& bytes);

// One request with its header filled in.
template <typename Message>
Message Request(pb::cmdType command) {
    Message m;
    m.mutable_header()->set_command(static_cast<uint32_t>(command));
    return m;
}

// Options of the liveness check.
struct CheckOptions {
    int liveType = 2;   // engine camera type: 2 the 3D camera
    int camType = 1;    // OpenCamera automatic open: 1 visible camera
    int mediaType = 2;  // MJPG
    int width = 640;
    int height = 480;
    int fps = 30;
    int detectType = 0;  // liveness
    int detectTimeoutMs = 15000;
    int faceType = 0;       // crop
    int imgFormat = 0;      // JPEG
    int previewFrames = 3;  // preview frames to see before the detection starts
    // SetActionList's JSON text, sent after SetCameraFormat when not empty
    // (the action camera's list: [{"act_id":1,"act_timeout_seconds":5},...]).
    std::string actionList;
    std::chrono::milliseconds replyTimeout{20000};
};

// What the check saw.
struct CheckResult {
    bool completed = false;  // every step answered
    int failedCommand = -1;  // request whose reply was missing or not 0
    std::string failedName;  // its name, as the check's lines give it ("Init")
    int failedCode = 0;
    int previewFrames = 0;    // SendVideoStream messages with a JPEG file
    int previewWidth = 0;     // the first one's size, from its JPEG header
    int previewHeight = 0;
    int livenessResult = -1;  // the first LiveDetectInfo (0 passed)
    std::string version;
    std::string cameraList;    // EnumCamera's JSON text
    std::string bestFaceJson;  // GetBestFace's JSON text
    int bestFaceBytes = 0;     // decoded size of the best face image
    std::string bestFaceImage;  // the best face image's bytes (JPEG or BMP)
};

// Whether text is an action list the service and the action camera take as
// written: a JSON list of objects (empty ones left out), as many as
// ActionListRule says, each with a known "act_id" and an
// "act_timeout_seconds" (missing: 0), both whole numbers that fit an int
// (not texts, true or 5.5, which the service refuses or reads as another
// number). False with the reason in *why.
bool CheckActionList(const std::string& text, std::string* why);
// The count and the act_id values an action list may hold, in words:
// "1 to 10 actions, act_id one of 1 prepare, 2 left, ...".
std::string ActionListRule();

// Runs GetVersion, Init, EnumCamera, OpenCamera, SetCameraFormat,
// StartPreview (and waits for preview frames), StartLiveDetect (and waits for
// LiveDetectInfo, reporting every second how long and how many frames),
// GetBestFace when the person passed, StopPreview, CloseCamera and UnInit;
// every reply is reported through print as one line. Stops at the first
// reply that is missing or not 0. True when the check completed and the
// person passed; a check that completed without a pass leaves completed set
// and livenessResult not 0.
bool RunLivenessCheck(Connection& connection, const CheckOptions& options,
                      const std::function<void(const std::string& line)>& print,
                      CheckResult* result);

}  // namespace wardenclient
