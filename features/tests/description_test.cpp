// Model descriptions to result codes: what a description must hold, in the
// order the loader looks, and the matrix files it names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "ModelDescription.h"
#include "VarnoqRecog_Impl.h"
#include "facematch/VarnoqRecog.h"
#include "facematch/vq_face_recog.h"
#include "facematch_test_util.h"

using namespace fm_test;

namespace {

constexpr int kF = 192;  // fm_pooled's feature length
constexpr int kD = 16;

struct Loaded {
    FaceMatchError code;
    std::string out;
    std::unique_ptr<VarnoqRecog_Impl> impl;
};

Loaded load(const std::string& path, int pattern = 0) {
    Loaded l;
    l.impl = std::make_unique<VarnoqRecog_Impl>();
    testing::internal::CaptureStderr();
    l.code = l.impl->Init(path, "", pattern, 1, {});
    l.out = testing::internal::GetCapturedStderr();
    return l;
}

// A folder with the test networks and matrix files beside the description.
void furnish(const TempDir& dir) {
    for (const char* net : {"fm_pooled.syn", "fm_attr.syn", "fm_two_channel.syn"}) dir.addNet(net);
    const PldaMatrices p = writePldaFiles(dir, kF, kD);
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::copy_file(dir.file("fm_pooled.syn"), dir.file("sub/fm_pooled.syn"));
    dir.write("pivot.bin", ldaBytes(p.mean, cv::Mat::zeros(kD, kD, CV_32F), p.quad));
    dir.write("pca_rows.bin", pcaBytes(cv::Mat::ones(kF - 1, kD, CV_32F)));
    dir.write("pca_cols.bin", pcaBytes(cv::Mat::ones(kF, kD + 1, CV_32F)));
}

Lda plda() {
    Lda l;
    l.model = "lda.bin";
    l.pcaModel = "pca.bin";
    return l;
}

struct Case {
    const char* what;
    std::function<void(Description&)> edit;
    FaceMatchError code;
    int pattern = 0;
    const char* says = nullptr;  // a line the loader prints
};

}  // namespace

TEST(Description_Load, CodesOfDescriptions) {
    TempDir dir;
    furnish(dir);
    const std::string outside = modelFile("fm_pooled.syn");
    const Case cases[] = {
        {"plain", [](Description&) {}, FACEMATCH_OK},
        {"PCA only", [](Description& d) { d.lda->pcaModel = "pca.bin"; }, FACEMATCH_OK},
        {"PLDA", [](Description& d) { d.lda = plda(); }, FACEMATCH_OK},
        {"PLDA 8-bit", [](Description& d) { d.lda = plda(); d.lda->quantize = Quantize(); }, FACEMATCH_OK},
        {"network in a subfolder", [](Description& d) { d.nets[0].weights = "sub/fm_pooled.syn"; }, FACEMATCH_OK},
        {"ModelType modelpx", [](Description& d) { d.modelType = "modelpx"; }, FACEMATCH_E_MODEL_FILE},
        {"ModelType Modelp", [](Description& d) { d.modelType = "Modelp"; }, FACEMATCH_E_MODEL_FILE},
        {"no ModelType", [](Description& d) { d.modelType.reset(); }, FACEMATCH_E_MODEL_FILE},
        {"no VERSION", [](Description& d) { d.version.reset(); }, FACEMATCH_E_MODEL_FILE},
        {"NET without OutFeature", [](Description& d) { d.nets[0].outFeature.reset(); }, FACEMATCH_E_INVALID},
        {"NET without Weights", [](Description& d) { d.nets[0].weights.reset(); }, FACEMATCH_E_INVALID},
        {"NET without Flip", [](Description& d) { d.nets[0].flip.reset(); }, FACEMATCH_E_INVALID},
        {"missing network file, before Flip",
         [](Description& d) { d.nets[0].weights = "gone.syn"; d.nets[0].flip.reset(); }, FACEMATCH_E_NETWORK_FILE},
        {"network file above the folder", [](Description& d) { d.nets[0].weights = "../fm_pooled.syn"; },
         FACEMATCH_E_NETWORK_FILE, 0, "leaves the model folder"},
        {"network file by absolute path", [&](Description& d) { d.nets[0].weights = outside; },
         FACEMATCH_E_NETWORK_FILE},
        {"network path through ..", [](Description& d) { d.nets[0].weights = "sub/../fm_pooled.syn"; },
         FACEMATCH_E_NETWORK_FILE},
        {"no LDA", [](Description& d) { d.lda.reset(); }, FACEMATCH_E_INVALID, 0,
         "[INFO] VarnoqRecog_Impl::LoadPldaXml: this model DOES-NOT use PLDA;\n"},
        {"no LDA, networks first", [](Description& d) { d.lda.reset(); d.nets[0].weights = "gone.syn"; },
         FACEMATCH_E_NETWORK_FILE},
        {"no NET, no PLDA", [](Description& d) { d.nets.clear(); }, FACEMATCH_E_INVALID},
        {"compare-only PLDA loads no network",
         [](Description& d) { d.lda = plda(); d.nets[0].weights = "gone.syn"; }, FACEMATCH_OK, 1},
        {"compare-only without PLDA loads networks", [](Description& d) { d.nets[0].weights = "gone.syn"; },
         FACEMATCH_E_NETWORK_FILE, 1},
        {"empty Model", [](Description& d) { d.lda = plda(); d.lda->model = ""; }, FACEMATCH_E_MODEL_FILE, 0,
         "[INFO] VarnoqRecog_Impl::LoadPldaXml: this model DOES-NOT use PLDA;\n"},
        {"Model is a folder", [](Description& d) { d.lda = plda(); d.lda->model = "sub"; },
         FACEMATCH_E_MODEL_FILE, 0, "error to load file:"},
        {"missing LDA file", [](Description& d) { d.lda = plda(); d.lda->model = "gone.bin"; },
         FACEMATCH_E_MODEL_FILE, 0, "error to load file:"},
        {"LDA file above the folder", [](Description& d) { d.lda = plda(); d.lda->model = "../lda.bin"; },
         FACEMATCH_E_MODEL_FILE},
        {"PCA file by absolute path", [&](Description& d) { d.lda = plda(); d.lda->pcaModel = dir.file("pca.bin"); },
         FACEMATCH_E_MODEL_FILE},
        {"missing PCA file", [](Description& d) { d.lda->pcaModel = "gone.bin"; }, FACEMATCH_E_MODEL_FILE},
        {"PLDA without PCA, networks loaded", [](Description& d) { d.lda = plda(); d.lda->pcaModel.reset(); },
         FACEMATCH_E_MODEL_FILE},
        {"PLDA without PCA, compare only", [](Description& d) { d.lda = plda(); d.lda->pcaModel.reset(); },
         FACEMATCH_OK, 1},
        {"PCA rows other than the feature length", [](Description& d) { d.lda->pcaModel = "pca_rows.bin"; },
         FACEMATCH_E_MODEL_FILE},
        {"PCA columns other than the PLDA dimension",
         [](Description& d) { d.lda = plda(); d.lda->pcaModel = "pca_cols.bin"; }, FACEMATCH_E_MODEL_FILE},
        {"crossMat with a zero pivot", [](Description& d) { d.lda = plda(); d.lda->model = "pivot.bin"; },
         FACEMATCH_E_MODEL_FILE},
        {"no Mu", [](Description& d) { d.lda->mu.reset(); }, FACEMATCH_E_MODEL_FILE},
        {"Sigma not a number", [](Description& d) { d.lda->sigma = "abc"; }, FACEMATCH_E_MODEL_FILE},
        {"QUANTIZE without Pmin",
         [](Description& d) { d.lda->quantize = Quantize(); d.lda->quantize->pmin = ""; }, FACEMATCH_E_MODEL_FILE},
        {"QUANTIZE with a step of 0",
         [](Description& d) { d.lda->quantize = Quantize{"0", "0", "1", "-1"}; }, FACEMATCH_E_MODEL_FILE, 0,
         "step of 0"},
        {"two names, a two-channel network",
         [](Description& d) { d.nets[0].weights = "fm_two_channel.syn"; d.nets[0].outFeature = "fea,fea"; },
         FACEMATCH_E_INVALID, 0, "not support image format\n"},
        {"no listed name is an output",
         [](Description& d) { d.nets[0].weights = "fm_attr.syn"; d.nets[0].outFeature = "nope,nada"; },
         FACEMATCH_E_INVALID},
    };
    for (const Case& c : cases) {
        Description d;
        c.edit(d);
        const Loaded l = load(dir.write("model.xml", d.xml()), c.pattern);
        EXPECT_EQ(l.code, c.code) << c.what << "\n" << l.out;
        if (c.says) {
            EXPECT_NE(l.out.find(c.says), std::string::npos) << c.what << "\n" << l.out;
        }
        EXPECT_EQ(l.impl->Initialised(), c.code == FACEMATCH_OK) << c.what;
    }
}

TEST(Description_Load, UnreadableDescriptions) {
    TempDir dir;
    furnish(dir);
    // 50,000 levels: what would exhaust the parser's stack. Closing tags in
    // comments, CDATA and attribute values close nothing.
    auto deep = [](const std::string& level) {
        std::string text = "<ModelType>modelp</ModelType>";
        for (int i = 0; i < 50000; ++i) text += level;
        return text;
    };
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", dir.file("gone.xml")},
        {"a folder", dir.path()},
        {"not XML", dir.write("broken.xml", "<ModelType>modelp</ModelTyp")},
        {"empty", dir.write("empty.xml", "")},
        {"nested past any description", dir.write("deep.xml", deep("<a>"))},
        {"nesting behind closing tags in comments", dir.write("comment.xml", deep("<a><!--</z>-->"))},
        {"nesting behind closing tags in attribute values", dir.write("value.xml", deep("<a b=\"</z>\">"))},
        {"nesting behind empty-tag ends in attribute values", dir.write("slash.xml", deep("<a b='/>'>"))},
        {"nesting behind closing tags in CDATA", dir.write("cdata.xml", deep("<a><![CDATA[</z>]]>"))},
        {"nesting behind an end tag with a blank", dir.write("blank.xml", deep("<a><b></b ><c/>"))},
        {"no Varnoq", dir.write("bare.xml", "<ModelType>modelp</ModelType><VERSION>1</VERSION>")},
    };
    for (const auto& c : cases) {
        const Loaded l = load(c.path);
        EXPECT_EQ(l.code, FACEMATCH_E_MODEL_FILE) << c.what;
    }
    EXPECT_EQ(load(dir.file("gone.xml")).out, "Could not load xml : " + dir.file("gone.xml") + "\n");
}

namespace {

// Every entry refuses the description as unreadable, and nothing is loaded.
void expectEveryEntryRefuses(const std::string& path) {
    EXPECT_EQ(load(path).code, FACEMATCH_E_MODEL_FILE);
    char version[VQ_FACE_RECOG_VERSION_BYTES];
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq_face_recog_GetVersion(version, path.c_str()), FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not load xml : " + path + "\n");
    FaceMatchHandle handle = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq_face_recog_create_handle(&handle, "", path.c_str(), FACEMATCH_PATTERN_EXTRACT, nullptr, 1),
              FACEMATCH_E_MODEL_FILE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle, nullptr);
    VarnoqRecog recog;
    testing::internal::CaptureStderr();
    EXPECT_EQ(recog.init(path, "", FACEMATCH_PATTERN_EXTRACT, 1, {}), FACEMATCH_E_MODEL_FILE);
    testing::internal::GetCapturedStderr();
    int bytes = 0;
    EXPECT_EQ(recog.GetFeatureLength(bytes), FACEMATCH_E_NOT_LOADED);
}

}  // namespace

// Bytes a C string hides: after a UTF-8 lead byte the parser steps over the
// whole sequence, a zero byte included, and reads on. 50,000 levels behind
// such a byte would exhaust its stack; every entry refuses the file.
TEST(Description_Load, NestingBehindAZeroByteIsRefusedAtEveryEntry) {
    using namespace std::string_literals;
    TempDir dir;
    furnish(dir);
    std::string levels;
    for (int i = 0; i < 50000; ++i) levels += "<a>";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"declaration, text", "<?xml version=\"1.0\"?><a>\xF0\0xx"s + levels},
        {"byte-order mark, text", "\xEF\xBB\xBF<a>\xE0\0x"s + levels},
        {"declaration, attribute value", "<?xml version=\"1.0\"?><a b=\"\xF0\0xx\">"s + levels},
        {"byte-order mark, attribute value", "\xEF\xBB\xBF<a b='\xC3\0'>"s + levels},
        // Not a text file: nothing after the zero byte would be read.
        {"a description followed by a zero byte", Description().xml() + "\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectEveryEntryRefuses(dir.write("hidden.xml", c.text));
    }
}

namespace {

// n distinct attribute names, each with an empty value: a="" ... z="" aa="" ...
std::string emptyAttributes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += ' ';
        for (int k = i;; k = k / 26 - 1) {
            s += static_cast<char>('a' + k % 26);
            if (k < 26) break;
        }
        s += "=\"\"";
    }
    return s;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// A sound description with more inside its Varnoq element.
std::string soundWith(const std::string& extra) {
    std::string text = Description().xml();
    text.insert(text.find("<Varnoq>") + 8, extra);
    return text;
}

}  // namespace

// The parser compares each new attribute with every earlier one of its
// element, allocates for every node and searches the rest of the text for
// the end of each character reference: within the size limit a description
// could keep it busy for minutes (100,000 empty attributes on one element,
// or a megabyte of references under the sanitizers) or a second (a megabyte
// of empty elements or comments). No description needs a tenth of what is
// refused, and each entry answers at once; what is taken up to the limits,
// or fills the size limit otherwise, loads.
TEST(Description_Load, ShapesThatWouldKeepTheParserBusyAreRefusedAtOnce) {
    TempDir dir;
    furnish(dir);
    const int sound = MeasureDescription(Description().xml(), {100, 100, 100, 100}).nodes;
    const struct {
        const char* what;
        std::string text;
        bool loads;
    } cases[] = {
        {"100,000 empty attributes on one element", soundWith("<Note" + emptyAttributes(100000) + "/>"), false},
        {"65 attributes on one element", soundWith("<Note" + emptyAttributes(65) + "/>"), false},
        {"64 attributes on one element", soundWith("<Note" + emptyAttributes(64) + "/>"), true},
        {"a megabyte of empty elements", soundWith(repeated("<Note/>", 145000)), false},
        {"a megabyte of comments", soundWith(repeated("<!---->", 145000)), false},
        {"a megabyte of elements of 64 attributes", soundWith(repeated("<Note" + emptyAttributes(64) + "/>", 2800)),
         false},
        {"4,097 nodes", soundWith(repeated("<Note/>", 4097 - sound)), false},
        {"4,096 nodes", soundWith(repeated("<Note/>", 4096 - sound)), true},
        {"a megabyte of comment in one", soundWith("<!--" + std::string(1040000, 'x') + "-->"), true},
        {"a megabyte of character references", soundWith("<Note>" + repeated("&#x41;", 173000) + "</Note>"), false},
        {"4,097 character references", soundWith("<Note>" + repeated("&#x41;", 4097) + "</Note>"), false},
        {"4,096 character references", soundWith("<Note>" + repeated("&#x41;", 4096) + "</Note>"), true},
        {"a megabyte of attribute value", soundWith("<Note v='" + std::string(1040000, '<') + "'/>"), true},
        {"a megabyte of name", soundWith("<" + std::string(1040000, 'N') + "/>"), true},
        {"a megabyte of blanks and words", soundWith("<Note>" + repeated("x ", 520000) + "</Note>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.text.size(), kMaxDescriptionBytes);
        const std::string path = dir.write("busy.xml", c.text);
        const auto start = std::chrono::steady_clock::now();
        if (c.loads) {
            const Loaded l = load(path);
            EXPECT_EQ(l.code, FACEMATCH_OK) << l.out;
        } else {
            expectEveryEntryRefuses(path);
        }
        // Minutes before for the first; two seconds is generous even for a
        // sanitizer build.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 2.0);
    }
}

// Tags inside comments, CDATA and attribute values are text: a description
// that carries many of them loads.
TEST(Description_Load, TagsInCommentsAndValuesAreText) {
    TempDir dir;
    furnish(dir);
    std::string tags;
    for (int i = 0; i < 200; ++i) tags += "<x>";
    std::string text = Description().xml();
    text.insert(text.find("<Varnoq>") + 8, "<!--" + tags + "--><Note text=\"" + tags + "\"/><![CDATA[" + tags + "]]>");
    const Loaded l = load(dir.write("commented.xml", text));
    EXPECT_EQ(l.code, FACEMATCH_OK) << l.out;
}

namespace {

// The shape of the tree TinyXML built, however far it got.
DescriptionShape treeShape(const TiXmlNode& root) {
    DescriptionShape shape;
    std::vector<std::pair<const TiXmlNode*, int>> open{{&root, 0}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        shape.nesting = std::max(shape.nesting, depth);
        if (const TiXmlElement* e = node->ToElement()) {
            int attributes = 0;
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++attributes;
            shape.attributes = std::max(shape.attributes, attributes);
            shape.nodes += attributes;
        }
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            ++shape.nodes;
            open.emplace_back(c, c->ToElement() ? depth + 1 : depth);
        }
    }
    return shape;
}

}  // namespace

// The shape check against TinyXML itself, on random documents made of the
// pieces that change how it reads: it never sees less nesting, fewer
// attributes on an element or fewer nodes than the parser builds, and on
// the same document the same nesting.
TEST(Description_Nesting, NeverBelowWhatTheParserNests) {
    using namespace std::string_literals;
    // Zero bytes, lone lead bytes and the byte-order marks: in UTF-8 the
    // parser steps over a lead byte's whole sequence, a zero byte included.
    const std::string pieces[] = {
        "<a>", "</a>", "<b>", "</b>", "</a >", "</ab>", "<a/>", "<a x=\"", "<a x='", "<a x=y ", "<a x=\"1\" x=\"2\">",
        "\"", "'", "\">", "'>", "/>", ">", "<", "/", "=", " ", "\n", "x", "<!--", "-->", "<![CDATA[", "]]>",
        "<!DOCTYPE d>", "<?xml version=\"1.0\"?>", "<?xml encoding='latin1'?>", "<?xml version=\"1\" x=\">\"?>",
        "&amp;", "&#65;", "&#x41;", "&#x4</a>x1;", "&#1</a>#2;", "&#", ";", "\xEF\xBB\xBF", "\xE0", "\xF0", "\xC3\xA9",
        "<\xC3\xA9>", "</\xC3\xA9>", "<_c>", "</_c>", "\0"s, "\xF0\0"s, "\xE0\0"s, "\xC3\0"s, "\xF4\0\0"s,
        "\xC2", "\xDF", "\xF4", "\xF5", "\xEF", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEF\xBB"};
    const int kinds = static_cast<int>(sizeof pieces / sizeof pieces[0]);
    std::mt19937 rng(32);
    int same = 0;
    const int runs = 40000;
    for (int run = 0; run < runs; ++run) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) text += pieces[rng() % kinds];
        const DescriptionShape shape = MeasureDescription(text, {1000, 1000, 1000, 1000});
        TiXmlDocument doc;
        const std::string padded = text + std::string(32, '\0');
        doc.Parse(padded.c_str());
        const DescriptionShape built = treeShape(doc);
        ASSERT_GE(shape.nesting, built.nesting) << text;
        ASSERT_GE(shape.attributes, built.attributes) << text;
        ASSERT_GE(shape.nodes, built.nodes) << text;
        if (shape.nesting == built.nesting) ++same;
    }
    // Only a repeated attribute stops the parser where the check reads on.
    EXPECT_GT(same, runs * 9 / 10);

    // The forms that used to hide the depth count level by level.
    for (const std::string level : {"<a><!--</z>-->", "<a b=\"</z>\">", "<a b='/>'>", "<a><![CDATA[</z>]]>"}) {
        std::string text;
        for (int i = 0; i < 100; ++i) text += level;
        EXPECT_EQ(MeasureDescription(text, {1000, 1000, 1000, 1000}).nesting, 100) << level;
        EXPECT_EQ(MeasureDescription(text, {64, 1000, 1000, 1000}).nesting, 65) << level;
    }
}

// Attributes are counted on their element, nodes of every kind and
// character references in the whole document; the declaration's attributes
// are not nodes, a named entity is no character reference. Reading stops
// one past a limit.
TEST(Description_Nesting, CountsAttributesNodesAndReferences) {
    const DescriptionShape wide{1000, 1000, 1000, 1000};
    const struct {
        const char* what;
        std::string text;
        DescriptionShape limit;
        DescriptionShape shape;
    } cases[] = {
        {"a sound description", Description().xml(), wide, {3, 0, 22, 0}},
        {"attributes on two elements", "<a x='1' y=\"2\" z=3><b v='1'/>t<!--c--><![CDATA[d]]><!x></a>", wide,
         {2, 3, 10, 0}},
        {"a declaration's attributes", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>", wide,
         {1, 0, 2, 0}},
        {"tags in values and comments", "<a x='<b c=\"\" d=\"\">'><!--<b c='' d=''/>--></a>", wide, {1, 1, 3, 0}},
        {"references in the declaration, a value and a text",
         "<?xml version='&#49;'?><a x='&#65;&amp;'>&#x41;&lt;<!--&#66;--></a>", wide, {1, 1, 5, 3}},
        {"one past the attribute limit", "<a" + emptyAttributes(100) + "/>", {1000, 64, 1000, 1000}, {1, 65, 66, 0}},
        {"one past the node limit", repeated("<a/>", 100), {1000, 1000, 64, 1000}, {1, 0, 65, 0}},
        {"one past the reference limit", "<a>" + repeated("&#65;", 100) + "</a>", {1000, 1000, 1000, 64},
         {1, 0, 2, 65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DescriptionShape shape = MeasureDescription(c.text, c.limit);
        EXPECT_EQ(shape.nesting, c.shape.nesting);
        EXPECT_EQ(shape.attributes, c.shape.attributes);
        EXPECT_EQ(shape.nodes, c.shape.nodes);
        EXPECT_EQ(shape.references, c.shape.references);
    }
}

// Names are relative to the description's folder, which is "./" for a path
// without any slash: "./" + "/" + name.
TEST(Description_Load, BarePathResolvesInTheWorkingFolder) {
    TempDir dir;
    furnish(dir);
    Description d;
    dir.write("model.xml", d.xml());
    d.lda = plda();
    d.lda->model = "gone.bin";
    dir.write("missing.xml", d.xml());
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const Loaded good = load("model.xml");
    const Loaded missing = load("missing.xml");
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(good.code, FACEMATCH_OK) << good.out;
    EXPECT_EQ(missing.code, FACEMATCH_E_MODEL_FILE);
    EXPECT_NE(missing.out.find("error to load file:.//gone.bin\n"), std::string::npos) << missing.out;
}

// Feature lengths: the network's, the PCA columns', or the PLDA dimension
// plus the scalar and one (float) or the int32 extra (8-bit).
TEST(Description_Load, FeatureBytesOfEachKind) {
    TempDir dir;
    furnish(dir);
    const struct {
        const char* what;
        std::function<void(Description&)> edit;
        int bytes;
        int pattern;
    } cases[] = {
        {"plain", [](Description&) {}, 4 * kF, 0},
        {"plain 8-bit", [](Description& d) { d.lda->quantize = Quantize(); }, kF, 0},
        {"PCA", [](Description& d) { d.lda->pcaModel = "pca.bin"; }, 4 * kD, 0},
        {"PCA 8-bit", [](Description& d) { d.lda->pcaModel = "pca.bin"; d.lda->quantize = Quantize(); }, kD, 0},
        {"PLDA", [](Description& d) { d.lda = plda(); }, 4 * kD + 8, 0},
        {"PLDA 8-bit", [](Description& d) { d.lda = plda(); d.lda->quantize = Quantize(); }, kD + 4, 0},
        {"PLDA compare only", [](Description& d) { d.lda = plda(); }, 4 * kD + 8, 1},
        // One listed name is the first output the network reports, whatever its name.
        {"one name: first output",
         [](Description& d) { d.nets[0].weights = "fm_attr.syn"; d.nets[0].outFeature = "value"; }, 4 * 4, 0},
        {"several names: the first one's output",
         [](Description& d) { d.nets[0].weights = "fm_attr.syn"; d.nets[0].outFeature = "value,fea"; }, 4 * 3, 0},
    };
    for (const auto& c : cases) {
        Description d;
        c.edit(d);
        const Loaded l = load(dir.write("model.xml", d.xml()), c.pattern);
        ASSERT_EQ(l.code, FACEMATCH_OK) << c.what << "\n" << l.out;
        EXPECT_EQ(l.impl->FeatureBytes(), c.bytes) << c.what;
        EXPECT_EQ(l.impl->ModelVersion(), "test-model-1");
    }
}

TEST(Description_Load, FailedOutputProbeRefusesTheLoad) {
    TempDir dir;
    furnish(dir);
    Description d;
    d.nets[0].weights = "fm_attr.syn";
    d.nets[0].outFeature = "fea,value";
    const std::string path = dir.write("model.xml", d.xml());
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    const Loaded l = load(path);
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(l.code, FACEMATCH_E_INFERENCE);
    EXPECT_EQ(load(path).code, FACEMATCH_OK);
}
