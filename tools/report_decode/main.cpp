// Takes a back-end report message of the detect-and-track front apart:
// decodes the envelope, puts each picture's head and tail together, drops
// the inserted letters, checks the integrity fields and decodes the JPEGs.
//
//   report_decode [FILE] [--save DIR]
//
// Reads the message from FILE or the standard input, prints the document,
// then "m5 ok, pictures=N, jpeg ok". Exits with 1 when the message is
// malformed, a checksum differs or a picture does not decode.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tracer/report_scheme.h"
#include "vqtool/plain_args.h"

namespace {

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: report_decode [FILE] [--save DIR]\n"
                 "  Takes a back-end report message of the detect-and-track front (from FILE or\n"
                 "  the standard input) apart, checks its integrity fields and pictures and\n"
                 "  prints the document; --save writes the pictures into DIR.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string file, saveDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            saveDir = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (file.empty() && argv[i][0] != '-') {
            file = argv[i];
        } else {
            vqtool::SayNotTaken("report_decode", argv[i], {"--save"});
            usage();
            return 2;
        }
    }
    std::string message;
    if (file.empty()) {
        message.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "report_decode: cannot read %s\n", file.c_str());
            return 1;
        }
        message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    tracer_report::DecodedReport report;
    std::string error;
    if (!tracer_report::DecodeReport(message, &report, &error)) {
        std::fprintf(stderr, "report_decode: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", report.document.c_str());
    bool jpegOk = true;
    for (size_t i = 0; i < report.jpegs.size(); ++i) {
        const cv::Mat picture = cv::imdecode(report.jpegs[i], cv::IMREAD_COLOR);
        if (picture.empty()) {
            jpegOk = false;
            continue;
        }
        if (!saveDir.empty()) {
            const std::string path = saveDir + "/picture" + std::to_string(i) + ".jpg";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(report.jpegs[i].data()), static_cast<std::streamsize>(report.jpegs[i].size()));
        }
    }
    const bool countOk = report.pictureNums == static_cast<int>(report.jpegs.size());
    std::printf("%s, pictures=%zu, %s\n", report.checksumsOk ? "m5 ok" : "m5 mismatch", report.jpegs.size(),
                jpegOk ? "jpeg ok" : "jpeg broken");
    if (!countOk) std::printf("picture_nums %d differs\n", report.pictureNums);
    return report.checksumsOk && jpegOk && countOk ? 0 : 1;
}
