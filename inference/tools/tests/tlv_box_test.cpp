/*
 * Checks the TLV box against exact stored bytes and against its own readers. Items go in through
 * typed put calls, pack() lays them out ordered by tag, and store() puts a four-byte big-endian
 * count of packed bytes in front; read, tlvDecode and unpack take those forms back. The tests
 * cover golden byte strings, random round trips, refused puts, malformed packed input, invalid
 * stored forms, file writes and lookups, matching the messages the box prints by their text.
 */
#include <cstring>
#include <functional>
#include <random>

#include "package_test_util.h"
#include "tlv/TlvBuffer.h"
#include "tlv/TlvCipher.h"

using namespace package_test;
using tlv::TlvBox;

namespace {

// Packs and then stores, giving the count-first form; EXPECT rather than ASSERT lets a failing
// case still report what it got.
Bytes storedForm(TlvBox& box) {
    Bytes out;
    EXPECT_TRUE(box.pack());
    EXPECT_TRUE(box.store(out));
    return out;
}

void putName(TlvBox& box, unsigned char tag, const std::string& name) {
    // Each name goes at its item's tag plus 100, so item tags 1 to 100 get name tags 101 to 200
    // and stay clear of the end marker at 255; tag 100 gets name tag 200 (C8 in the modelSize
    // case).
    box.putSymbolValue<std::string>(static_cast<unsigned char>(tag + 100), tlv::TLV_TYPE_STRING, name);
}

// A box of the two markers around what fill puts.
std::function<void(TlvBox&)> framed(std::function<void(TlvBox&)> fill) {
    // The start marker is tag 0 and the end marker tag 255; both take two bytes when packed, as
    // "markers only" shows with a count of 4.
    return [fill](TlvBox& box) {
        box.putStartValue(0, 0);
        fill(box);
        box.putEndValue(255, 255);
    };
}

// One golden case: a label, how to fill the box and the exact stored bytes expected.
struct GoldenCase {
    const char* name;
    std::function<void(TlvBox&)> build;
    const char* stored;  // the whole stored box, count first
};

// A 300-character string, long enough that its length field needs more than one byte.
const std::string k300(300, 'x');

const GoldenCase kGolden[] = {
    {"empty box", [](TlvBox&) {}, "00 00 00 00"},
    {"markers only", framed([](TlvBox&) {}), "00 00 00 04 00 00 FF FF"},
    {"bool", framed([](TlvBox& b) { b.putBytesValue(1, tlv::TLV_TYPE_BOOL, (const unsigned char*)"\x01", 1); }),
     "00 00 00 07 00 00 01 01 01 FF FF"},
    {"uint8", framed([](TlvBox& b) { b.putNumberValue<uint8_t>(1, 200); }), "00 00 00 07 00 00 01 02 C8 FF FF"},
    {"int8", framed([](TlvBox& b) { b.putNumberValue<int8_t>(1, -1); }), "00 00 00 07 00 00 01 03 FF FF FF"},
    {"uint16", framed([](TlvBox& b) { b.putNumberValue<uint16_t>(2, 0x1234); }),
     "00 00 00 08 00 00 02 04 12 34 FF FF"},
    {"int16 -2", framed([](TlvBox& b) { b.putNumberValue<int16_t>(2, -2); }), "00 00 00 08 00 00 02 05 FF FE FF FF"},
    {"uint32", framed([](TlvBox& b) { b.putNumberValue<uint32_t>(3, 70000); }),
     "00 00 00 0A 00 00 03 06 00 01 11 70 FF FF"},
    {"int32", framed([](TlvBox& b) { b.putNumberValue<int32_t>(3, -70000); }),
     "00 00 00 0A 00 00 03 07 FF FE EE 90 FF FF"},
    {"uint64 kept as bytes",
     framed([](TlvBox& b) { b.putBytesValue(4, tlv::TLV_TYPE_UINT64, (const unsigned char*)"\1\2\3\4\5\6\7\x8", 8); }),
     "00 00 00 0E 00 00 04 08 01 02 03 04 05 06 07 08 FF FF"},
    {"int64 kept as bytes",
     framed([](TlvBox& b) { b.putBytesValue(4, tlv::TLV_TYPE_INT64, (const unsigned char*)"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8); }),
     "00 00 00 0E 00 00 04 09 FF FF FF FF FF FF FF FE FF FF"},
    {"float 1.5", framed([](TlvBox& b) { b.putNumberValue<float>(5, 1.5f); }),
     "00 00 00 0A 00 00 05 0A 3F C0 00 00 FF FF"},
    {"double 1.5", framed([](TlvBox& b) { b.putNumberValue<double>(5, 1.5); }),
     "00 00 00 0E 00 00 05 0B 3F F8 00 00 00 00 00 00 FF FF"},
    {"string", framed([](TlvBox& b) { b.putSymbolValue<std::string>(6, 12, "ab"); }),
     "00 00 00 0D 00 00 06 0C 00 00 00 03 61 62 00 FF FF"},
    {"byte block 13", framed([](TlvBox& b) { b.putBytesValue(7, 13, (const unsigned char*)"\0\1", 2); }),
     "00 00 00 0C 00 00 07 0D 00 00 00 02 00 01 FF FF"},
    {"byte block 14", framed([](TlvBox& b) { b.putBytesValue(7, 14, (const unsigned char*)"\x7F", 1); }),
     "00 00 00 0B 00 00 07 0E 00 00 00 01 7F FF FF"},
    {"modelSize entry", framed([](TlvBox& b) {
         // The number sits at tag 100 and its name item at 200; the name "modelSize" is stored
         // with a terminating zero, giving length 10.
         b.putNumberValue<uint32_t>(100, 70000);
         putName(b, 100, "modelSize");
     }),
     "00 00 00 1A 00 00 64 06 00 01 11 70 C8 0C 00 00 00 0A 6D 6F 64 65 6C 53 69 7A 65 00 FF FF"},
    {"simple encryption header", [](TlvBox& b) { tlv::putTlvBoxCipher(b, tlv::ENCRYPTION_SIMPLE); },
     "00 00 00 07 00 00 01 02 00 FF FF"},
    {"items sorted by tag whatever the put order", [](TlvBox& b) {
         // The end marker goes in first, yet the stored bytes begin with the start marker, since
         // packing orders items by tag.
         b.putEndValue(255, 255);
         b.putNumberValue<uint8_t>(9, 1);
         b.putStartValue(0, 0);
         b.putNumberValue<uint8_t>(3, 2);
     },
     "00 00 00 0A 00 00 03 02 02 09 02 01 FF FF"},
};

}  // namespace

// Reports from the puts are captured so they do not clutter the output; the running count is read
// before packing to check that it already matches the packed size.
TEST(TlvBox_GoldenBytes, EachCaseStoresExactBytes) {
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.name);
        TlvBox box;
        captureReports([&] { c.build(box); });
        Bytes expected = hex(c.stored);
        unsigned int countBefore = box.getPackedBytes();
        Bytes got = storedForm(box);
        EXPECT_EQ(toHex(got), toHex(expected));
        // The stored form is the packed items plus the four count bytes: "markers only" stores 8
        // bytes with a count of 4.
        EXPECT_EQ(countBefore, expected.size() - 4) << "running count must equal the packed size";
        EXPECT_EQ(box.getStorageBytes(), expected.size());
    }
}

// The string's length is 301 with its terminator; one tag, one type and four length bytes make
// 307, and the two markers bring the count to 311 (0x137) and the stored form to 315.
TEST(TlvBox_GoldenBytes, String300CountsAndPacksTo311) {
    TlvBox box;
    box.putStartValue(0, 0);
    ASSERT_TRUE(box.putSymbolValue<std::string>(1, 12, k300));
    box.putEndValue(255, 255);
    EXPECT_EQ(box.getPackedBytes(), 311u);
    Bytes stored = storedForm(box);
    ASSERT_EQ(stored.size(), 315u);
    EXPECT_EQ(toHex(Bytes(stored.begin(), stored.begin() + 12)), "00 00 01 37 00 00 01 0C 00 00 01 2D");
    // The last two bytes are the end marker, so the third from the end is the string's terminator.
    EXPECT_EQ(stored[stored.size() - 3], 0);  // the terminating zero byte is stored
}

TEST(TlvBox_GoldenBytes, ModelSizeBoxNamesAndReadsBack) {
    // 26 packed bytes plus the four-byte count give the 30 stored bytes checked below.
    Bytes stored = hex("00 00 00 1A 00 00 64 06 00 01 11 70 C8 0C 00 00 00 0A 6D 6F 64 65 6C 53 69 7A 65 00 FF FF");
    TlvBox box;
    ASSERT_TRUE(tlv::tlvDecode(stored.data(), stored.size(), box));
    EXPECT_EQ(box.getStorageBytes(), 30u);
    EXPECT_EQ(box.getTag("modelSize"), 100);
    unsigned int value = 0;
    // This reads the value straight from the stored bytes, without a box.
    EXPECT_TRUE(tlv::readNumberFromTlvBox(stored.data(), stored.size(), 100, value));
    EXPECT_EQ(value, 70000u);
    EXPECT_EQ(tlv::readSizeOfTlvBox(stored.data(), stored.size()), 30u);
    EXPECT_EQ(readSize(stored.data()), 30u);
}

TEST(TlvBox_RoundTrip, RandomPutsSurvivePackStoreReadUnpack) {
    // A fixed seed makes every round repeatable, so a failing round number can be rerun.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TlvBox box;
        box.putStartValue(0, 0);
        std::map<unsigned char, std::pair<unsigned char, Bytes>> expected;
        int entries = std::uniform_int_distribution<int>(0, 30)(rng);
        for (int i = 0; i < entries; ++i) {
            unsigned char tag = static_cast<unsigned char>(std::uniform_int_distribution<int>(1, 100)(rng));
            // A repeated tag is skipped, since the box would refuse it and the expected map has to
            // mirror exactly what the box holds.
            if (expected.count(tag)) {
                continue;
            }
            unsigned char type = static_cast<unsigned char>(std::uniform_int_distribution<int>(2, 14)(rng));
            Bytes value;
            // Fixed value widths per type code below 12, matching the golden cases, such as four
            // bytes for code 6 and eight for code 11; codes 12 to 14 get a random length from 0 to
            // 600.
            static const unsigned kWidth[] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
            std::size_t length = type < 12 ? kWidth[type] : std::uniform_int_distribution<std::size_t>(0, 600)(rng);
            for (std::size_t k = 0; k < length; ++k) {
                value.push_back(static_cast<unsigned char>(rng()));
            }
            // A string value becomes letters followed by a terminating zero, so its length is one
            // more than the drawn length.
            if (type == 12) {
                for (auto& ch : value) ch = static_cast<unsigned char>('a' + ch % 26);
                value.push_back(0);
            }
            // Every type, numbers included, goes in as raw bytes, so the round trip compares exact
            // bytes rather than numeric values.
            ASSERT_TRUE(box.putBytesValue(tag, type, value.data(), static_cast<unsigned>(value.size())));
            putName(box, tag, "n" + std::to_string(tag));
            expected[tag] = {type, value};
        }
        box.putEndValue(255, 255);
        Bytes stored = storedForm(box);

        TlvBox back;
        // An ASSERT inside the lambda only returns from the lambda, so the checks below still run
        // after a failed decode.
        std::string out = captureReports([&] { ASSERT_TRUE(tlv::tlvDecode(stored.data(), stored.size(), back)); });
        EXPECT_EQ(out, "") << "a box of valid items unpacks silently";
        EXPECT_EQ(back.getStorageBytes(), stored.size());
        for (const auto& [tag, tv] : expected) {
            const tlv::Tlv* item = back.getItem(tag);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->getType(), tv.first);
            ASSERT_EQ(item->getLength(), tv.second.size());
            // Empty values skip memcmp, as there is nothing to compare.
            EXPECT_TRUE(tv.second.empty() || std::memcmp(item->getValue(), tv.second.data(), tv.second.size()) == 0);
            EXPECT_EQ(back.getTag("n" + std::to_string(tag)), tag);
        }
        std::vector<unsigned char> tags;
        // Each entry contributes its item and its name item, and the two markers add 2 more.
        EXPECT_EQ(back.getTagList(tags), static_cast<int>(2 * expected.size() + 2));

        // Unpacking the packed items directly, without a count, gives the same items.
        TlvBox direct;
        // The packed buffer still holds the source box's items after storing, so unpacking it must
        // give the same tag list as decoding the stored form.
        ASSERT_TRUE(direct.unpack(box.getPackedBuffer(), box.getPackedBytes()));
        std::vector<unsigned char> directTags;
        direct.getTagList(directTags);
        EXPECT_EQ(directTags, tags);
    }
}

// A second put at a taken tag fails, prints one warning and leaves the first value in place, as
// the stored 01 shows.
TEST(TlvBox_Puts, DuplicateTagKeepsFirstAndWarnsOnce) {
    TlvBox box;
    box.putStartValue(0, 0);
    ASSERT_TRUE(box.putNumberValue<uint8_t>(4, 1));
    bool second = true;
    std::string out = captureReports([&] { second = box.putNumberValue<uint8_t>(4, 2); });
    EXPECT_FALSE(second);
    EXPECT_EQ(countOf(out, "Warning: the duplicated tag id [4] is found, please check it!\n"), 1);
    box.putEndValue(255, 255);
    EXPECT_EQ(toHex(storedForm(box)), "00 00 00 07 00 00 04 02 01 FF FF");
}

// Once packed, the box refuses further puts and a second pack, printing one error for each of the
// three calls.
TEST(TlvBox_Puts, PackedBoxRefusesPutsAndSecondPack) {
    TlvBox box;
    box.putStartValue(0, 0);
    ASSERT_TRUE(box.pack());
    std::string out = captureReports([&] {
        EXPECT_FALSE(box.putNumberValue<uint16_t>(1, 3));
        EXPECT_FALSE(box.putSymbolValue<std::string>(2, 12, "x"));
        EXPECT_FALSE(box.pack());
    });
    EXPECT_EQ(countOf(out, "Error: an error return happens"), 3);
    // The count stays at the two bytes of the start marker packed earlier.
    EXPECT_EQ(box.getPackedBytes(), 2u);
}

// 64-bit numbers are refused through putNumberValue, though putBytesValue with the 64-bit type
// codes is accepted, as the golden cases show.
TEST(TlvBox_Puts, SixtyFourBitNumbersAreRefused) {
    TlvBox box;
    std::string out = captureReports([&] {
        EXPECT_FALSE(box.putNumberValue<int64_t>(1, 5));
        EXPECT_FALSE(box.putNumberValue<uint64_t>(1, 5));
    });
    EXPECT_EQ(countOf(out, "Error: unsupported data type in MINGW"), 2);
    EXPECT_EQ(box.getPackedBytes(), 0u);
}

// A box can be nested only after it is packed; getTlvValue unpacks the nested items into another
// box.
TEST(TlvBox_Puts, NestedBoxNeedsPackedSourceAndUnpacksBack) {
    TlvBox inner;
    inner.putStartValue(0, 0);
    inner.putNumberValue<uint8_t>(1, 9);
    inner.putEndValue(255, 255);
    TlvBox outer;
    captureReports([&] { EXPECT_FALSE(outer.putTlvValue(1, 14, &inner)); });
    ASSERT_TRUE(inner.pack());
    ASSERT_TRUE(outer.putTlvValue(1, 14, &inner));
    TlvBox back;
    ASSERT_TRUE(outer.getTlvValue(1, back));
    unsigned char v = 0;
    unsigned int length = 1;
    // length gives the room in v, which is one byte, enough for the uint8 value.
    EXPECT_TRUE(back.getBytesValue(1, &v, length));
    EXPECT_EQ(v, 9);
}

// tags lists the tags left in the box after unpacking.
struct UnpackCase {
    const char* name;
    const char* packed;
    const char* message;  // "" when silent
    std::vector<unsigned char> tags;
};

// unpack returns true on every one of these inputs. An unknown type code drops that item and
// parsing goes on to the end marker, while a length or value running past the buffer stops
// parsing, keeping only the items already read; the packed byte count always equals the input
// size.
TEST(TlvBox_Unpack, MalformedItemsAreReportedAndSkippedOrStop) {
    const UnpackCase cases[] = {
        {"code 0 at tag 5 is passed over", "00 00 05 00 FF FF", "Error: unsupported data type, line", {0, 255}},
        {"code 15 is passed over", "00 00 07 0F FF FF", "Error: unsupported data type, line", {0, 255}},
        {"string claiming 9 bytes with 2 present", "00 00 0C 0C 00 00 00 09 41 00",
         "Error: buffer size doesn't match", {0}},
        {"length claiming 4 GiB", "00 00 0C 0C FF FF FF FF 41 00", "Error: buffer size doesn't match", {0}},
        {"fixed value cut short", "00 00 01 06 00 01", "Error: buffer size doesn't match", {0}},
        {"lone tag byte", "00 00 07", "Error: buffer size doesn't match", {0}},
        {"length field cut short", "00 00 03 0D 00 00", "Error: buffer size doesn't match", {0}},
        {"duplicate tag keeps first", "00 00 01 02 05 01 02 06 FF FF", "Warning: the duplicated tag id [1]", {0, 1, 255}},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = hex(c.packed);
        TlvBox box;
        bool ok = false;
        std::string out = captureReports([&] { ok = box.unpack(packed.data(), static_cast<unsigned>(packed.size())); });
        EXPECT_TRUE(ok);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        std::vector<unsigned char> tags;
        box.getTagList(tags);
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(box.getPackedBytes(), packed.size());
    }
}

// Each invalid stored form is refused by the memory, path and stream readers alike,
// readSizeOfTlvBox reports 0 for it, and no packed buffer is kept.
TEST(TlvBox_Read, RefusesNonBoxesAndTruncatedCountsInEveryForm) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"count 0", "00 00 00 00 00 00 FF FF"},
        {"no start marker", "00 00 00 04 00 01 FF FF"},
        {"count larger than the data", "00 00 00 09 00 00 FF FF"},
        {"count of 4 GiB", "FF FF FF FF 00 00 FF FF"},
        {"shorter than a count", "00 00 00"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stored = hex(c.stored);
        std::string path = dir.file("box");
        writeBytes(path, stored);
        TlvBox fromMemory, fromPath, fromStream;
        captureReports([&] {
            EXPECT_FALSE(fromMemory.read(stored.data(), stored.size()));
            EXPECT_FALSE(fromPath.read(path));
            // The empty case writes an empty file, so the stream reader also sees no count.
            FILE* f = std::fopen(path.c_str(), "rb");
            EXPECT_FALSE(fromStream.read(f));
            std::fclose(f);
            EXPECT_EQ(tlv::readSizeOfTlvBox(stored.data(), stored.size()), 0u);
        });
        EXPECT_EQ(fromMemory.getPackedBuffer(), nullptr);
        EXPECT_EQ(fromPath.getPackedBuffer(), nullptr);
        EXPECT_EQ(fromStream.getPackedBuffer(), nullptr);
    }
}

// writeTlvBox appends, so two calls leave two identical boxes in one file, and each reader takes
// only the first.
TEST(TlvBox_Read, FileOfTwoBoxesGivesTheFirstToEveryReader) {
    TempDir dir;
    std::string path = dir.file("boxes");
    captureReports([&] {
        ASSERT_TRUE(tlv::writeTlvBox(path, tlv::ENCRYPTION_SIMPLE));
        ASSERT_TRUE(tlv::writeTlvBox(path, tlv::ENCRYPTION_SIMPLE));
    });
    Bytes both = readBytes(path);
    ASSERT_EQ(toHex(both), "00 00 00 07 00 00 01 02 00 FF FF 00 00 00 07 00 00 01 02 00 FF FF");

    TlvBox a, b, c;
    std::string out = captureReports([&] {
        EXPECT_TRUE(a.read(path));
        EXPECT_TRUE(tlv::tlvDecode(path, b));
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 5, SEEK_SET);  // the stream reader starts from the top
        EXPECT_TRUE(c.read(f));
        std::fclose(f);
    });
    EXPECT_NE(out.find("the size of tlvbox is: mPackedBytes =  = 7 bytes"), std::string::npos);
    EXPECT_EQ(a.getPackedBytes(), 7u);
    // The box written by writeTlvBox holds a uint8 item at tag 1, as in the encryption header
    // golden case.
    EXPECT_EQ(b.getType(1), tlv::TLV_TYPE_UINT8);
    EXPECT_EQ(c.getPackedBytes(), 7u);
}

// Reading into a box that already holds a packed buffer fails and leaves the box with no packed
// buffer at all.
TEST(TlvBox_Read, SecondReadEmptiesTheBoxAndFails) {
    Bytes stored = hex("00 00 00 07 00 00 01 02 00 FF FF");
    TlvBox box;
    ASSERT_TRUE(box.read(stored.data(), stored.size()));
    std::string out = captureReports([&] { EXPECT_FALSE(box.read(stored.data(), stored.size())); });
    EXPECT_NE(out.find("Error: the packed buffer must be null when reading"), std::string::npos);
    EXPECT_EQ(box.getPackedBuffer(), nullptr);
}

// A box filled by read is already packed, so write puts out its stored form unchanged; an unpacked
// box is refused and its file reads back empty.
TEST(TlvBox_Write, ReadBoxAppendsUnchangedAndUnpackedBoxIsRefused) {
    TempDir dir;
    Bytes stored = hex("00 00 00 07 00 00 01 02 00 FF FF");
    TlvBox box;
    ASSERT_TRUE(box.read(stored.data(), stored.size()));
    ASSERT_TRUE(box.write(dir.file("copy")));
    EXPECT_EQ(readBytes(dir.file("copy")), stored);

    TlvBox unpacked;
    unpacked.putStartValue(0, 0);
    std::string out = captureReports([&] { EXPECT_FALSE(unpacked.write(dir.file("none"))); });
    EXPECT_NE(out.find("please pack the tlv box first"), std::string::npos);
    EXPECT_TRUE(readBytes(dir.file("none")).empty());

    // A folder that does not exist makes the write fail.
    captureReports([&] { EXPECT_FALSE(box.write(dir.file("no/such/folder"))); });
}

// getBytesValue fails, leaving length as it was, when length is smaller than the stored value; a
// missing tag gives false, type 0 and name lookups 255 with an error message.
TEST(TlvBox_Get, BytesValueNeedsRoomAndTagLookupsReportAbsence) {
    TlvBox box;
    box.putBytesValue(3, 13, (const unsigned char*)"abcd", 4);
    unsigned char out[4];
    unsigned int length = 3;
    EXPECT_FALSE(box.getBytesValue(3, out, length));
    EXPECT_EQ(length, 3u);
    length = 4;
    EXPECT_TRUE(box.getBytesValue(3, out, length));
    EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
    EXPECT_FALSE(box.getBytesValue(9, out, length));
    EXPECT_EQ(box.getType(9), 0);
    std::string msg = captureReports([&] { EXPECT_EQ(box.getTag("absent"), 255); });
    EXPECT_NE(msg.find("Error: The tag name absent is not found"), std::string::npos);
}

// An empty box is encoded as a count of zero, which tlvDecode treats as an invalid box; a missing
// file gets its own open error.
TEST(TlvBox_Encode, EmptyBoxWritesFourZeroBytesThatNoReaderAccepts) {
    TempDir dir;
    TlvBox box;
    std::string out = captureReports([&] { EXPECT_TRUE(tlv::tlvEncode(dir.file("empty"), box)); });
    EXPECT_NE(out.find("Note: this is an empty tlv box!"), std::string::npos);
    Bytes stored = readBytes(dir.file("empty"));
    EXPECT_EQ(toHex(stored), "00 00 00 00");
    TlvBox back;
    out = captureReports([&] { EXPECT_FALSE(tlv::tlvDecode(dir.file("empty"), back)); });
    EXPECT_NE(out.find("Error: an invalid tlv box is found"), std::string::npos);
    out = captureReports([&] { EXPECT_FALSE(tlv::tlvDecode(dir.file("missing"), back)); });
    EXPECT_NE(out.find("Error: cann't open file"), std::string::npos);
}
