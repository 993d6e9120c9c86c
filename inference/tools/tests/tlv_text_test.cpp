/*
 * Tests how a TlvBox turns description text into packed items, and how it lists, maps and reads
 * those items back. parseText writes the text to a file in a temporary directory and parses it
 * while capturing the printed reports. On success it packs the box and copies out the bytes.
 * listing unpacks such bytes into a fresh box and returns the printed listing, so each case checks
 * both the stored bytes and how they print. The later tests build boxes by hand to exercise name
 * maps, byte blocks and the number reader.
 */
#include "package_test_util.h"
#include "tlv/TlvBuffer.h"

using namespace package_test;
using tlv::TlvBox;

namespace {

// Parses a description text; returns the parse result, fills the packed items.
bool parseText(const TempDir& dir, const std::string& text, Bytes& packed, std::string* out = nullptr) {
    // Every call writes to the same file name, so each parse overwrites the previous call's text
    // within one TempDir.
    std::string path = dir.file("description.txt");
    writeFile(path, text);
    TlvBox box;
    bool ok = false;
    // Reports printed during parse are captured here, so a failing case can be checked by its
    // message as well as by the returned flag.
    std::string printed = captureReports([&] { ok = box.parse(path.c_str()); });
    if (out) {
        *out = printed;
    }
    // Packing happens only after a successful parse; on failure packed keeps whatever the caller
    // passed in.
    if (ok) {
        // pack must run before getPackedBuffer, since the packed buffer exists only after packing.
        box.pack();
        packed.assign(box.getPackedBuffer(), box.getPackedBuffer() + box.getPackedBytes());
    }
    return ok;
}

// Uses a second, empty box because unpack copies the given bytes only into a box that holds no
// items yet.
std::string listing(const Bytes& packed) {
    TlvBox box;
    box.unpack(packed.data(), static_cast<unsigned>(packed.size()));
    return captureReports([&] { box.printValue(); });
}

// Header that every listing starts with; a box with no printable items prints exactly this text.
const char kListingHead[] = "All fields list as below for your reference: \ntagId\t\ttype\t\tvalue\t\t\t\tname\n";

// One description line, the bytes it must pack to without the surrounding markers, and the row it
// must list as.
struct LineCase {
    const char* line;
    const char* packed;  // packed items between the two markers
    const char* row;     // listing row
};

}  // namespace

// The bool line stores the same type byte as the uint8 lines and lists as uint8. The last line
// checks that leading blanks, a tab, a plus sign and a CRLF ending are accepted. Float and double
// values list with six decimals.
TEST(TlvText_Description, LinesStoreTheirBytesAndListTheirRows) {
    const LineCase cases[] = {
        {"100 uint32 70000 modelSize\n", "64 06 00 01 11 70 C8 0C 00 00 00 0A 6D 6F 64 65 6C 53 69 7A 65 00",
         "100\t\tuint32\t\t70000\t\t\t\tmodelSize\n"},
        {"3 bool 1 flag_a\n", "03 02 01 67 0C 00 00 00 07 66 6C 61 67 5F 61 00", "3\t\tuint8\t\t1\t\t\t\tflag_a\n"},
        {"4 int16 -2 delta\n", "04 05 FF FE 68 0C 00 00 00 06 64 65 6C 74 61 00", "4\t\tint16\t\t-2\t\t\t\tdelta\n"},
        {"5 uint8 255 x\n", "05 02 FF 69 0C 00 00 00 02 78 00", "5\t\tuint8\t\t255\t\t\t\tx\n"},
        {"6 int8 -128 y\n", "06 03 80 6A 0C 00 00 00 02 79 00", "6\t\tint8\t\t-128\t\t\t\ty\n"},
        {"7 int32 -70000 z\n", "07 07 FF FE EE 90 6B 0C 00 00 00 02 7A 00", "7\t\tint32\t\t-70000\t\t\t\tz\n"},
        {"8 uint32 4294967295 big\n", "08 06 FF FF FF FF 6C 0C 00 00 00 04 62 69 67 00",
         "8\t\tuint32\t\t4294967295\t\t\t\tbig\n"},
        {"9 float 1.5 scale_value\n",
         "09 0A 3F C0 00 00 6D 0C 00 00 00 0C 73 63 61 6C 65 5F 76 61 6C 75 65 00",
         "9\t\tfloat\t\t1.500000\t\t\tscale_value\n"},
        {"10 double -0.25 d\n", "0A 0B BF D0 00 00 00 00 00 00 6E 0C 00 00 00 02 64 00",
         "10\t\tdouble\t\t-0.250000\t\t\td\n"},
        {"11 string onnx sourceFramework\n",
         "0B 0C 00 00 00 05 6F 6E 6E 78 00 6F 0C 00 00 00 10 73 6F 75 72 63 65 46 72 61 6D 65 77 6F 72 6B 00",
         "11\t\tstring\t\tonnx\t\t\tsourceFramework\n"},
        {"  12\tuint16 +513 w \r\n", "0C 04 02 01 70 0C 00 00 00 02 77 00", "12\t\tuint16\t\t513\t\t\t\tw\n"},
    };
    TempDir dir;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        Bytes packed;
        ASSERT_TRUE(parseText(dir, c.line, packed));
        // The expected bytes are wrapped in the "00 00" and "FF FF" marker bytes that a parsed box
        // puts around its items.
        EXPECT_EQ(toHex(packed), toHex(hex(std::string("00 00 ") + c.packed + " FF FF")));
        EXPECT_EQ(listing(packed), std::string(kListingHead) + c.row);
    }
}

// Empty text, bare line breaks and whitespace-only lines all parse successfully and add no items.
TEST(TlvText_Description, EmptyFileAndBlankLinesGiveTheMarkersOnly) {
    TempDir dir;
    for (const char* text : {"", "\n\n", "   \n\t\n"}) {
        Bytes packed;
        ASSERT_TRUE(parseText(dir, text, packed));
        EXPECT_EQ(toHex(packed), "00 00 FF FF");
    }
}

// A final line without a line break must pack to the same bytes as the same text ending in a
// break.
TEST(TlvText_Description, LastLineWithoutLineBreakIsRead) {
    TempDir dir;
    Bytes withBreak, without;
    ASSERT_TRUE(parseText(dir, "1 uint8 7 a\n2 string onnx b\n", withBreak));
    ASSERT_TRUE(parseText(dir, "1 uint8 7 a\n2 string onnx b", without));
    EXPECT_EQ(toHex(without), toHex(withBreak));
}

// The messages name the failing line number. Tag 356 is refused even though it would narrow to 100
// in one byte, so the range check has to run before the value is narrowed. A tag word that is not
// a number, such as "x", gets the same range message.
TEST(TlvText_Description, BadLinesFailNamingTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 uint16 abc v\n", "Error: invalid uint16 value [abc] at line 1 of"},
        {"1 uint8 7 a\n2 uint8 300 x\n", "Error: invalid uint8 value [300] at line 2 of"},
        {"1 uint8 -1 x\n", "Error: invalid uint8 value [-1] at line 1"},
        {"1 int16 40000 x\n", "Error: invalid int16 value [40000]"},
        {"1 uint32 4294967296 x\n", "Error: invalid uint32 value [4294967296]"},
        {"1 uint32 -1 x\n", "Error: invalid uint32 value [-1]"},
        {"1 int32 2147483648 x\n", "Error: invalid int32 value [2147483648]"},
        {"1 int32 12abc x\n", "Error: invalid int32 value [12abc]"},
        {"1 float 1e39 x\n", "Error: invalid float value [1e39]"},
        {"1 float nan x\n", "Error: invalid float value [nan]"},
        {"1 double 1.5.2 x\n", "Error: invalid double value [1.5.2]"},
        {"1 uint8 7\n", "Error: line 1 of"},
        {"1 uint8 7 a extra\n", "Error: line 1 of"},
        {"7 text abc name\n", "Error: unsupported data type [text]"},
        {"0 uint8 1 x\n", "Error: the range of tag id should be [1, 100)"},
        {"101 uint8 1 x\n", "Error: the range of tag id should be [1, 100)"},
        {"356 uint8 1 x\n", "Error: the range of tag id should be [1, 100)"},
        {"x uint8 1 x\n", "Error: the range of tag id should be [1, 100)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes packed;
        std::string out;
        EXPECT_FALSE(parseText(dir, c.text, packed, &out));
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// Every number type follows one rule: at most one sign, the type's whole
// range (a float's largest value as it prints), and no value so small that
// it would be stored as zero.
TEST(TlvText_Description, OneNumberRuleForEveryType) {
    // Each value goes into a line with tag 1 and name v. A non-null stored string gives the type
    // code followed by the value bytes.
    struct Case {
        const char* word;
        const char* value;
        const char* stored;  // type code and value bytes; null when refused
    } cases[] = {
        {"int32", "+-5", nullptr},
        {"int32", "+-2147483648", nullptr},
        {"int32", "-+5", nullptr},
        {"int8", "--5", nullptr},
        {"uint8", "+", nullptr},
        {"uint8", "-", nullptr},
        {"int32", "-2147483648", "07 80 00 00 00"},
        {"int32", "+2147483647", "07 7F FF FF FF"},
        {"uint32", "+4294967295", "06 FF FF FF FF"},
        {"int8", "-128", "03 80"},
        {"int8", "-129", nullptr},
        {"uint16", "-0", "04 00 00"},
        {"uint16", "-1", nullptr},
        {"float", "3.4028235e38", "0A 7F 7F FF FF"},
        {"float", "-3.4028235e38", "0A FF 7F FF FF"},
        {"float", "3.5e38", nullptr},
        {"float", "+-1.5", nullptr},
        {"float", "-0", "0A 80 00 00 00"},
        {"float", "1e-45", "0A 00 00 00 01"},
        {"float", "1e-50", nullptr},
        {"float", "-1e-50", nullptr},
        {"float", "inf", nullptr},
        {"double", "1e-50", "0B 35 8D EE 7A 4A D4 B8 1F"},
        {"double", "1.7976931348623157e308", "0B 7F EF FF FF FF FF FF FF"},
        {"double", "4.9e-324", "0B 00 00 00 00 00 00 00 01"},
        {"double", "1e-400", nullptr},
        {"double", "1e309", nullptr},
        {"double", "-+0.5", nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Builds a full description line, for example "1 int8 -128 v\n".
        const std::string line = std::string("1 ") + c.word + " " + c.value + " v\n";
        SCOPED_TRACE(line);
        Bytes packed;
        std::string out;
        const bool ok = parseText(dir, line, packed, &out);
        EXPECT_EQ(ok, c.stored != nullptr) << out;
        // This branch covers both a refusal and an unexpected acceptance, so a wrongly accepted
        // value still fails on the missing message.
        if (!ok || !c.stored) {
            EXPECT_NE(out.find(std::string("Error: invalid ") + c.word + " value [" + c.value + "]"), std::string::npos)
                << out;
            continue;
        }
        // Only the prefix is compared: the start marker bytes, tag 1, and the expected code and
        // value. The name entry packed after them is not checked here.
        const std::string want = toHex(hex(std::string("00 00 01 ") + c.stored));
        EXPECT_EQ(toHex(packed).substr(0, want.size()), want);
    }
}

TEST(TlvText_Description, OverlongLineFailsInsteadOfEndingTheFile) {
    TempDir dir;
    std::string text = "1 uint8 7 a\n2 string " + std::string(1100, 'v') + " b\n3 uint8 1 c\n";
    Bytes packed;
    std::string out;
    EXPECT_FALSE(parseText(dir, text, packed, &out));
    EXPECT_NE(out.find("Error: line 2 of"), std::string::npos);
    EXPECT_NE(out.find("longer than 1023 characters"), std::string::npos);
}

// A path that cannot be opened must return false with a message, not end the test process.
TEST(TlvText_Description, MissingFileFailsWithoutEndingTheProcess) {
    TlvBox box;
    std::string out = captureReports([&] { EXPECT_FALSE(box.parse("/nonexistent/description.txt")); });
    EXPECT_NE(out.find("Error: failed to open the input file: /nonexistent/description.txt"), std::string::npos);
}

// A 64-bit integer value is refused while storing, yet the parse still succeeds and keeps only the
// name entry. So the listing shows just the header, and the name map comes out empty.
TEST(TlvText_Description, SixtyFourBitEntryKeepsOnlyItsName) {
    TempDir dir;
    Bytes packed;
    std::string out;
    ASSERT_TRUE(parseText(dir, "6 int64 5 big\n", packed, &out));
    EXPECT_NE(out.find("Error: unsupported data type in MINGW"), std::string::npos);
    EXPECT_EQ(toHex(packed), "00 00 6A 0C 00 00 00 04 62 69 67 00 FF FF");
    EXPECT_EQ(listing(packed), kListingHead);
    TlvBox box;
    box.unpack(packed.data(), static_cast<unsigned>(packed.size()));
    std::map<std::string, std::string> map;
    EXPECT_TRUE(box.createOutputMap(map));
    EXPECT_TRUE(map.empty());
}

// Two lines with tag 8: the first entry is kept, and the test expects exactly two duplicate
// warnings.
TEST(TlvText_Description, RepeatedTagKeepsFirstEntryAndWarnsTwice) {
    TempDir dir;
    Bytes packed;
    std::string out;
    ASSERT_TRUE(parseText(dir, "8 uint8 1 first\n8 uint8 2 second\n", packed, &out));
    EXPECT_EQ(countOf(out, "Warning: the duplicated tag id"), 2);
    EXPECT_EQ(listing(packed), std::string(kListingHead) + "8\t\tuint8\t\t1\t\t\t\tfirst\n");
}

// Only the string entry becomes a name-to-value pair; the uint32 entry at tag 100 adds nothing to
// the map.
TEST(TlvText_NameMap, StringEntriesBelowTag100BecomePairs) {
    TempDir dir;
    Bytes packed;
    ASSERT_TRUE(parseText(dir, "2 string arm platformType\n100 uint32 5 modelSize\n", packed));
    TlvBox box;
    box.unpack(packed.data(), static_cast<unsigned>(packed.size()));
    std::map<std::string, std::string> map;
    EXPECT_TRUE(box.createOutputMap(map));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"platformType", "arm"}}));
}

// Built by hand: tag 1 has its name at 101 and tag 2 has none. createOutputMap fails, but it still
// fills the pair it could resolve, and the listing still prints tag 2 with an empty name.
TEST(TlvText_NameMap, MissingNameFailsMapAndListsEmptyName) {
    TlvBox box;
    box.putStartValue(0, 0);
    box.putSymbolValue<std::string>(1, 12, "v1");
    box.putSymbolValue<std::string>(101, 12, "one");
    box.putSymbolValue<std::string>(2, 12, "v2");
    box.putEndValue(255, 255);
    std::map<std::string, std::string> map;
    std::string out = captureReports([&] { EXPECT_FALSE(box.createOutputMap(map)); });
    EXPECT_NE(out.find("Error: the tag = 102 is not found"), std::string::npos);
    EXPECT_NE(out.find("failed to get the value of the tag 0x2"), std::string::npos);
    EXPECT_EQ(map.at("one"), "v1");
    out = captureReports([&] { EXPECT_TRUE(box.printValue()); });
    EXPECT_NE(out.find("2\t\tstring\t\tv2\t\t\t\n"), std::string::npos);
}

// A 2-byte block of type 13 prints with an empty type word, followed by its bytes and its name at
// 101. A 1025-byte block makes printValue fail with the per-tag message.
TEST(TlvText_Listing, ByteBlocksShowBytesAndLongOnesEndTheListing) {
    TlvBox box;
    box.putBytesValue(1, 13, (const unsigned char*)"ab", 2);
    box.putSymbolValue<std::string>(101, 12, "blk");
    std::string out = captureReports([&] { EXPECT_TRUE(box.printValue()); });
    EXPECT_EQ(out, std::string(kListingHead) + "1\t\t\t\ta\nb\n\t\t\t\tblk\n");

    TlvBox big;
    std::vector<unsigned char> bytes(1025, 'q');
    big.putBytesValue(1, 13, bytes.data(), static_cast<unsigned>(bytes.size()));
    out = captureReports([&] { EXPECT_FALSE(big.printValue()); });
    EXPECT_NE(out.find("failed to get the value of the tag 0x1\n"), std::string::npos);
}

TEST(TlvText_NumberReader, ReadsByTagAndFailsWithoutEndingTheProcess) {
    // Stored form: a 4-byte big-endian count of 0x1A (26) followed by exactly 26 bytes of packed
    // items.
    Bytes stored = hex("00 00 00 1A 00 00 64 06 00 01 11 70 C8 0C 00 00 00 0A 6D 6F 64 65 6C 53 69 7A 65 00 FF FF");
    int asInt = 0;
    EXPECT_TRUE(tlv::readNumberFromTlvBox(stored.data(), stored.size(), 100, asInt));
    EXPECT_EQ(asInt, 70000);
    // The overload without a size goes by the stored count alone; a missing tag prints the box's
    // listing along with the error.
    std::string out = captureReports([&] { EXPECT_FALSE(tlv::readNumberFromTlvBox(stored.data(), 7, asInt)); });
    EXPECT_NE(out.find("Error: cann't find the specified tag id 7"), std::string::npos);
    EXPECT_NE(out.find("100\t\tuint32\t\t70000"), std::string::npos) << "the box is listed";
    // The entry at tag 200 exists but is not read as a number, so this read fails with the
    // unsupported-type message.
    out = captureReports([&] { EXPECT_FALSE(tlv::readNumberFromTlvBox(stored.data(), stored.size(), 200, asInt)); });
    EXPECT_NE(out.find("Error: unsupported data type is found"), std::string::npos);

    // A one-byte entry is not read as four bytes.
    Bytes small = hex("00 00 00 07 00 00 01 02 05 FF FF");
    // The entry holds one byte, so reading it into a 4-byte int fails, while reading it into an
    // unsigned char returns 5.
    out = captureReports([&] { EXPECT_FALSE(tlv::readNumberFromTlvBox(small.data(), small.size(), 1, asInt)); });
    unsigned char byte = 0;
    EXPECT_TRUE(tlv::readNumberFromTlvBox(small.data(), small.size(), 1, byte));
    EXPECT_EQ(byte, 5);
}
