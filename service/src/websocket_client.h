#pragma once
// WebSocketClient: one connection of the service. It is at once the
// connection (WireKit's session) and the connection's engine wrapper. Each
// binary message is one wire request; every request gets exactly one reply
// (command + 1) before the next message is read, a request that does not
// parse included. Messages that are no wire message, responses, pushes and
// numbers no request has are ignored. Preview frames and liveness results
// are pushed from the engine's threads.

#include <string>

#include "detector.h"
#include "wirekit/wirekit.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

// Code of an OpenCameraReq whose open type the service does not know.
constexpr int kWardenBadOpenType = -9999;

class WebSocketClient : public CWebSocketSession, public CDetector {
public:
    WebSocketClient();
    ~WebSocketClient() override;

    void OnOpen() override;
    void OnClose() override;
    void OnMessage(const unsigned char* data, int length) override;

    bool SendProto(const google::protobuf::MessageLite& message,
                   FrameKind kind = FrameKind::Reliable);
    void SendVideoFrame(const VigilFrameInfo* info);
    void SendLiveResult(int detectKind, int resultClass, int code, const VigilEventInfo* info);
    int vqGetVersion(std::string& out);

private:
    template <typename Rsp>
    void Answer(Rsp& rsp, int code, const char* resultLine);
    void DispatchCommand(int command, const unsigned char* data, int length);
    using Handler = void (WebSocketClient::*)(const unsigned char* data, int length);
    // The handler of a request number; null for every other number.
    static Handler HandlerOf(int command);

    void HandleInit(const unsigned char* data, int length);
    void HandleUnInit(const unsigned char* data, int length);
    void HandleSetParameter(const unsigned char* data, int length);
    void HandleGetParameter(const unsigned char* data, int length);
    void HandleEnumCamera(const unsigned char* data, int length);
    void HandleOpenCamera(const unsigned char* data, int length);
    void HandleCloseCamera(const unsigned char* data, int length);
    void HandleSetCameraFormat(const unsigned char* data, int length);
    void HandleStartPreview(const unsigned char* data, int length);
    void HandlePausePreview(const unsigned char* data, int length);
    void HandleStopPreview(const unsigned char* data, int length);
    void HandleSetActionList(const unsigned char* data, int length);
    void HandleSnapshot(const unsigned char* data, int length);
    void HandleStartLiveDetect(const unsigned char* data, int length);
    void HandleStopLiveDetect(const unsigned char* data, int length);
    void HandleGetBestFace(const unsigned char* data, int length);
    void HandleFaceCompare(const unsigned char* data, int length);
    void HandleFaceGetFeature(const unsigned char* data, int length);
    void HandleGetDeviceStatus(const unsigned char* data, int length);
    void HandleGetVersion(const unsigned char* data, int length);
    void HandleGetFeatureLen(const unsigned char* data, int length);

    // Whether the request being handled has had its reply (hooks run one at
    // a time per connection).
    bool m_answered = false;
};

// Engine callbacks; user is the WebSocketClient that registered them.
int OnFrame(void* user, int stream, VigilFrameInfo* info);
void OnLiveEvent(int detectKind, int resultClass, int code, VigilEventInfo* info, void* user);

namespace warden {
// The CreateWindow setting every new connection copies.
void SetCreateWindowSetting(int createWindow);
int CreateWindowSetting();
// The wire's liveness result of an engine event.
int LivenessResultOf(int resultClass, int code);
// The JPEG file of a preview frame (BGR24 or grey rows encoded; a JPEG frame
// as it is); false for a frame that cannot be encoded.
bool EncodePreviewJpeg(const VigilFrameInfo* info, std::string* jpeg);
// The whole SendVideoStream message of a preview frame, as it goes on the wire.
bool PreviewMessage(const VigilFrameInfo* info, std::string* bytes);
}  // namespace warden
