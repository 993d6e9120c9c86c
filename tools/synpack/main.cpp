// synpack: packs an ONNX model and its two description files into a model
// package, and lists the headers of a package.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Crypto.h"
#include "tlv/TlvBox.h"
#include "tlv/TlvBuffer.h"
#include "vqtool/plain_args.h"

namespace {

void usage(FILE* to, const char* self) {
    std::fprintf(to,
                 "usage:\n"
                 "  %s pack <model.onnx> <converter.txt> <preprocess.txt> <out.syn>\n"
                 "      write a package: the three header boxes, then the model unchanged\n"
                 "  %s list <package.syn>\n"
                 "      print the three headers, the header size and the model size\n",
                 self, self);
}

// Entries each description must name; the package reader stops a process
// that loads a package without them, so they are checked before packing.
const char* const kConverterKeys[] = {"converterVersion", "platformType", "sourceFramework"};
const char* const kPreprocessKeys[] = {"input_channel", "input_h",      "input_w",
                                       "mean_type",     "mean_value_b", "mean_value_g",
                                       "mean_value_r",  "scale_value"};

// Standard error sent elsewhere for a while. The package code reports on
// standard error (the library that shares the code leaves its caller's
// standard output alone); this program decides where those reports go.
class StderrTo {
public:
    // A descriptor below 0 leaves standard error where it is.
    explicit StderrTo(int fd) {
        std::fflush(stderr);
        if (fd < 0) return;
        m_saved = dup(STDERR_FILENO);
        if (m_saved >= 0) dup2(fd, STDERR_FILENO);
    }
    ~StderrTo() { restore(); }
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    StderrTo(const StderrTo&) = delete;
    StderrTo& operator=(const StderrTo&) = delete;

private:
    int m_saved = -1;
};

// The names of keys that the description file lacks; false when the file
// does not parse (the parser has said why).
template <size_t N>
bool missingKeys(const std::string& path, const char* const (&keys)[N], std::vector<std::string>* missing) {
    tlv::TlvBox box;
    bool parsed;
    {
        // The parser's reports join the writer's listing on standard output.
        StderrTo joined(STDOUT_FILENO);
        parsed = box.parse(path.c_str());
    }
    if (!parsed) return false;
    for (const char* key : keys)
        if (box.getTag(key) == 255) missing->push_back(key);
    return true;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

bool descriptionsComplete(const std::string& converter, const std::string& preprocess) {
    std::vector<std::string> conv, pre;
    if (!missingKeys(converter, kConverterKeys, &conv) || !missingKeys(preprocess, kPreprocessKeys, &pre)) {
        std::fprintf(stderr, "synpack: a description does not parse (see above)\n");
        return false;
    }
    if (conv.empty() && pre.empty()) return true;
    if (!conv.empty())
        std::fprintf(stderr, "synpack: the converter description %s lacks %s\n", converter.c_str(),
                     joined(conv).c_str());
    if (!pre.empty())
        std::fprintf(stderr, "synpack: the preprocessing description %s lacks %s\n", preprocess.c_str(),
                     joined(pre).c_str());
    // Each file holding the other's keys: given in the wrong order.
    std::vector<std::string> convAsPre, preAsConv;
    if (missingKeys(converter, kPreprocessKeys, &convAsPre) && convAsPre.empty() &&
        missingKeys(preprocess, kConverterKeys, &preAsConv) && preAsConv.empty())
        std::fprintf(stderr, "synpack: the two descriptions are swapped: the converter comes first\n");
    return false;
}

// What the package reader reports on standard error, held back while a file
// is probed: its nine lines on a file that is no package say less than one
// line of ours. The first captured line is kept as the reason.
class QuietReader {
public:
    QuietReader() : m_file(std::tmpfile()), m_held(m_file ? fileno(m_file) : -1) {}
    // The first line written meanwhile, without "Error: " and ", line N, file F".
    std::string firstLine() {
        m_held.restore();
        char line[512] = {0};
        if (!m_file || std::fseek(m_file, 0, SEEK_SET) != 0 || !std::fgets(line, sizeof line, m_file)) return "";
        std::string text = line;
        if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
        const size_t at = text.find(", line ");
        if (at != std::string::npos) text.erase(at);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

private:
    FILE* m_file;
    StderrTo m_held;
};

int pack(const std::string& model, const std::string& converter, const std::string& preprocess,
         const std::string& out) {
    if (!descriptionsComplete(converter, preprocess)) {
        std::fprintf(stderr, "synpack: no package was written\n");
        return 1;
    }
    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    bool written;
    {
        StderrTo joined(STDOUT_FILENO);
        written = writer.encrypt(model, out, preprocess, converter);
    }
    if (!written) {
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
    QuietReader quiet;
    ModelDecryptor reader(path);
    const unsigned int headerSize = reader.getHeaderSize();
    const std::string reason = quiet.firstLine();
    if (headerSize == 0) {
        std::fprintf(stderr, "synpack: %s is not a model package%s%s\n", path.c_str(),
                     reason.empty() ? "" : ": ", reason.c_str());
        return 1;
    }
    const unsigned char type = reader.getEncryptionType();
    std::printf("encryption header: type %d (%s)\n", type, encryptionName(type));
    std::printf("converter and preprocessing headers:\n");
    reader.printHeaders(stdout);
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
    // The command and file names: one written as an option is a mistake,
    // never the name of a file to make.
    const bool help = command == "-h" || command == "--help";
    if (vqtool::SayFirstOption(argc, argv, "synpack", help ? 2 : 1)) {
        usage(stderr, argv[0]);
        return 2;
    }
    if (command == "pack" && argc == 6) {
        return pack(argv[2], argv[3], argv[4], argv[5]);
    }
    if (command == "list" && argc == 3) {
        return list(argv[2]);
    }
    usage(help && argc == 2 ? stdout : stderr, argv[0]);
    return help && argc == 2 ? 0 : 2;
}
