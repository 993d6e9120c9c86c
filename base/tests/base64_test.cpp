/*
 * Tests the Base64 codec in two flavours. The strict buffer functions measure, reject bad input
 * with -1 and leave too-small buffers untouched; the lenient string functions never reject.
 * Standard vectors go both ways through both flavours, and further tables pin the handling of
 * whitespace, padding and stray characters.
 */
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bedrock/vq_codec.h"

namespace {

// Valid only while s lives; a temporary string made from a literal lasts to the end of the calling
// expression, which covers the codec call.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Strict decode into a buffer of exactly the size it asks for.
int strictDecode(const std::string& text, std::string& result) {
    // The measuring call passes no buffer; on rejection its needed value is returned as it is,
    // which is the -1 the strict tables expect.
    int needed = 0;
    const int rc = vqBase64Decode(text.c_str(), nullptr, 0, &needed);
    if (rc != VQ_CODEC_OK) return needed;
    // At least one element, so data() is not null when an empty text needs zero bytes.
    std::vector<unsigned char> out(needed > 0 ? needed : 1);
    // Starts at -2 so an unset len cannot pass for a rejection's -1 or for a real length.
    int len = -2;
    EXPECT_EQ(vqBase64Decode(text.c_str(), out.data(), needed, &len), VQ_CODEC_OK);
    result.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(len));
    return len;
}

struct Vector {
    std::string plain;
    std::string text;
};

// RFC 4648 test vectors and the shapes of a last group.
const Vector kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"a", "YQ=="},
    {"ab", "YWI="},     {"abc", "YWJj"},
    {std::string("\x00\xFF\xFE", 3), "AP/+"},
};

void PrintTo(const Vector& v, std::ostream* os) { *os << '"' << v.text << '"'; }

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

}  // namespace

TEST_P(Base64Vectors, EncodeAndDecodeBothFlavours) {
    const Vector& v = GetParam();
    const int len = static_cast<int>(v.plain.size());
    // One element for the terminator; the '#' fill keeps an unwritten terminator from passing.
    std::vector<char> out(v.text.size() + 1, '#');
    int outLen = -1;
    ASSERT_EQ(vqBase64Encode(bytes(v.plain), len, out.data(), static_cast<int>(out.size()), &outLen),
              VQ_CODEC_OK);
    EXPECT_EQ(outLen, static_cast<int>(v.text.size()));
    EXPECT_EQ(std::string(out.data()), v.text);
    EXPECT_EQ(vqBase64Encode_stds(bytes(v.plain), len), v.text);

    std::string decoded;
    EXPECT_EQ(strictDecode(v.text, decoded), len);
    EXPECT_EQ(decoded, v.plain);
    EXPECT_EQ(vqBase64Decode_stds(v.text), v.plain);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors, ::testing::ValuesIn(kVectors));

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    // Bytes 255 down to 0, each once; 256 bytes make 85 full groups and one leftover byte, so a
    // padded tail is exercised too.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
    const std::string text = vqBase64Encode_stds(bytes(all), 256);
    std::string back;
    EXPECT_EQ(strictDecode(text, back), 256);
    EXPECT_EQ(back, all);
    EXPECT_EQ(vqBase64Decode_stds(text), all);
}

TEST(Base64Strict, SkipsLineBreaksAndSpacesRejectsTheRest) {
    struct Case {
        const char* text;
        int len;  // -1: rejected
        const char* plain;
    } cases[] = {
        {"YW\nJj", 3, "abc"},     {"Y W J j", 3, "abc"},   {"YWJj\r\n", 3, "abc"},
        {" \r\nYQ==\n", 1, "a"},  {"YW\tJj", -1, nullptr}, {"YWJj-_", -1, nullptr},
        {"YW*j", -1, nullptr},    {"YW\x80j", -1, nullptr},
        {"YWJjZA", 3, "abc"},     // an unpadded last group yields nothing
        {"YWJjZ", 3, "abc"},      {"", 0, ""},
        {"YQ==YWJj", 2, "aa"},    // padding counts for every later group too
    };
    // In the last case "YQ==" leaves a padding count of two, so "YWJj" yields only one byte and
    // the total is "aa".
    for (const Case& c : cases) {
        std::string decoded;
        EXPECT_EQ(strictDecode(c.text, decoded), c.len) << c.text;
        if (c.len >= 0) {
            EXPECT_EQ(decoded, c.plain) << c.text;
        }
    }
}

TEST(Base64Strict, InvalidByteReportsMinusOne) {
    unsigned char out[8];
    int len = 0;
    EXPECT_EQ(vqBase64Decode("YW\tJj", out, sizeof(out), &len), VQ_CODEC_ERR_INPUT);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(vqBase64Decode(nullptr, out, sizeof(out), &len), VQ_CODEC_ERR_INPUT);
    EXPECT_EQ(len, -1);
}

// The encoder's size counts the terminator (9 for "abcd") and the decoder's does not (4); a buffer
// one short gets VQ_CODEC_ERR_SMALL, still learns the size and keeps its '#' fill.
TEST(Base64Buffers, MeasureAndRefuseTooSmallBuffers) {
    // Encoding "abcd" needs eight characters and a terminator.
    int len = 0;
    EXPECT_EQ(vqBase64Encode(bytes("abcd"), 4, nullptr, 0, &len), VQ_CODEC_OK);
    EXPECT_EQ(len, 9);
    char text[9];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(vqBase64Encode(bytes("abcd"), 4, text, 8, &len), VQ_CODEC_ERR_SMALL);
    EXPECT_EQ(len, 9);
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(vqBase64Encode(bytes("abcd"), 4, text, 9, &len), VQ_CODEC_OK);
    EXPECT_STREQ(text, "YWJjZA==");
    EXPECT_EQ(vqBase64Encode(nullptr, 4, text, 9, &len), VQ_CODEC_ERR_INPUT);
    EXPECT_EQ(vqBase64Encode(bytes("a"), -1, text, 9, &len), VQ_CODEC_ERR_INPUT);

    unsigned char out[4];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(vqBase64Decode("YWJjZA==", nullptr, 0, &len), VQ_CODEC_OK);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(vqBase64Decode("YWJjZA==", out, 3, &len), VQ_CODEC_ERR_SMALL);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(vqBase64Decode("YWJjZA==", out, 4, &len), VQ_CODEC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
}

// The lenient decoder takes four characters at a time and drops a single leftover; characters
// outside the alphabet count as zero bits instead of failing.
TEST(Base64Lenient, TakesGroupsOfFourWithoutRejecting) {
    struct Case {
        std::string text;
        std::string plain;
    } cases[] = {
        {"YWJjZA", "abcd"},                        // unpadded last group decoded whole
        {"YWJjZGU", "abcde"},
        {"YWJjZ", "abc"},                          // a lone character yields nothing
        {"YW\tJ", std::string("a`\x09", 3)},      // tab counts as zero bits
        {"Zg=x", "f"},                             // third '=' ends the group
        {"Zm8=", "fo"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vqBase64Decode_stds(c.text), c.plain) << c.text;
}
