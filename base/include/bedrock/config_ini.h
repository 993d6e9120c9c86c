#pragma once
// INI reader: a file is parsed whole into memory, then values are looked up
// by section and key with the caller's default for anything missing.

#include <string>
#include <vector>

#include "bedrock/bedrock_export.h"

class CConfigIniImpl;

class BEDROCK_API CConfigIni {
public:
    CConfigIni();
    ~CConfigIni();
    CConfigIni(const CConfigIni&) = delete;
    CConfigIni& operator=(const CConfigIni&) = delete;

    // 0 loaded; -1 no implementation object; -2 the file cannot be read.
    int ReadConfigFile(const char* path);
    std::string ReadValueString(const std::string& section, const std::string& key,
                                const std::string& def);
    int ReadValueInt(const std::string& section, const std::string& key, int def);
    float ReadValueFloat(const std::string& section, const std::string& key, float def);

    // Checked reads, for settings whose number must be meant as written: the
    // whole value is one number (vqReadWholeNumber, vqReadRealNumber) inside
    // lo..hi. 0 the key is missing or empty, *out unchanged; 1 read into
    // *out; -1 refused, *out unchanged and *why (when given) saying why, in
    // words that follow "key=value" in a log line.
    int ReadCheckedInt(const std::string& section, const std::string& key, long long lo,
                       long long hi, long long* out, std::string* why = nullptr);
    int ReadCheckedFloat(const std::string& section, const std::string& key, double lo,
                         double hi, double* out, std::string* why = nullptr);
    // The keys a section holds, in byte order; empty when it is missing.
    std::vector<std::string> ReadKeys(const std::string& section);

private:
    CConfigIniImpl* m_impl;
};

// One number read from a whole text, as settings are: blanks around it are
// allowed, anything else after it is not ("90z1", "5s", "7 ;x" are refused,
// where atoi would read 90, 5 and 7). Whole numbers are an optional sign and
// decimal digits; real numbers are in the C locale's decimal form (never
// "inf", "nan" or hexadecimal) and finite. A value outside lo..hi is refused
// before it is narrowed to any kind. True with *out set; false with *out
// unchanged and *why (when given) saying why.
BEDROCK_API bool vqReadWholeNumber(const std::string& text, long long lo, long long hi,
                                   long long* out, std::string* why = nullptr);
BEDROCK_API bool vqReadRealNumber(const std::string& text, double lo, double hi, double* out,
                                  std::string* why = nullptr);
