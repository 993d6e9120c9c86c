/*
 * Gives the package tests a throwaway folder per test, whole-file binary reads and writes,
 * conversion between spaced hex text and byte vectors, and capture of what a call prints. TempDir
 * makes a unique folder under the system temp path and deletes it, with everything inside, when it
 * goes out of scope, so files named through file() vanish after each test. captureReports returns
 * one call's standard output followed by its standard error as a single string, which countOf then
 * searches.
 */
#pragma once

// Helpers of the package tests: a fresh folder per test, whole-file reads
// and writes, hex byte strings and what a call reports.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace package_test {

using Bytes = std::vector<unsigned char>;

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer must be
        // passed; on failure the test is marked failed but goes on, and mPath keeps the unreplaced
        // pattern.
        std::string pattern = (std::filesystem::temp_directory_path() / "synpkg_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        mPath = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing when removal fails or the
        // folder was never made.
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    // Copies are deleted so only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (mPath / name).string(); }
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

inline void writeFile(const std::string& path, const std::string& text) {
    // Binary mode stops newline translation and trunc replaces any earlier content, so the file
    // holds exactly the given text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields no characters, so a missing file reads as an empty
    // vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "00 0A ff" -> {0x00, 0x0A, 0xFF}
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        // Each whitespace-separated token is parsed as base 16; a token that is not hex makes
        // stoul throw, and an empty string gives an empty vector.
        out.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    std::string out;
    // Four bytes hold two hex digits, the space and the terminator.
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    // Drops the trailing space, so {0x00, 0x0A} becomes "00 0A" and an empty vector gives "".
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

// What a call reports: the package reader on standard error, the writer of
// the package tool on standard output (that one first, then this one).
template <typename F>
std::string captureReports(F&& f) {
    // Flushing first keeps earlier buffered output out of the capture; flushing again after the
    // call makes sure all of its output is captured.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search resumes after the previous match, so matches never overlap: "aa" is found twice
    // in "aaaa", not three times.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

}  // namespace package_test
