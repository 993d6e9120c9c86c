#pragma once
// INI reader: a file is parsed whole into memory, then values are looked up
// by section and key with the caller's default for anything missing.

#include <string>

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

private:
    CConfigIniImpl* m_impl;
};
