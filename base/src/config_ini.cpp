// INI reader. Syntax: "[name]" starts a section, "key = value" sets a key,
// lines beginning with ';' or '#' are comments. Names are case-sensitive
// bytes, the first value of a repeated key wins, and an empty value counts as
// missing.

#include <locale.h>

#include <cerrno>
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

void SetWhy(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
}

// The shortest text that reads back as the number: 0.1, not 0.10000000000000001.
std::string NumberText(double v) {
    for (int digits = 6;; ++digits) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os.precision(digits);
        os << v;
        if (digits >= 17 || strtod_l(os.str().c_str(), nullptr, CNumericLocale()) == v) return os.str();
    }
}

std::string RangeText(double lo, double hi) { return NumberText(lo) + ".." + NumberText(hi); }
std::string RangeText(long long lo, long long hi) {
    return std::to_string(lo) + ".." + std::to_string(hi);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without the blanks around it.
std::string Unpadded(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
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
    // The keys of a section, in byte order.
    void Keys(const std::string& section, std::vector<std::string>* out) const;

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

void CConfigIniImpl::Keys(const std::string& section, std::vector<std::string>* out) const {
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return;
    for (const auto& k : s->second) out->push_back(k.first);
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

namespace {

// Why a parse refuses a number that lies beyond what its kind holds.
const char kBeyondItsKind[] = "is outside";

// Null and *v when t (without blanks around it) is one whole number, else
// why not.
const char* ParseWhole(const std::string& t, long long* v) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return "is not a whole number";
    for (size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return "is not a whole number";
    errno = 0;
    *v = strtoll_l(t.c_str(), nullptr, 10, CNumericLocale());
    return errno == ERANGE ? kBeyondItsKind : nullptr;
}

// The same for a real number in decimal form: strtod would also take
// "inf", "nan" and hexadecimal numbers.
const char* ParseReal(const std::string& t, double* v) {
    bool digit = false;
    for (char c : t) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            return "is not a number";
    }
    if (!digit) return "is not a number";
    char* end = nullptr;
    *v = strtod_l(t.c_str(), &end, CNumericLocale());
    if (end != t.c_str() + t.size()) return "is not a number";
    if (!std::isfinite(*v)) return "is not a finite number";
    return nullptr;
}

// The whole text as one number of parse's kind, inside lo..hi.
template <typename T, typename Parse>
bool ReadNumber(const std::string& text, T lo, T hi, T* out, std::string* why, Parse parse) {
    try {
        const std::string t = Unpadded(text);
        if (t.empty()) {
            SetWhy(why, "is empty");
            return false;
        }
        T v{};
        const char* bad = parse(t, &v);
        if (bad == kBeyondItsKind || (bad == nullptr && !(v >= lo && v <= hi))) {
            SetWhy(why, "is outside " + RangeText(lo, hi));
            return false;
        }
        if (bad != nullptr) {
            SetWhy(why, bad);
            return false;
        }
        if (out != nullptr) *out = v;
        return true;
    } catch (...) {
        SetWhy(why, "could not be read");
        return false;
    }
}

}  // namespace

bool vqReadWholeNumber(const std::string& text, long long lo, long long hi, long long* out,
                       std::string* why) {
    return ReadNumber(text, lo, hi, out, why, ParseWhole);
}

bool vqReadRealNumber(const std::string& text, double lo, double hi, double* out,
                      std::string* why) {
    return ReadNumber(text, lo, hi, out, why, ParseReal);
}

namespace {

// 0 missing, 1 read, -1 refused: the value text as the checked read takes it.
template <typename T, typename Read>
int ReadChecked(const CConfigIniImpl* impl, const std::string& section, const std::string& key,
                T lo, T hi, T* out, std::string* why, Read read) {
    if (impl == nullptr) return 0;
    try {
        const std::string text = impl->Lookup(section, key, std::string());
        if (text.empty()) return 0;
        return read(text, lo, hi, out, why) ? 1 : -1;
    } catch (...) {
        SetWhy(why, "could not be read");
        return -1;
    }
}

}  // namespace

int CConfigIni::ReadCheckedInt(const std::string& section, const std::string& key, long long lo,
                               long long hi, long long* out, std::string* why) {
    return ReadChecked(m_impl, section, key, lo, hi, out, why, vqReadWholeNumber);
}

int CConfigIni::ReadCheckedFloat(const std::string& section, const std::string& key, double lo,
                                 double hi, double* out, std::string* why) {
    return ReadChecked(m_impl, section, key, lo, hi, out, why, vqReadRealNumber);
}

std::vector<std::string> CConfigIni::ReadKeys(const std::string& section) {
    std::vector<std::string> keys;
    if (m_impl == nullptr) return keys;
    try {
        m_impl->Keys(section, &keys);
    } catch (...) {
        keys.clear();
    }
    return keys;
}
