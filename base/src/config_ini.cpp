// INI reader. Syntax: "[name]" starts a section, "key = value" sets a key,
// lines beginning with ';' or '#' are comments. Names are case-sensitive
// bytes, the first value of a repeated key wins, and an empty value counts as
// missing.

#include <locale.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bedrock/config_ini.h"
#include "vqfile/regular_file.h"

namespace {

typedef std::map<std::string, std::string> KeyMap;
typedef std::map<std::string, KeyMap> SectionMap;

// Drops one trailing carriage return, then spaces and tabs at both ends.
std::string Trim(const std::string& text) {
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '\r') --end;
    size_t begin = 0;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

// Numbers in INI files always use '.', whatever locale the host process set.
locale_t CNumericLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// atoi rules, with values beyond the int range held at its ends.
int TextToInt(const std::string& text) {
    long v = strtol_l(text.c_str(), nullptr, 10, CNumericLocale());
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// atof rules, as float; values beyond the float range become infinities.
float TextToFloat(const std::string& text) {
    double v = strtod_l(text.c_str(), nullptr, CNumericLocale());
    if (v > FLT_MAX) return HUGE_VALF;
    if (v < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(v);
}

template <typename T>
std::string DefaultText(T value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

}  // namespace

class CConfigIniImpl {
public:
    int Load(const char* path);
    // The stored value, or def when the section or key is missing or the
    // value is empty.
    std::string Lookup(const std::string& section, const std::string& key,
                       const std::string& def) const;

private:
    SectionMap m_sections;
    std::string m_path;  // the last file loaded
};

int CConfigIniImpl::Load(const char* path) {
    if (path == nullptr) return -2;
    FILE* f = vqfile::OpenRegularStream(path, "r");
    if (f == nullptr) return -2;

    std::vector<std::tuple<std::string, std::string, std::string>> kept;
    std::string section;
    char* raw = nullptr;
    size_t rawCap = 0;
    ssize_t rawLen;
    try {
        while ((rawLen = ::getline(&raw, &rawCap, f)) >= 0) {
            std::string line(raw, static_cast<size_t>(rawLen));
            if (!line.empty() && line.back() == '\n') line.pop_back();
            line = Trim(line);
            if (line.empty() || line[0] == ';' || line[0] == '#') continue;

            // A line holding both brackets names a section, even when it
            // also holds '='.
            size_t open = line.find('[');
            size_t close = line.find(']');
            if (open != std::string::npos && close != std::string::npos) {
                section = close > open ? line.substr(open + 1, close - open - 1)
                                       : line.substr(open + 1);
                continue;
            }

            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = Trim(line.substr(0, eq));
            std::string value = Trim(line.substr(eq + 1));
            if (!section.empty() && !key.empty() && !value.empty())
                kept.emplace_back(section, std::move(key), std::move(value));
        }
    } catch (...) {
        std::free(raw);
        std::fclose(f);
        throw;
    }
    std::free(raw);
    std::fclose(f);

    // Blocks of one section merge; within a section the first value wins.
    SectionMap loaded;
    for (auto& t : kept) loaded[std::get<0>(t)].emplace(std::get<1>(t), std::get<2>(t));
    // Sections already held keep what the earlier file gave them.
    for (auto& s : loaded) m_sections.emplace(s.first, std::move(s.second));
    m_path = path;
    return 0;
}

std::string CConfigIniImpl::Lookup(const std::string& section, const std::string& key,
                                   const std::string& def) const {
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return def;
    auto k = s->second.find(key);
    if (k == s->second.end() || k->second.empty()) return def;
    return k->second;
}

CConfigIni::CConfigIni() : m_impl(new (std::nothrow) CConfigIniImpl) {}

CConfigIni::~CConfigIni() { delete m_impl; }

int CConfigIni::ReadConfigFile(const char* path) {
    if (m_impl == nullptr) return -1;
    try {
        return m_impl->Load(path);
    } catch (...) {
        return -1;  // memory ran out while loading
    }
}

std::string CConfigIni::ReadValueString(const std::string& section, const std::string& key,
                                        const std::string& def) {
    if (m_impl == nullptr) return def;
    return m_impl->Lookup(section, key, def);
}

int CConfigIni::ReadValueInt(const std::string& section, const std::string& key, int def) {
    if (m_impl == nullptr) return def;
    return TextToInt(m_impl->Lookup(section, key, DefaultText(def)));
}

float CConfigIni::ReadValueFloat(const std::string& section, const std::string& key, float def) {
    if (m_impl == nullptr) return def;
    return TextToFloat(m_impl->Lookup(section, key, DefaultText(def)));
}
