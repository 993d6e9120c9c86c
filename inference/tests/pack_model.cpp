// Packs a test network the way models are shipped: the three header boxes
// written by the package writer, then the ONNX body unchanged.
#include <cstdio>

#include "crypto/Crypto.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s model.onnx out.syn preprocess.txt converter.txt\n", argv[0]);
        return 2;
    }
    ModelEncryptor writer(0);
    return writer.encrypt(argv[1], argv[2], argv[3], argv[4]) ? 0 : 1;
}
