// Writes the scenes the dual cameras' virtual pairs play in the tests:
//   <out>/vis/scene_NN.jpg    640 x 480 colour: a bright face-like oval in
//                             the middle of a dark room
//   <out>/nir/scene_NN.jpg    the same scene as an infrared camera sees it
//   <out>/crystal_raw/frame_NN.y8
//                             800 x 960 combined frames of the second
//                             dual-camera model: a 400 x 640 depth plane of
//                             16-bit values (1000 mm, the face 700 mm) then a
//                             400 x 640 infrared plane (0x55, the face 0xA0),
//                             every group of four bytes reversed as the
//                             module sends them.
//   <out>/live/..., <out>/photo/...
//                             vis, nir and crystal_raw folders of a person
//                             and of a photo held up to the cameras: a
//                             white 80 x 80 face at (280, 200) in the colour
//                             frame; in infrared the person's face is bright
//                             (255) and the photo's dimmer (225, drawn 10
//                             pixels larger all round, where the detector
//                             still finds it); the combined frames carry the
//                             infrared face in the middle of the plane, where
//                             the engine looks for the colour face once the
//                             planes are turned by 180 degrees; in depth the
//                             person's head is rounded (560 mm at the nose,
//                             720 mm at its rim, nothing measured beyond)
//                             and the photo a flat sheet at 600 mm reaching
//                             50 pixels beyond the drawn face.
//   vigil_dual_scene_gen <out>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vqtool/plain_args.h"

namespace {

const char kUsage[] =
    "usage: vigil_dual_scene_gen <out>\n"
    "  Draws the scenes the dual cameras' virtual pairs play into the folder <out>:\n"
    "  vis/ and nir/ (a face-like oval in a dark room), crystal_raw/ (combined depth\n"
    "  and infrared frames), and live/ and photo/ (a person and a photo of one, each\n"
    "  with vis, nir and crystal_raw).\n";

const int kFrames = 4;
const int kPlaneW = 400;
const int kPlaneH = 640;

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

void Reverse4(std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

bool Inside(int x, int y, int w, int h) {
    const double dx = (x - w / 2.0) / (w / 6.0);
    const double dy = (y - h / 2.0) / (h / 5.0);
    return dx * dx + dy * dy <= 1.0;
}

bool WriteCombined(const std::string& path, std::vector<uint8_t> depth, std::vector<uint8_t> ir) {
    Reverse4(depth);
    Reverse4(ir);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(depth.data()), static_cast<std::streamsize>(depth.size()));
    f.write(reinterpret_cast<const char*>(ir.data()), static_cast<std::streamsize>(ir.size()));
    return static_cast<bool>(f);
}

// Depth in mm at `p` (colour frame coordinates) of a person's rounded head
// or of a flat photo held up in front of the cameras (0: nothing measured).
uint16_t SceneDepth(const cv::Rect& face, const cv::Rect& drawn, bool person, cv::Point p) {
    if (!person) {
        const cv::Rect sheet(drawn.x - 50, drawn.y - 50, drawn.width + 100, drawn.height + 100);
        return sheet.contains(p) ? 600 : 0;
    }
    const double dx = (p.x - (face.x + face.width / 2.0)) / (0.75 * face.width);
    const double dy = (p.y - (face.y + face.height / 2.0)) / (0.8 * face.height);
    const double r2 = dx * dx + dy * dy;
    return r2 <= 1.0 ? static_cast<uint16_t>(560 + 160 * r2) : 0;
}

// A person (bright infrared face) or a photo (dimmer, larger infrared face)
// in front of both cameras of each pair.
bool WriteFaceScene(const std::string& dir, bool person, int brightness, int grow) {
    if (!MakeDir(dir) || !MakeDir(dir + "/vis") || !MakeDir(dir + "/nir") ||
        !MakeDir(dir + "/crystal_raw")) {
        return false;
    }
    const cv::Rect face(280, 200, 80, 80);
    const cv::Rect drawn(face.x - grow, face.y - grow, face.width + 2 * grow, face.height + 2 * grow);
    const std::vector<int> best = {cv::IMWRITE_JPEG_QUALITY, 100};
    cv::Mat vis(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    vis(face).setTo(cv::Scalar(255, 255, 255));
    cv::Mat nir(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    nir(drawn).setTo(cv::Scalar(brightness, brightness, brightness));
    if (!cv::imwrite(dir + "/vis/scene_00.jpg", vis, best) ||
        !cv::imwrite(dir + "/nir/scene_00.jpg", nir, best)) {
        return false;
    }
    // This camera hands its colour frames over upright, 480 x 640, where the
    // face is at (200, 280); the planes are narrower and the engine lines
    // them up with the colour frame's middle, (480 - 400) / 2 further left.
    // The module sends its planes upside down: what the camera turns to
    // (x, y) is drawn at (w - 1 - x, h - 1 - y).
    const cv::Rect upright(480 - face.y - face.height, face.x, face.height, face.width);
    const cv::Point shift(upright.x - (480 - kPlaneW) / 2 - face.x, upright.y - face.y);
    std::vector<uint8_t> depth(static_cast<size_t>(kPlaneW) * kPlaneH * 2, 0);
    std::vector<uint8_t> ir(static_cast<size_t>(kPlaneW) * kPlaneH, 0);
    for (int y = 0; y < kPlaneH; ++y) {
        for (int x = 0; x < kPlaneW; ++x) {
            const cv::Point turned(kPlaneW - 1 - x, kPlaneH - 1 - y);
            const size_t i = static_cast<size_t>(y) * kPlaneW + x;
            if (drawn.contains(turned - shift)) ir[i] = static_cast<uint8_t>(brightness);
            const uint16_t mm = SceneDepth(face, drawn, person, turned - shift);
            depth[2 * i] = static_cast<uint8_t>(mm & 0xFF);
            depth[2 * i + 1] = static_cast<uint8_t>(mm >> 8);
        }
    }
    return WriteCombined(dir + "/crystal_raw/frame_00.y8", depth, ir);
}

}  // namespace

int main(int argc, char** argv) {
    const int status = vqtool::CheckPlainArguments(argc, argv, "vigil_dual_scene_gen", kUsage, 1, 1);
    if (status >= 0) return status;
    const std::string out = argv[1];
    if (!MakeDir(out) || !MakeDir(out + "/vis") || !MakeDir(out + "/nir") ||
        !MakeDir(out + "/crystal_raw")) {
        std::perror("mkdir");
        return 1;
    }
    for (int n = 0; n < kFrames; ++n) {
        char name[64];
        cv::Mat vis(480, 640, CV_8UC3, cv::Scalar(30, 30, 40));
        cv::ellipse(vis, cv::Point(320 + n, 240), cv::Size(80, 100), 0, 0, 360,
                    cv::Scalar(150, 180, 220), cv::FILLED);
        std::snprintf(name, sizeof(name), "/vis/scene_%02d.jpg", n);
        if (!cv::imwrite(out + name, vis)) return 1;
        cv::Mat nir(480, 640, CV_8UC3, cv::Scalar(20, 20, 20));
        cv::ellipse(nir, cv::Point(320 + n, 240), cv::Size(80, 100), 0, 0, 360,
                    cv::Scalar(170, 170, 170), cv::FILLED);
        std::snprintf(name, sizeof(name), "/nir/scene_%02d.jpg", n);
        if (!cv::imwrite(out + name, nir)) return 1;

        std::vector<uint8_t> depth(static_cast<size_t>(kPlaneW) * kPlaneH * 2);
        std::vector<uint8_t> ir(static_cast<size_t>(kPlaneW) * kPlaneH);
        for (int y = 0; y < kPlaneH; ++y) {
            for (int x = 0; x < kPlaneW; ++x) {
                const bool face = Inside(x, y, kPlaneW, kPlaneH);
                const uint16_t mm = face ? 700 : 1000;
                const size_t i = static_cast<size_t>(y) * kPlaneW + x;
                depth[2 * i] = static_cast<uint8_t>(mm & 0xFF);
                depth[2 * i + 1] = static_cast<uint8_t>(mm >> 8);
                ir[i] = face ? 0xA0 : 0x55;
            }
        }
        std::snprintf(name, sizeof(name), "/crystal_raw/frame_%02d.y8", n);
        if (!WriteCombined(out + name, depth, ir)) return 1;
    }
    if (!WriteFaceScene(out + "/live", true, 255, 0) || !WriteFaceScene(out + "/photo", false, 225, 10)) {
        std::perror("face scenes");
        return 1;
    }
    return 0;
}
