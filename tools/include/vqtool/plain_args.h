// The command line of a program whose arguments are all plain values
// (folders, files, numbers) and which takes no options: "--help" or "-h"
// alone asks for its usage, and any other argument that looks like an
// option is refused, so that a mistyped option never becomes the name of a
// folder or file the program makes.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vqtool {

// Whether an argument is written as an option: "-x" or "--x", but not "-"
// alone or a negative number ("-1").
inline bool LooksLikeOption(const char* arg) {
    return arg[0] == '-' && arg[1] != '\0' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

// -1 when the program goes on with its arguments, of which there are
// `least` to `most`; else the exit status it ends with: 0 after the usage on
// standard output for --help, 2 after the usage on standard error for an
// unknown option (named first) or another count of arguments. `usage` is the
// program's whole help: how to call it, then what it does.
inline int CheckPlainArguments(int argc, char** argv, const char* name, const char* usage,
                               int least, int most) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (LooksLikeOption(argv[i])) {
            std::fprintf(stderr, "%s: unknown option %s\n%s", name, argv[i], usage);
            return 2;
        }
    }
    if (argc - 1 < least || argc - 1 > most) {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

}  // namespace vqtool
