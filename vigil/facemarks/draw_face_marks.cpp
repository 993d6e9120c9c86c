// Draws the face position guides the preview blends in (ShowFaceBox):
// FacePositionMark/facemark1.jpg (portrait) and facemark2.jpg (landscape).
// The blend leaves black and near-white pixels of a guide untouched, so a
// guide is white where the face belongs, a dim grey around it and a green
// outline between the two.
//
//   draw_face_marks <folder>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vqtool/plain_args.h"

namespace {

const char kUsage[] =
    "usage: draw_face_marks <folder>\n"
    "  Draws the face position guides the preview blends in (ShowFaceBox) into an\n"
    "  existing folder: facemark1.jpg (portrait) and facemark2.jpg (landscape).\n";

cv::Mat DrawGuide(int width, int height) {
    cv::Mat guide(height, width, CV_8UC3, cv::Scalar(70, 70, 70));
    // An upright oval a little above the middle, sized by the shorter side.
    const int side = std::min(width, height);
    const cv::Point centre(width / 2, height * 9 / 20);
    const cv::Size axes(side * 3 / 10, side * 2 / 5);
    cv::ellipse(guide, centre, axes, 0, 0, 360, cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(guide, centre, axes, 0, 0, 360, cv::Scalar(60, 200, 40), std::max(3, side / 120),
                cv::LINE_AA);
    return guide;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = vqtool::CheckPlainArguments(argc, argv, "draw_face_marks", kUsage, 1, 1);
    if (status >= 0) return status;
    const std::string folder = argv[1];
    const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 95};
    const bool ok = cv::imwrite(folder + "/facemark1.jpg", DrawGuide(480, 640), quality) &&
                    cv::imwrite(folder + "/facemark2.jpg", DrawGuide(640, 480), quality);
    if (!ok) {
        std::fprintf(stderr, "draw_face_marks: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
