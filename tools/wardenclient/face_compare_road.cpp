// warden_face_compare: the face comparison a web page runs, through a
// running Warden, for the camera-mode roads (demo_road_test.sh): Init with
// the camera type, OpenCamera (both cameras of the pair), FaceGetFeature of
// three drawn faces, FaceCompare of the first face against all three laid
// end to end (one against N, type 3), where it must be found at its own
// place; then against its own feature followed by blanks to the length of
// three, which must be refused (-32: not three features); CloseCamera,
// UnInit. Every reply is printed as one line.
//
//   warden_face_compare --port N --type T
//
// Exit status: 0 both comparisons answered as they must; 1 a reply was
// missing or wrong; 2 bad arguments.

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bedrock/vq_codec.h"
#include "vqtool/number_args.h"
#include "warden/warden_client.h"

namespace {

namespace pb = wardenclient::pb;
using wardenclient::Request;

const std::chrono::seconds kReplyWait(30);

// A drawn face the generated detector finds once: an 80 x 80 picture
// holding a 60 x 60 square of a bright colour on black, as PNG (lossless,
// so that it stays so). The colours tell the faces apart.
std::string FacePicture(int blue, int green) {
    cv::Mat img(80, 80, CV_8UC3, cv::Scalar(0, 0, 0));
    img(cv::Rect(10, 10, 60, 60)).setTo(cv::Scalar(blue, green, 255));
    std::vector<unsigned char> png;
    cv::imencode(".png", img, png);
    return vqBase64Encode_stds(png.data(), static_cast<int>(png.size()));
}

Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr) || !root.isObject())
        return Json::Value();
    return root;
}

// Sends the request and reads its reply; false when none came or it does
// not parse.
template <typename Rsp>
bool Ask(wardenclient::Connection& c, const google::protobuf::MessageLite& request,
         pb::cmdType command, Rsp* rsp) {
    std::string bytes;
    return c.Send(request) &&
           c.ReadCommand(static_cast<uint32_t>(command) + 1, &bytes, kReplyWait) &&
           rsp->ParseFromString(bytes);
}

// A request whose reply carries no text: true when it answered 0.
template <typename Req, typename Rsp>
bool Step(wardenclient::Connection& c, Req req, pb::cmdType command, const char* name) {
    Rsp rsp;
    if (!Ask(c, req, command, &rsp)) {
        std::printf("%s: no reply\n", name);
        return false;
    }
    std::printf("%s: code %d\n", name, rsp.code());
    return rsp.code() == 0;
}

// The feature text of a picture, empty when the service gave none.
std::string Feature(wardenclient::Connection& c, const std::string& picture) {
    auto req = Request<pb::FaceGetFeatureReq>(pb::cmdFaceGetFeathureReq);
    req.set_imageb64(picture);
    pb::FaceGetFeatureRsp rsp;
    if (!Ask(c, req, pb::cmdFaceGetFeathureReq, &rsp)) {
        std::printf("FaceGetFeature: no reply\n");
        return std::string();
    }
    const Json::Value root = ParseJson(rsp.jsonret());
    const Json::Value& feature = root["feature"];
    const std::string text = feature.isString() ? feature.asString() : std::string();
    std::printf("FaceGetFeature: code %d, %zu characters\n", rsp.code(), text.size());
    return rsp.code() == 0 ? text : std::string();
}

// One against n features laid end to end: the reply's code, and the index
// of the best score in *index.
int Compare(wardenclient::Connection& c, const std::string& probe, const std::string& gallery,
            int n, int* index) {
    auto req = Request<pb::FaceCompareReq>(pb::cmdFaceCompareReq);
    req.set_type(3);
    req.set_data_1(probe);
    req.set_data_2(gallery);
    req.set_feature_n_cnt(n);
    pb::FaceCompareRsp rsp;
    if (!Ask(c, req, pb::cmdFaceCompareReq, &rsp)) {
        std::printf("FaceCompare: no reply\n");
        return 1;
    }
    const Json::Value root = ParseJson(rsp.jsonret());
    *index = root["index"].isInt() ? root["index"].asInt() : -1;
    std::printf("FaceCompare 1:%d: code %d, index %d, score %s\n", n, rsp.code(), *index,
                root["score"].isNumeric() ? std::to_string(root["score"].asDouble()).c_str() : "none");
    return rsp.code();
}

bool Run(wardenclient::Connection& c, int type) {
    auto init = Request<pb::InitReq>(pb::cmdInitReq);
    init.set_livetype(type);
    if (!Step<pb::InitReq, pb::InitRsp>(c, init, pb::cmdInitReq, "Init")) return false;
    auto open = Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
    open.set_opentype(pb::OpenCameraReq::OpenAuto);
    open.set_camtype(pb::Cam_all);  // both cameras of the pair
    bool ok = Step<pb::OpenCameraReq, pb::OpenCameraRsp>(c, open, pb::cmdOpenCameraReq, "OpenCamera");
    if (ok) {
        // The face sought, then the gallery: another face, the face itself, a third.
        const std::string probe = Feature(c, FacePicture(255, 200));
        std::string gallery;
        for (const auto& [blue, green] : {std::pair<int, int>{200, 255}, {255, 200}, {230, 200}}) {
            const std::string f = Feature(c, FacePicture(blue, green));
            ok = ok && !f.empty() && f.size() == probe.size();
            gallery += f;
        }
        ok = ok && !probe.empty();
        int index = -1;
        if (ok && (Compare(c, probe, gallery, 3, &index) != 0 || index != 1)) {
            std::printf("the face was not found at its place (index 1) of the gallery\n");
            ok = false;
        }
        // Its own feature and blanks: the length of three, one feature.
        const std::string blanks = probe + std::string(2 * probe.size(), ' ');
        if (ok && Compare(c, probe, blanks, 3, &index) != -32) {
            std::printf("one feature and blanks were taken as three features\n");
            ok = false;
        }
        ok = Step<pb::CloseCameraReq, pb::CloseCameraRsp>(
                 c, Request<pb::CloseCameraReq>(pb::cmdCloseCameraReq), pb::cmdCloseCameraReq,
                 "CloseCamera") && ok;
    }
    return Step<pb::UnInitReq, pb::UnInitRsp>(c, Request<pb::UnInitReq>(pb::cmdUnInitReq),
                                              pb::cmdUnInitReq, "UnInit") && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "usage: warden_face_compare --port N --type 1|4\n"
        "  Runs the face comparison a web page runs through the Warden on port N with\n"
        "  a dual camera (type 1 or 4): one drawn face against three, then a padded\n"
        "  feature that must be refused; exit status 0 when both answer as they must.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    int port = 0;
    int type = -1;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key != "--port" && key != "--type") {
            std::fprintf(stderr, "warden_face_compare: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
        if (i + 1 >= argc) break;
        if (key == "--port"
                ? !vqtool::ReadWhole("warden_face_compare", "--port", argv[i + 1], 1, 65535, &port)
                : !vqtool::ReadWhole("warden_face_compare", "--type", argv[i + 1], 1, 4, &type))
            return 2;
    }
    if (argc != 5 || port <= 0 || port > 65535 || (type != 1 && type != 4)) {
        std::fputs(usage, stderr);
        return 2;
    }
    wardenclient::Connection c;
    std::string error;
    if (!c.Connect("127.0.0.1", port, &error)) {
        std::fprintf(stderr, "warden_face_compare: %s\n", error.c_str());
        return 1;
    }
    const bool ok = Run(c, type);
    c.Close();
    std::printf("%s\n", ok ? "face comparison passed" : "face comparison failed");
    return ok ? 0 : 1;
}
