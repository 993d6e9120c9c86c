#pragma once

// How the detect-and-track front reads the op number a model file carries
// in its name ("quality63.bin", "attack119.bin"). The tools that load the
// same files on their own read the name here too, so that a name the front
// takes is taken alike everywhere and one it refuses is refused.
//
// Header-only and inline: nothing here is part of the library's interface.

#include <climits>
#include <cstring>
#include <string>

namespace tracer {

// What a model file's name says for one word ("quality", "attack").
struct ModelNameOp {
    bool readable = false;  // false: the front refuses the name
    int op = 0;
    // Where the front's diagnostics point: the position of the word's last
    // letter in the file name and of its last dot (-1 for either that is
    // missing), and the text between them.
    long long wordEnd = -1;
    long long dot = -1;
    std::string clip;
};

// The file name (the text after the last '/') is searched for the first
// `word`; the text after it, up to the name's last dot (to the end when
// that dot is missing or comes before the word), is read as a C caller's
// atoi reads it: leading blanks, a sign, then decimal digits up to the
// first other letter; 0 when no digit follows. A number beyond int is
// held at its largest magnitude. The name is refused when the word is
// missing, or when the number is 0 and the text is not exactly one letter
// long ("attack0.bin" and "attackx.bin" read 0, "attack.bin" and
// "attack00.bin" are refused). Only the file name counts, so that a folder
// named after the word does not hide the number.
inline ModelNameOp ReadModelNameOp(const char* path, const char* word) {
    ModelNameOp read;
    const std::string full = path != nullptr ? path : "";
    const size_t slash = full.find_last_of('/');
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    const size_t at = word != nullptr ? name.find(word) : std::string::npos;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) read.dot = static_cast<long long>(dot);
    if (at != std::string::npos) {
        const size_t begin = at + std::strlen(word);
        read.wordEnd = static_cast<long long>(begin) - 1;
        read.clip = name.substr(begin, dot == std::string::npos || dot < begin ? std::string::npos : dot - begin);
    }
    const std::string& clip = read.clip;
    long long value = 0;
    size_t i = 0;
    while (i < clip.size() && (clip[i] == ' ' || clip[i] == '\t')) ++i;
    bool negative = false;
    if (i < clip.size() && (clip[i] == '+' || clip[i] == '-')) negative = clip[i++] == '-';
    for (; i < clip.size() && clip[i] >= '0' && clip[i] <= '9'; ++i) {
        if (value < INT_MAX) value = value * 10 + (clip[i] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    read.op = static_cast<int>(negative ? -value : value);
    read.readable = at != std::string::npos && (read.op != 0 || clip.size() == 1);
    return read;
}

// The action liveness is loaded with the seven low bits of the "attack" op,
// which choose the networks of its package.
constexpr int kLivenessFlagBits = 0x7f;

inline int LivenessFlagsOf(int attackOp) { return attackOp & kLivenessFlagBits; }

}  // namespace tracer
