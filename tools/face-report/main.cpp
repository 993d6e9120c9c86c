// face-report: the faces of photos with the public networks: each face's
// box, detection score, five key points and silent-liveness value, then the
// cosine similarity of the faces: every pair as a table while it fits in 80
// columns, else the closest pairs.
//
//   face-report [--models DIR] [--device D] [--max-side N] [--min-face N] PHOTO...
//
// DIR defaults to models/real beside the program. Photos are scanned with
// their longer side brought down to N pixels (default 640; 0 keeps the full
// size) and inside the largest picture the detector takes; boxes and points
// are printed in the photo's own pixels.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "facematch/facematch_codes.h"
#include "prism/prism_codes.h"
#include "real_faces.h"
#include "spotter/spotter_codes.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

void Usage(FILE* to = stderr) {
    std::fprintf(
        to,
        "usage: face-report [--models DIR] [--device D] [--max-side N] [--min-face N] PHOTO...\n"
        "  DIR       folder of the public networks (default: models/real beside the program)\n"
        "  D         detector device: -1 this thread (default), -2 worker threads\n"
        "  N         --max-side: longer side the photo is scanned at (default %d, 0 full size)\n"
        "            --min-face: smallest face side at that scale (default %d)\n",
        realfaces::kDetectSide, realfaces::kMinFace);
}

std::string ProgramFolder() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = '\0';
    const std::string path(exe);
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Found {
    std::string label;  // photo.face, counted from 1
    cv::Mat aligned;
};

// The report stays readable in a terminal of this width.
constexpr int kColumns = 80;
// Width of a label column and of a value column of the similarity table.
constexpr int kLabelWidth = 8;
constexpr int kCellWidth = 8;
// Pairs listed when the table would be wider than kColumns.
constexpr size_t kClosestPairs = 20;

// The anti-spoofing value, said to be no verdict: on the test photos the
// public net scores most real faces at its floor and photos of screens and
// paper alike, so a value beside a threshold would read as a judgement the
// net cannot make.
std::string LiveText(float live) {
    if (std::isnan(live)) return "live none: the net gave no value";
    char text[96];
    std::snprintf(text, sizeof text,
                  "live %.3f: no verdict, the public net does not tell real faces from attacks",
                  live);
    return text;
}

void PrintSimilarities(const std::vector<Found>& found, const cv::Mat& cosines) {
    const size_t n = found.size();
    if (kLabelWidth + kCellWidth * static_cast<int>(n) <= kColumns) {
        std::printf("cosine similarity of the faces' embeddings:\n%8s", "");
        for (const Found& f : found) std::printf(" %7s", f.label.c_str());
        std::printf("\n");
        for (int i = 0; i < cosines.rows; ++i) {
            std::printf("%8s", found[static_cast<size_t>(i)].label.c_str());
            for (int j = 0; j < cosines.cols; ++j) std::printf(" %7.3f", cosines.at<float>(i, j));
            std::printf("\n");
        }
        return;
    }
    // Too many faces for a table: the pairs most alike, the likeliest to be
    // one person.
    struct Pair {
        size_t a, b;
        float cosine;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            pairs.push_back({i, j, cosines.at<float>(static_cast<int>(i), static_cast<int>(j))});
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& x, const Pair& y) { return x.cosine > y.cosine; });
    const size_t shown = std::min(kClosestPairs, pairs.size());
    std::printf("cosine similarity of the faces' embeddings, the %zu closest of %zu pairs:\n",
                shown, pairs.size());
    for (size_t k = 0; k < shown; ++k)
        std::printf("%8s %7s %7.3f\n", found[pairs[k].a].label.c_str(),
                    found[pairs[k].b].label.c_str(), pairs[k].cosine);
}

// The sides --max-side and --min-face take, in pixels: the smallest face
// the detector finds, and far more than any photo's side.
constexpr int kMinSide = 12;
constexpr int kMaxSide = 100000;

}  // namespace

int main(int argc, char** argv) {
    std::string models = ProgramFolder() + "/models/real";
    int device = -1, maxSide = realfaces::kDetectSide, minFace = realfaces::kMinFace;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        const bool valued =
            a == "--models" || a == "--device" || a == "--max-side" || a == "--min-face";
        if (valued && i + 1 >= argc) {
            std::fprintf(stderr, "face-report: %s needs a value\n", argv[i]);
            Usage();
            return 2;
        }
        if (a == "--models") {
            models = argv[++i];
        } else if (a == "--device") {
            if (!vqtool::ReadWhole("face-report", "--device", argv[++i], -2, -1, &device)) return 2;
        } else if (a == "--max-side") {
            // 0 keeps the full size; a side below 12 holds no face to find.
            long long side = 0;
            const char* text = argv[++i];
            if (!vqtool::ParseWhole(text, 0, kMaxSide, &side) || (side > 0 && side < kMinSide)) {
                std::fprintf(stderr,
                             "face-report: --max-side %s: neither 0 (the full size) nor a whole "
                             "number from %d to %d\n",
                             text, kMinSide, kMaxSide);
                return 2;
            }
            maxSide = static_cast<int>(side);
        } else if (a == "--min-face") {
            if (!vqtool::ReadWhole("face-report", "--min-face", argv[++i], kMinSide, kMaxSide,
                                   &minFace))
                return 2;
        } else if (vqtool::LooksLikeOption(argv[i])) {
            vqtool::SayUnknownOption("face-report", argv[i]);
            Usage();
            return 2;
        } else {
            photos.push_back(a);
        }
    }
    if (photos.empty()) {
        Usage();
        return 2;
    }

    realfaces::Pipeline pipeline;
    std::string why;
    if (!pipeline.Load(models, device, why)) {
        std::fprintf(stderr, "face-report: %s\n", why.c_str());
        return 1;
    }

    std::vector<Found> found;
    int failed = 0;
    for (size_t p = 0; p < photos.size(); ++p) {
        const cv::Mat photo = cv::imread(photos[p], cv::IMREAD_COLOR);
        if (photo.empty()) {
            std::fprintf(stderr, "face-report: cannot read the photo %s\n", photos[p].c_str());
            ++failed;
            continue;
        }
        cv::Size limit;
        const cv::Size scan = pipeline.ScanSize(photo.size(), maxSide, &limit);
        if (std::min(scan.width, scan.height) < minFace) {
            const std::string scanned = scan == photo.size()
                                            ? ""
                                            : ", scanned at " + std::to_string(scan.width) + " x " +
                                                  std::to_string(scan.height);
            std::fprintf(stderr,
                         "face-report: %s is %d x %d%s: a side is below the smallest face looked "
                         "for (%d pixels, --min-face), so no face can be found\n",
                         photos[p].c_str(), photo.cols, photo.rows, scanned.c_str(), minFace);
            ++failed;
            continue;
        }
        std::vector<realfaces::Face> faces;
        const int r = pipeline.Detect(photo, faces, maxSide, minFace);
        if (r != DET_DL_OK) {
            std::fprintf(stderr, "face-report: detection in %s failed: code %d (%s)\n",
                         photos[p].c_str(), r, spotter_code_text(r));
            ++failed;
            continue;
        }
        std::printf("photo %zu: %s, %d x %d, faces: %zu\n", p + 1, photos[p].c_str(), photo.cols,
                    photo.rows, faces.size());
        if (limit.area() > 0)
            std::printf("  scanned at %d x %d: the detector takes at most %d x %d\n", scan.width,
                        scan.height, limit.width, limit.height);
        else if (faces.empty() && scan != photo.size())
            // A face the shrinking made smaller than --min-face may be there
            // at full size.
            std::printf("  no face found scanned at %d x %d (--max-side %d; 0 keeps the full size)\n",
                        scan.width, scan.height, maxSide);
        for (size_t f = 0; f < faces.size(); ++f) {
            const realfaces::Face& face = faces[f];
            int code = 0;
            const float live = pipeline.Live(photo, face, code);
            const std::string label = std::to_string(p + 1) + "." + std::to_string(f + 1);
            std::printf("  face %s: box %d %d %d %d score %.4f\n    points", label.c_str(),
                        face.box.x, face.box.y, face.box.width, face.box.height, face.score);
            for (const cv::Point2f& q : face.points) std::printf(" %.1f,%.1f", q.x, q.y);
            std::printf("\n    %s\n", LiveText(live).c_str());
            if (code != SILENT_OK)
                std::fprintf(stderr, "face-report: face %s: liveness failed: code %d (%s)\n",
                             label.c_str(), code, prism_code_text(code));
            Found item{label, pipeline.Align(photo, face)};
            if (item.aligned.empty()) {
                std::fprintf(stderr, "face-report: face %s cannot be aligned\n", label.c_str());
                continue;
            }
            found.push_back(item);
        }
    }

    if (found.size() >= 2) {
        std::vector<cv::Mat> aligned;
        for (const Found& f : found) aligned.push_back(f.aligned);
        cv::Mat rows, cosines;
        int r = pipeline.Embed(aligned, rows);
        if (r == FACEMATCH_OK) r = pipeline.Cosine(rows, rows, cosines);
        if (r != FACEMATCH_OK) {
            std::fprintf(stderr, "face-report: the embeddings failed: code %d (%s)\n", r,
                         facematch_code_text(r));
            return 1;
        }
        PrintSimilarities(found, cosines);
    }
    return failed == 0 ? 0 : 1;
}
