/*
 * Helpers shared by the service's tests. MakeTempDir creates unique folders under /tmp and records
 * them in a function-local static, whose destructor deletes each folder tree when the program
 * exits. OpenTestLog writes a settings file into such a folder and starts the service log from it.
 * It also stores the log subfolder, and LogText reads that folder, so OpenTestLog must run first.
 * RecordsStartLines and CountOf check the log text that comes back.
 */
#include "test_support.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "service_log.h"

namespace wardentest {

namespace {

// Works depth-first. Each folder is emptied before it is removed, because rmdir only removes empty
// folders. Any entry whose d_type is not DT_DIR is unlinked.
void RemoveTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            if (e->d_type == DT_DIR)
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// The folders a program made, removed when it ends.
struct TempFolders {
    std::vector<std::string> list;
    ~TempFolders() {
        for (const std::string& f : list) RemoveTree(f);
    }
};

TempFolders& Folders() {
    // The object is built on the first call and destroyed at exit, and its destructor removes
    // every recorded folder.
    static TempFolders folders;
    return folders;
}

std::string g_logFolder;

}  // namespace

std::string MakeTempDir(const char* tag) {
    std::string pattern = std::string("/tmp/warden_") + tag + "_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable copy that ends in a null
    // character.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    // On failure, /tmp itself is returned without being recorded, so it is never removed.
    if (!dir) return "/tmp";
    Folders().list.push_back(dir);
    return dir;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void OpenTestLog() {
    const std::string dir = MakeTempDir("log");
    WriteFile(dir + "/vigil_config.ini", "[default]\nLogLevel=31\nlogPath=" + dir + "/log\n");
    warden::InitServiceLog(dir + "/vigil_config.ini", warden::kServiceLogName);
    g_logFolder = dir + "/log";
}

std::string ReadDayFiles(const std::string& folder, const std::string& logName) {
    std::string text;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // Matching rfind at position 0 is a prefix test on logName plus "_". The matching
            // files are appended in readdir order, which is not sorted.
            if (name.rfind(logName + "_", 0) == 0) text += ReadFile(folder + "/" + name);
        }
        closedir(dir);
    }
    return text;
}

std::string LogText() {
    return ReadDayFiles(g_logFolder, warden::kServiceLogName);
}

bool RecordsStartLines(const std::string& log) {
    // A record's header: "[I] [14:03:07:045] [".
    static const std::regex header(R"(\[[KEIFWD]\] \[\d\d:\d\d:\d\d:\d\d\d\] \[)");
    for (std::sregex_iterator it(log.begin(), log.end(), header), end; it != end; ++it) {
        const size_t at = static_cast<size_t>(it->position());
        // Every header except one at offset 0 must follow a newline, so "ok[I] [..." fails.
        if (at > 0 && log[at - 1] != '\n') return false;
    }
    return true;
}

int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace wardentest
