// Writes codes.js for the example page: the words of every code that the
// service's reply table (reply_codes.h) and the SDK's event table
// (vigil_codes.h) know, taken from those tables themselves so that the page
// and the tools say the same. The codes to ask for are the case labels of
// the tables' headers, listed by CMake into page_code_labels.inc.
//
//   page_codes OUT.js
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "reply_codes.h"
#include "vqtool/plain_args.h"

namespace {

const char kUsage[] =
    "usage: page_codes OUT.js\n"
    "  Writes the example page's codes.js: the words of the service's reply codes\n"
    "  and of the SDK's event codes, from the code tables the tools print.\n";

const int kLabels[] = {
#include "page_code_labels.inc"
};

// A JavaScript string literal of the text.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// One table as the members of a JavaScript object: code -> words, the codes
// the table does not know left out.
std::string Members(const std::set<int>& codes, const char* (*text)(int)) {
    std::string out;
    for (const int code : codes) {
        const char* words = text(code);
        if (std::strcmp(words, "unknown code") == 0) continue;
        out += "    \"" + std::to_string(code) + "\": " + Quoted(words) + ",\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = vqtool::CheckPlainArguments(argc, argv, "page_codes", kUsage, 1, 1);
    if (status >= 0) return status;
    const std::set<int> codes(std::begin(kLabels), std::end(kLabels));
    const std::string text =
        "// Made by the build from the code tables of the service (reply_codes.h) and\n"
        "// of the SDK (vigil_codes.h); edit those, not this file.\n"
        "\"use strict\";\n\n"
        "const PageCodes = {\n"
        "  // What the code of a reply means.\n"
        "  reply: {\n" +
        Members(codes, warden_reply_code_text) +
        "  },\n"
        "  // What the livenessResult of LiveDetectInfo (an event of the SDK) means.\n"
        "  event: {\n" +
        Members(codes, vigil_code_text) + "  },\n};\n";
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "page_codes: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
