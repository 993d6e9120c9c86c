// Runs a model package on an image or a float tensor and prints each
// output's name, shape and first values: a quick look at what a network
// computes, through the same C interface the face modules use.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "vqtool/npy_array.h"
#include "synapse/synapse_api.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: synrun PACKAGE (--image FILE | --tensor FILE.npy) [--threads N] [--gpu] [--values K]\n"
                 "  --image FILE       an image file (grey, BGR or BGRA as stored) resized to the network input\n"
                 "  --tensor FILE.npy  a float32 array N x C x H x W run as it is\n"
                 "  --values K         how many values of each output to print (default 8, all: -1)\n");
}

// Holds the parsed command line; device stays the CPU unless --gpu is given, and values is a long
// so that -1, which prints every value, fits alongside counts up to INT_MAX.
struct Options {
    std::string package, image, tensor;
    int threads = 1;
    int device = SYNAPSE_DEVICE_CPU;
    long values = 8;
};

// Reads every argument in one pass; a repeated option keeps its last value. The first argument not
// starting with '-' becomes the package, and any later one falls into the not-taken branch.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--image" && hasValue) {
            o.image = argv[++i];
        } else if (a == "--tensor" && hasValue) {
            o.tensor = argv[++i];
        } else if (a == "--threads" && hasValue) {
            if (!vqtool::ReadWhole("synrun", "--threads", argv[++i], 1, 256, &o.threads))
                return false;
        } else if (a == "--values" && hasValue) {
            if (!vqtool::ReadWhole("synrun", "--values", argv[++i], -1, INT_MAX, &o.values))
                return false;
        } else if (a == "--gpu") {
            o.device = SYNAPSE_DEVICE_GPU;
        } else if (!a.empty() && a[0] != '-' && o.package.empty()) {
            o.package = a;
        } else {
            vqtool::SayNotTaken("synrun", argv[i],
                                {"--image", "--tensor", "--threads", "--values"});
            return false;
        }
    }
    // Succeeds only with a package and exactly one input: image.empty() != tensor.empty() is true
    // when just one of the two was given, so both or neither is rejected.
    return !o.package.empty() && (o.image.empty() != o.tensor.empty());
}

// Pushes the image and runs it; the image's channels tell its colour type.
int runImage(SynapseHandle* h, const std::string& path) {
    const cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED);
    // IMREAD_UNCHANGED keeps the stored depth and channels, so a 16-bit or float file is read as
    // such and must be refused here, because the colour types below describe byte pixels.
    if (img.empty() || img.depth() != CV_8U) {
        std::fprintf(stderr, "synrun: cannot read an 8-bit image from %s\n", path.c_str());
        return -1;
    }
    int type;
    switch (img.channels()) {
        case 1: type = SYNAPSE_COLOR_GRAY; break;
        case 3: type = SYNAPSE_COLOR_BGR; break;
        case 4: type = SYNAPSE_COLOR_BGRA; break;
        default: std::fprintf(stderr, "synrun: %d channels are not an image colour type\n", img.channels()); return -1;
    }
    // The push takes only a pointer, columns and rows with no row stride, so a non-continuous
    // image is cloned into one packed buffer first.
    const cv::Mat packed = img.isContinuous() ? img : img.clone();
    // A push result other than 1 counts as failure; otherwise the forward result is returned, and
    // main treats only a value above 0 as a run.
    if (synapse_push_img(h, packed.data, packed.cols, packed.rows, type) != 1) return -1;
    return synapse_forward(h);
}

// The array is N x C x H x W; the interface takes the channels of a pixel
// side by side.
int runTensor(SynapseHandle* h, const std::string& path) {
    vqtool::NpyArray a;
    std::string error;
    if (!vqtool::readNpy(path, a, error)) {
        std::fprintf(stderr, "synrun: %s\n", error.c_str());
        return -1;
    }
    if (a.shape.size() != 4) {
        std::fprintf(stderr, "synrun: %s is not N x C x H x W\n", path.c_str());
        return -1;
    }
    // Reorders the N x C x H x W array so each pixel's channels sit side by side; the four sizes
    // are still passed in N, C, H, W order.
    const std::vector<float> nhwc = vqtool::channelsInterleaved(a);
    return synapse_forward_roi(h, nhwc.data(), a.shape[0], a.shape[1], a.shape[2], a.shape[3]);
}

// The interface writes every output's shape into one flat buffer, each output's sizes following
// the previous one's; up to 32 sizes per output are allowed for.
void printOutputs(SynapseHandle* h, long values) {
    int count = 0;
    int dims[SYNAPSE_MAX_OUTPUTS];
    std::vector<int> shapes(SYNAPSE_MAX_OUTPUTS * 32);
    float* data[SYNAPSE_MAX_OUTPUTS];
    char* names[SYNAPSE_MAX_OUTPUTS];
    if (synapse_get_output(h, &count, dims, shapes.data(), data, names) != 0) {
        std::fprintf(stderr, "synrun: the outputs cannot be read\n");
        return;
    }
    const int* s = shapes.data();
    // s moves on by this output's dimension count, so with dims 4 and 2 the second shape starts at
    // s[4].
    for (int i = 0; i < count; s += dims[i++]) {
        size_t total = 1;
        std::printf("%s [", names[i]);
        for (int d = 0; d < dims[i]; ++d) {
            std::printf("%s%d", d ? " x " : "", s[d]);
            total *= static_cast<size_t>(s[d]);
        }
        std::printf("]:");
        // A negative count shows every value; otherwise at most that many, so a 1 x 10 output with
        // the default 8 prints eight values and then "...".
        const size_t shown = values < 0 ? total : std::min(total, static_cast<size_t>(values));
        for (size_t k = 0; k < shown; ++k) std::printf(" %.9g", data[i][k]);
        std::printf("%s\n", shown < total ? " ..." : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
    SynapseHandle* h = nullptr;
    // A null handle after creation means the device or thread count was refused; the tool exits 1
    // without anything to delete.
    synapse_crate_handle(&h, o.device, o.threads, nullptr);
    if (!h) return 1;
    // Stays 1 unless the outputs were printed; the handle is deleted on every path below.
    int rc = 1;
    if (synapse_init_from_file(h, o.package.c_str()) != 0) {
        std::fprintf(stderr, "synrun: %s is not a loadable model package\n", o.package.c_str());
    } else {
        synapse_releasemodel(h);
        const int ran = o.image.empty() ? runTensor(h, o.tensor) : runImage(h, o.image);
        if (ran > 0) {
            printOutputs(h, o.values);
            rc = 0;
        } else {
            std::fprintf(stderr, "synrun: the network did not run\n");
        }
    }
    synapse_delete_handle(h);
    return rc;
}
