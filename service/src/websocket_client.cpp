#include "websocket_client.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <atomic>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bedrock/vq_codec.h"
#include "service_log.h"
#include "vqpb/liveness-detect.pb.h"

namespace pb = varnoq::LivenessDetect;

namespace {

std::atomic<int> g_createWindow{0};

// Preview pictures: the quality OpenCV's JPEG encoder uses by default.
constexpr int kPreviewQuality = 95;
constexpr int kPreviewDpi = 96;

// Fills the header of a message the service sends.
template <typename Message>
void SetHeader(Message* m, pb::cmdType command) {
    pb::ProtoHeader* h = m->mutable_header();
    h->set_version(0);
    h->set_command(static_cast<uint32_t>(command));
}

// The face rectangle of a feature or compare request: only when both sizes
// are given; otherwise the engine looks for the face itself.
template <typename Request>
VigilFaceRect* FaceRectOf(const Request& req, VigilFaceRect* rect) {
    if (req.face_width() == 0 || req.face_height() == 0) return nullptr;
    rect->x = req.face_x();
    rect->y = req.face_y();
    rect->width = req.face_width();
    rect->height = req.face_height();
    return rect;
}

int SizeOf(const std::string& s) {
    return static_cast<int>(s.size());
}

// The command of a message, from its header alone: field 1 of every
// message is the header, so a later field that is cut or malformed leaves
// the command known and the request's own parse answers it. The fields are
// read in order up to the end or up to the first that does not read;
// several headers merge, as a parse of the whole message merges them, and a
// message without one has command 0. The header does not parse (false, no
// reply) when a field 1 is cut or does not read as a header, or when the
// message breaks before any header was read: such bytes cannot be told
// from bytes that are no message at all.
bool HeaderCommand(const unsigned char* data, int length, uint32_t* command) {
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream in(data, length);
    pb::ProtoHeader header;
    bool seen = false;
    while (in.CurrentPosition() < length) {
        // A tag that is cut reads as 0; a field numbered 0 is no field.
        const uint32_t tag = in.ReadTag();
        const int field = WireFormatLite::GetTagFieldNumber(tag);
        // A field 1 of another wire type is skipped like any other field:
        // the whole parse keeps it aside as unknown.
        if (field == 1 &&
            WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            uint32_t size = 0;
            std::string bytes;
            if (!in.ReadVarint32(&size) ||
                size > static_cast<uint32_t>(length - in.CurrentPosition()) ||
                !in.ReadString(&bytes, static_cast<int>(size)) || !header.MergeFromString(bytes)) {
                return false;
            }
            seen = true;
        } else if (field == 0 || !WireFormatLite::SkipField(&in, tag)) {
            if (!seen) return false;
            break;
        }
    }
    *command = header.command();
    return true;
}

}  // namespace

// Logs the handler's result line (when it has one here), sets the code and
// sends the reply; a failed send is not retried.
template <typename Rsp>
void WebSocketClient::Answer(Rsp& rsp, int code, const char* resultLine) {
    if (resultLine) SVC_INFO(resultLine, code);
    rsp.set_code(code);
    SendProto(rsp);
    m_answered = true;
}

namespace warden {

void SetCreateWindowSetting(int createWindow) {
    g_createWindow = createWindow;
}
int CreateWindowSetting() {
    return g_createWindow;
}

bool EncodePreviewJpeg(const VigilFrameInfo* info, std::string* jpeg) {
    if (!info || !info->data || info->width <= 0 || info->height <= 0) return false;
    const size_t pixels = static_cast<size_t>(info->width) * static_cast<size_t>(info->height);
    if (info->format == VIGIL_FRAME_JPEG) {
        // Already a JPEG file: sent as it is.
        if (info->size <= 0) return false;
        jpeg->assign(reinterpret_cast<const char*>(info->data), static_cast<size_t>(info->size));
        return true;
    }
    const uint8_t* bgr = info->data;
    cv::Mat expanded;
    try {
        if (info->format == VIGIL_FRAME_GREY) {
            if (info->size < 0 || static_cast<size_t>(info->size) < pixels) return false;
            cv::cvtColor(cv::Mat(info->height, info->width, CV_8UC1, info->data), expanded,
                         cv::COLOR_GRAY2BGR);
            bgr = expanded.data;
        } else if (info->size < 0 || static_cast<size_t>(info->size) < pixels * 3) {
            // Packed B, G, R rows; never read past what the engine handed over.
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    // Bedrock's encoder (libjpeg-turbo, B,G,R read directly), at the quality
    // OpenCV's encoder used by default. The buffer stays with the capture
    // thread from frame to frame.
    thread_local std::vector<unsigned char> out;
    if (out.size() < pixels * 3 + 4096) out.resize(pixels * 3 + 4096);
    int size = static_cast<int>(out.size());
    int rc = vqRGBEncode2Jpg(bgr, true, info->width, info->height, kPreviewDpi, kPreviewDpi,
                             kPreviewQuality, out.data(), &size);
    if (rc == VQ_CODEC_ERR_SMALL && size > 0) {
        out.resize(static_cast<size_t>(size));
        rc = vqRGBEncode2Jpg(bgr, true, info->width, info->height, kPreviewDpi, kPreviewDpi,
                             kPreviewQuality, out.data(), &size);
    }
    if (rc <= 0) return false;
    jpeg->assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(rc));
    return true;
}

bool PreviewMessage(const VigilFrameInfo* info, std::string* bytes) {
    pb::SendVideoStream msg;
    if (!EncodePreviewJpeg(info, msg.mutable_imagedata())) return false;
    SetHeader(&msg, pb::cmdSendVideoStream);
    msg.set_mediatype(0);
    msg.set_width(info->width);
    msg.set_height(info->height);
    return msg.SerializeToString(bytes);
}

int LivenessResultOf(int resultClass, int code) {
    if (resultClass == VENEER_RESULT_PASSED) return 0;
    if (resultClass == VENEER_RESULT_TIMEOUT && code == 0) return VIGIL_EVENT_TIMEOUT;
    return code;
}

}  // namespace warden

// The common shape of a handler: parse the whole request, run the operation,
// log its result line, answer with the response of command + 1. A request
// that does not parse (a text field that is not UTF-8, a cut field) is
// answered with DETECTOR_ERR_INVALID: a client waits for every reply.
#define WARDEN_HANDLE(Req, Rsp, command, name)                                                \
    SVC_FUNC("%s\n", "WebSocketClient::" name);                                               \
    pb::Req req;                                                                              \
    pb::Rsp rsp;                                                                              \
    SetHeader(&rsp, pb::command);                                                             \
    if (!req.ParseFromArray(data, length)) {                                                  \
        SVC_ERR("%s: a request of %d bytes does not parse, ret = %d\n", name, length,         \
                DETECTOR_ERR_INVALID);                                                        \
        Answer(rsp, DETECTOR_ERR_INVALID, nullptr);                                           \
        return;                                                                               \
    }

WebSocketClient::WebSocketClient() = default;

WebSocketClient::~WebSocketClient() {
    SVC_FUNC("%s\n", "WebSocketClient::~WebSocketClient");
}

void WebSocketClient::OnOpen() {
    SetCreateWindow(warden::CreateWindowSetting());
}

void WebSocketClient::OnClose() {
    SVC_FUNC("%s\n", "WebSocketClient::OnClose");
    Engine_UnInit();
}

void WebSocketClient::OnMessage(const unsigned char* data, int length) {
    uint32_t command = 0;
    if (!HeaderCommand(data, length, &command)) {
        SVC_ERR("a message of %d bytes is not a wire message, not answered\n", length);
        return;
    }
    DispatchCommand(static_cast<int>(command), data, length);
}

void WebSocketClient::DispatchCommand(int command, const unsigned char* data, int length) {
    SVC_INFO("cmd=%d data_len=%d\n", command, length);
    const Handler handler = HandlerOf(command);
    if (handler == nullptr) return;  // responses, pushes and numbers no request has: ignored
    m_answered = false;
    try {
        (this->*handler)(data, length);
    } catch (const std::exception& e) {
        // Out of memory while building a reply: the client still gets one,
        // numbered as every reply is, its request's number + 1.
        SVC_ERR("cmd=%d failed: %s, ret = %d\n", command, e.what(), DETECTOR_ERR_FAILED);
        if (!m_answered) {
            pb::InitRsp failure;  // header and code are the first fields of every response
            SetHeader(&failure, static_cast<pb::cmdType>(command + 1));
            failure.set_code(DETECTOR_ERR_FAILED);
            SendProto(failure);
        }
    }
}

WebSocketClient::Handler WebSocketClient::HandlerOf(int command) {
    switch (command) {
        case pb::cmdInitReq:
            return &WebSocketClient::HandleInit;
        case pb::cmdUnInitReq:
            return &WebSocketClient::HandleUnInit;
        case pb::cmdSetParameterReq:
            return &WebSocketClient::HandleSetParameter;
        case pb::cmdGetParameterReq:
            return &WebSocketClient::HandleGetParameter;
        case pb::cmdEnumCameraReq:
            return &WebSocketClient::HandleEnumCamera;
        case pb::cmdOpenCameraReq:
            return &WebSocketClient::HandleOpenCamera;
        case pb::cmdCloseCameraReq:
            return &WebSocketClient::HandleCloseCamera;
        case pb::cmdSetCameraFormatReq:
            return &WebSocketClient::HandleSetCameraFormat;
        case pb::cmdStartPreviewReq:
            return &WebSocketClient::HandleStartPreview;
        case pb::cmdPausePreviewReq:
            return &WebSocketClient::HandlePausePreview;
        case pb::cmdStopPreviewReq:
            return &WebSocketClient::HandleStopPreview;
        case pb::cmdSetActionListReq:
            return &WebSocketClient::HandleSetActionList;
        case pb::cmdSnapshotReq:
            return &WebSocketClient::HandleSnapshot;
        case pb::cmdStartLiveDetectReq:
            return &WebSocketClient::HandleStartLiveDetect;
        case pb::cmdStopLiveDetectReq:
            return &WebSocketClient::HandleStopLiveDetect;
        case pb::cmdGetBestFaceReq:
            return &WebSocketClient::HandleGetBestFace;
        case pb::cmdFaceCompareReq:
            return &WebSocketClient::HandleFaceCompare;
        case pb::cmdFaceGetFeathureReq:
            return &WebSocketClient::HandleFaceGetFeature;
        case pb::cmdGetDeviceStatusReq:
            return &WebSocketClient::HandleGetDeviceStatus;
        case pb::cmdGetVersionReq:
            return &WebSocketClient::HandleGetVersion;
        case pb::cmdGetFeathureLenReq:
            return &WebSocketClient::HandleGetFeatureLen;
        default:
            return nullptr;
    }
}

bool WebSocketClient::SendProto(const google::protobuf::MessageLite& message, FrameKind kind) {
    std::string bytes;
    if (!message.SerializeToString(&bytes)) return false;
    return SendFrame(reinterpret_cast<const unsigned char*>(bytes.data()), SizeOf(bytes), kind);
}

void WebSocketClient::HandleInit(const unsigned char* data, int length) {
    WARDEN_HANDLE(InitReq, InitRsp, cmdInitRsp, "HandleInit");
    const int code = Engine_Init(req.livetype());
    // Registered whatever Init returned; they reach the engine only at preview start.
    SetFrameCallback(VIGIL_STREAM_VIS, OnFrame, this);
    SetEventCallback(OnLiveEvent, this);
    Answer(rsp, code, "Engine_Init: ret=%d\n");
}

void WebSocketClient::HandleUnInit(const unsigned char* data, int length) {
    WARDEN_HANDLE(UnInitReq, UnInitRsp, cmdUnInitRsp, "HandleUnInit");
    const int code = Engine_UnInit();
    Answer(rsp, code, "Engine_UnInit: ret=%d\n");
}

void WebSocketClient::HandleSetParameter(const unsigned char* data, int length) {
    WARDEN_HANDLE(SetParameterReq, SetParameterRsp, cmdSetParameterRsp, "HandleSetParameter");
    const int code = Engine_SetParam(req.data().c_str());
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleGetParameter(const unsigned char* data, int length) {
    WARDEN_HANDLE(GetParameterReq, GetParameterRsp, cmdGetParameterRsp, "HandleGetParameter");
    char buffer[512] = {0};
    const int code = Engine_GetParam(buffer, sizeof buffer);
    rsp.set_val(std::string(buffer, strnlen(buffer, sizeof buffer)));
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleEnumCamera(const unsigned char* data, int length) {
    WARDEN_HANDLE(EnumCameraReq, EnumCameraRsp, cmdEnumCameraRsp, "HandleEnumCamera");
    std::string text;
    const int code = Engine_EnumCameras(text);
    rsp.set_val(text);
    Answer(rsp, code, "HandleEnumCamera: ret=%d\n");
}

void WebSocketClient::HandleOpenCamera(const unsigned char* data, int length) {
    WARDEN_HANDLE(OpenCameraReq, OpenCameraRsp, cmdOpenCameraRsp, "HandleOpenCamera");
    int code = 0;
    switch (req.opentype()) {
        case 0:
            code = Engine_OpenCamera(req.camtype());
            break;
        case 1:
            code = Engine_OpenCameraByIndex(req.viscameraindex(), req.nircameraindex());
            break;
        case 2:
            code =
                Engine_OpenCameraByID(req.viscamerapidvid().c_str(), req.nircamerapidvid().c_str());
            break;
        case 3:
            code =
                Engine_OpenCameraByName(req.viscameraname().c_str(), req.nircameraname().c_str());
            break;
        default:
            SVC_ERR("HandleOpenCamera: invalid open type:%d\n", static_cast<int>(req.opentype()));
            code = kWardenBadOpenType;
            break;
    }
    Answer(rsp, code, "HandleOpenCamera: ret=%d\n");
}

void WebSocketClient::HandleCloseCamera(const unsigned char* data, int length) {
    WARDEN_HANDLE(CloseCameraReq, CloseCameraRsp, cmdCloseCameraRsp, "HandleCloseCamera");
    const int code = Engine_CloseCamera();
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleSetCameraFormat(const unsigned char* data, int length) {
    WARDEN_HANDLE(SetCameraFormatReq, SetCameraFormatRsp, cmdSetCameraFormatRsp,
                  "HandleSetCameraFormat");
    const int code = Engine_SetCameraFormat(req.camtype(), req.mediatype(), req.width(),
                                            req.height(), req.fps());
    Answer(rsp, code, "Engine_SetCameraFormat:ret=%d\n");
}

void WebSocketClient::HandleStartPreview(const unsigned char* data, int length) {
    WARDEN_HANDLE(StartPreviewReq, StartPreviewRsp, cmdStartPreviewRsp, "HandleStartPreview");
    const int code = Engine_StartCamera(req.camtype());
    Answer(rsp, code, "Engine_StartCamera:ret=%d\n");
}

void WebSocketClient::HandlePausePreview(const unsigned char* data, int length) {
    WARDEN_HANDLE(PausePreviewReq, PausePreviewRsp, cmdPausePreviewRsp, "HandlePausePreview");
    const int code = Engine_PauseCamera(req.camtype(), req.pause());
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleStopPreview(const unsigned char* data, int length) {
    WARDEN_HANDLE(StopPreviewReq, StopPreviewRsp, cmdStopPreviewRsp, "HandleStopPreview");
    const int code = Engine_StopCamera(req.camtype());
    Answer(rsp, code, "Engine_StopCamera: ret=%d\n");
}

void WebSocketClient::HandleSetActionList(const unsigned char* data, int length) {
    WARDEN_HANDLE(SetActionListReq, SetActionListRsp, cmdSetActionListRsp, "HandleSetActionList");
    const int code = Engine_SetActionList(req.action().c_str());
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleSnapshot(const unsigned char* data, int length) {
    WARDEN_HANDLE(SnapshotReq, SnapshotRsp, cmdSnapshotRsp, "HandleSnapshot");
    std::string text;
    const int code = Engine_Snapshot(req.imgtype(), req.imgformat(), text);
    if (code == 0) rsp.set_json_img(text);
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleStartLiveDetect(const unsigned char* data, int length) {
    WARDEN_HANDLE(StartLiveDetectReq, StartLiveDetectRsp, cmdStartLiveDetectRsp,
                  "HandleStartLiveDetect");
    const int code = Engine_StartDetect(req.type(), req.timeout());
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleStopLiveDetect(const unsigned char* data, int length) {
    WARDEN_HANDLE(StopLiveDetectReq, StopLiveDetectRsp, cmdStopLiveDetectRsp,
                  "HandleStopLiveDetect");
    const int code = Engine_StopDetect();
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleGetBestFace(const unsigned char* data, int length) {
    WARDEN_HANDLE(GetBestFaceReq, GetBestFaceRsp, cmdGetBestFaceRsp, "HandleGetBestFace");
    std::string text;
    const int code = Engine_GetBestFace(req.facetype(), req.imgtype(), req.imgformat(), text);
    if (code == 0) rsp.set_json_image(text);
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleFaceCompare(const unsigned char* data, int length) {
    WARDEN_HANDLE(FaceCompareReq, FaceCompareRsp, cmdFaceCompareRsp, "HandleFaceCompare");
    VigilFaceRect rectStore;
    VigilFaceRect* rect = FaceRectOf(req, &rectStore);
    const std::string& a = req.data_1();
    const std::string& b = req.data_2();
    std::string text;
    int code = -1;
    switch (req.type()) {
        case 0:
            code = Engine_FaceComparePic(1, rect, a.data(), SizeOf(a), b.data(), SizeOf(b), text);
            break;
        case 1:
            code = Engine_FaceComparePicFeature(1, rect, a.data(), SizeOf(a), b.data(), SizeOf(b),
                                                text);
            break;
        case 2:
            code = Engine_FaceCompareFeature(1, a.data(), SizeOf(a), b.data(), SizeOf(b), text);
            break;
        case 3:
            code = Engine_FaceCompareFea1vN(1, a.data(), SizeOf(a), b.data(), SizeOf(b),
                                            req.feature_n_cnt(), text);
            break;
        default:
            break;
    }
    SVC_INFO("HandleFaceCompare:type =%d,ret=%d\n", req.type(), code);
    rsp.set_type(req.type());
    rsp.set_jsonret(text);
    Answer(rsp, code, nullptr);
}

void WebSocketClient::HandleFaceGetFeature(const unsigned char* data, int length) {
    WARDEN_HANDLE(FaceGetFeatureReq, FaceGetFeatureRsp, cmdFaceGetFeathureRsp,
                  "HandleFaceGetFeature");
    VigilFaceRect rectStore;
    VigilFaceRect* rect = FaceRectOf(req, &rectStore);
    std::string text;
    const std::string& image = req.imageb64();
    const int code = Engine_FaceGetFeature(1, rect, image.data(), SizeOf(image), text);
    rsp.set_jsonret(text);
    Answer(rsp, code, "HandleFaceGetFeature:ret=%d\n");
}

void WebSocketClient::HandleGetDeviceStatus(const unsigned char* data, int length) {
    WARDEN_HANDLE(GetDeviceStatusReq, GetDeviceStatusRsp, cmdGetDeviceStatusRsp,
                  "HandleGetDeviceStatus");
    int status = 0;
    const int code = Engine_GetDeviceStatus(req.devicetype(), &status);
    rsp.set_status(status);
    Answer(rsp, code, "ret=%d\n");
}

void WebSocketClient::HandleGetVersion(const unsigned char*, int) {
    // Answered for any message whose header says 62: nothing else is read.
    SVC_FUNC("%s\n", "WebSocketClient::HandleGetVersion");
    std::string text;
    const int code = vqGetVersion(text);
    pb::GetVersionRsp rsp;
    SetHeader(&rsp, pb::cmdGetVersionRsp);
    rsp.set_val(text);
    Answer(rsp, code, "res=%d\n");
}

void WebSocketClient::HandleGetFeatureLen(const unsigned char* data, int length) {
    // The feature length is not offered on the wire (the feature replies
    // carry their own); the client is told so rather than left waiting.
    WARDEN_HANDLE(GetFeatureLenReq, GetFeatureLenRsp, cmdGetFeathureLenRsp, "HandleGetFeatureLen");
    Answer(rsp, DETECTOR_ERR_NOT_OFFERED, "HandleGetFeatureLen: ret=%d\n");
}

int WebSocketClient::vqGetVersion(std::string& out) {
    SVC_FUNC("%s\n", "WebSocketClient::vqGetVersion");
    out = GetVersion();
    return 0;
}

void WebSocketClient::SendVideoFrame(const VigilFrameInfo* info) {
    std::string bytes;
    if (!warden::PreviewMessage(info, &bytes)) return;  // a frame that fails to encode is dropped
    // Preview pictures may be skipped for a slow client; results never are.
    SendFrame(reinterpret_cast<const unsigned char*>(bytes.data()), SizeOf(bytes),
              FrameKind::Droppable);
}

void WebSocketClient::SendLiveResult(int, int resultClass, int code, const VigilEventInfo*) {
    SVC_FUNC("%s\n", "WebSocketClient::SendLiveResult");
    pb::LiveDetectInfo msg;
    SetHeader(&msg, pb::cmdLiveDetectInfo);
    msg.set_livenessresult(warden::LivenessResultOf(resultClass, code));
    SendProto(msg);
}

int OnFrame(void* user, int, VigilFrameInfo* info) {
    if (user && info) static_cast<WebSocketClient*>(user)->SendVideoFrame(info);
    return 0;
}

void OnLiveEvent(int detectKind, int resultClass, int code, VigilEventInfo* info, void* user) {
    SVC_INFO(" live detectresult: type = %d, result = %d, errCode= %d\n", detectKind, resultClass,
             code);
    if (user)
        static_cast<WebSocketClient*>(user)->SendLiveResult(detectKind, resultClass, code, info);
}
