#pragma once

// TLV boxes: the small self-describing containers that hold the header
// records of a model package.
//
// Stored form of a box: a 4-byte big-endian item byte count N, then N bytes of
// items in ascending tag order, the start marker (00 00) first and the end
// marker (FF FF) last. One item is a tag byte, a type code byte, for codes 12
// and above a 4-byte big-endian value length, then the value. Numbers are in
// network byte order. A value at tag t (1 to 100) has its name in a string
// item at tag t + 100.
//
// Every operation reports on standard error. A box belongs to one thread at
// a time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tlv {

// Type codes of an item.
enum TlvType : unsigned char {
    TLV_TYPE_NONE = 0,  // only the start marker
    TLV_TYPE_BOOL = 1,
    TLV_TYPE_UINT8 = 2,
    TLV_TYPE_INT8 = 3,
    TLV_TYPE_UINT16 = 4,
    TLV_TYPE_INT16 = 5,
    TLV_TYPE_UINT32 = 6,
    TLV_TYPE_INT32 = 7,
    TLV_TYPE_UINT64 = 8,
    TLV_TYPE_INT64 = 9,
    TLV_TYPE_FLOAT = 10,
    TLV_TYPE_DOUBLE = 11,
    TLV_TYPE_STRING = 12,
    TLV_TYPE_BYTES = 13,
    TLV_TYPE_BLOCK = 14,
    TLV_TYPE_END = 255,  // only the end marker
};

constexpr unsigned char TLV_TAG_START = 0;
constexpr unsigned char TLV_TAG_END = 255;
// Value tags of named entries are 1 to TLV_MAX_TAG_ID; their names sit at
// tag + TLV_NAME_OFFSET.
constexpr unsigned char TLV_MAX_TAG_ID = 100;
constexpr unsigned char TLV_NAME_OFFSET = 100;
// Size of the byte count in front of a stored box.
constexpr unsigned int TLV_COUNT_BYTES = 4;

// Word of a type code in the text description and the listing; "" for codes
// without a word (13) and for invalid codes.
const char* typeWord(unsigned char type);

// Stored size of one item with this tag, type and value length.
std::uint64_t packedItemSize(unsigned char tag, unsigned char type, std::uint64_t length);

class Tlv {
public:
    Tlv(unsigned char tag, unsigned char type);
    // Value: the zero-terminated text including its zero byte.
    Tlv(unsigned char tag, unsigned char type, const unsigned char* text);
    // Value: the characters of text and one zero byte.
    Tlv(unsigned char tag, unsigned char type, const std::string& text);
    Tlv(unsigned char tag, unsigned char type, const unsigned char* data, unsigned int length);
    // Copy of the value of other under a new tag and type.
    Tlv(unsigned char tag, unsigned char type, const Tlv& other);
    Tlv(const Tlv&) = delete;
    Tlv& operator=(const Tlv&) = delete;
    ~Tlv() = default;

    // Gives an item made without value its value.
    void initialize(const void* data, unsigned int length);

    unsigned char getTag() const { return mTag; }
    unsigned char getType() const { return mType; }
    unsigned int getLength() const { return mLength; }
    const unsigned char* getValue() const { return mValue.get(); }

private:
    unsigned char mTag;
    unsigned char mType;
    unsigned int mLength = 0;
    std::unique_ptr<unsigned char[]> mValue;
};

class TlvBox {
public:
    TlvBox() = default;
    TlvBox(const TlvBox&) = delete;
    TlvBox& operator=(const TlvBox&) = delete;
    ~TlvBox() = default;

    // Puts. The box takes ownership of item, also when it refuses it; one item
    // per tag, the first one put wins. Every put but putValue is refused once
    // the box holds a packed buffer.
    bool putValue(const Tlv* item);
    bool putStartValue(unsigned char tag = TLV_TAG_START, unsigned char type = TLV_TYPE_NONE);
    bool putEndValue(unsigned char tag = TLV_TAG_END, unsigned char type = TLV_TYPE_END);
    // Instances: std::string and const char*; stores the text and one zero byte.
    template <typename T>
    bool putSymbolValue(unsigned char tag, unsigned char type, T value);
    // Instances: 8, 16 and 32-bit integers, float, double (stored big-endian
    // under the code of T); 64-bit integers are refused.
    template <typename T>
    bool putNumberValue(unsigned char tag, T value);
    bool putBytesValue(unsigned char tag, unsigned char type, const unsigned char* data,
                       unsigned int length);
    // The packed items of another, packed box as one value.
    bool putTlvValue(unsigned char tag, unsigned char type, const TlvBox* box);

    void freeMem();
    bool pack();
    const unsigned char* getPackedBuffer() const { return mPackedBuffer.get(); }
    unsigned int getPackedBytes() const { return mPackedBytes; }
    unsigned int getStorageBytes() const { return mPackedBytes + TLV_COUNT_BYTES; }

    // Builds the items from packed bytes; never reads past size. After read,
    // pass the box's own packed buffer and count.
    bool unpack(const unsigned char* buffer, unsigned int size);

    // Take the item bytes of the first stored box of a source. The memory form
    // with available never reads past available bytes; the form without it
    // trusts the stored count (the caller vouches for the memory).
    bool read(const void* stored, std::size_t available);
    bool read(const void* stored);
    bool read(FILE* file);
    bool read(const std::string& path);
    // Appends the stored form to a file.
    bool write(const std::string& path);
    // Appends the stored form (count and packed items) to out.
    bool store(std::vector<unsigned char>& out) const;

    int getTagList(std::vector<unsigned char>& tags) const;
    unsigned char getType(unsigned char tag) const;
    // Tag id of the named entry; 255 when there is none.
    unsigned char getTag(const std::string& name) const;
    bool getBytesValue(unsigned char tag, unsigned char* out, unsigned int& length) const;
    bool getTlvValue(unsigned char tag, TlvBox& out) const;
    // The item at a tag, or nullptr.
    const Tlv* getItem(unsigned char tag) const;

    // Text description: one entry per line, "tag type value name".
    bool parse(const char* path);
    // Listing of the value items as a table of tag, type word, value and name,
    // on standard error unless a listing program names its own output.
    bool printValue(std::FILE* out = stderr) const;
    // Name -> text of the value, for the entries at tags 1 to 99.
    bool createOutputMap(std::map<std::string, std::string>& map) const;

private:
    bool putNew(unsigned char tag, unsigned char type, const unsigned char* data, unsigned int length);
    bool refuseWhenPacked() const;
    bool readStream(FILE* file, bool announce);
    bool parseLine(const std::string& line, int lineNo, const char* path);
    std::string nameOf(unsigned char tag) const;

    std::map<unsigned char, std::unique_ptr<const Tlv>> mItems;
    std::unique_ptr<unsigned char[]> mPackedBuffer;
    unsigned int mPackedBytes = 0;
};

// Text of a string item: its bytes up to the first zero byte, never beyond
// its length.
std::string itemText(const Tlv& item);

}  // namespace tlv
