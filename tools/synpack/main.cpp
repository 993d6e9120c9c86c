// synpack: packs an ONNX model and its two description files into a model
// package, and lists the headers of a package.
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/Crypto.h"
#include "tlv/TlvBuffer.h"

namespace {

void usage(const char* self) {
    std::fprintf(stderr,
                 "usage:\n"
                 "  %s pack <model.onnx> <converter.txt> <preprocess.txt> <out.syn>\n"
                 "      write a package: the three header boxes, then the model unchanged\n"
                 "  %s list <package.syn>\n"
                 "      print the three headers, the header size and the model size\n",
                 self, self);
}

int pack(const std::string& model, const std::string& converter, const std::string& preprocess,
         const std::string& out) {
    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    if (!writer.encrypt(model, out, preprocess, converter)) {
        std::fprintf(stderr, "synpack: no package was written\n");
        return 1;
    }
    std::printf("package written: %s (%u bytes)\n", out.c_str(), getFileSize(out));
    return 0;
}

const char* encryptionName(unsigned char type) {
    switch (type) {
    case tlv::ENCRYPTION_SIMPLE:
        return "simple, model stored unchanged";
    case tlv::ENCRYPTION_AES:
        return "AES";
    default:
        return "unknown";
    }
}

int list(const std::string& path) {
    ModelDecryptor reader(path);
    const unsigned int headerSize = reader.getHeaderSize();
    if (headerSize == 0) {
        std::fprintf(stderr, "synpack: %s is not a model package\n", path.c_str());
        return 1;
    }
    const unsigned char type = reader.getEncryptionType();
    std::printf("encryption header: type %d (%s)\n", type, encryptionName(type));
    std::printf("converter and preprocessing headers:\n");
    reader.printHeaders();
    const unsigned int modelSize = reader.getConvertedModelsize();
    const unsigned int present = reader.getDecryptedModelSize();
    std::printf("header size: %u bytes\n", headerSize);
    std::printf("model size: %u bytes\n", modelSize);
    if (modelSize == 0 || modelSize > present) {
        std::fprintf(stderr, "synpack: %s is truncated: the model has %u bytes, %u are present\n", path.c_str(),
                     modelSize, present);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pack" && argc == 6) {
        return pack(argv[2], argv[3], argv[4], argv[5]);
    }
    if (command == "list" && argc == 3) {
        return list(argv[2]);
    }
    usage(argv[0]);
    return (command == "-h" || command == "--help") ? 0 : 2;
}
