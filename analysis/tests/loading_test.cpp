// Loading the model container: header checks, records, built-in parts,
// damaged containers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "physiognomy_test_util.h"

namespace {

using namespace vqPhysiognomy;
using physio_test::Access;
using physio_test::ContainerBuilder;
using physio_test::Net;

// The texts of a log's lines, each with its mark ("o" or "x"); the empty
// lines EnableLog writes are left out.
std::vector<std::string> Texts(const std::string& path) {
    // A line without " | " is skipped as well; each kept line becomes its mark, one space and its
    // text, as in "x Reading model file failed".
    std::vector<std::string> out;
    for (const std::string& line : physio_test::LogLines(path)) {
        const size_t bar = line.find(" | ");
        if (bar == std::string::npos || line.size() == bar + 3) continue;
        out.push_back(line.substr(0, 1) + " " + line.substr(bar + 3));
    }
    return out;
}

bool Logged(const std::string& path, const std::string& markAndText) {
    const auto lines = Texts(path);
    return std::find(lines.begin(), lines.end(), markAndText) != lines.end();
}

vqPhysiognomyErrcode_t Analyze(PhysiognomyMgr& mgr, int options) {
    std::vector<vqPhysiognomyResults_t> results;
    // One 200 x 200 grey picture with a single face box at (40, 40, 100, 100).
    return mgr.AnalyzeFace(physio_test::GreyPicture(200, 200), {{40, 40, 100, 100}}, options, true, &results);
}

// A manager logging into a file of its own.
class Loading : public ::testing::Test {
protected:
    // Logging starts before any load, so each test can look for the lines the manager writes.
    void SetUp() override {
        logPath = dir.File("physiognomy.log");
        ASSERT_TRUE(mgr.EnableLog(logPath.c_str()));
    }
    bool Logged(const std::string& markAndText) { return ::Logged(logPath, markAndText); }
    vqPhysiognomyErrcode_t LoadBytes(const std::string& bytes, int options) {
        return mgr.LoadModelFromMem(bytes.data(), bytes.size(), options, -1);
    }
    vqPhysiognomyErrcode_t Analyze(int options) { return ::Analyze(mgr, options); }

    physio_test::TempDir dir;
    std::string logPath;
    PhysiognomyMgr mgr;
};

// Each case uses a fresh manager with its own log, so lines from earlier cases cannot match. It
// checks the load's return code, one logged line, and the code a following analysis returns.
TEST_F(Loading, ContainerTable) {
    struct Case {
        const char* name;
        std::string container;
        int options;
        vqPhysiognomyErrcode_t code;
        std::string line;          // a line the load writes, with its mark
        int analyzeOptions;        // then analysed with these options ...
        vqPhysiognomyErrcode_t analyzed;  // ... answering this
    };
    const std::string gender = Net("gender3"), hat = Net("hat");
    // Record names must match exactly, so "Gender" is skipped and option 0x4 stays unserved.
    // Brightness needs no record, and race records are skipped even with every option set. In the
    // last row gender loads but hat fails, and analysing with 0x4 alone still returns NOT_LOADED.
    const Case cases[] = {
        {"name differing in its last letter", ContainerBuilder("physiognomz").Add("hat", hat).Build(), 0x10,
         VQ_PHYSIOGNOMY_LOAD_FAILED, "x Loading model .. model name check failed -> [ physiognomz ] vs [ physiognomy ]",
         0x10, VQ_PHYSIOGNOMY_NOT_LOADED},
        {"a capital letter is another name", ContainerBuilder().Add("Gender", gender).Build(), 0x4,
         VQ_PHYSIOGNOMY_SUCCESS, "o Loading model .. loading [synapse] model [Gender] with memory skip ...", 0x4,
         VQ_PHYSIOGNOMY_OPTION_UNSERVED},
        {"an unselected record is skipped", ContainerBuilder().Add("gender", gender).Add("hat", hat).Build(), 0x4,
         VQ_PHYSIOGNOMY_SUCCESS, "o Loading model .. loading [synapse] model [hat] with memory skip ...", 0x10,
         VQ_PHYSIOGNOMY_OPTION_UNSERVED},
        {"the selected record serves", ContainerBuilder().Add("gender", gender).Add("hat", hat).Build(), 0x4,
         VQ_PHYSIOGNOMY_SUCCESS, "o Loading model .. loading [synapse] model [gender] with memory succ", 0x4,
         VQ_PHYSIOGNOMY_SUCCESS},
        {"brightness needs no record", ContainerBuilder().Add("hat", hat).Build(), 0x400, VQ_PHYSIOGNOMY_SUCCESS,
         "o Loading model .. loading [synapse] model [hat] with memory skip ...", 0x400, VQ_PHYSIOGNOMY_SUCCESS},
        {"race records are skipped whatever the options",
         ContainerBuilder().Add("raceAsianBlackWhite", gender).Add("raceHanUygur", "no network").Build(), 0x7fffff,
         VQ_PHYSIOGNOMY_SUCCESS, "o Loading model .. loading [synapse] model [raceHanUygur] with memory skip ...",
         0x20, VQ_PHYSIOGNOMY_OPTION_UNSERVED},
        {"a network that does not load", ContainerBuilder().Add("gender", gender).Add("hat", "no network").Build(),
         0x14, VQ_PHYSIOGNOMY_LOAD_FAILED, "x Loading model .. loading [synapse] model [hat] with memory failed", 0x4,
         VQ_PHYSIOGNOMY_NOT_LOADED},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysiognomyMgr fresh;
        const std::string log = dir.File("case" + std::to_string(n++) + ".log");
        ASSERT_TRUE(fresh.EnableLog(log.c_str()));
        // The sized memory form gets the container's exact byte count.
        EXPECT_EQ(fresh.LoadModelFromMem(c.container.data(), c.container.size(), c.options, -1), c.code);
        EXPECT_TRUE(::Logged(log, c.line));
        EXPECT_EQ(::Analyze(fresh, c.analyzeOptions), c.analyzed);
    }
}

TEST_F(Loading, AFailedNetworkLeavesItsSlotEmpty) {
    const std::string bad = ContainerBuilder().Add("gender", Net("gender3")).Add("hat", "no network").Build();
    // 0x14 selects both records: gender at 0x4 and hat at 0x10, as in the table above.
    EXPECT_EQ(LoadBytes(bad, 0x14), VQ_PHYSIOGNOMY_LOAD_FAILED);
    // The module loaded before it stays; the broken one is gone.
    EXPECT_NE(Access::Get(mgr, ModuleSlot::Gender), nullptr);
    EXPECT_EQ(Access::Get(mgr, ModuleSlot::Hat), nullptr);
    // After a failed load the version query still reports the manager as not initialized.
    EXPECT_EQ(mgr.GetModelVers(), "Physiognomy not initialized");
    // A sound container after it makes the object usable; the gender
    // record then finds its slot filled.
    const std::string good = ContainerBuilder().Add("gender", Net("gender3")).Add("hat", Net("hat")).Build();
    // The gender slot is already filled, and the log shows that record failing with "model ptr
    // should be nullptr"; the load as a whole still succeeds.
    EXPECT_EQ(LoadBytes(good, 0x14), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_TRUE(Logged("x Loading model .. loading [synapse] general model [gender] with memory .. failed, internal "
                       "error, model ptr should be nullptr before loading model"));
    EXPECT_EQ(Analyze(0x14), VQ_PHYSIOGNOMY_SUCCESS);
}

TEST_F(Loading, LoadingTwiceKeepsTheModules) {
    const std::string container = ContainerBuilder().Add("gender", Net("gender3")).Add("hat", Net("hat"))
                                      .Add("emotion", Net("emotion")).Build();
    EXPECT_EQ(LoadBytes(container, 0x14), VQ_PHYSIOGNOMY_SUCCESS);
    AnalyzeBase* hat = Access::Get(mgr, ModuleSlot::Hat);
    // 0x1c is 0x14 plus 0x8; gender and hat are already present, so they log the same filled-slot
    // failure, while emotion is loaded only on this pass.
    EXPECT_EQ(LoadBytes(container, 0x1c), VQ_PHYSIOGNOMY_SUCCESS);
    for (const char* name : {"gender", "hat"}) {
        EXPECT_TRUE(Logged(std::string("x Loading model .. loading [synapse] general model [") + name +
                           "] with memory .. failed, internal error, model ptr should be nullptr before loading model"))
            << name;
    }
    // The hat module is the same object as before, so a repeat load does not replace modules
    // already present.
    EXPECT_EQ(Access::Get(mgr, ModuleSlot::Hat), hat);
    EXPECT_EQ(Analyze(0x1c), VQ_PHYSIOGNOMY_SUCCESS);  // emotion came with the second load
}

TEST_F(Loading, DamagedContainers) {
    const std::string whole = ContainerBuilder().Add("hat", Net("hat")).Add("gender", Net("gender3")).Build();
    const size_t hatRecord = 21 + 4 + 3 + 16;  // header, then the hat record's own header
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
    };
    const std::string crossing =
        "x Loading model .. parsing sub-model [synapse] failed, record crosses the end of the model data";
    // Any cut past the header logs the same "record crosses the end" line, as does a record that
    // declares a length of 1 << 20 for a short network; hatRecord + 100 cuts into the hat network
    // past both headers.
    const Case cases[] = {
        {"shorter than the header", whole.substr(0, 15),
         "x Loading model .. error, model data of 15 bytes is shorter than its header"},
        {"cut in a record's header", whole.substr(0, 21 + 10), crossing},
        {"cut in a network", whole.substr(0, hatRecord + 100), crossing},
        {"no end marker", whole.substr(0, whole.size() - 14), crossing},
        {"end marker cut", whole.substr(0, whole.size() - 5), crossing},
        {"a length past the end", ContainerBuilder().Add("hat", Net("hat"), 1u << 20).Build(), crossing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadBytes(c.bytes, 0x14), VQ_PHYSIOGNOMY_LOAD_FAILED);
        EXPECT_TRUE(Logged(c.line));
        // The file form reads through the same bounds.
        const std::string path = dir.File("damaged.bin");
        physio_test::WriteFile(path, c.bytes);
        EXPECT_EQ(mgr.LoadModelFromFile(path.c_str(), 0x14, -1), VQ_PHYSIOGNOMY_LOAD_FAILED);
    }
    // After all these failed loads the manager still reports not initialized.
    EXPECT_EQ(mgr.GetModelVers(), "Physiognomy not initialized");
}

TEST_F(Loading, TheUnsizedFormRefusesHugeLengths) {
    // The memory form trusts its buffer; a length of 2^31 or more (the high
    // 32 bits included) is damage, refused before anything is read.
    const std::string hat = Net("hat");
    // 2^31 is the smallest refused length. The second length has a bit set above the low 32 while
    // its low 32 bits equal the true network size, so it is refused only if all 64 bits are
    // checked.
    const uint64_t lengths[] = {uint64_t{1} << 31, (uint64_t{1} << 32) + hat.size()};
    for (uint64_t length : lengths) {
        const std::string bytes = ContainerBuilder().Add("hat", hat, length).Build();
        EXPECT_EQ(mgr.LoadModelFromMem(bytes.data(), 0x10, -1), VQ_PHYSIOGNOMY_LOAD_FAILED);
        EXPECT_TRUE(Logged("x Loading model .. parsing sub-model [synapse] failed, model length " +
                           std::to_string(length) + " too large"));
    }
    // A whole container through the same form loads.
    const std::string good = ContainerBuilder().Add("hat", hat).Build();
    EXPECT_EQ(mgr.LoadModelFromMem(good.data(), 0x10, -1), VQ_PHYSIOGNOMY_SUCCESS);
    // A null buffer fails with its own log line instead of being read.
    EXPECT_EQ(mgr.LoadModelFromMem(nullptr, 0x10, -1), VQ_PHYSIOGNOMY_LOAD_FAILED);
    EXPECT_TRUE(Logged("x Loading model .. error, model buffer pointer is nullptr"));
}

TEST_F(Loading, GoldenLinesOfALoad) {
    // The fixed clock makes every timestamp kFixedTime, so whole lines can be compared.
    physio_test::FixedClock clock;
    const std::string hat = Net("hat"), gender = Net("gender3");
    const std::string path = dir.File("small.bin");
    physio_test::WriteFile(path, ContainerBuilder("physiognomy", "v2").Add("gender", gender).Add("hat", hat).Build());
    // A new file, its lines on the fixed clock.
    std::remove(logPath.c_str());
    ASSERT_TRUE(mgr.EnableLog(logPath.c_str()));
    EXPECT_EQ(mgr.LoadModelFromFile(path.c_str(), 0x4, -1), VQ_PHYSIOGNOMY_SUCCESS);
    const std::string t = std::string(physio_test::kFixedTime) + " | ";
    // With options 0x4 gender loads and hat is parsed, then skipped; each record logs its name,
    // version and length before it is loaded or skipped.
    const std::vector<std::string> want = {
        "o " + t,
        "o " + t,
        "o " + t,
        "o " + t,
        "o " + t,
        "o " + t + "PhysiognomyMgr::EnableLog .. start logging ...",
        "o " + t + "Start loading model from file: " + path,
        "o " + t + "Start loading model from mem ...",
        "o " + t + "Loading model .. model name = [ physiognomy ]",
        "o " + t + "Loading model .. model vers = [ v2 ]",
        "o " + t + "Loading model .. model infer-type = [ SY ]",
        "o " + t + "Loading model .. parsing sub-model [synapse]: name            : gender",
        "o " + t + "Loading model .. parsing sub-model [synapse]: vers            : v1",
        "o " + t + "Loading model .. parsing sub-model [synapse]: model length    : " + std::to_string(gender.size()),
        "o " + t + "AnalyzeBase::InitializeFromMemorySynapse ... loading from memory with synapse ...",
        "o " + t + "AnalyzeBase::InitializeFromMemorySynapse ... loading from memory with synapse ... ret: 0",
        "o " + t + "Loading model .. loading [synapse] model [gender] with memory succ",
        "o " + t + "Loading model .. parsing sub-model [synapse]: name            : hat",
        "o " + t + "Loading model .. parsing sub-model [synapse]: vers            : v1",
        "o " + t + "Loading model .. parsing sub-model [synapse]: model length    : " + std::to_string(hat.size()),
        "o " + t + "Loading model .. loading [synapse] model [hat] with memory skip ...",
    };
    EXPECT_EQ(physio_test::LogLines(logPath), want);
    EXPECT_EQ(mgr.GetModelVers(), "v2");

    // A missing file returns LOAD_FAILED and leaves one "x" line at the end of the log.
    EXPECT_EQ(mgr.LoadModelFromFile(dir.File("missing.bin").c_str(), 0x4, -1), VQ_PHYSIOGNOMY_LOAD_FAILED);
    EXPECT_EQ(physio_test::LogLines(logPath).back(), "x " + t + "Reading model file failed");
}

// Before any load both version queries return the not-initialized text, and loading from a folder
// returns NOT_SUPPORTED.
TEST(LoadingApi, VersionsFolderAndSizedMemory) {
    vqPhysiognomy::Physiognomy analysis;
    EXPECT_EQ(analysis.GetSDKVers(), "Physiognomy not initialized");
    EXPECT_EQ(analysis.GetModelVers(), "Physiognomy not initialized");
    EXPECT_EQ(analysis.LoadModelFromFolder(physio_test::ModelsDir().c_str(), 0x10, -1), VQ_PHYSIOGNOMY_NOT_SUPPORTED);
    // An eight-character version fills its field without a terminator.
    const std::string bytes = ContainerBuilder("physiognomy", "abcdefgh").Add("hat", Net("hat")).Build();
    // An eight-character version fills its whole field, and GetModelVers still returns exactly
    // those eight characters.
    EXPECT_EQ(analysis.LoadModelFromMem(bytes.data(), bytes.size(), 0x10, -1), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(analysis.GetModelVers(), "abcdefgh");
    // After a successful load the SDK version is a fixed string.
    EXPECT_EQ(analysis.GetSDKVers(), "1.4.1.20210705_pose0414");
}

}  // namespace
