/*
 * Scans the file line by line for one key of one section: each line is trimmed, blank and comment
 * lines are skipped, and the first matching key is returned at once, so a later duplicate of it is
 * never read.
 */
#include "private_profile.h"

#include "bedrock/vq_system.h"
#include "vqfile/regular_file.h"

namespace vigil {
namespace action {
namespace {

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// One pair of quotes is removed only when both ends carry the same quote character: 'abc' gives
// abc, while a value opening with ' and closing with " is returned unchanged.
std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

std::string ReadPrivateProfileString(const std::string& path, const std::string& section,
                                     const std::string& key, const std::string& def) {
    vqfile::RegularFileStream in(path);
    if (!in) return def;
    std::string line;
    bool inSection = false;
    bool seenSection = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Only the first section of a name is read.
            if (inSection) seenSection = true;
            // Once the matched section has been entered, the next header of any name sets
            // seenSection, so no further section is entered, not even a second one with the same
            // name.
            inSection = !seenSection && vqStrSameNoCase(name.c_str(), section.c_str());
            continue;
        }
        if (!inSection) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (vqStrSameNoCase(Trim(t.substr(0, eq)).c_str(), key.c_str())) {
            return Unquote(Trim(t.substr(eq + 1)));
        }
    }
    return def;
}

}  // namespace action
}  // namespace vigil
