// Helper of the veneercli check: reads a JPEG file with Bedrock's decoder and
// prints its size, so the check knows the saved best face is a whole picture.
//
//   veneercli_jpegcheck FILE     prints "WIDTHxHEIGHT"; exit 0, else 1 (2:
//                                bad arguments)

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "bedrock/vq_codec.h"
#include "vqtool/plain_args.h"

int main(int argc, char** argv) {
    const char* const usage =
        "usage: veneercli_jpegcheck FILE\n"
        "  Decodes the JPEG file and prints its size, WIDTHxHEIGHT; exit status 1 when\n"
        "  it is not a whole JPEG picture.\n";
    const int status = vqtool::CheckPlainArguments(argc, argv, "veneercli_jpegcheck", usage, 1, 1);
    if (status >= 0) return status;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> jpg((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    int width = 0, height = 0, bytes = 0;
    if (jpg.empty() || !vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), nullptr, true,
                                        &width, &height, &bytes) ||
        width <= 0 || height <= 0) {
        std::fprintf(stderr, "veneercli_jpegcheck: %s is not a JPEG\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(bytes));
    if (!vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), pixels.data(), true, &width,
                         &height, &bytes)) {
        std::fprintf(stderr, "veneercli_jpegcheck: %s does not decode\n", argv[1]);
        return 1;
    }
    std::printf("%dx%d\n", width, height);
    return 0;
}
