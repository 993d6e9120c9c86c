// The engine's configuration, parameter record and model loading, over
// scripted components.

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "engine_fakes.h"

using namespace engine_test;

namespace {

// Tests the liveness engine's setup against fakes that a shared script drives and records.
// ValidateParam is checked field by field against a default parameter record. ConfigStorage, the
// XML reader behind the configuration, is checked for which texts it takes, which it refuses, and
// the exact number it reads from each. InitModel runs through an EngineRig: the script's call list
// shows which parts loaded and in what order, while standard error and the parameter log under
// save_path show refusals and warnings. SetParam, the conversion into detection-image units and
// the version text follow, and Count serves every check that counts log lines.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search restarts one past the start of the last match, so overlapping matches count:
    // "aa" occurs twice in "aaa". An empty needle matches at every position including the end,
    // giving the text's length plus one.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Each case starts from DefaultDetectorParam, changes one or two fields and expects one exact
// code. The last three cases break two fields at once, and their expectations fix the checking
// order: pose bounds, then the race switch, then face sizes, then the region.
TEST(ValidateParam, ChecksEachFieldInOrder) {
    struct Case {
        const char* name;
        // change edits the fresh copy made for the case; code is the exact value ValidateParam
        // must return for it.
        std::function<void(DetectorParam&)> change;
        int code;
    };
    // NaN compares false with everything, so a plain low and high bound test would let it pass;
    // the clarity case requires ValidateParam to refuse it anyway.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Bounds the cases pin down: pitch_max 91 and yaw_min -91 are refused while roll at exactly 90
    // and -90 is taken; clarity -1 passes as an off value but -0.5 does not; perform_level runs
    // from 1 to 6 and max_face_num_perImg from 1 to 30; race 0 is an argument error but race 1 is
    // unsupported; a region with one side zero, or an offset of 10 without a size, is refused.
    const std::vector<Case> cases = {
        {"defaults", [](DetectorParam&) {}, LIVENESS_OK},
        {"pitch_max 91", [](DetectorParam& p) { p.pitch_max = 91; }, LIVENESS_ERR_ARGUMENT},
        {"pitch_min 1", [](DetectorParam& p) { p.pitch_min = 1; }, LIVENESS_ERR_ARGUMENT},
        {"yaw_max -1", [](DetectorParam& p) { p.yaw_max = -1; }, LIVENESS_ERR_ARGUMENT},
        {"yaw_min -91", [](DetectorParam& p) { p.yaw_min = -91; }, LIVENESS_ERR_ARGUMENT},
        {"roll bounds inclusive", [](DetectorParam& p) { p.roll_max = 90; p.roll_min = -90; }, LIVENESS_OK},
        {"clarity 1.01", [](DetectorParam& p) { p.clarity = 1.01f; }, LIVENESS_ERR_ARGUMENT},
        {"clarity -0.5", [](DetectorParam& p) { p.clarity = -0.5f; }, LIVENESS_ERR_ARGUMENT},
        {"clarity not a number", [nan](DetectorParam& p) { p.clarity = nan; }, LIVENESS_ERR_ARGUMENT},
        {"clarity off", [](DetectorParam& p) { p.clarity = -1; }, LIVENESS_OK},
        {"hat 2", [](DetectorParam& p) { p.hat = 2; }, LIVENESS_ERR_ARGUMENT},
        {"pupil_distance has no upper bound", [](DetectorParam& p) { p.pupil_distance = 500; }, LIVENESS_OK},
        {"pupil_distance -2", [](DetectorParam& p) { p.pupil_distance = -2; }, LIVENESS_ERR_ARGUMENT},
        {"facial_occlusion 1.5", [](DetectorParam& p) { p.facial_occlusion = 1.5f; }, LIVENESS_ERR_ARGUMENT},
        {"integrity_3d 0.7", [](DetectorParam& p) { p.integrity_3d = 0.7f; }, LIVENESS_OK},
        {"gender 0", [](DetectorParam& p) { p.gender = 0; }, LIVENESS_ERR_ARGUMENT},
        {"age 2", [](DetectorParam& p) { p.age = 2; }, LIVENESS_ERR_ARGUMENT},
        {"emotion 1", [](DetectorParam& p) { p.emotion = 1; }, LIVENESS_OK},
        {"race 0", [](DetectorParam& p) { p.race = 0; }, LIVENESS_ERR_ARGUMENT},
        {"race 1 is not offered", [](DetectorParam& p) { p.race = 1; }, LIVENESS_ERR_NOT_SUPPORTED},
        {"open_quality 2", [](DetectorParam& p) { p.open_quality = 2; }, LIVENESS_ERR_ARGUMENT},
        {"nir_face_compare -1", [](DetectorParam& p) { p.nir_face_compare = -1; }, LIVENESS_ERR_ARGUMENT},
        {"perform_level 0", [](DetectorParam& p) { p.perform_level = 0; }, LIVENESS_ERR_ARGUMENT},
        {"perform_level 7", [](DetectorParam& p) { p.perform_level = 7; }, LIVENESS_ERR_ARGUMENT},
        {"perform_level 6", [](DetectorParam& p) { p.perform_level = 6; }, LIVENESS_OK},
        {"max_face_num_perImg 0", [](DetectorParam& p) { p.max_face_num_perImg = 0; }, LIVENESS_ERR_ARGUMENT},
        {"max_face_num_perImg 31", [](DetectorParam& p) { p.max_face_num_perImg = 31; }, LIVENESS_ERR_ARGUMENT},
        {"max_face_num_perImg 30", [](DetectorParam& p) { p.max_face_num_perImg = 30; }, LIVENESS_OK},
        {"min_face_size 20", [](DetectorParam& p) { p.min_face_size = 20; }, LIVENESS_ERR_FACE_SIZE},
        {"max_face_size 1501", [](DetectorParam& p) { p.max_face_size = 1501; }, LIVENESS_ERR_FACE_SIZE},
        {"min above max", [](DetectorParam& p) { p.min_face_size = 500; }, LIVENESS_ERR_FACE_SIZE},
        {"max_face_size 0", [](DetectorParam& p) { p.max_face_size = 0; }, LIVENESS_ERR_FACE_SIZE},
        {"roi_width below the faces", [](DetectorParam& p) { p.roi_width = 100; p.roi_height = 400; },
         LIVENESS_ERR_ROI},
        {"roi as large as the largest face", [](DetectorParam& p) { p.roi_width = 400; p.roi_height = 400; },
         LIVENESS_OK},
        {"roi width without height", [](DetectorParam& p) { p.roi_width = 400; }, LIVENESS_ERR_ROI},
        {"roi_x 0 without a region", [](DetectorParam& p) { p.roi_x = 0; }, LIVENESS_OK},
        {"roi_x 10 without a region", [](DetectorParam& p) { p.roi_x = 10; }, LIVENESS_ERR_ROI},
        {"roi beyond 5000", [](DetectorParam& p) { p.roi_width = p.roi_height = 5001; }, LIVENESS_ERR_ROI},
        {"roi_y negative", [](DetectorParam& p) { p.roi_y = -1; }, LIVENESS_ERR_ROI},
        // Two faults: the earlier check answers.
        {"race before face sizes", [](DetectorParam& p) { p.race = 1; p.min_face_size = 20; },
         LIVENESS_ERR_NOT_SUPPORTED},
        {"pose before race", [](DetectorParam& p) { p.race = 1; p.pitch_max = 91; }, LIVENESS_ERR_ARGUMENT},
        {"face sizes before the region", [](DetectorParam& p) { p.min_face_size = 20; p.roi_x = 10; },
         LIVENESS_ERR_FACE_SIZE},
    };
    // SCOPED_TRACE ties any failure to its row by name. Each case gets its own default record, so
    // one case's changes never leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorParam p = DefaultDetectorParam();
        c.change(p);
        EXPECT_EQ(ValidateParam(p), c.code);
    }
}

// A configuration written with known keys is read back through ConfigStorage, first as CPU id
// lists and then as a whole EngineConfig.
TEST(EngineConfig, ReadsCpuListsAndMissingKeysAsZero) {
    TempDir dir;
    ConfigFile()
        .Set("enhance_cpuids", std::vector<int>{-1, 2, 2, 5})
        .Set("recog_cpuids", std::vector<int>{2, 2, 3, 2})
        .Set("detect_1_cpuids", 4)
        .Set("liveness_1_cpuids", std::vector<int>{-1, -1})
        .Set("gpu_id", 0)
        .Set("nir_thres", 0.7f)
        .Set("save_path", std::string("/somewhere"))
        .Write(dir / "c.xml");
    // Open must succeed before any read; the same storage then serves both ReadCpuIdList and
    // ReadEngineConfig.
    ConfigStorage fs;
    ASSERT_TRUE(fs.Open((dir / "c.xml").c_str()));
    std::vector<int> ids;
    // The expectations show -1 entries dropped and a run of equal ids kept once: {-1, 2, 2, 5}
    // reads {2, 5}. ids is overwritten by each call, not appended to.
    ReadCpuIdList(fs, "enhance_cpuids", ids);
    EXPECT_EQ(ids, (std::vector<int>{2, 5}));
    // A repeat that is not next to its twin stays: {2, 2, 3, 2} reads {2, 3, 2}.
    ReadCpuIdList(fs, "recog_cpuids", ids);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 2}));
    // A key holding a single number reads as a list of one.
    ReadCpuIdList(fs, "detect_1_cpuids", ids);
    EXPECT_EQ(ids, (std::vector<int>{4}));
    // A list of only -1 entries and an absent key both leave the list empty.
    ReadCpuIdList(fs, "liveness_1_cpuids", ids);
    EXPECT_TRUE(ids.empty());
    ReadCpuIdList(fs, "missing", ids);
    EXPECT_TRUE(ids.empty());

    EngineConfig c;
    ReadEngineConfig(fs, c);
    // enhance_cpuids held the ids 2 and 5 after reading, and enhance comes out set.
    EXPECT_TRUE(c.enhance);
    EXPECT_EQ(c.gpu_id, -1);  // 0 means no GPU
    EXPECT_FLOAT_EQ(c.nir_thres, 0.7f);
    EXPECT_EQ(c.save_path, "/somewhere");
    // Missing keys read 0, not the construction values.
    EXPECT_FLOAT_EQ(c.det_color_thres, 0.0f);
    EXPECT_FLOAT_EQ(c.att_thres_f, 0.0f);
    EXPECT_EQ(c.open_quality_detector, 0);
    // A freshly built EngineConfig holds 0.95, so the 0 above comes from reading. Reading
    // overwrites the field whether or not the key exists.
    EXPECT_FLOAT_EQ(EngineConfig().det_color_thres, 0.95f);
}

namespace {

std::string Document(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + body + "\n</opencv_storage>\n";
}

}  // namespace

// The file storage reader narrows every whole number to int (4294967296
// reads 0, 2^63 reads -1); each number is read as its text writes it,
// wherever the reader finds it: the first of a repeated key, a later root,
// between comments, as a list entry in either form.
TEST(ConfigStorage, ReadsEveryNumberAsWritten) {
    // An integer beyond the 64-bit signed range, or a real beyond the range of double, is expected
    // as an infinity of its sign; anything smaller is expected exactly.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::string text;
        double value;
        // written is the number's text exactly as it stands between the tags, leaving out blanks
        // and comments.
        const char* written;
    };
    // Worked example: 4294967296 is 2^32. Narrowed to int by the underlying reader it would read
    // 0, but ConfigStorage must give 4294967296.0 and the text "4294967296". Likewise 0x100000000
    // must read 4294967296.0, not a narrowed value.
    const Case cases[] = {
        {"2^32", Document("<k>4294967296</k>"), 4294967296.0, "4294967296"},
        {"2^32 + 16", Document("<k>4294967312</k>"), 4294967312.0, "4294967312"},
        {"-2^32", Document("<k>-4294967296</k>"), -4294967296.0, "-4294967296"},
        {"2^31", Document("<k>2147483648</k>"), 2147483648.0, "2147483648"},
        {"2^63", Document("<k>9223372036854775808</k>"), inf, "9223372036854775808"},
        {"far past 2^64", Document("<k>99999999999999999999999</k>"), inf, "99999999999999999999999"},
        {"below -2^63", Document("<k>-9223372036854775809</k>"), -inf, "-9223372036854775809"},
        {"a real past the doubles", Document("<k>1e400</k>"), inf, "1e400"},
        {"a real", Document("<k>2.5</k>"), 2.5, "2.5"},
        {"the largest int", Document("<k>2147483647</k>"), 2147483647.0, "2147483647"},
        {"a sign", Document("<k>+7</k>"), 7.0, "+7"},
        // The reader's own bases are kept: what it read before, it reads now.
        {"hexadecimal", Document("<k>0x10</k>"), 16.0, "0x10"},
        {"hexadecimal past int", Document("<k>0x100000000</k>"), 4294967296.0, "0x100000000"},
        {"octal", Document("<k>010</k>"), 8.0, "010"},
        {"blanks and comments", Document("<k>\r\n\t<!-- was 1 --> 4294967296 <!-- -->\r\n</k>"), 4294967296.0,
         "4294967296"},
        {"the first of a repeated key", Document("<k>4294967296</k>\n<k>1</k>"), 4294967296.0, "4294967296"},
        {"a repeat is not read", Document("<k>1</k>\n<k>4294967296</k>"), 1.0, "1"},
        {"a key of a later root",
         "<?xml version=\"1.0\"?>\n<opencv_storage><j>1</j></opencv_storage>\n"
         "<opencv_storage><k>4294967296</k></opencv_storage>\n",
         4294967296.0, "4294967296"},
        {"a key inside another is not the key", Document("<m><k>1</k></m><k>4294967296</k>"), 4294967296.0,
         "4294967296"},
        {"an attribute holding markup", Document("<k a=\"<k>1</k>\">4294967296</k>"), 4294967296.0,
         "4294967296"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigStorage file;
        // OpenText parses a document held in memory; every text in this table must be taken.
        ASSERT_TRUE(file.OpenText(c.text));
        ConfigNumber n;
        std::string why;
        ASSERT_TRUE(file.Number("k", n, why)) << why;
        // EXPECT_EQ compares doubles exactly, which also works for the infinities, since inf
        // equals inf.
        EXPECT_EQ(n.value, c.value);
        EXPECT_EQ(n.text, c.written);
        // missing is false whenever the key was present and held a number.
        EXPECT_FALSE(n.missing);
        // The same number as a list of one.
        std::vector<ConfigNumber> list;
        // Numbers on a key holding a single value gives a one-entry list with the same value.
        ASSERT_TRUE(file.Numbers("k", list, why)) << why;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].value, c.value);
    }

    // One document holds a word, an empty element, a list separated by blanks, a sequence of _
    // entries and a quoted string, to exercise the paths that are not plain numbers.
    ConfigStorage file;
    ASSERT_TRUE(file.OpenText(Document("<k>word</k><e></e><l>1 4294967296\n-1</l>"
                                       "<m><_>4294967296</_><_>2</_></m><s>\"12\"</s>")));
    ConfigNumber n;
    std::string why;
    // An absent key is no error: Number returns true, sets missing and reads 0.
    ASSERT_TRUE(file.Number("absent", n, why));
    EXPECT_TRUE(n.missing);
    EXPECT_EQ(n.value, 0.0);
    ASSERT_TRUE(file.Number("e", n, why));  // an empty element holds nothing
    EXPECT_TRUE(n.missing);
    // A word under the key makes Number fail, and why carries the reason.
    EXPECT_FALSE(file.Number("k", n, why));
    EXPECT_EQ(why, "not a number");
    // A quoted string and a list are both refused by Number, even though "12" looks numeric.
    EXPECT_FALSE(file.Number("s", n, why));
    EXPECT_FALSE(file.Number("l", n, why));
    std::vector<ConfigNumber> list;
    // The list element yields three entries across blanks and a line end; the middle entry keeps
    // the full 2^32 value.
    ASSERT_TRUE(file.Numbers("l", list, why)) << why;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].value, 4294967296.0);
    EXPECT_EQ(list[2].value, -1.0);
    // A sequence of _ elements reads in document order as a list.
    ASSERT_TRUE(file.Numbers("m", list, why)) << why;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, 4294967296.0);
    EXPECT_EQ(list[1].value, 2.0);
    // An absent key given to Numbers is also taken, and it leaves the list empty.
    ASSERT_TRUE(file.Numbers("absent", list, why));
    EXPECT_TRUE(list.empty());
    // A word is refused as a list entry just as it is as a single number.
    EXPECT_FALSE(file.Numbers("k", list, why));
    // Text gives the stored string with its quotes removed, and an empty string for a list.
    EXPECT_EQ(file.Text("k"), "word");
    EXPECT_EQ(file.Text("s"), "12");
    EXPECT_EQ(file.Text("l"), "");
}

// Only an XML file storage the numbers of which can be matched with their
// text is taken; anything else is no configuration, and nothing throws.
// Each refusal says why, and names the top-level key it lies in.
TEST(ConfigStorage, RefusesWhatIsNotAnXmlConfiguration) {
    // Forty nested <a> elements, well past the depth limit of 16 that the case expects.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "<a>";
    deep += "1";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    // key is the top-level key the refusal is tied to, empty when there is none; reason is matched
    // only as a prefix.
    const struct {
        const char* name;
        std::string text;
        const char* key;
        const char* reason;
    } cases[] = {
        {"YAML in a .xml file", "%YAML:1.0\nnir_thres: 4294967296\n", "", "YAML, not XML"},
        {"JSON in a .xml file", "{\"nir_thres\": 4294967296}", "", "JSON, not XML"},
        {"blanks before the header", "  " + Document("<k>1</k>"), "",
         "not XML: the file does not start with \"<?xml\""},
        {"an unclosed header", "<?xml version=\"1.0\"\n<opencv_storage/>", "", "the \"<?xml\" header is not closed"},
        {"no root", "<?xml version=\"1.0\"?>\n", "", "no <opencv_storage> root"},
        {"a word after the header", "<?xml version=\"1.0\"?>\nword\n", "", "text outside any element"},
        {"a document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE d>\n" + Document("<k>1</k>").substr(22), "",
         "a declaration (\"<!\") other than a comment"},
        {"an unclosed element", Document("<k>1"), "k", "<k> closed by </opencv_storage>"},
        {"an unclosed root", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<k>1</k>\n", "",
         "<opencv_storage> is not closed"},
        {"a closing tag of another name", Document("<k>1</j>"), "k", "<k> closed by </j>"},
        {"an unclosed comment", Document("<k>1</k><!-- "), "", "a comment is not closed"},
        {"a NUL byte", Document(std::string("<k>1\0</k>", 9)), "", "a zero byte in the file"},
        {"elements nested 40 deep", Document(deep), "a", "elements nested deeper than 16"},
        {"an empty element", Document("<j>1</j><k/>"), "k", "an empty element <k/> holds no value"},
        {"an empty entry", Document("<k><_>1</_><_/></k>"), "k", "an empty element <_/> holds no value"},
        {"a tag without quotes", Document("<k a=1>1</k>"), "k", "a value without quotes in a tag"},
        {"a number with trailing text", Document("<j>1</j>\n<k>0.5x</k>"), "k",
         "the file storage reader refuses line 4: Bad format of floating-point constant"},
        {"a whole number with trailing text", Document("<j>1</j>\n<k>\n5x\n</k>\n<l>2</l>"), "k",
         "the file storage reader refuses line 5: There should be space between literals"},
        {"trailing text on a line of two keys", Document("<j>1</j><k>0.5x</k>"), "",
         "the file storage reader refuses line 3: Bad format of floating-point constant"},
        // The reader throws a standard exception of its own for this one.
        {"a number typed as text", Document("<k type_id=\"str\">12</k>"), "", "the file storage reader refuses it"},
        {"not a file storage", "<?xml version=\"1.0\"?>\n<html><k>1</k></html>\n", "",
         "the root is <html>, not <opencv_storage>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigStorage file;
        // Every text in this table must be refused by OpenText.
        EXPECT_FALSE(file.OpenText(c.text));
        EXPECT_EQ(file.Refusal().key, c.key);
        // rfind from position 0 only matches at index 0, so this is a starts-with test; a longer
        // reason, such as one carrying the reader's own message, still passes.
        EXPECT_EQ(file.Refusal().reason.rfind(c.reason, 0), 0u) << file.Refusal().reason;
        ConfigNumber n;
        std::string why;
        ASSERT_TRUE(file.Number("k", n, why));  // a file not taken holds nothing
        EXPECT_TRUE(n.missing);
    }
    ConfigStorage file;
    // A missing path, a directory and a null pointer all give one reason text. 4194304 bytes is 4
    // MiB, the size limit Open applies to a file.
    for (const char* path : {"/nonexistent/config.xml", "/tmp", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(file.Open(path));
        EXPECT_EQ(file.Refusal().reason, "not a regular file of at most 4194304 bytes that can be read");
    }
    // A successful OpenText clears the reason left on the same object by the failed Opens.
    ASSERT_TRUE(file.OpenText(Document("<k>1</k>")));
    EXPECT_EQ(file.Refusal().reason, "");

    // A sound configuration behind megabytes of comment is no configuration.
    const std::string path = testing::TempDir() + "config_storage_large.xml";
    // 5u << 20 is 5 MiB of comment, past the 4 MiB limit. OpenText takes this text because the
    // limit applies only to the file Open reads, while Open refuses the same bytes from disk.
    const std::string padded = Document("<!-- " + std::string(5u << 20, 'x') + " --><k>1</k>");
    {
        // Binary mode writes the bytes unchanged, so the file's size matches the string's.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(padded.data(), 1, padded.size(), f), padded.size());
        std::fclose(f);
    }
    EXPECT_TRUE(file.OpenText(padded));
    EXPECT_FALSE(file.Open(path.c_str()));
    // The padded file is removed once both checks have run.
    std::remove(path.c_str());
}

// An editor may save the configuration with a UTF-8 byte-order mark. The
// reader skips one right at the start and nothing else: the walk takes
// exactly the texts the reader reads, with the same values.
TEST(ConfigStorage, TakesAByteOrderMarkAsTheReaderDoes) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string doc = Document("<k>0.5</k>");
    // Only the first case has exactly one mark followed directly by the header. The others, apart
    // from "none", add a second mark, a blank, a line end, a partial mark, or a mark after the
    // header.
    const std::pair<const char*, std::string> cases[] = {
        {"a mark", bom + doc},
        {"none", doc},
        {"two marks", bom + bom + doc},
        {"a mark and a blank", bom + " " + doc},
        {"a mark and a line end", bom + "\n" + doc},
        {"two bytes of a mark", bom.substr(0, 2) + doc},
        {"a mark after the header", "<?xml version=\"1.0\"?>\n" + bom + doc.substr(22)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Stays -1 when the reader refuses, throws, or reads something other than a real, so only
        // a full read of 0.5 counts as taken by the reader.
        double read_by_reader = -1.0;
        try {
            // OpenCV's FileStorage, reading the text from memory as XML, is the reference:
            // ConfigStorage must take a text exactly when this reader yields 0.5.
            cv::FileStorage reader(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML);
            if (reader.isOpened() && reader["k"].isReal()) read_by_reader = static_cast<double>(reader["k"]);
        } catch (const cv::Exception&) {
        }
        ConfigStorage file;
        const bool taken = file.OpenText(text);
        // On a mismatch the refusal reason is printed to show why ConfigStorage refused.
        EXPECT_EQ(taken, read_by_reader == 0.5) << file.Refusal().reason;
        ConfigNumber n;
        std::string why;
        ASSERT_TRUE(file.Number("k", n, why)) << why;
        // A refused text holds nothing, so k reads as missing with value 0.
        EXPECT_EQ(n.value, taken ? 0.5 : 0.0);
    }
    // The reader would take YAML behind a mark too; it is no XML file
    // storage, with a mark or without.
    ConfigStorage file;
    EXPECT_FALSE(file.OpenText(bom + "%YAML:1.0\n---\nk: 0.5\n"));
    EXPECT_EQ(file.Refusal().reason, "YAML, not XML");
}

// Every number of the configuration must be finite and inside its range:
// otherwise no engine is made, and both the parameter log and standard
// error name the key. A value that is not a number fails every comparison,
// so a threshold of that kind would have judged every face alive.
TEST(InitModel, NumbersOutsideTheirRangesAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(ConfigFile&)> change;
        const char* refused;  // null: the configuration is taken
    };
    // set builds a change that writes one key. key and v are captured by value because the
    // returned lambda outlives the call to set.
    const auto set = [](const char* key, ConfigFile::Value v) {
        return [key, v](ConfigFile& c) { c.Set(key, v); };
    };
    // Pairs worth noting: nir_thres -1 is the off value and passes, yet -0.5 is refused, and
    // det_color_thres -1 is refused. 8192 x 8192, 67108864 pixels, passes, but 16384 x 16384 is
    // refused as an area, while INT_MAX on both sides is refused at max_image_height first. A
    // depth_extra_invalid_value of 65535 passes. nir_es_supp 8 lies past three bits, whose largest
    // value is 7.
    const Case cases[] = {
        {"nir_thres not a number", set("nir_thres", nan), "nir_thres"},
        {"ir_thres infinite", set("ir_thres", inf), "ir_thres"},
        {"depth_thres_1 not a number", set("depth_thres_1", nan), "depth_thres_1"},
        {"depth_thres_2 minus infinity", set("depth_thres_2", -inf), "depth_thres_2"},
        {"att_thres_f above 1", set("att_thres_f", 1.5f), "att_thres_f"},
        {"nir_thres -0.5", set("nir_thres", -0.5f), "nir_thres"},
        {"nir_thres -1 switches the check off", set("nir_thres", -1.0f), nullptr},
        {"support_thres2 at 0", set("support_thres2", 0.0f), nullptr},
        {"a detector threshold has no off value", set("det_color_thres", -1.0f), "det_color_thres"},
        {"a threshold written as text", set("nir_thres", std::string("high")), "nir_thres"},
        {"max_image_height missing", [](ConfigFile& c) { c.Remove("max_image_height"); }, "max_image_height"},
        {"max_image_width 0", set("max_image_width", 0), "max_image_width"},
        {"max_image_* INT_MAX x INT_MAX",
         [](ConfigFile& c) { c.Set("max_image_height", INT_MAX).Set("max_image_width", INT_MAX); },
         "max_image_height"},
        {"an area past the largest image",
         [](ConfigFile& c) { c.Set("max_image_height", 16384).Set("max_image_width", 16384); },
         "max_image_height x max_image_width"},
        {"the largest area", [](ConfigFile& c) { c.Set("max_image_height", 8192).Set("max_image_width", 8192); },
         nullptr},
        {"depth_extra_invalid_value INT_MIN", set("depth_extra_invalid_value", INT_MIN), "depth_extra_invalid_value"},
        {"depth_extra_invalid_value the largest depth", set("depth_extra_invalid_value", 65535), nullptr},
        {"open_liveness_detector 3", set("open_liveness_detector", 3), "open_liveness_detector"},
        {"save_log not whole", set("save_log", 1.5f), "save_log"},
        {"nir_es_supp past its three bits", set("nir_es_supp", 8), "nir_es_supp"},
        {"strl_es_supp -1", set("strl_es_supp", -1), "strl_es_supp"},
        {"gpu_id 1e30", set("gpu_id", 1e30f), "gpu_id"},
        {"recog_pattern 2", set("recog_pattern", 2), "recog_pattern"},
        {"a CPU id past the last", set("detect_1_cpuids", std::vector<int>{0, 1024}), "detect_1_cpuids"},
        {"a CPU id below -1", set("enhance_cpuids", std::vector<int>{-2}), "enhance_cpuids"},
        {"a quality model key not whole", set("load_pose_model", 1.5f), "load_pose_model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        // Logging is switched on into the rig's folder, so the refusal can be looked for in the
        // parameter log as well as on standard error.
        config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
        c.change(config);
        // Standard error is captured only around Init, so the search below sees only what Init
        // said.
        testing::internal::CaptureStderr();
        const int code = rig.Init(config, 2);
        const std::string said = testing::internal::GetCapturedStderr();
        // A case with a null refused key must simply succeed; nothing else about it is checked.
        if (!c.refused) {
            EXPECT_EQ(code, LIVENESS_OK);
            continue;
        }
        // A refused configuration gives LIVENESS_ERR_CONFIG, names the key after "refused: ", and
        // loads no detector.
        EXPECT_EQ(code, LIVENESS_ERR_CONFIG);
        EXPECT_NE(said.find(std::string("refused: ") + c.refused + ": "), std::string::npos) << said;
        EXPECT_TRUE(rig.script->Calls("detector.load").empty());
        // When save_log itself is the bad value, the log is not checked, since that key decides
        // whether logging happens.
        if (c.name != std::string("save_log not whole")) {
            const std::string log = rig.Read("logs/param_info.txt");
            EXPECT_NE(log.find(std::string(" FAIL SetConfig: ") + c.refused + ": "), std::string::npos) << log;
        }
    }
}

// A threshold left out of the file reads 0, which lets every face through
// its liveness test: the engine is still made, with one line naming the
// thresholds of its mode that are missing. A threshold given as 0, or one
// another mode uses, is no cause for it.
TEST(InitModel, WarnsOfMissingLivenessThresholds) {
    struct Case {
        const char* name;
        int liveness_mode;
        std::vector<std::string> removed;
        bool enhance;
        const char* named;  // null: no warning
    };
    // Reading the cases: mode 2 needs nir_thres, mode 1 both att thresholds, mode 3 ir_thres and
    // depth_thres_2, and mode 0 none; the support thresholds count only when enhance_cpuids turns
    // on the enhance gallery. Names are joined by ", " in the engine's own order, so removing
    // depth_thres_2 before ir_thres still reads "ir_thres, depth_thres_2".
    const Case cases[] = {
        {"infrared threshold", 2, {"nir_thres"}, false, "nir_thres"},
        {"both silent thresholds", 1, {"att_thres_f", "att_thres_n"}, false, "att_thres_f, att_thres_n"},
        {"the second silent threshold", 1, {"att_thres_n"}, false, "att_thres_n"},
        {"structured-light thresholds", 3, {"depth_thres_2", "ir_thres"}, false, "ir_thres, depth_thres_2"},
        {"every threshold, detection only", 0, {"nir_thres", "att_thres_f", "ir_thres"}, false, nullptr},
        {"another mode's threshold", 2, {"att_thres_f", "depth_thres_1"}, false, nullptr},
        {"support thresholds with the enhance gallery", 2, {"support_thres1", "support_thres2"}, true,
         "support_thres1, support_thres2"},
        {"support thresholds without it", 3, {"support_thres1"}, false, nullptr},
        {"a detector threshold", 2, {"det_color_thres"}, false, nullptr},
        {"nothing missing", 3, {}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
        // An enhance_cpuids of {0} turns on the enhance gallery for the cases that need it.
        if (c.enhance) config.Set("enhance_cpuids", std::vector<int>{0});
        // A removed key is left out of the written file, so it reads as 0.
        for (const std::string& key : c.removed) config.Remove(key);
        testing::internal::CaptureStderr();
        // A missing threshold warns but never stops Init.
        EXPECT_EQ(rig.Init(config, c.liveness_mode), LIVENESS_OK);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string log = rig.Read("logs/param_info.txt");
        if (!c.named) {
            // Without a warning, neither standard error nor the log may contain the words.
            EXPECT_EQ(said.find("missing"), std::string::npos) << said;
            EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
            continue;
        }
        // All missing thresholds of the mode share one line, with a fixed ending.
        const std::string what =
            std::string(c.named) + ": missing, read as 0, which lets every face through that liveness test\n";
        // A count of exactly 1 shows the warning is said once: on standard error, and in the log
        // with a WARN SetConfig prefix.
        EXPECT_EQ(Count(said, what), 1) << said;
        EXPECT_EQ(Count(log, " WARN SetConfig: " + what), 1) << log;
    }
    // A threshold given as 0 is the caller's choice.
    EngineRig rig;
    ConfigFile config = FullConfig();
    // An explicit 0 for nir_thres in mode 2 brings no mention of that key at all.
    config.Set("nir_thres", 0.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.Init(config, 2), LIVENESS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("nir_thres"), std::string::npos);
}

// With beauty, four enhance ids and a recognition pattern set, the script's calls are filtered
// down to loads, creations and detector parameter calls and compared in full, which fixes both the
// set of parts and their order.
TEST(InitModel, LoadsEveryPartInOrder) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("open_face_beauty", 1).Set("enhance_cpuids", std::vector<int>{-1, 2, 2, 5});
    config.Set("recog_cpuids", std::vector<int>{3}).Set("recog_pattern", 1);
    ASSERT_EQ(rig.Init(config, LIVENESS_MODE_NIR), LIVENESS_OK);
    const std::string models = rig.dir / "models";
    std::vector<std::string> loads;
    // A call is kept if it contains ".load" or ".create" anywhere, or starts with
    // "detector.param".
    for (const std::string& c : rig.script->calls)
        if (c.find(".load") != std::string::npos || c.find(".create") != std::string::npos ||
            c.rfind("detector.param", 0) == 0)
            loads.push_back(c);
    // The configured recognizer comes first, with pattern 1 and its one CPU. The enhance
    // recognizer follows from the models folder, with pattern 0 and {-1, 2, 2, 5} read down to 2
    // and 5. Each detector load is followed by its parameter call, and the device argument is -1
    // throughout.
    const std::vector<std::string> expected = {
        "beauty.create",
        "recog.create " + (rig.dir / "recog.xml") + " pattern 1 threads 1 cpus 3",
        "recog.create " + models + "/VQR_Config3.0_1_1.xml pattern 0 threads 2 cpus 2 5",
        "detector.load alone " + models + "/faceDetector3_27_syn -1",
        "detector.param alone 0.95 30 0.709",
        "detector.load colour " + models + "/faceDetector3_27_syn -1",
        "detector.param colour 0.95 30 0.709",
        "detector.load ir " + models + "/faceDetector3_27_syn -1",
        "detector.param ir 0.98 30 0.709",
        "aligner.load " + (rig.dir / "kpt.syn") + " cpu",
        "landmarks.load",
        "analyser.load brightness " + (rig.dir / "quality.bin") + " 0x480 -1",
        "analyser.load confidence " + (rig.dir / "quality.bin") + " 0x80 -1",
        // Keys of value 1 (confidence, pose), then of value 2 (clarity).
        "analyser.load quality " + (rig.dir / "quality.bin") + " 0x880 -1",
        "analyser.load quality " + (rig.dir / "quality.bin") + " 0x100200 -1",
        "nir.create",
        "nir.load " + (rig.dir / "liveness.bin") + " -1",
    };
    EXPECT_EQ(loads, expected);
    // The beauty object seeded the parameter block.
    const DetectorParam p = rig.engine->Param();
    EXPECT_EQ(p.use_prepared_rect, 0);
    EXPECT_EQ(p.use_prepared_landmarks, 1);
    EXPECT_EQ(p.beauty_op, 7);
    EXPECT_EQ(p.landmarks_num, 9);
    EXPECT_FLOAT_EQ(p.s_smooth_landmarks_ratio, 0.7f);
    EXPECT_EQ(rig.engine->RecognitionFeatureLength(), 16);
}

// Each case makes one fake part fail, or switches a part off, then checks the returned code and
// that a named later call never happened, so loading stops at the first failure.
TEST(InitModel, FirstMissingPartAnswers) {
    struct Case {
        const char* name;
        int mode;
        std::function<void(FakeScript&, ConfigFile&)> setup;
        int code;
        const char* not_reached;  // a call the failed load must not have reached
    };
    // The numbers set on the script are results the engine must treat as failures; only the code
    // it maps them to is checked. "none" names no call, so for the last parts the second check
    // holds by default.
    const std::vector<Case> cases = {
        {"beauty object", 2, [](FakeScript& s, ConfigFile&) { s.make_beauty = false; }, LIVENESS_ERR_BEAUTY_CREATE,
         "recog.create"},
        {"recognition handle", 2, [](FakeScript& s, ConfigFile&) { s.make_recognizer = false; },
         LIVENESS_ERR_RECOG_HANDLE, "detector.load"},
        {"enhance features not floats", 2, [](FakeScript& s, ConfigFile&) { s.recognizer_length = 18; },
         LIVENESS_ERR_RECOG_HANDLE, "detector.load"},
        {"enhance features too long", 2, [](FakeScript& s, ConfigFile&) { s.recognizer_length = 4004; },
         LIVENESS_ERR_RECOG_HANDLE, "detector.load"},
        {"cascade detector", 2, [](FakeScript& s, ConfigFile&) { s.detector_load = 20303; },
         LIVENESS_ERR_DETECT_MODEL, "aligner.load"},
        {"no detector at all", 2, [](FakeScript& s, ConfigFile&) { s.make_detector = false; },
         LIVENESS_ERR_DETECT_MODEL, "aligner.load"},
        {"five-point model", 2, [](FakeScript& s, ConfigFile&) { s.aligner_load = 26101001; },
         LIVENESS_ERR_KEYPOINT_MODEL, "landmarks.load"},
        {"built-in landmark model", 2, [](FakeScript& s, ConfigFile&) { s.landmarks_load = false; },
         LIVENESS_ERR_KEYPOINT_MODEL, "analyser.load"},
        {"analysers", 2, [](FakeScript& s, ConfigFile&) { s.analyser_load = 26160203; }, LIVENESS_ERR_QUALITY_MODEL,
         "nir.create"},
        {"NIR handle", 2, [](FakeScript& s, ConfigFile&) { s.nir_create = 26000; }, LIVENESS_ERR_CONFIG,
         "nir.load"},
        {"NIR models", 2, [](FakeScript& s, ConfigFile&) { s.nir_load = 26005; }, LIVENESS_ERR_CONFIG, "none"},
        {"silent models", 1, [](FakeScript& s, ConfigFile&) { s.silent_load = 303; }, LIVENESS_ERR_CONFIG, "none"},
        {"structured-light models", 3, [](FakeScript& s, ConfigFile&) { s.structured_load = -1; },
         LIVENESS_ERR_CONFIG, "strl.thresholds"},
        // Parts a configuration does not ask for are not loaded.
        {"liveness models off", 2,
         [](FakeScript& s, ConfigFile& c) {
             // The NIR load is set to fail, but with the liveness detector off NIR is never
             // created, so Init succeeds.
             s.nir_load = 26005;
             c.Set("open_liveness_detector", 0);
         },
         LIVENESS_OK, "nir.create"},
        {"five-point model off", 2,
         [](FakeScript& s, ConfigFile& c) {
             // The five-point load is set to fail, but with the keypoint detector off the aligner
             // is never loaded.
             s.aligner_load = 26101001;
             c.Set("open_kpt_detector", 0);
         },
         LIVENESS_OK, "aligner.load"},
        {"recognition off", 2,
         [](FakeScript& s, ConfigFile& c) {
             s.make_recognizer = false;
             // enhance_cpuids is removed as well, because the enhance gallery creates a recognizer
             // of its own and would otherwise reach recog.create.
             c.Set("open_face_recog_detector", 0).Remove("enhance_cpuids");
         },
         LIVENESS_OK, "recog.create"},
        // The brightness and confidence analysers load whatever the quality switch says.
        {"quality off, analysers still loaded", 2,
         [](FakeScript& s, ConfigFile& c) {
             s.analyser_load = 26160203;
             // The failing analyser still fails Init even with the quality switch off.
             c.Set("open_quality_detector", 0);
         },
         LIVENESS_ERR_QUALITY_MODEL, "nir.create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        // Every case starts with beauty on and one enhance id, so the beauty and enhance
        // recognizer steps lie on the loading path.
        config.Set("open_face_beauty", 1).Set("enhance_cpuids", std::vector<int>{1});
        c.setup(*rig.script, config);
        EXPECT_EQ(rig.Init(config, c.mode), c.code);
        // The named call must not appear at all in the script's record.
        EXPECT_TRUE(rig.script->Calls(c.not_reached).empty());
    }
}

// The engine is built directly over the fake factory so InitModel can be given any path. A missing
// file, a text that is not XML and a null path are all refused before any detector loads.
TEST(InitModel, ConfigurationFileMustBeXml) {
    EngineRig rig;
    rig.engine = std::make_unique<CLivenessEngine>(std::make_shared<FakeFactory>(rig.script));
    const std::string models = rig.dir / "models";
    EXPECT_EQ(rig.engine->InitModel(0, 2, (rig.dir / "missing.xml").c_str(), models.c_str(), "", "", nullptr, nullptr),
              LIVENESS_ERR_CONFIG);
    // A line of the form key = value is not XML.
    std::ofstream(rig.dir / "text.xml") << "open_ir_face_detector = 1\n";
    EXPECT_EQ(rig.engine->InitModel(0, 2, (rig.dir / "text.xml").c_str(), models.c_str(), "", "", nullptr, nullptr),
              LIVENESS_ERR_CONFIG);
    EXPECT_EQ(rig.engine->InitModel(0, 2, nullptr, models.c_str(), "", "", nullptr, nullptr), LIVENESS_ERR_CONFIG);
    EXPECT_TRUE(rig.script->Calls("detector.load").empty());
}

// A file the reader cannot take as a whole makes no engine either, and
// standard error says why, with the key where there is one. Nothing of
// such a file is read, so it starts no log of its own either.
TEST(InitModel, WholeFileRefusalsNameTheirReason) {
    // Twenty nested levels reach ConfigFile as raw text, past the limit of 16.
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += "<a>";
    deep += "1";
    for (int i = 0; i < 20; ++i) deep += "</a>";
    // replace edits the first occurrence of from in the written file. from must be present, since
    // find would otherwise return npos and std::string::replace would throw.
    const auto replace = [](const std::string& from, const std::string& to) {
        return [from, to](std::string text) { return text.replace(text.find(from), from.size(), to); };
    };
    const struct {
        const char* name;
        std::function<void(ConfigFile&)> change;
        std::function<std::string(std::string)> edit;
        // said is the text expected after "refused: " on standard error.
        const char* said;
    } cases[] = {
        {"not XML", nullptr, [](std::string) { return std::string("open_ir_face_detector = 1\n"); },
         "not XML: the file does not start with \"<?xml\""},
        {"YAML", nullptr, [](std::string) { return std::string("%YAML:1.0\n---\nnir_thres: 0.5\n"); }, "YAML, not XML"},
        {"a document type", nullptr, replace("?>\n", "?>\n<!DOCTYPE c>\n"),
         "a declaration (\"<!\") other than a comment"},
        {"nesting past 16", [&](ConfigFile& c) { c.Set("deep", RawText{deep}); }, nullptr,
         "deep: elements nested deeper than 16"},
        {"a value with trailing text", [](ConfigFile& c) { c.Set("nir_thres", RawText{"0.5x"}); }, nullptr,
         "nir_thres: the file storage reader refuses line "},
        {"an empty element", [](ConfigFile& c) { c.Set("nir_thres", RawText{"@"}); },
         replace("<nir_thres>@</nir_thres>", "<nir_thres/>"), "nir_thres: an empty element <nir_thres/> holds no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
        // A case either changes the configuration before writing, edits the written text
        // afterwards, or does both.
        if (c.change) c.change(config);
        const std::string path = rig.dir / "config.xml";
        config.Write(path);
        // The empty-element case writes a placeholder "@" through ConfigFile and then swaps the
        // whole element for the self-closing <nir_thres/>.
        if (c.edit) {
            const std::string text = c.edit(rig.Read("config.xml"));
            // Opened binary and truncating, so the edited text replaces the file byte for byte.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        }
        testing::internal::CaptureStderr();
        // InitFrom reads the file at path, not a ConfigFile object.
        EXPECT_EQ(rig.InitFrom(path, 2), LIVENESS_ERR_CONFIG);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Prism: configuration " + path + " refused: " + c.said), std::string::npos) << said;
        EXPECT_TRUE(rig.script->Calls("detector.load").empty());
        // An empty parameter log: a file refused as a whole starts no logging, even with save_log
        // 1 inside it.
        EXPECT_EQ(rig.Read("logs/param_info.txt"), "");
    }
}

// A configuration saved with a UTF-8 byte-order mark reads as it does
// without one: the same engine, the same parameter log from the
// configuration on.
TEST(InitModel, ConfigurationWithAByteOrderMarkReadsAsWithout) {
    std::string logs[2];
    // The same configuration runs twice, first plain and then with the mark put in front of the
    // written bytes.
    for (int marked = 0; marked < 2; ++marked) {
        SCOPED_TRACE(marked);
        EngineRig rig;
        ConfigFile config = FullConfig();
        config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
        const std::string path = rig.dir / "config.xml";
        config.Write(path);
        if (marked) {
            const std::string text = "\xEF\xBB\xBF" + rig.Read("config.xml");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        }
        ASSERT_EQ(rig.InitFrom(path, 2), LIVENESS_OK);
        // Reading nir_thres back as 0.5 shows the marked file was parsed.
        EXPECT_EQ(rig.engine->Config().nir_thres, 0.5f);
        const std::string log = rig.Read("logs/param_info.txt");
        ASSERT_NE(log.find("SetConfig: "), std::string::npos) << log;
        // The comparison starts at "SetConfig: " because the InitModel block above it names the
        // config path, which differs with each rig's folder.
        logs[marked] = log.substr(log.find("SetConfig: "));
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(InitModel, ThresholdsAndDevicesReachTheDetectors) {
    {
        // A missing threshold reads 0; a detector that reports no model
        // gets the default search settings.
        EngineRig rig;
        // kDetectorNoModel makes the fake detector report no model; with det_color_thres removed,
        // the colour detector gets threshold 0 along with 30 and 0.709.
        rig.script->detector_get_param = kDetectorNoModel;
        ConfigFile config = FullConfig();
        config.Remove("det_color_thres");
        ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
        EXPECT_EQ(rig.script->Calls("detector.param colour"), (std::vector<std::string>{"detector.param colour 0 30 0.709"}));
    }
    {
        // A GPU request runs on the CPU and is said once.
        EngineRig rig;
        ConfigFile config = FullConfig();
        // Detector switches set to 2, together with gpu_id 1, still load every part on the CPU.
        config.Set("gpu_id", 1)
            .Set("open_ir_face_detector", 2)
            .Set("open_quality_detector", 2)
            .Set("open_kpt_detector", 2)
            .Set("save_log", 1)
            .Set("save_path", rig.dir / "logs");
        ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
        // The last three characters of each detector load must be " -1", the device argument.
        for (const std::string& c : rig.script->Calls("detector.load")) EXPECT_EQ(c.substr(c.size() - 3), " -1");
        // The aligner load must end in "cpu".
        EXPECT_EQ(rig.script->Calls("aligner.load").at(0).substr(rig.script->Calls("aligner.load").at(0).size() - 3),
                  "cpu");
        // A count of 1: the GPU note is logged once, not once per part.
        EXPECT_EQ(Count(rig.Read("logs/param_info.txt"), "GPU 1 requested: running on the CPU"), 1);
    }
}

TEST(InitModel, RaceModelIsNeverLoaded) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("load_race_model", 1).Set("load_age_model", 1).Set("save_log", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    const auto loads = rig.script->Calls("analyser.load quality");
    // Asking for race adds no load: there are still two quality loads.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_NE(loads[0].find(" 0x881 "), std::string::npos) << loads[0];  // age, confidence, pose; no 0x20
    // The race request is logged as unsupported once, and Init still succeeds.
    EXPECT_EQ(Count(rig.Read("logs/param_info.txt"), "load_race_model: not supported"), 1);
}

TEST(InitModel, ModelModeOneAnswersAfterTheLogs) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
    // The third argument selects model mode 1. Init returns LIVENESS_ERR_RECOG_HANDLE only after
    // the InitModel and SetConfig blocks are logged, and no detector or recognizer is touched.
    EXPECT_EQ(rig.Init(config, 2, 1), LIVENESS_ERR_RECOG_HANDLE);
    const std::string log = rig.Read("logs/param_info.txt");
    EXPECT_NE(log.find("\tmodel_mode: 1\n"), std::string::npos);
    EXPECT_NE(log.find("SetConfig: "), std::string::npos);
    EXPECT_TRUE(rig.script->Calls("detector.load").empty());
    EXPECT_TRUE(rig.script->Calls("recog.create").empty());
}

// The configuration is built by hand, with no FullConfig, so every key left out shows in the log
// as 0, and the whole parameter log is compared byte for byte.
TEST(InitModel, ParameterLogHasTheGoldenForm) {
    EngineRig rig;
    ConfigFile config;
    config.Set("open_ir_face_detector", 1)
        .Set("open_quality_detector", 1)
        .Set("open_liveness_detector", 1)
        .Set("open_face_recog_detector", 1)
        .Set("max_image_height", 720)
        .Set("max_image_width", 1280)
        .Set("nir_es_supp", 3)
        .Set("gpu_id", 0)
        .Set("nir_thres", 0.45f)
        .Set("det_color_thres", 0.9f)
        .Set("det_conf_thres", 0.25f)
        .Set("obe_petrel_detect_model", std::string("petrel.bin"))
        .Set("recog_cpuids", std::vector<int>{1, 3})
        .Set("save_log", 1)
        .Set("save_path", rig.dir / "logs");
    rig.engine = std::make_unique<CLivenessEngine>(std::make_shared<FakeFactory>(rig.script));
    // Called before InitModel; the log's multi_thread line shows 1.
    rig.engine->SetMultiThread(true);
    config.Write(rig.dir / "c.xml");
    // The four model paths passed here appear in the log as face_detect_file_ptr,
    // face_keypoint_detect_file_ptr, face_quality_file_ptr and face_liveness_file_ptr, in that
    // order.
    ASSERT_EQ(rig.engine->InitModel(0, 2, (rig.dir / "c.xml").c_str(), "/m", "/m/kpt", "/m/q", "/m/l", nullptr),
              LIVENESS_OK);
    // Form of the log: the version lines, then InitModel with the call's arguments, DefaultParam
    // with the starting record, and SetConfig with every configuration key, gpu_id 0 shown as -1
    // and absent thresholds as 0. It ends with "enhance idsOFF " when there are no enhance ids and
    // recog_cpuids listed by index. Every value line starts with a tab.
    const std::string expected =
        "PrismKit Version: 3.4.1.202103010m\n"
        "libVqNirLivDet version: 5.3.0.20200924\n"
        "DidoRezurada Version: 2.1.0.20200727\n"
        "Win\n"
        "InitModel: \n"
        "\tmulti_thread: 1\n"
        "\tmodel_mode: 0\n"
        "\tliveness_mode: 2\n"
        "\tconfig_file: " + (rig.dir / "c.xml") + "\n"
        "\tface_detect_file_ptr: /m\n"
        "\tface_keypoint_detect_file_ptr: /m/kpt\n"
        "\tface_quality_file_ptr: /m/q\n"
        "\tface_liveness_file_ptr: /m/l\n"
        "DefaultParam: \n"
        "\troi_x: 0\n\troi_y: 0\n\troi_width: 0\n\troi_height: 0\n"
        "\tmax_face_size: 400\n\tmin_face_size: 40\n\tmax_face_num_perImg: 1\n\tperform_level: 5\n"
        "\tnir_face_compare: 0\n\topen_quality: 1\n\topen_liveness: 1\n"
        "\tpitch_min: -35\n\tpitch_max: 35\n\tyaw_min: -35\n\tyaw_max: 35\n\troll_min: -35\n\troll_max: 35\n"
        "\tclarity: 0.6\n\tskinscore: -1\n\tconfidence: 0.3\n\teyeopen: -1\n\tmouthopen: -1\n\tocclusion: -1\n"
        "\thigh_brightness_threshold: -1\n\tlow_brightness_threshold: -1\n\tblackspec: -1\n\tsunglass: -1\n"
        "\tproceduremask: -1\n\that: -1\n\tpupil_distance: -1\n\tfacial_occlusion: -1\n\tintegrity_3d: -1\n"
        "\tgender: -1\n\tage: -1\n\temotion: -1\n\trace: -1\n\topen_face_beauty: 0\n"
        "SetConfig: \n"
        "\topen_ir_face_detector: 1\n\topen_kpt_detector: 0\n\topen_quality_detector: 1\n"
        "\topen_liveness_detector: 1\n\topen_face_recog_detector: 1\n\tmax_image_height: 720\n"
        "\tmax_image_width: 1280\n\tnir_es_supp: 3\n\tstrl_es_supp: 0\n\tgpu_id: -1\n\tobe_petrel: 0\n"
        "\tobe_petrel_detect_model: petrel.bin\n\tdepth_extra_invalid_value: 0\n\trecog_pattern: 0\n"
        "\tdistance_quality: 0\n\tdistance_detect: 0\n\tsave_image: 0\n"
        "\tatt_thres_f: 0\n\tatt_thres_n: 0\n\tnir_thres: 0.45\n\tdepth_thres_1: 0\n\tdepth_thres_2: 0\n"
        "\tir_thres: 0\n\tdet_color_thres: 0.9\n\tdet_ir_thres: 0\n\tdet_alone_thres: 0\n\tdet_conf_thres: 0.25\n"
        "\tsupport_thres1: 0\n\tsupport_thres2: 0\n\tsupport_thres3: 0\n"
        "\tenhance idsOFF \n"
        "\trecog_cpuids[0]: 1\n\trecog_cpuids[1]: 3\n";
    EXPECT_EQ(rig.Read("logs/param_info.txt"), expected);
}

TEST(InitModel, EachInitStartsTheLogsEmpty) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    // The logs go to a folder two levels deep that does not yet exist.
    config.Set("save_log", 1).Set("save_path", rig.dir / "logs/deeper");
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    // ScoreLog and TimeLog are the engine's other two log files.
    rig.engine->ScoreLog().WriteLine("a score line");
    rig.engine->TimeLog().WriteLine("a time line");
    ASSERT_NE(rig.Read("logs/deeper/score_info.txt"), "");
    // A second Init replaces the engine and truncates the score and time logs. The parameter log
    // holds one InitModel block, so it is rewritten rather than appended to.
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);  // a fresh engine, the same folder
    EXPECT_EQ(rig.Read("logs/deeper/score_info.txt"), "");
    EXPECT_EQ(rig.Read("logs/deeper/time_info.txt"), "");
    EXPECT_EQ(Count(rig.Read("logs/deeper/param_info.txt"), "InitModel: "), 1);
    // The folder must be created with mode 0700 and the parameter log with 0600, checked on the
    // low nine permission bits.
    struct stat st {};
    ASSERT_EQ(stat((rig.dir / "logs/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((rig.dir / "logs/deeper/param_info.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Release closes them.
    rig.script->ClearCalls();
    EXPECT_EQ(rig.engine->Release(), LIVENESS_OK);
    // After Release, a write reaches no file.
    rig.engine->ScoreLog().WriteLine("after release");
    EXPECT_EQ(rig.Read("logs/deeper/score_info.txt"), "");
    EXPECT_EQ(rig.script->Calls("nir.free").size(), 1u);
}

TEST(SetParam, ValidatesStoresAndHandsTheBeautyHeadOn) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("open_face_beauty", 1).Set("save_log", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);

    // A record that fails validation, here min_face_size 20, is refused whole: open_quality,
    // changed in the same record, stays 1.
    DetectorParam bad = rig.engine->Param();
    bad.min_face_size = 20;
    bad.open_quality = 0;
    EXPECT_EQ(rig.engine->SetParam(bad), LIVENESS_ERR_FACE_SIZE);
    EXPECT_EQ(rig.engine->Param().open_quality, 1);  // nothing stored

    // Beauty fields are set here; the head of the beauty object receives some of them and not
    // others.
    DetectorParam p = rig.engine->Param();
    p.open_face_beauty = 1;
    p.face_lift_intensity = 1.5f;
    p.smooth_intensity = 0.2f;
    p.whiten_intensity = 0.8f;
    p.landmarks_num = 68;
    p.s_frame_skip_num = 3;
    p.s_no_face_frame_storage_len = 6;
    p.s_smooth_landmarks_ratio = 0.5f;
    p.draw_rect_and_landmarks = 1;
    p.use_prepared_rect = 1;
    p.use_prepared_landmarks = 0;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    // The record keeps every field as given, including the ones not handed on to the head.
    EXPECT_FLOAT_EQ(rig.engine->Param().smooth_intensity, 0.2f);  // stored in the record
    // beauty_head is the parameter block the fake beauty object last received.
    const FaceBeautyParam& head = rig.script->beauty_head;
    EXPECT_FLOAT_EQ(head.face_lift_intensity, 1.5f);
    EXPECT_FLOAT_EQ(head.smooth_intensity, 1.0f);  // not handed on
    EXPECT_FLOAT_EQ(head.whiten_intensity, 0.8f);
    EXPECT_EQ(head.landmarks_num, 68);
    EXPECT_EQ(head.s_frame_skip_num, 3);
    EXPECT_EQ(head.s_no_face_frame_storage_len, 1);  // whatever the record says
    EXPECT_FLOAT_EQ(head.s_smooth_landmarks_ratio, 0.5f);
    EXPECT_EQ(head.draw_rect_and_landmarks, 1);
    // use_prepared_rect and use_prepared_landmarks on the head keep the 0 and 1 seen in the record
    // after Init, not the 1 and 0 just set.
    EXPECT_EQ(head.use_prepared_rect, 0);
    EXPECT_EQ(head.use_prepared_landmarks, 1);
    const std::string log = rig.Read("logs/param_info.txt");
    // The log holds two SetParam blocks, and the accepted record's face_lift_intensity appears in
    // it.
    EXPECT_EQ(Count(log, "SetParam: \n"), 2);
    EXPECT_NE(log.find("\tface_lift_intensity: 1.5\n"), std::string::npos);
}

TEST(SetParam, BeautyOffInTheConfigurationLeavesTheObjectAlone) {
    EngineRig rig;
    // With beauty off in the configuration, SetParam still stores open_face_beauty 1 in the
    // record, but no call reaches the beauty object.
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    DetectorParam p = rig.engine->Param();
    p.open_face_beauty = 1;
    EXPECT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    EXPECT_EQ(rig.engine->Param().open_face_beauty, 1);
    EXPECT_TRUE(rig.script->Calls("beauty.").empty());
}

// The caller's limits in detection-image pixels: for every whole width and
// position on the detection image, the converted bound gives the verdict
// that the caller's bound gives the same face as it is reported (scaled
// back and truncated), whatever the scale.
TEST(DetectionUnits, EveryFaceKeepsTheCallersVerdict) {
    // reported maps a detection-image value back to the caller's frame the way the engine reports
    // it: multiply by the scale, then truncate toward zero.
    const auto reported = [](int v, float s) { return static_cast<int>(static_cast<float>(v) * s); };
    // scale is caller pixels per detection pixel; crop_x and crop_y are where the cut starts in
    // the caller's frame; cols and rows are the detection image's size. For example, 1080 / 640
    // gives 1.6875, and a 480-column cut is 810 caller pixels wide, starting at 135.
    struct Mapping {
        float scale;
        int crop_x, crop_y, cols, rows;
    };
    // 1080 x 1080 and 1280 x 720 cut to 4:3, 1920 x 1080 and 320 x 240
    // scaled whole, 8192 x 8192 cut, and a frame at its size.
    const Mapping mappings[] = {{1.6875f, 135, 0, 480, 640}, {1.5f, 160, 0, 640, 480}, {3.0f, 0, 0, 640, 360},
                                {0.5f, 0, 0, 640, 480},      {12.8f, 1024, 0, 480, 640}, {1.0f, 0, 0, 640, 480}};
    // Each pair is a minimum and a maximum face size in caller pixels.
    const std::pair<int, int> sizes[] = {{30, 100}, {31, 100}, {40, 400}, {30, 1500}, {100, 100}, {31, 31}};
    for (const Mapping& m : mappings) {
        for (const auto& [min_size, max_size] : sizes) {
            SCOPED_TRACE(testing::Message() << "scale " << m.scale << " faces " << min_size << " to " << max_size);
            DetectorParam full = DefaultDetectorParam();
            full.min_face_size = min_size;
            full.max_face_size = max_size;
            // The region starts 300 caller pixels past the crop and is 1500 square. Passing 100000
            // for the image size keeps it inside, so it is never zeroed.
            full.roi_x = m.crop_x + 300;
            full.roi_y = 100;
            full.roi_width = 1500;
            full.roi_height = 1500;
            bool zeroed = true;
            const DetectorParam d =
                ToDetectionUnits(full, {m.scale, m.crop_x, m.crop_y, 100000, 100000}, &zeroed);
            EXPECT_FALSE(zeroed);
            // Widths up to 3099 cover every converted bound: at scale 0.5, a maximum of 1500
            // becomes about 3000 detection pixels.
            for (int w = 0; w < 3100; ++w) {
                // Each converted bound must split widths exactly where the caller's bound splits
                // their reported sizes.
                ASSERT_EQ(w < d.min_face_size, reported(w, m.scale) < min_size) << w;
                ASSERT_EQ(w > d.max_face_size, reported(w, m.scale) > max_size) << w;
                ASSERT_EQ(w >= d.roi_x, reported(w, m.scale) + m.crop_x >= full.roi_x) << w;
                ASSERT_EQ(w >= d.roi_y, reported(w, m.scale) + m.crop_y >= full.roi_y) << w;
                // A face inside the converted region is reported inside.
                if (w <= d.roi_x + d.roi_width) {
                    // The far edge of a face ending inside the region is reported as the region's
                    // start plus the face's extent, each truncated, plus the crop, and it must not
                    // pass the caller's far edge.
                    ASSERT_LE(reported(d.roi_x, m.scale) + reported(w - d.roi_x, m.scale) + m.crop_x,
                              full.roi_x + full.roi_width)
                        << w;
                }
            }
        }
    }
    // On the 1080 x 1080 frame: 30 to 100 pixels are 18 to 59 (reported
    // 30 and 99); 60 is reported 101, too close.
    DetectorParam full = DefaultDetectorParam();
    full.min_face_size = 30;
    full.max_face_size = 100;
    // Trace at scale 1.6875: width 17 reports 28 and width 18 reports 30, so the minimum is 18;
    // width 59 reports 99 and width 60 reports 101, so the maximum is 59.
    const DetectorParam d = ToDetectionUnits(full, {1.6875f, 135, 0, 480, 640}, nullptr);
    EXPECT_EQ(d.min_face_size, 18);
    EXPECT_EQ(d.max_face_size, 59);
    // A region that reaches beyond the detection image is no region.
    full.roi_x = 200;
    full.roi_y = 0;
    full.roi_width = full.roi_height = 1100;
    bool zeroed = false;
    const DetectorParam beyond = ToDetectionUnits(full, {1.6875f, 135, 0, 480, 640}, &zeroed);
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(beyond.roi_x + beyond.roi_y + beyond.roi_width + beyond.roi_height, 0);
}

TEST(Engine, VersionText) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    // Three version lines joined by line ends with no trailing newline: the same three lines that
    // open the parameter log.
    EXPECT_EQ(rig.engine->GetVersionText(),
              "PrismKit Version: 3.4.1.202103010m\nlibVqNirLivDet version: 5.3.0.20200924\n"
              "DidoRezurada Version: 2.1.0.20200727");
}
