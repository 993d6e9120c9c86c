// SDM model parsers: round trips of every layout through every form, the
// score block, truncation, hostile counts, and the embedded model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sdm/embedded_model.h"
#include "sdm/function.h"
#include "sdm_test_models.h"

using namespace sdm_test;

namespace {

// The four ways a model can reach the parser: a path, an open FILE*, a buffer with no length, and
// a buffer with a length.
enum class Form { Path, File, Buffer, SizedBuffer };

// Labels for failure messages; SizedBuffer falls to the default branch.
const char* formName(Form f) {
    switch (f) {
    case Form::Path:
        return "path";
    case Form::File:
        return "file";
    case Form::Buffer:
        return "buffer";
    default:
        return "sized buffer";
    }
}

// `result` starts at -1 so a parser that never ran is told apart from the parsers' 0 and 1; `text`
// is everything the parser wrote to stderr.
struct Parsed {
    int result = -1;
    std::string text;
    sdm::SdmModel model;
    sdm::SdmParams params;
};

// Never null, even for no bytes.
std::unique_ptr<char[]> heapCopy(const std::string& data) {
    // new char[0] still returns a distinct non-null pointer, so the buffer forms are always given
    // a real address even for empty data.
    std::unique_ptr<char[]> copy(new char[data.size()]);
    std::copy(data.begin(), data.end(), copy.get());
    return copy;
}

// Parses `data` placed at `offset` of a file or buffer, through one form.
Parsed parse(const std::string& data, Form form, int offset = 0) {
    Parsed p;
    // The model is placed after `offset` filler bytes of 0x5a, so a parser that ignores its offset
    // argument reads filler instead of the header. Example: offset 37 puts the model's first byte
    // at position 37.
    const std::string whole = std::string(static_cast<std::size_t>(offset), '\x5a') + data;
    // The directory is declared outside the lambda, so the written file exists for the whole
    // parse.
    TempDir dir;
    p.text = captureStderr([&] {
        switch (form) {
        case Form::Path: {
            const std::string path = dir.write("model.bin", whole);
            p.result = sdm::ParseModelPath(path.c_str(), &p.model, &p.params, offset);
            break;
        }
        case Form::File: {
            const std::string path = dir.write("model.bin", whole);
            // The custom deleter closes the file after parsing; unique_ptr does not call it when
            // fopen returned null.
            std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
            p.result = sdm::ParseModelFile(f.get(), &p.model, &p.params, offset);
            break;
        }
        case Form::Buffer: {
            // An exact-size heap copy, so that a read past the end is caught.
            const std::unique_ptr<char[]> copy = heapCopy(whole);
            // This overload gets no length, so only the model's own counts say where it ends.
            p.result = sdm::ParseModelBuffer(copy.get(), &p.model, &p.params, offset);
            break;
        }
        case Form::SizedBuffer: {
            const std::unique_ptr<char[]> copy = heapCopy(whole);
            p.result = sdm::ParseModelBuffer(copy.get(), whole.size(), &p.model, &p.params, offset);
            break;
        }
        }
    });
    return p;
}

// Truncation and bad-count tests use only kBoundedForms, since the unsized buffer form cannot know
// where its data stops.
const Form kAllForms[] = {Form::Path, Form::File, Form::Buffer, Form::SizedBuffer};
const Form kBoundedForms[] = {Form::Path, Form::File, Form::SizedBuffer};

// Marks stored regressor values so that the transposition shows: stored row j
// (feature j), column r (output r) gets j * 0.001 + r.
void markRegressors(Layout* m) {
    // Each stored regressor is `rows` lines of 2n outputs, row-major. Every entry gets (j % 97) *
    // 0.25 + o, which stays small enough to be exact in float. Example: j = 3, o = 10 gives 10.75.
    // Because row and column carry different values, a transposed or shifted read would show up.
    const int n = m->landmarkCount;
    const std::size_t outputs = 2 * static_cast<std::size_t>(n);
    for (auto& r : m->regressors) {
        const std::size_t rows = r.size() / outputs;
        for (std::size_t j = 0; j < rows; ++j) {
            for (std::size_t o = 0; o < outputs; ++o) {
                r[j * outputs + o] = static_cast<double>(j % 97) * 0.25 + static_cast<double>(o);
            }
        }
    }
}

// Checks everything the parser fills in against the layout it was written from. Single-precision
// formats get a 1e-6 tolerance, and double formats must match exactly.
void expectLayout(const Parsed& p, const Layout& m, int perLandmark, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(p.result, 1) << p.text;
    const int n = m.landmarkCount;
    const int stages = static_cast<int>(m.windowSizes.size());
    EXPECT_EQ(p.params.landmarkCount, n);
    EXPECT_EQ(p.params.stageCount, stages);
    EXPECT_EQ(p.params.featureType, m.featureType);
    EXPECT_EQ(p.params.hasStageDims, m.formatWord == sdm_model::kSingleProjected);
    EXPECT_EQ(p.params.hasScore, m.withScore);
    const double tol = sdm_model::singlePrecision(m.formatWord) ? 1e-6 : 0.0;
    // The parsed mean shape is n x 2, while the layout stores all x values first and then all y
    // values, hence index n + i for column 1.
    ASSERT_EQ(p.params.meanShape.rows, n);
    ASSERT_EQ(p.params.meanShape.type(), CV_64F);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(p.params.meanShape.at<double>(i, 0), m.meanShape[i], tol);
        EXPECT_NEAR(p.params.meanShape.at<double>(i, 1), m.meanShape[n + i], tol);
    }
    ASSERT_EQ(p.params.windowSizes.type(), CV_64F);
    ASSERT_EQ(p.params.stepFactors.type(), CV_64F);
    for (int t = 0; t < stages; ++t) {
        EXPECT_NEAR(p.params.windowSizes.at<double>(t), m.windowSizes[t], tol);
        EXPECT_NEAR(p.params.stepFactors.at<double>(t), m.stepFactors[t], tol);
    }
    ASSERT_EQ(static_cast<int>(p.model.regressors.size()), stages);
    for (int t = 0; t < stages; ++t) {
        const cv::Mat& r = p.model.regressors[t];
        // Each parsed regressor is 2n x (F + 1) CV_32F: stored feature row j becomes column j, and
        // column F is the constant term. F is n times the stage dimension for projected models,
        // otherwise n times the per-landmark width. Example n = 9, width 128: F = 1152, 1153
        // columns, and entry (9, 1152) should be (1152 % 97) * 0.25 + 9 = 30.25.
        const int features = n * (m.formatWord == sdm_model::kSingleProjected ? m.stageDims[t] : perLandmark);
        ASSERT_EQ(r.rows, 2 * n);
        ASSERT_EQ(r.cols, features + 1);
        ASSERT_EQ(r.type(), CV_32F);
        for (int j : {0, 1, features / 2, features}) {
            for (int o : {0, n, 2 * n - 1}) {
                EXPECT_FLOAT_EQ(r.at<float>(o, j), static_cast<float>((j % 97) * 0.25 + o)) << "stage " << t;
            }
        }
    }
    if (m.formatWord == sdm_model::kSingleProjected) {
        ASSERT_EQ(static_cast<int>(p.model.projections.size()), stages);
        for (int t = 0; t < stages; ++t) {
            EXPECT_EQ(p.params.stageDims.at<int>(t), m.stageDims[t]);
            // Projections are 128 x 128 whatever each stage's dimension is.
            EXPECT_EQ(p.model.projections[t].rows, 128);
            EXPECT_EQ(p.model.projections[t].cols, 128);
        }
    } else {
        EXPECT_TRUE(p.model.projections.empty());
    }
    if (m.withScore) {
        EXPECT_EQ(p.params.scoreWindow, m.scoreWindow);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(p.params.scoreIndices.at<int>(k), m.scoreIndices[k]);
        }
        ASSERT_EQ(p.model.scoreWeights.type(), CV_64F);
        // Score weights form one row of n times the per-landmark width; only the last one is
        // checked, against the -2.5 each round-trip case writes there.
        ASSERT_EQ(p.model.scoreWeights.cols, n * perLandmark);
        EXPECT_NEAR(p.model.scoreWeights.at<double>(n * perLandmark - 1), m.scoreWeights.back(), tol);
    }
}

}  // namespace

TEST(SdmParser, RoundTripsEveryFormatThroughEveryForm) {
    struct Case {
        const char* name;
        Layout layout;
        int perLandmark;
    };
    std::vector<Case> cases;
    {
        // These cases cover both precisions, a model with no format word, 0 to 3 stages, 9 to 68
        // landmarks, and a feature type that reads 256 values per landmark.
        Layout m = zeroModel(9, 1, sdm_model::kDouble, 4);
        m.windowSizes = {90};
        m.stepFactors = {0.5};
        cases.push_back({"double, 9 landmarks, SIFT", m, 128});
    }
    {
        Layout m = zeroModel(31, 0, sdm_model::kDouble, 7);
        cases.push_back({"double, 31 landmarks, no stages", m, 128});
    }
    {
        Layout m = zeroModel(9, 3, sdm_model::kSingle, 7);
        m.windowSizes = {80.5, 100.25, 120.125};
        m.stepFactors = {1.0, 0.9, 0.8};
        cases.push_back({"single, 9 landmarks, SURF", m, 128});
    }
    cases.push_back({"single with stage dims, 68 landmarks", projectedModel(68, {3, 5}), 128});
    {
        Layout m = zeroModel(68, 0, sdm_model::kNoFormatWord, 7);
        cases.push_back({"no format word: double, 68 landmarks", m, 128});
    }
    {
        Layout m = zeroModel(9, 1, sdm_model::kSingle, 6);
        cases.push_back({"feature type 6 reads 256 values a landmark", m, 256});
    }
    for (auto& c : cases) {
        markRegressors(&c.layout);
        // Indices run from 1 to n (0 and n + 1 are refused in a later test), so n is the highest
        // index the score block may name.
        c.layout.scoreIndices[3] = c.layout.landmarkCount;
        c.layout.scoreWeights.back() = -2.5;
        const std::string data = bytes(c.layout);
        for (Form form : kAllForms) {
            const std::string where = std::string(c.name) + " / " + formName(form);
            const Parsed p = parse(data, form);
            expectLayout(p, c.layout, c.perLandmark, where.c_str());
            EXPECT_NE(p.text.find("loading landmark detection or tracking model...\n"), std::string::npos);
        }
        // The same model further into a container.
        for (Form form : kAllForms) {
            // 37 is not a multiple of 4, so every field is read from an unaligned position, and
            // the parser must skip the filler through its offset argument.
            expectLayout(parse(data, form, 37), c.layout, c.perLandmark, "at offset 37");
        }
    }
}

// Path alone loads 17 and 29 landmarks. The other forms return 0 with a message yet still record
// the landmark count they read, and path refuses 5.
TEST(SdmParser, PathFormAloneAcceptsSeventeenAndTwentyNineLandmarks) {
    for (int n : {17, 29}) {
        const std::string data = bytes(zeroModel(n, 1));
        EXPECT_EQ(parse(data, Form::Path).result, 1) << n;
        for (Form form : {Form::File, Form::Buffer, Form::SizedBuffer}) {
            const Parsed p = parse(data, form);
            EXPECT_EQ(p.result, 0) << n << " " << formName(form);
            EXPECT_NE(p.text.find("File loading failed or number of landmarks is not supported.\n"),
                      std::string::npos);
            EXPECT_EQ(p.params.landmarkCount, n);
        }
    }
    const Parsed five = parse(bytes(zeroModel(5, 1)), Form::Path);
    EXPECT_EQ(five.result, 0);
    EXPECT_EQ(five.params.landmarkCount, 5);
}

// With no score block the bounded forms still load and report no score. Their messages differ in
// wording, and only the path form prints the "done" line.
TEST(SdmParser, ModelCutAfterItsRegressorsLoadsWithoutScore) {
    Layout m = zeroModel(9, 2);
    m.withScore = false;
    const std::string data = bytes(m);
    for (Form form : kAllForms) {
        if (form == Form::Buffer) {
            continue;  // the unsized form reads whatever follows
        }
        const Parsed p = parse(data, form);
        EXPECT_EQ(p.result, 1) << formName(form);
        EXPECT_FALSE(p.params.hasScore);
        const char* expected =
            form == Form::Path ? "Estimation parameters don't exist.\n" : "Estimation parameters doesn't exist.\n";
        EXPECT_NE(p.text.find(expected), std::string::npos) << formName(form) << ": " << p.text;
        if (form == Form::Path) {
            EXPECT_NE(p.text.find("loading landmark detection or tracking model done.\n"), std::string::npos);
        }
    }
}

// Loading succeeds in every case, but a window of 0 or less, or any index outside 1..n, drops the
// whole score block.
TEST(SdmParser, ScoreBlockNamingMissingLandmarksIsAbsent) {
    struct Case {
        const char* name;
        int window;
        int indices[4];
    };
    const Case cases[] = {
        {"window 0", 0, {2, 5, 6, 9}},
        {"window -3", -3, {2, 5, 6, 9}},
        {"index 0", 80, {0, 5, 6, 9}},
        {"index above n", 80, {2, 5, 6, 10}},
    };
    for (const auto& c : cases) {
        Layout m = zeroModel(9, 1);
        m.scoreWindow = c.window;
        std::copy(c.indices, c.indices + 4, m.scoreIndices);
        for (Form form : kAllForms) {
            const Parsed p = parse(bytes(m), form);
            EXPECT_EQ(p.result, 1) << c.name << " " << formName(form);
            EXPECT_FALSE(p.params.hasScore) << c.name << " " << formName(form);
        }
    }
}

// Zero stages leave no regressors but the score block is still read.
TEST(SdmParser, NoStagesLoads) {
    const Layout m = zeroModel(68, 0);
    for (Form form : kAllForms) {
        const Parsed p = parse(bytes(m), form);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.params.stageCount, 0);
        EXPECT_TRUE(p.model.regressors.empty());
        EXPECT_TRUE(p.params.hasScore);
    }
}

TEST(SdmParser, ModelEndingInsideItsFieldsFails) {
    // n = 9, T = 1: every cut in the header (96 bytes), some in the regressor.
    Layout m = zeroModel(9, 1);
    m.withScore = false;
    const std::string data = bytes(m);
    for (Form form : kBoundedForms) {
        for (std::size_t cut = 0; cut < data.size(); cut += (cut < 100 ? 1 : 4999)) {
            const Parsed p = parse(data.substr(0, cut), form);
            ASSERT_EQ(p.result, 0) << formName(form) << " cut at " << cut;
            ASSERT_NE(p.text.find("loading model file failed!\n"), std::string::npos)
                << formName(form) << " cut at " << cut << ": " << p.text;
        }
    }
}

TEST(SdmParser, ScoreBlockCutShortIsAbsent) {
    const Layout m = zeroModel(9, 1);
    const std::string data = bytes(m);
    // The score block is a 4-byte window, four 4-byte indices, and 9 x 128 four-byte weights. The
    // cuts land inside the window, right after it, inside the indices, right after them, and one
    // byte short of the end; each must load without a score.
    const std::size_t blockStart = data.size() - (4 + 16 + 9 * 128 * 4);
    for (std::size_t cut : {blockStart + 2, blockStart + 4, blockStart + 19, blockStart + 20, data.size() - 1}) {
        for (Form form : kBoundedForms) {
            const Parsed p = parse(data.substr(0, cut), form);
            EXPECT_EQ(p.result, 1) << formName(form) << " cut at " << cut;
            EXPECT_FALSE(p.params.hasScore);
        }
    }
}

// Each case either edits the layout before it is written or patches the written bytes. The stage
// count sits after 8 bytes and 18 four-byte fields, at byte 80. A negative count gets its own
// message, and a count too large to fit the data fails generally. Stage dimensions of 129 or -1
// are refused.
TEST(SdmParser, CountsThatCannotFitTheSourceAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Layout*)> edit;
        std::function<void(std::string*)> patch;
        const char* text;
    };
    const Case cases[] = {
        {"negative stage count", nullptr,
         [](std::string* d) {
             const std::int32_t t = -1;
             std::memcpy(&(*d)[4 + 4 + 18 * 4], &t, 4);
         },
         "File loading failed or number of iteration is not supported.\n"},
        {"huge stage count", nullptr,
         [](std::string* d) {
             const std::int32_t t = 0x7fffffff;
             std::memcpy(&(*d)[4 + 4 + 18 * 4], &t, 4);
         },
         "loading model file failed!\n"},
        {"stage dims beyond the descriptor", [](Layout* m) { *m = projectedModel(9, {129}); }, nullptr,
         "Stage dimensions are not supported.\n"},
        {"negative stage dims",
         [](Layout* m) {
             *m = projectedModel(9, {1});
             m->stageDims = {-1};
         },
         nullptr,
         "Stage dimensions are not supported.\n"},
    };
    for (const auto& c : cases) {
        Layout m = zeroModel(9, 1);
        if (c.edit) {
            c.edit(&m);
        }
        std::string data = bytes(m);
        if (c.patch) {
            c.patch(&data);
        }
        for (Form form : kBoundedForms) {
            const Parsed p = parse(data, form);
            EXPECT_EQ(p.result, 0) << c.name << " " << formName(form);
            EXPECT_NE(p.text.find(c.text), std::string::npos) << c.name << " " << formName(form) << ": " << p.text;
        }
    }
}

TEST(SdmParser, UnknownFeatureTypeReadsOnWithoutDescriptors) {
    Layout m = zeroModel(9, 1);
    m.featureType = 5;
    // With feature type 5 the parser prints a warning and reads zero features, so each stage holds
    // only the 2n constant values and no score weights are written.
    m.regressors = {std::vector<double>(2 * 9, 0.0)};  // F = 0: the constant row only
    m.scoreWeights.clear();
    const Parsed p = parse(bytes(m), Form::SizedBuffer);
    EXPECT_EQ(p.result, 1);
    EXPECT_NE(p.text.find("Unsupported feature type!\n"), std::string::npos);
    ASSERT_EQ(p.model.regressors.size(), 1u);
    EXPECT_EQ(p.model.regressors[0].cols, 1);
}

TEST(SdmParser, MissingSourcesAndBadOffsets) {
    sdm::SdmModel model;
    sdm::SdmParams params;
    // These checks use EXPECT_EQ on the whole text, so each failure must print exactly one line.
    std::string text = captureStderr([&] { EXPECT_EQ(sdm::ParseModelFile(nullptr, &model, &params, 0), 0); });
    EXPECT_EQ(text, "loading model file failed!\n");
    text = captureStderr(
        [&] { EXPECT_EQ(sdm::ParseModelPath("/nonexistent/model.bin", &model, &params, 0), 0); });
    EXPECT_EQ(text, "loading model file failed!\n");
    text = captureStderr([&] { EXPECT_EQ(sdm::ParseModelBuffer(nullptr, &model, &params, 0), 0); });
    EXPECT_EQ(text, "pointer of model is NULL!\n");
    text = captureStderr([&] { EXPECT_EQ(sdm::ParseModelBuffer(nullptr, 10, &model, &params, 0), 0); });
    EXPECT_EQ(text, "pointer of model is NULL!\n");

    const std::string data = bytes(zeroModel(9, 1));
    // A negative offset is refused through every bounded form.
    for (Form form : {Form::Path, Form::File, Form::SizedBuffer}) {
        // A negative offset cannot be taken.
        TempDir dir;
        const std::string path = dir.write("m.bin", data);
        text = captureStderr([&] {
            if (form == Form::Path) {
                EXPECT_EQ(sdm::ParseModelPath(path.c_str(), &model, &params, -4), 0);
            } else if (form == Form::File) {
                std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
                EXPECT_EQ(sdm::ParseModelFile(f.get(), &model, &params, -4), 0);
            } else {
                EXPECT_EQ(sdm::ParseModelBuffer(data.data(), data.size(), &model, &params, -4), 0);
            }
        });
        EXPECT_NE(text.find("loading model file failed, offset is illegal.\n"), std::string::npos) << text;
    }
    // An offset past the end of a buffer.
    text = captureStderr([&] {
        // An offset one byte past the buffer's end is refused.
        EXPECT_EQ(sdm::ParseModelBuffer(data.data(), data.size(), &model, &params, static_cast<int>(data.size()) + 1),
                  0);
    });
    EXPECT_NE(text.find("offset is illegal"), std::string::npos);
}

// After a model is parsed, the FILE* sits right at that model's end, so a following model can be
// read from the same stream.
TEST(SdmParser, FileFormLeavesThePositionAfterTheModel) {
    const std::string first = bytes(zeroModel(9, 1));
    const std::string second = bytes(zeroModel(68, 0));
    TempDir dir;
    const std::string path = dir.write("two.bin", first + second);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    sdm::SdmModel model;
    sdm::SdmParams params;
    captureStderr([&] { EXPECT_EQ(sdm::ParseModelFile(f.get(), &model, &params, 0), 1); });
    EXPECT_EQ(std::ftell(f.get()), static_cast<long>(first.size()));
}

TEST(SdmParser, EmbeddedModelHasTheShippedLayout) {
    // The embedded model is 336812 bytes: 9 landmarks, 4 stages of all-zero 18 x 1153 regressors,
    // and 1152 = 9 x 128 score weights.
    ASSERT_EQ(sdm::EmbeddedModelSize(), 336812u);
    const std::string data(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize());
    for (Form form : kAllForms) {
        const Parsed p = parse(data, form);
        SCOPED_TRACE(formName(form));
        ASSERT_EQ(p.result, 1) << p.text;
        EXPECT_EQ(p.params.landmarkCount, 9);
        EXPECT_EQ(p.params.stageCount, 4);
        EXPECT_EQ(p.params.featureType, 7);
        EXPECT_FALSE(p.params.hasStageDims);
        EXPECT_TRUE(p.params.hasScore);
        const double windows[4] = {80, 100, 120, 140};
        const double steps[4] = {1.0, 0.9, 0.8, 0.7};
        for (int t = 0; t < 4; ++t) {
            EXPECT_DOUBLE_EQ(p.params.windowSizes.at<double>(t), windows[t]);
            // Window sizes must match exactly, while step factors are allowed 1e-7.
            EXPECT_NEAR(p.params.stepFactors.at<double>(t), steps[t], 1e-7);
            EXPECT_EQ(p.model.regressors[t].rows, 18);
            EXPECT_EQ(p.model.regressors[t].cols, 1153);
            EXPECT_EQ(cv::countNonZero(p.model.regressors[t]), 0);
        }
        EXPECT_EQ(p.params.scoreWindow, 80);
        const int indices[4] = {2, 5, 6, 9};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(p.params.scoreIndices.at<int>(k), indices[k]);
        }
        EXPECT_EQ(p.model.scoreWeights.cols, 1152);
        // The mean shape lies inside the box, eyes above the nose above the
        // mouth, left before right.
        const cv::Mat& s = p.params.meanShape;
        for (int i = 0; i < 9; ++i) {
            EXPECT_GT(s.at<double>(i, 0), 0.0);
            EXPECT_LT(s.at<double>(i, 0), 1.0);
        }
        EXPECT_LT(s.at<double>(1, 0), s.at<double>(2, 0));
        EXPECT_LT(s.at<double>(3, 0), s.at<double>(4, 0));
        EXPECT_LT(s.at<double>(2, 1), s.at<double>(0, 1));
        EXPECT_LT(s.at<double>(0, 1), s.at<double>(7, 1));
        EXPECT_LT(s.at<double>(7, 1), s.at<double>(8, 1));
    }
}
