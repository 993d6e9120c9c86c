// Every code constant of a library's header has a meaning in the library's
// table of words, so a code added to a header without its words is caught
// here rather than printed as "unknown code" by a tool. The tables a C
// program may include compile as C (code_tables_c.c) and say the same there.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "aperture/aperture_codes.h"
#include "bedrock/vq_log_codes.h"
#include "code_tables_c.h"
#include "facematch/facematch_codes.h"
#include "gesture/gesture_codes.h"
#include "physiognomy/physiognomy_codes.h"
#include "prism/prism_codes.h"
#include "reply_codes.h"
#include "spotter/spotter_codes.h"
#include "veneer/veneer_codes.h"
#include "vigil/vigil_codes.h"
#include "wirekit/wirekit_codes.h"

namespace {

struct Constant {
    std::string name;
    int value;
};

// "NAME = value" entries of a header whose names start with one of the
// prefixes (enumerators and constexpr constants alike).
std::vector<Constant> ConstantsOf(const std::string& header, const std::vector<std::string>& prefixes) {
    std::ifstream in(std::string(CODE_TABLES_SOURCE_DIR) + "/" + header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::vector<Constant> out;
    const std::regex entry(R"(\b([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(-?[0-9]+)\b)");
    for (std::sregex_iterator it(s.begin(), s.end(), entry), end; it != end; ++it) {
        const std::string name = (*it)[1];
        for (const std::string& p : prefixes)
            if (name.rfind(p, 0) == 0) out.push_back({name, std::stoi((*it)[2])});
    }
    return out;
}

struct Table {
    const char* header;
    std::vector<std::string> prefixes;
    const char* (*text)(int);
    const char* unknown;
    const char* cTable = nullptr;  // its name in code_tables_c.c, for a table C programs include
};

const Table kTables[] = {
    {"capture/include/aperture/aperture.h", {"APERTURE_OK", "APERTURE_ERR_"}, aperture_code_text, "unknown code",
     "aperture"},
    {"vigil/include/vigil/vigil.h", {"VIGIL_OK", "VIGIL_ERR_", "VIGIL_EVENT_"}, vigil_code_text, "unknown code",
     "vigil"},
    {"facade/include/veneer/veneer.h", {"VENEER_OK", "VENEER_ERR_"}, veneer_code_text, "unknown code", "veneer"},
    {"facade/include/veneer/veneer.h", {"VENEER_RESULT_"}, veneer_result_class_text, "unknown result class"},
    {"service/src/detector.h", {"DETECTOR_"}, warden_reply_code_text, "unknown code"},
    {"service/src/websocket_client.h", {"kWardenBadOpenType"}, warden_reply_code_text, "unknown code"},
    {"base/include/bedrock/vq_log.h", {"VQLOG_OK", "VQLOG_ERR_"}, vq_log_code_text, "unknown code", "vq_log"},
    {"features/include/facematch/vq_face_recog.h", {"FACEMATCH_OK", "FACEMATCH_E_"}, facematch_code_text,
     "unknown code", "facematch"},
    {"liveness/include/prism/nir_liveness.h", {"VQ_NIR_OK", "VQ_NIR_ERR_"}, prism_code_text, "unknown code",
     "prism"},
    {"liveness/include/prism/silent_liveness.h", {"SILENT_OK", "SILENT_ERR_"}, prism_code_text, "unknown code",
     "prism"},
    {"liveness/include/prism/keypoint_aligner.h", {"KPD_OK", "KPD_ERR_"}, prism_code_text, "unknown code",
     "prism"},
    {"liveness/include/prism/liveness_records.h",
     {"LIVENESS_OK", "LIVENESS_ERR_", "QUALITY_", "LIVENESS_NOT_", "LIVENESS_ALIVE", "LIVENESS_SKIN_",
      "LIVENESS_NO_IR_"},
     prism_code_text, "unknown code", "prism"},
    {"liveness/include/prism/face_beauty.h", {"FACE_BEAUTY_OK", "FACE_BEAUTY_ERR_"}, prism_code_text,
     "unknown code", "prism"},
    {"facedetect/include/spotter/spotter_types.h", {"DET_DL_"}, spotter_code_text, "unknown code", "spotter"},
    {"analysis/include/physiognomy/Physiognomy.h", {"VQ_PHYSIOGNOMY_SUCCESS", "VQ_PHYSIOGNOMY_NOT_",
                                                    "VQ_PHYSIOGNOMY_LOAD_", "VQ_PHYSIOGNOMY_OPTION_",
                                                    "VQ_PHYSIOGNOMY_EMPTY_", "VQ_PHYSIOGNOMY_NO_",
                                                    "VQ_PHYSIOGNOMY_BAD_", "VQ_PHYSIOGNOMY_FAILURE"},
     physiognomy_code_text, "unknown code"},
    {"platform/wirekit/include/wirekit/wirekit.h", {"WIREKIT_OK", "WIREKIT_ERR_"}, wirekit_code_text,
     "unknown code"},
};

TEST(CodeTables, EveryCodeConstantHasWords) {
    for (const Table& t : kTables) {
        const std::vector<Constant> constants = ConstantsOf(t.header, t.prefixes);
        EXPECT_FALSE(constants.empty()) << t.header << " names no code any more";
        for (const Constant& c : constants)
            EXPECT_STRNE(t.text(c.value), t.unknown) << t.header << ": " << c.name << " = " << c.value;
    }
}

TEST(CodeTables, TablesForCProgramsSayTheSameInC) {
    for (const Table& t : kTables) {
        if (t.cTable == nullptr) continue;
        for (const Constant& c : ConstantsOf(t.header, t.prefixes))
            EXPECT_STREQ(code_table_text_in_c(t.cTable, c.value), t.text(c.value)) << t.header << ": " << c.name;
        EXPECT_STREQ(code_table_text_in_c(t.cTable, 123456789), t.unknown) << t.header;
    }
    // The action liveness package's load results are numbers without names.
    for (int code : {0, -1, -2, -3})
        EXPECT_STREQ(code_table_text_in_c("gesture", code), gesture_load_code_text(code)) << code;
}

TEST(CodeTables, UnknownCodesSaySo) {
    EXPECT_STREQ(aperture_code_text(12345), "unknown code");
    EXPECT_STREQ(vigil_code_text(-12345), "unknown code");
    // The service's own codes come first, then the engine's.
    EXPECT_STRNE(warden_reply_code_text(DETECTOR_ERR_NOT_READY), vigil_code_text(VIGIL_ERR_NOT_OPENED));
    EXPECT_STREQ(warden_reply_code_text(VIGIL_ERR_FACE_MASK), vigil_code_text(VIGIL_ERR_FACE_MASK));
    EXPECT_STREQ(veneer_code_text(VIGIL_ERR_NO_DATA), vigil_code_text(VIGIL_ERR_NO_DATA));
}

}  // namespace
