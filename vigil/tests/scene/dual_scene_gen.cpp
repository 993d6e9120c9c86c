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
//   dual_scene_gen <out>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dual_scene_gen <out>\n");
        return 2;
    }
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
        Reverse4(depth);
        Reverse4(ir);
        std::snprintf(name, sizeof(name), "/crystal_raw/frame_%02d.y8", n);
        std::ofstream f(out + name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(depth.data()), static_cast<std::streamsize>(depth.size()));
        f.write(reinterpret_cast<const char*>(ir.data()), static_cast<std::streamsize>(ir.size()));
        if (!f) return 1;
    }
    return 0;
}
