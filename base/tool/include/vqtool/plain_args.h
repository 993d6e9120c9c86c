// Options and plain arguments (folders, files, numbers) on a command line:
// an argument that looks like an option and is none of the program's is
// refused by name, so that a mistyped option never becomes the name of a
// folder or file the program makes. CheckPlainArguments is the whole
// command line of a program that takes no options: "--help" or "-h" alone
// asks for its usage.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace vqtool {

// Whether an argument is written as an option: "-x" or "--x", but not "-"
// alone or a negative number ("-1").
inline bool LooksLikeOption(const char* arg) {
    return arg[0] == '-' && arg[1] != '\0' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

// Says on standard error that the program does not know the option `arg`:
// "<name>: unknown option <arg>"; the program's usage follows.
inline void SayUnknownOption(const char* name, const char* arg) {
    std::fprintf(stderr, "%s: unknown option %s\n", name, arg);
}

// The first of argv[from..] written as an option, said to be unknown; null
// when there is none. For a program that takes no option but --help alone.
inline const char* SayFirstOption(int argc, char** argv, const char* name, int from = 1) {
    for (int i = from; i < argc; ++i) {
        if (LooksLikeOption(argv[i])) {
            SayUnknownOption(name, argv[i]);
            return argv[i];
        }
    }
    return nullptr;
}

// Says on standard error why a parser left the argument `arg` untaken,
// before the program shows its usage: an option of `valued` (those that
// take a value) came last, without its value, or an option the program does
// not know. Nothing for a plain argument: the usage says how many there are.
inline void SayNotTaken(const char* name, const char* arg,
                        std::initializer_list<const char*> valued) {
    for (const char* option : valued) {
        if (std::strcmp(arg, option) == 0) {
            std::fprintf(stderr, "%s: %s needs a value\n", name, arg);
            return;
        }
    }
    if (LooksLikeOption(arg)) SayUnknownOption(name, arg);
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
    if (SayFirstOption(argc, argv, name) || argc - 1 < least || argc - 1 > most) {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

}  // namespace vqtool
