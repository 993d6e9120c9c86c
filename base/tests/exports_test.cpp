#include <cstdio>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

// The dynamic symbols libBedrock.so defines: what every other library and
// program links against. Their names are fixed; their signatures too.
const std::set<std::string> kInterface = {
    // day-file logger
    "vqLogInit",
    "vqLogWrite",
    "vqLogUnInit",
    "vqLogDeleteOldFiles",
    // INI reader
    "_ZN10CConfigIniC1Ev",
    "_ZN10CConfigIniC2Ev",
    "_ZN10CConfigIniD1Ev",
    "_ZN10CConfigIniD2Ev",
    "_ZN10CConfigIni14ReadConfigFileEPKc",
    "_ZN10CConfigIni15ReadValueStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_S7_",
    "_ZN10CConfigIni12ReadValueIntERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_i",
    "_ZN10CConfigIni14ReadValueFloatERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_f",
    // checked number reads
    "_ZN10CConfigIni14ReadCheckedIntERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_xxPxPS5_",
    "_ZN10CConfigIni16ReadCheckedFloatERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_ddPdPS5_",
    "_ZN10CConfigIni8ReadKeysERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
    "_Z17vqReadWholeNumberRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEExxPxPS4_",
    "_Z16vqReadRealNumberRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEddPdPS4_",
    // locks and wait condition
    "_ZN11CVQAutoLockC1EPSt5mutex",
    "_ZN11CVQAutoLockC2EPSt5mutex",
    "_ZN11CVQAutoLockD1Ev",
    "_ZN11CVQAutoLockD2Ev",
    "_ZN14CWaitConditionC1Ev",
    "_ZN14CWaitConditionC2Ev",
    "_ZN14CWaitConditionD1Ev",
    "_ZN14CWaitConditionD2Ev",
    "_ZN14CWaitCondition4waitEv",
    "_ZN14CWaitCondition12wait_timeoutEi",
    "_ZN14CWaitCondition6signalEv",
    // system helpers and code pages
    "vqGetWorkingDir",
    "vqCreateFolder",
    "vqGetCurrentTime",
    "vqStrSameNoCase",
    "vqStrToUnicode",
    "vqStrToAscii",
    "vqStrToUtf8",
    "vq_s2ws",
    "vq_ws2s",
    "vq_ansi_to_utf8",
    "vq_utf8_to_ansi",
    // Base64 and JPEG
    "vqBase64Encode",
    "vqBase64Decode",
    "vqBase64Encode_stds",
    "vqBase64Decode_stds",
    "vqRGBEncode2Jpg",
    "vqJpgDecode2RGB",
};

}  // namespace

// Exactly the interface is exported: no helper, no standard-library template
// instantiated inside the library, no renamed or re-typed function.
TEST(BedrockExports, ExactlyTheInterface) {
    const std::string lib = LoadedLibraryPath("libBedrock.so");
    ASSERT_FALSE(lib.empty());
    FILE* nm = popen(("nm -D --defined-only '" + lib + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        char address[64], type[8], name[4000];
        if (std::sscanf(line, "%63s %7s %3999s", address, type, name) == 3) exported.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(exported, kInterface);
}
