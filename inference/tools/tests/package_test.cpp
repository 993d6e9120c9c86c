/*
 * Tests the package writer and reader against two description files that the fixture writes into a
 * temporary folder for each test. build makes a package in memory through getEncryptedModelsize
 * and the copy-out form of encrypt; most reader tests start from it. kS1, kS2 and kS3 are the
 * stored sizes of the three header boxes, and kHeader is where the model body begins. The tests
 * cover exact layout and reading back, the file and memory forms, refusals that must write
 * nothing, copy-out room, truncated and inflated packages, back-to-back packages, and handling of
 * the AES key variable.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "crypto/Crypto.h"
#include "package_test_util.h"
#include "tlv/TlvBuffer.h"

using namespace package_test;

namespace {

const char kConverter[] =
    "1 string 1.0 converterVersion\n"
    "2 string opencv-dnn platformType\n"
    "3 string onnx sourceFramework\n";

const char kPreprocess[] =
    "1 int32 3 input_channel\n"
    "2 int32 112 input_h\n"
    "3 int32 96 input_w\n"
    "4 int32 1 mean_type\n"
    "5 float 104 mean_value_b\n"
    "6 float 117 mean_value_g\n"
    "7 float 123 mean_value_r\n"
    "8 float 0.0039 scale_value\n";

// Storage sizes of the three header boxes of these descriptions: the simple
// encryption header, the three converter strings with their names, and the
// eight preprocessing numbers with their names plus the modelSize entry.
constexpr unsigned kS1 = 11;
// Each string value and each name takes its characters plus 7 bytes: "1.0" gives 10,
// "converterVersion" gives 23, "opencv-dnn" 17 and "platformType" 19, making 110 in all.
constexpr unsigned kS2 = 4 + 4 + (10 + 23) + (17 + 19) + (11 + 22);
// Each four-byte number takes 6 bytes (4 * 6 for the ints and again for the floats). Names take
// their length plus 7: "input_channel" 13 + 7 = 20, the three mean_value names 19 each. The final
// 22 is the 6-byte modelSize number with its 16-byte name, making 217 in all.
constexpr unsigned kS3 = 4 + 4 + 4 * 6 + 4 * 6 + 20 + 14 + 14 + 16 + 3 * 19 + 18 + 22;
constexpr unsigned kHeader = kS1 + kS2 + kS3;
// 11 + 110 + 217 = 338; any change to the descriptions or the box layout shows up here before the
// tests run.
static_assert(kHeader == 338, "header size of the test descriptions");

// Fixed seeds give repeatable bodies that differ between tests, so a body read back from the wrong
// package does not match.
std::vector<char> makeModel(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<char> model(size);
    for (char& c : model) {
        c = static_cast<char>(rng());
    }
    return model;
}

class PackageTest : public testing::Test {
protected:
    // Fresh description files for each test, so a test that rewrites one, as the platformType test
    // does, leaves the others unaffected.
    void SetUp() override {
        converter = dir.file("converter.txt");
        preprocess = dir.file("preprocess.txt");
        writeFile(converter, kConverter);
        writeFile(preprocess, kPreprocess);
    }

    // A package of model built in memory.
    Bytes build(const std::vector<char>& model) {
        ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
        unsigned int size = 0;
        captureReports([&] {
            size = writer.getEncryptedModelsize(model.data(), static_cast<unsigned>(model.size()), preprocess,
                                                converter);
        });
        Bytes package(size);
        EXPECT_TRUE(writer.encrypt(reinterpret_cast<char*>(package.data()), size));
        return package;
    }

    TempDir dir;
    std::string converter;
    std::string preprocess;
};

}  // namespace

TEST_F(PackageTest, Writer_ModelOf1000BytesGetsExactHeaderAndUnchangedBody) {
    std::vector<char> model = makeModel(1000, 1);
    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    unsigned int size = 0;
    std::string out = captureReports(
        [&] { size = writer.getEncryptedModelsize(model.data(), 1000, preprocess, converter); });
    // 338 header bytes plus the 1000-byte body gives 1338.
    ASSERT_EQ(size, kHeader + 1000);
    EXPECT_EQ(writer.getHeaderSize(), kHeader);
    EXPECT_NE(out.find("**************write done**************"), std::string::npos);

    Bytes package(size);
    ASSERT_TRUE(writer.encrypt(reinterpret_cast<char*>(package.data()), size));
    EXPECT_EQ(std::memcmp(package.data() + kHeader, model.data(), 1000), 0);
    // The first kS1 bytes must equal the stored simple encryption box exactly.
    EXPECT_EQ(toHex(Bytes(package.begin(), package.begin() + kS1)), "00 00 00 07 00 00 01 02 00 FF FF");

    char* data = reinterpret_cast<char*>(package.data());
    captureReports([&] {
        ModelDecryptor reader(data, size);
        EXPECT_EQ(reader.getHeaderSize(), kHeader);
        EXPECT_EQ(reader.getConvertedModelsize(), 1000u);
        EXPECT_EQ(reader.getDecryptedModelSize(), 1000u);
        EXPECT_TRUE(reader.isEncrypted());
        EXPECT_EQ(reader.getEncryptionType(), tlv::ENCRYPTION_SIMPLE);
        EXPECT_EQ(reader.getConverterVersion(), "1.0");
        EXPECT_EQ(reader.getPlatformType(), PACKAGE_PLATFORM_TYPE);
        EXPECT_EQ(reader.getFrameworkType(), PACKAGE_SOURCE_FRAMEWORK);
        char* body = nullptr;
        unsigned int bodySize = 0;
        EXPECT_TRUE(reader.decrypt(&body, bodySize));
        // The pointer form hands back a pointer into the package at offset 338; nothing is copied.
        EXPECT_EQ(body, data + kHeader);
        EXPECT_EQ(bodySize, 1000u);
    });
    EXPECT_EQ(readSize(data), kS1);
    EXPECT_EQ(readSize(data + kS1), kS2);
    // The third box is read through the bounded form, with the bytes left after the first two
    // boxes.
    EXPECT_EQ(readSize(data + kS1 + kS2, size - kS1 - kS2), kS3);

    // What the inference interface takes from the third box.
    const char* third = data + kS1 + kS2;
    // modelSize is read as an int from its uint32 entry; the other values come from the
    // preprocessing description.
    struct IntEntry { const char* name; int value; } ints[] = {
        {"modelSize", 1000}, {"input_channel", 3}, {"input_h", 112}, {"input_w", 96}, {"mean_type", 1}};
    for (const auto& e : ints) {
        int v = -1;
        EXPECT_TRUE(readNumber(third, kS3, e.name, v)) << e.name;
        EXPECT_EQ(v, e.value) << e.name;
    }
    struct RealEntry { const char* name; float value; } reals[] = {
        {"mean_value_b", 104.f}, {"mean_value_g", 117.f}, {"mean_value_r", 123.f}, {"scale_value", 0.0039f}};
    for (const auto& e : reals) {
        float v = -1;
        EXPECT_TRUE(readNumber(third, e.name, v)) << e.name;
        EXPECT_EQ(v, e.value) << e.name;
    }
}

TEST_F(PackageTest, Writer_TwoBuildsCarryTheirOwnModelSizeAndLeaveDescriptionsAlone) {
    std::vector<char> first = makeModel(1000, 2);
    std::vector<char> second = makeModel(77, 3);
    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    captureReports([&] {
        // Two builds with different models through one writer: each package must carry its own
        // size, 1000 and then 77.
        ASSERT_TRUE(writer.encrypt(first.data(), 1000, dir.file("a.syn"), preprocess, converter));
        ASSERT_TRUE(writer.encrypt(second.data(), 77, dir.file("b.syn"), preprocess, converter));
        EXPECT_EQ(writer.getEncryptedModelsize(first.data(), 1000, preprocess, converter), kHeader + 1000);
        EXPECT_EQ(writer.getEncryptedModelsize(second.data(), 77, preprocess, converter), kHeader + 77);
    });
    // The description files are read back byte for byte, because the modelSize entry goes into the
    // box and never into the caller's file.
    EXPECT_EQ(readText(preprocess), kPreprocess);
    EXPECT_EQ(readText(converter), kConverter);
    // No temporary package file may appear in the working folder.
    EXPECT_FALSE(std::filesystem::exists(".temp.syn"));

    for (auto [name, model] : {std::pair{"a.syn", &first}, std::pair{"b.syn", &second}}) {
        SCOPED_TRACE(name);
        Bytes package = readBytes(dir.file(name));
        ASSERT_EQ(package.size(), kHeader + model->size());
        captureReports([&] {
            ModelDecryptor reader(dir.file(name));
            EXPECT_EQ(reader.getConvertedModelsize(), model->size());
            std::vector<char> body(reader.getDecryptedModelSize());
            EXPECT_TRUE(reader.decrypt(body.data(), static_cast<unsigned>(body.size())));
            EXPECT_EQ(body, *model);
        });
    }
}

TEST_F(PackageTest, Writer_FileAndMemoryFormsAgreeAndReplaceTheOutput) {
    std::vector<char> model = makeModel(500, 4);
    std::string modelFile = dir.file("model.onnx");
    writeBytes(modelFile, Bytes(model.begin(), model.end()));
    std::string out = dir.file("out.syn");
    // The output starts larger than the new package, so a missing truncation would leave old bytes
    // at its end.
    writeBytes(out, Bytes(5000, 0xAB));  // an older, larger file

    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    std::string printed = captureReports([&] { ASSERT_TRUE(writer.encrypt(modelFile, out, preprocess, converter)); });
    // The file form starts its report with a blank line; rfind from position 0 tests that the
    // output begins with that text.
    EXPECT_EQ(printed.rfind("\n**************write the encryption header", 0), 0u);
    Bytes fromFile = readBytes(out);
    // Writing from a model file and building in memory must give the same bytes.
    EXPECT_EQ(fromFile, build(model));
    EXPECT_EQ(readBytes(modelFile), Bytes(model.begin(), model.end()));

    // The headers alone, also replacing what was there.
    captureReports([&] { ASSERT_TRUE(writer.writeHeaders(modelFile, out, preprocess, converter)); });
    // The header-only forms keep exactly the first 338 bytes and again replace the larger file
    // left by the previous write.
    EXPECT_EQ(readBytes(out), Bytes(fromFile.begin(), fromFile.begin() + kHeader));
    captureReports([&] { ASSERT_TRUE(writer.writeHeaders(500u, out, preprocess, converter)); });
    EXPECT_EQ(readBytes(out), Bytes(fromFile.begin(), fromFile.begin() + kHeader));
}

TEST_F(PackageTest, Writer_RefusalsWriteNothing) {
    writeFile(dir.file("with_size.txt"), std::string(kPreprocess) + "100 uint32 1000 modelSize\n");
    writeFile(dir.file("bad_number.txt"), "1 int32 3x input_channel\n");
    std::vector<char> model = makeModel(10, 5);
    const std::string out = dir.file("out.syn");
    // Each case gives a type, output name, description files and model size, together with the
    // message the refusal must print.
    struct Case {
        const char* name;
        unsigned char type;
        std::string out, preprocess, converter;
        unsigned int modelSize;
        const char* message;
    } cases[] = {
        {"no output name", 0, "", preprocess, converter, 10, "Error: synapse model file is not specified"},
        {"no converter file", 0, out, preprocess, "", 10, "Note: converter file is not specified"},
        {"no preprocess file", 0, out, "", converter, 10, "Note: preprocess file is not specified"},
        {"missing converter file", 0, out, preprocess, dir.file("nope"), 10, "Error: failed to open the input file"},
        {"empty model", 0, out, preprocess, converter, 0, "Error: the size of the converted model is 0"},
        {"modelSize already in the description", 0, out, dir.file("with_size.txt"), converter, 10,
         "tag id 100 of"},
        {"bad number in the description", 0, out, dir.file("bad_number.txt"), converter, 10,
         "Error: invalid int32 value [3x] at line 1"},
        {"AES type", 1, out, preprocess, converter, 10, "Error: AES encryption is not supported at present"},
        {"unknown type", 7, out, preprocess, converter, 10, "The encryption algorithm 7 is not supported"},
    };
    // Type 0 cases reach buildHeaders, so their messages come from the header checks; types 1 and
    // 7 stop at the type check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelEncryptor writer(c.type);
        bool ok = true;
        // size starts at 1 and ok at true, so a refusal that never assigns them still fails the
        // checks below.
        unsigned int size = 1;
        std::string printed = captureReports([&] {
            ok = writer.encrypt(model.data(), c.modelSize, c.out, c.preprocess, c.converter);
            size = writer.getEncryptedModelsize(model.data(), c.modelSize, c.preprocess, c.converter);
        });
        EXPECT_FALSE(ok);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        // getEncryptedModelsize takes no output name, so the empty-name case builds in memory and
        // its size is not checked.
        if (std::string(c.name) != "no output name") {
            EXPECT_EQ(size, 0u);
        }
        // Not one refusal may create the output file.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_EQ(readText(preprocess), kPreprocess);

    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    std::string printed = captureReports(
        [&] { EXPECT_FALSE(writer.encrypt(dir.file("missing.onnx"), out, preprocess, converter)); });
    EXPECT_NE(printed.find("Error: failed to open file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(PackageTest, Writer_CopyOutNeedsABuildAndRoomForIt) {
    std::vector<char> model = makeModel(100, 6);
    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    std::vector<char> buffer(kHeader + 100);
    // Copying out before any build is refused.
    std::string printed = captureReports([&] { EXPECT_FALSE(writer.encrypt(buffer.data(), kHeader + 100)); });
    EXPECT_NE(printed.find("Error: no package has been built"), std::string::npos);

    captureReports([&] { ASSERT_EQ(writer.getEncryptedModelsize(model.data(), 100, preprocess, converter), kHeader + 100); });
    // The buffer is filled with a marker so that a refused copy can be shown to have written
    // nothing.
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    printed = captureReports([&] { EXPECT_FALSE(writer.encrypt(buffer.data(), kHeader + 99)); });
    // 338 header bytes plus the 100-byte model gives 438, one more than the 437 offered.
    EXPECT_NE(printed.find("the package needs 438"), std::string::npos);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), static_cast<long>(buffer.size()));
    // Exactly the package size is enough.
    EXPECT_TRUE(writer.encrypt(buffer.data(), kHeader + 100));
}

TEST_F(PackageTest, Writer_ModelSizeLineIsAppendedOnlyWhenAsked) {
    std::string file = dir.file("sizes.txt");
    ModelEncryptor writer(tlv::ENCRYPTION_SIMPLE);
    // The file does not exist yet; append mode creates it.
    EXPECT_TRUE(writer.writeModelSize(1000, file));
    EXPECT_EQ(readText(file), "100 uint32 1000 modelSize\n");
    captureReports([&] {
        EXPECT_FALSE(writer.writeModelSize(0, file));
        // A zero size and a folder that does not exist both fail, and the file keeps its one line.
        EXPECT_FALSE(writer.writeModelSize(5, dir.file("no/such/folder/sizes.txt")));
    });
    EXPECT_EQ(readText(file), "100 uint32 1000 modelSize\n");
}

TEST_F(PackageTest, Reader_NonPackagesAreRefused) {
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"zeros", Bytes(64, 0)},
        {"no start marker", hex("00 00 00 07 00 01 01 02 00 FF FF")},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"one box only", hex("00 00 00 07 00 00 01 02 00 FF FF")},
        {"empty", Bytes{}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* data = reinterpret_cast<char*>(c.data.data());
        std::string printed = captureReports([&] {
            ModelDecryptor reader(data, static_cast<unsigned>(c.data.size()));
            EXPECT_EQ(reader.getHeaderSize(), 0u);
            // Without recognized headers the whole input counts as the model, so the decrypted
            // size equals the input length.
            EXPECT_EQ(reader.getDecryptedModelSize(), c.data.size());
            char* body = nullptr;
            unsigned int size = 0;
            EXPECT_FALSE(reader.decrypt(&body, size));
            EXPECT_FALSE(reader.removeAllHeaders(&body, size));
            EXPECT_EQ(reader.getConvertedModelsize(), 0u);
            EXPECT_EQ(reader.getPlatformType(), "");
        });
        EXPECT_NE(printed.find("Error: the input model is not a valid synapse model file"), std::string::npos);
    }
    Bytes zeros(16, 0);
    captureReports([&] {
        ModelDecryptor reader(reinterpret_cast<char*>(zeros.data()), 16);
        // Sixteen zero bytes carry no encryption header, so the type is unknown and the header
        // cannot be read.
        EXPECT_FALSE(reader.isEncrypted());
        EXPECT_EQ(reader.getEncryptionType(), PACKAGE_ENCRYPTION_UNKNOWN);
        syEncryptionHeader header;
        EXPECT_FALSE(reader.getEncryptionHeader(header));
    });
}

TEST_F(PackageTest, Reader_TruncatedPackagesNeverPassAndNeverReadPastTheEnd) {
    std::vector<char> model = makeModel(200, 7);
    Bytes package = build(model);
    ASSERT_EQ(package.size(), kHeader + 200);
    for (std::size_t cut = 0; cut <= package.size(); ++cut) {
        SCOPED_TRACE(cut);
        // An exact-size copy, so that a read past the end is caught.
        std::vector<char> prefix(package.begin(), package.begin() + cut);
        bool ok = false;
        unsigned int header = 0;
        std::string printed = captureReports([&] {
            ModelDecryptor reader(prefix.data(), static_cast<unsigned>(cut));
            header = reader.getHeaderSize();
            // One byte more than the model needs, so data() is a real buffer even when the
            // reported size is 0.
            std::vector<char> body(reader.getDecryptedModelSize() + 1);
            ok = reader.decrypt(body.data(), static_cast<unsigned>(body.size()));
        });
        // Only the whole package decrypts, never a prefix of it.
        EXPECT_EQ(ok, cut == package.size());
        // Headers are recognized only once all 338 bytes of the three boxes are present; after
        // that every shorter cut reports truncation.
        EXPECT_EQ(header, cut >= kHeader ? kHeader : 0u);
        if (cut >= kHeader && cut < package.size()) {
            EXPECT_NE(printed.find("Error: the package is truncated"), std::string::npos);
        }
    }
}

TEST_F(PackageTest, Reader_OversizedCountsAreRefused) {
    std::vector<char> model = makeModel(16, 8);
    Bytes package = build(model);

    // modelSize claims 4 GiB - 1.
    Bytes huge = package;
    // The packed modelSize item of this 16-byte model; its last four bytes are set to 0xFF so that
    // the entry claims 4294967295.
    const unsigned char modelSizeItem[] = {0x64, 0x06, 0x00, 0x00, 0x00, 0x10};
    auto at = std::search(huge.begin(), huge.end(), std::begin(modelSizeItem), std::end(modelSizeItem));
    ASSERT_NE(at, huge.end());
    std::fill(at + 2, at + 6, 0xFF);
    std::string printed = captureReports([&] {
        ModelDecryptor reader(reinterpret_cast<char*>(huge.data()), static_cast<unsigned>(huge.size()));
        EXPECT_EQ(reader.getConvertedModelsize(), 0xFFFFFFFFu);
        char* body = nullptr;
        unsigned int size = 0;
        // The claimed body is far larger than the 16 bytes present, so decrypt must refuse instead
        // of reading past the package.
        EXPECT_FALSE(reader.decrypt(&body, size));
    });
    EXPECT_NE(printed.find("Error: the package is truncated"), std::string::npos);

    // The converter box claims more bytes than the package holds.
    Bytes longBox = package;
    // Raises the stored size at the start of the converter box so the box claims more bytes than
    // the package holds; the whole package is then refused as invalid.
    longBox[kS1] = 0x7F;
    printed = captureReports([&] {
        ModelDecryptor reader(reinterpret_cast<char*>(longBox.data()), static_cast<unsigned>(longBox.size()));
        EXPECT_EQ(reader.getHeaderSize(), 0u);
        EXPECT_EQ(reader.getPlatformType(), "");
    });
    EXPECT_NE(printed.find("Error: the input model is not a valid synapse model file"), std::string::npos);
}

TEST_F(PackageTest, Reader_SizeFromThePackageFindsTheNextOneBackToBack) {
    Bytes first = build(makeModel(300, 9));
    Bytes second = build(makeModel(40, 10));
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    char* data = reinterpret_cast<char*>(both.data());
    captureReports([&] {
        ModelDecryptor a(data);
        ASSERT_EQ(a.getEncryptedModelsize(), first.size());
        // Given only a pointer, the reader finds the package length from its headers: 338 + 300 =
        // 638, where the second package begins.
        ModelDecryptor b(data + a.getEncryptedModelsize());
        EXPECT_EQ(b.getEncryptedModelsize(), second.size());
        EXPECT_EQ(b.getConvertedModelsize(), 40u);
        char* body = nullptr;
        unsigned int size = 0;
        EXPECT_TRUE(b.decrypt(&body, size));
        EXPECT_EQ(size, 40u);
    });
}

TEST_F(PackageTest, Reader_PathFormDecryptsToAFileAndCopesWithMissingFiles) {
    std::vector<char> model = makeModel(64, 11);
    Bytes package = build(model);
    std::string path = dir.file("p.syn");
    writeBytes(path, package);
    std::string body = dir.file("body.onnx");
    // The target starts larger than the 64-byte model, so the check shows that it is replaced
    // rather than overwritten in place.
    writeBytes(body, Bytes(1000, 1));
    captureReports([&] {
        ModelDecryptor reader(path);
        EXPECT_EQ(reader.getEncryptedModelsize(), package.size());
        EXPECT_TRUE(reader.decrypt(body));
    });
    EXPECT_EQ(readBytes(body), Bytes(model.begin(), model.end()));

    std::string printed = captureReports([&] {
        ModelDecryptor missing(dir.file("absent.syn"));
        EXPECT_EQ(missing.getEncryptedModelsize(), 0u);
        EXPECT_EQ(missing.getHeaderSize(), 0u);
        // A reader of a missing file reports size 0 and does not create the decrypt target.
        EXPECT_FALSE(missing.decrypt(dir.file("never.onnx")));
    });
    EXPECT_NE(printed.find("Error: failed to open file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.onnx")));
    captureReports([&] { EXPECT_EQ(getFileSize(dir.file("absent.syn")), 0u); });
    EXPECT_EQ(getFileSize(path), package.size());
}

TEST_F(PackageTest, Reader_CopyNeedsRoomAndMissingEntriesFailWithoutExit) {
    Bytes package = build(makeModel(50, 12));
    char* data = reinterpret_cast<char*>(package.data());
    std::vector<char> small(49);
    std::string printed = captureReports([&] {
        ModelDecryptor reader(data, static_cast<unsigned>(package.size()));
        // The model is 50 bytes, so a 49-byte destination is refused.
        EXPECT_FALSE(reader.decrypt(small.data(), 49));
    });
    EXPECT_NE(printed.find("Error: the destination holds 49 bytes, the model needs 50"), std::string::npos);

    int value = 0;
    // A name missing from the box fails without exiting, and the box is listed so the available
    // names are shown.
    printed = captureReports([&] { EXPECT_FALSE(readNumber(data + kS1 + kS2, kS3, "input_x", value)); });
    EXPECT_NE(printed.find("Error: The tag name input_x is not found"), std::string::npos);
    EXPECT_NE(printed.find("3\t\tint32\t\t96\t\t\t\tinput_w"), std::string::npos) << "the box is listed";
    // A string entry is no number.
    printed = captureReports([&] { EXPECT_FALSE(readNumber(data + kS1, kS2, "platformType", value)); });
    EXPECT_NE(printed.find("Error: unsupported data type is found"), std::string::npos);
}

TEST_F(PackageTest, Reader_ConverterHeaderWithoutPlatformTypeGivesEmptyText) {
    // The converter description has no tag 2, so there is no platformType entry.
    writeFile(converter, "1 string 1.0 converterVersion\n3 string onnx sourceFramework\n");
    Bytes package = build(makeModel(8, 13));
    std::string printed = captureReports([&] {
        ModelDecryptor reader(reinterpret_cast<char*>(package.data()), static_cast<unsigned>(package.size()));
        EXPECT_EQ(reader.getPlatformType(), "");
        EXPECT_EQ(reader.getFrameworkType(), "onnx");
    });
    // A missing platformType gives empty text and no error report.
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
}

// Saves and restores the key variable around each test and starts each test with it unset, so
// these tests neither depend on nor change the caller's environment.
class AesKeyTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        const char* old = std::getenv(tlv::PACKAGE_KEY_VARIABLE);
        if (old) {
            saved = old;
            hadKey = true;
        }
        unsetenv(tlv::PACKAGE_KEY_VARIABLE);
    }
    void TearDown() override {
        if (hadKey) {
            setenv(tlv::PACKAGE_KEY_VARIABLE, saved.c_str(), 1);
        } else {
            unsetenv(tlv::PACKAGE_KEY_VARIABLE);
        }
    }
    std::string saved;
    bool hadKey = false;
};

TEST_F(AesKeyTest, Cipher_AesHeaderNeedsAConfiguredKey) {
    std::string out = dir.file("aes.box");
    std::string printed = captureReports([&] { EXPECT_FALSE(tlv::writeTlvBox(out, tlv::ENCRYPTION_AES)); });
    EXPECT_NE(printed.find("Error: no AES key is configured: set SYNAPSE_PACKAGE_KEY"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));

    setenv(tlv::PACKAGE_KEY_VARIABLE, "0123456789abcdef", 1);
    printed = captureReports([&] { EXPECT_FALSE(tlv::writeTlvBox(out, tlv::ENCRYPTION_AES)); });
    // A 16-character key is refused; the key must have exactly 40 hexadecimal characters.
    EXPECT_NE(printed.find("must hold exactly 40 hexadecimal characters"), std::string::npos);

    // Mixed-case hex; the stored entry below must be the lowercase form.
    const std::string key = "0123456789ABCDEF0123456789abcdef01234567";
    setenv(tlv::PACKAGE_KEY_VARIABLE, key.c_str(), 1);
    captureReports([&] { ASSERT_TRUE(tlv::writeTlvBox(out, tlv::ENCRYPTION_AES)); });
    Bytes stored = readBytes(out);
    // The AES header box is 67 bytes, against 11 for the simple one.
    ASSERT_EQ(stored.size(), 67u);
    tlv::TlvBox box;
    ASSERT_TRUE(tlv::tlvDecode(stored.data(), stored.size(), box));
    ASSERT_NE(box.getItem(5), nullptr);
    EXPECT_EQ(tlv::itemText(*box.getItem(5)), "0123456789abcdef0123456789abcdef01234567");
    printed = captureReports([&] { EXPECT_TRUE(tlv::printTlvBoxCipher(box)); });
    // The cipher printout must not show any part of the key.
    EXPECT_EQ(printed.find("0123456789"), std::string::npos) << "key material is never printed";

    // Type 2 is neither simple nor AES and is refused.
    printed = captureReports([&] { EXPECT_FALSE(tlv::writeTlvBox(out, 2)); });
    EXPECT_NE(printed.find("Error: unsupported encryption algorithm selection [2]"), std::string::npos);
}

TEST_F(AesKeyTest, Reader_AesPackageIsRefusedButHeadersCanBeRemoved) {
    setenv(tlv::PACKAGE_KEY_VARIABLE, std::string(40, 'a').c_str(), 1);
    std::vector<char> model = makeModel(30, 14);
    ModelEncryptor writer(tlv::ENCRYPTION_AES);
    std::string headers = dir.file("aes.syn");
    // writeHeaders does not check supportedType, so AES headers can be written even though no AES
    // package can be built.
    captureReports([&] { ASSERT_TRUE(writer.writeHeaders(30u, headers, preprocess, converter)); });
    Bytes package = readBytes(headers);
    package.insert(package.end(), model.begin(), model.end());
    // 67 + 110 + 217 header bytes plus the 30-byte body gives 424.
    ASSERT_EQ(package.size(), 67 + kS2 + kS3 + 30);
    char* data = reinterpret_cast<char*>(package.data());
    std::string printed = captureReports([&] {
        ModelDecryptor reader(data, static_cast<unsigned>(package.size()));
        EXPECT_EQ(reader.getEncryptionType(), tlv::ENCRYPTION_AES);
        char* body = nullptr;
        unsigned int size = 0;
        EXPECT_FALSE(reader.decrypt(&body, size));
        std::vector<char> copy(30);
        EXPECT_FALSE(reader.decrypt(copy.data(), 30));
        EXPECT_FALSE(reader.decrypt(dir.file("aes.onnx")));
        // Removing the headers works for AES too; the body starts at 394, after the three boxes.
        EXPECT_TRUE(reader.removeAllHeaders(&body, size));
        EXPECT_EQ(body, data + 67 + kS2 + kS3);
        EXPECT_EQ(size, 30u);
    });
    // Each of the three decrypt forms reports the AES refusal once.
    EXPECT_EQ(countOf(printed, "Error: AES encryption is not supported at present"), 3);
    EXPECT_FALSE(std::filesystem::exists(dir.file("aes.onnx")));

    // No AES build produces a package: the writer says so instead of
    // reporting success without writing.
    printed = captureReports([&] {
        // The build forms refuse AES outright, so they neither report success nor leave a file.
        EXPECT_FALSE(writer.encrypt(model.data(), 30, dir.file("aes2.syn"), preprocess, converter));
        EXPECT_EQ(writer.getEncryptedModelsize(model.data(), 30, preprocess, converter), 0u);
    });
    EXPECT_FALSE(std::filesystem::exists(dir.file("aes2.syn")));
}
