/*
 * Holds tagged, typed items keyed by tag and turns them into one packed byte buffer and back. Each
 * put wraps its value in a Tlv and adds the item's packed size to mPackedBytes, and pack then
 * writes every item into a buffer of exactly that size. Once a packed buffer exists, further puts
 * and packs are refused. unpack parses a packed buffer back into items. read and store handle a
 * stored form: a 4-byte big-endian byte count followed by the packed bytes. Name lookups rely on a
 * name entry sitting at its value's tag plus TLV_NAME_OFFSET.
 */
#include "tlv/TlvBox.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "tlv/TlvReport.h"

namespace tlv {
namespace {

// The item byte count travels in 32 bits and the stored box adds its count in
// front, so a box never grows past this.
constexpr std::uint64_t kMaxPackedBytes = std::numeric_limits<std::uint32_t>::max() - TLV_COUNT_BYTES;

// Start and end markers are the only items packed as a bare tag and type byte with no length or
// value.
bool isMarker(unsigned char tag, unsigned char type) {
    return (tag == TLV_TAG_START && type == TLV_TYPE_NONE) || (tag == TLV_TAG_END && type == TLV_TYPE_END);
}

// Width of the value of a fixed-size type code, 0 for the others.
unsigned int fixedWidth(unsigned char type) {
    // Gives unpack the value size of types below TLV_TYPE_STRING, since those have no stored
    // length field.
    switch (type) {
    case TLV_TYPE_BOOL:
    case TLV_TYPE_UINT8:
    case TLV_TYPE_INT8:
        return 1;
    case TLV_TYPE_UINT16:
    case TLV_TYPE_INT16:
        return 2;
    case TLV_TYPE_UINT32:
    case TLV_TYPE_INT32:
    case TLV_TYPE_FLOAT:
        return 4;
    case TLV_TYPE_UINT64:
    case TLV_TYPE_INT64:
    case TLV_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Reads 4 bytes most significant first; for example, 00 01 11 70 gives 70000.
std::uint32_t loadBe32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Inverse of loadBe32; 70000 is written as 00 01 11 70.
void storeBe32(std::uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Bytes of an unsigned number, most significant first.
template <typename U>
void storeBe(U v, unsigned char* p) {
    // For a uint16 value of 513, this writes 02 then 01.
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * (sizeof(U) - 1 - i)));
    }
}

// Maps each storable C++ number type to its type code, so putNumberValue never takes a type code
// from the caller. The 64-bit integer types have no entry, because the if constexpr branch in
// putNumberValue never reaches this for them.
template <typename T>
struct NumberCode;
template <> struct NumberCode<std::uint8_t> { static constexpr unsigned char code = TLV_TYPE_UINT8; };
template <> struct NumberCode<std::int8_t> { static constexpr unsigned char code = TLV_TYPE_INT8; };
template <> struct NumberCode<std::uint16_t> { static constexpr unsigned char code = TLV_TYPE_UINT16; };
template <> struct NumberCode<std::int16_t> { static constexpr unsigned char code = TLV_TYPE_INT16; };
template <> struct NumberCode<std::uint32_t> { static constexpr unsigned char code = TLV_TYPE_UINT32; };
template <> struct NumberCode<std::int32_t> { static constexpr unsigned char code = TLV_TYPE_INT32; };
template <> struct NumberCode<float> { static constexpr unsigned char code = TLV_TYPE_FLOAT; };
template <> struct NumberCode<double> { static constexpr unsigned char code = TLV_TYPE_DOUBLE; };

}  // namespace

// Looks the word up by type code in the table; a code past the end of the table gives an empty
// word.
const char* typeWord(unsigned char type) {
    static const char* const kWords[] = {"",       "bool",  "uint8",  "int8",  "uint16", "int16",  "uint32",
                                         "int32",  "uint64", "int64", "float", "double", "string", ""};
    return type < sizeof(kWords) / sizeof(kWords[0]) ? kWords[type] : "";
}

// Markers take 2 bytes, types below TLV_TYPE_STRING take 2 plus the value, and later types take a
// 6-byte header with a 4-byte length. For example, "onnx" stored with its terminator takes 6 + 5 =
// 11 bytes.
std::uint64_t packedItemSize(unsigned char tag, unsigned char type, std::uint64_t length) {
    if (isMarker(tag, type)) {
        return 2;
    }
    return (type < TLV_TYPE_STRING ? 2 : 6) + length;
}

// Text stops at the first zero byte, or at the item's length if no zero is found, so a missing
// terminator never causes a read past the value.
std::string itemText(const Tlv& item) {
    const unsigned char* v = item.getValue();
    if (v == nullptr) {
        return std::string();
    }
    const void* zero = std::memchr(v, 0, item.getLength());
    std::size_t n = zero ? static_cast<const unsigned char*>(zero) - v : item.getLength();
    return std::string(reinterpret_cast<const char*>(v), n);
}

// ---- Tlv ----

Tlv::Tlv(unsigned char tag, unsigned char type) : mTag(tag), mType(type) {}

// The stored length counts the terminating zero. A null text leaves the item with no value and a
// length of 0.
Tlv::Tlv(unsigned char tag, unsigned char type, const unsigned char* text) : mTag(tag), mType(type) {
    if (text != nullptr) {
        initialize(text, static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(text)) + 1));
    }
}

Tlv::Tlv(unsigned char tag, unsigned char type, const std::string& text) : mTag(tag), mType(type) {
    // Stores size() + 1 bytes so the terminator is part of the value.
    initialize(text.c_str(), static_cast<unsigned int>(text.size() + 1));
}

Tlv::Tlv(unsigned char tag, unsigned char type, const unsigned char* data, unsigned int length)
    : mTag(tag), mType(type) {
    initialize(data, length);
}

Tlv::Tlv(unsigned char tag, unsigned char type, const Tlv& other) : mTag(tag), mType(type) {
    initialize(other.getValue(), other.getLength());
}

// Releases any earlier value first. Null data or a zero length leaves mValue empty and mLength 0,
// which pack and the getters treat as "no value bytes".
void Tlv::initialize(const void* data, unsigned int length) {
    mValue.reset();
    mLength = 0;
    if (data == nullptr || length == 0) {
        return;
    }
    mValue = std::make_unique<unsigned char[]>(length);
    std::memcpy(mValue.get(), data, length);
    mLength = length;
}

// ---- TlvBox: puts ----

bool TlvBox::refuseWhenPacked() const {
    // Once pack or unpack has set mPackedBuffer, every put and a second pack go through here and
    // fail.
    if (mPackedBuffer) {
        fprintf(stderr, "Error: an error return happens, line %d, file %s\n", TLV_AT);
        return true;
    }
    return false;
}

bool TlvBox::putValue(const Tlv* item) {
    // Takes ownership at once, so the item is freed on each refusal path below.
    std::unique_ptr<const Tlv> owned(item);
    if (!owned) {
        return false;
    }
    // On a duplicate tag, the first item is kept and this one is dropped with a warning.
    if (mItems.count(owned->getTag()) != 0) {
        fprintf(stderr, "Warning: the duplicated tag id [%d] is found, please check it!\n", owned->getTag());
        return false;
    }
    // The sum is done in 64 bits so it can be checked against kMaxPackedBytes before mPackedBytes,
    // an unsigned int, is updated.
    std::uint64_t grown = mPackedBytes + packedItemSize(owned->getTag(), owned->getType(), owned->getLength());
    if (grown > kMaxPackedBytes) {
        fprintf(stderr, "Error: an error return happens, line %d, file %s\n", TLV_AT);
        return false;
    }
    mItems.emplace(owned->getTag(), std::move(owned));
    // mPackedBytes stays equal to the byte total pack will write for all held items.
    mPackedBytes = static_cast<unsigned int>(grown);
    return true;
}

bool TlvBox::putNew(unsigned char tag, unsigned char type, const unsigned char* data, unsigned int length) {
    if (refuseWhenPacked()) {
        return false;
    }
    return putValue(new Tlv(tag, type, data, length));
}

bool TlvBox::putStartValue(unsigned char tag, unsigned char type) {
    // Markers are stored like any other item; only pack and packedItemSize tell them apart, by
    // their tag and type.
    return putNew(tag, type, nullptr, 0);
}

bool TlvBox::putEndValue(unsigned char tag, unsigned char type) {
    return putNew(tag, type, nullptr, 0);
}

template <typename T>
bool TlvBox::putSymbolValue(unsigned char tag, unsigned char type, T value) {
    if (refuseWhenPacked()) {
        return false;
    }
    // The value becomes a std::string first, so both instantiations store the text plus its
    // terminator.
    return putValue(new Tlv(tag, type, std::string(value)));
}

template bool TlvBox::putSymbolValue<std::string>(unsigned char, unsigned char, std::string);
template bool TlvBox::putSymbolValue<const char*>(unsigned char, unsigned char, const char*);

template <typename T>
bool TlvBox::putNumberValue(unsigned char tag, T value) {
    if (refuseWhenPacked()) {
        return false;
    }
    // 64-bit integers are refused and nothing is stored. A parse that reaches this still keeps the
    // entry's name.
    if constexpr (sizeof(T) == 8 && std::is_integral_v<T>) {
        (void)tag;
        (void)value;
        fprintf(stderr, "Error: unsupported data type in MINGW, line %d, file %s\n", TLV_AT);
        return false;
    } else {
        using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        // Copies the value into a same-width unsigned integer so floats are stored by their bit
        // pattern. For example, 1.5f has bits 0x3FC00000 and is stored as 3F C0 00 00.
        Bits bits;
        std::memcpy(&bits, &value, sizeof(T));
        unsigned char bytes[sizeof(T)];
        storeBe(bits, bytes);
        return putValue(new Tlv(tag, NumberCode<T>::code, bytes, sizeof(T)));
    }
}

template bool TlvBox::putNumberValue<std::uint8_t>(unsigned char, std::uint8_t);
template bool TlvBox::putNumberValue<std::int8_t>(unsigned char, std::int8_t);
template bool TlvBox::putNumberValue<std::uint16_t>(unsigned char, std::uint16_t);
template bool TlvBox::putNumberValue<std::int16_t>(unsigned char, std::int16_t);
template bool TlvBox::putNumberValue<std::uint32_t>(unsigned char, std::uint32_t);
template bool TlvBox::putNumberValue<std::int32_t>(unsigned char, std::int32_t);
template bool TlvBox::putNumberValue<float>(unsigned char, float);
template bool TlvBox::putNumberValue<double>(unsigned char, double);
template bool TlvBox::putNumberValue<std::uint64_t>(unsigned char, std::uint64_t);
template bool TlvBox::putNumberValue<std::int64_t>(unsigned char, std::int64_t);

bool TlvBox::putBytesValue(unsigned char tag, unsigned char type, const unsigned char* data, unsigned int length) {
    return putNew(tag, type, data, length);
}

// Embeds the other box's packed bytes, without the count prefix. The other box must already be
// packed.
bool TlvBox::putTlvValue(unsigned char tag, unsigned char type, const TlvBox* box) {
    if (refuseWhenPacked()) {
        return false;
    }
    if (box == nullptr || !box->mPackedBuffer) {
        fprintf(stderr, "Error: an error return happens, line %d, file %s\n", TLV_AT);
        return false;
    }
    return putValue(new Tlv(tag, type, box->mPackedBuffer.get(), box->mPackedBytes));
}

// ---- TlvBox: pack and unpack ----

void TlvBox::freeMem() {
    // Returns the box to its empty, unpacked state, so puts work again.
    mPackedBuffer.reset();
    mItems.clear();
    mPackedBytes = 0;
}

bool TlvBox::pack() {
    if (refuseWhenPacked()) {
        return false;
    }
    // Sized by the running total that putValue kept, so the writes below fill the buffer exactly.
    auto buffer = std::make_unique<unsigned char[]>(mPackedBytes);
    unsigned char* p = buffer.get();
    // mItems is ordered by tag, so items are written in ascending tag order whatever order they
    // were put in.
    for (const auto& [tag, item] : mItems) {
        *p++ = tag;
        *p++ = item->getType();
        if (isMarker(tag, item->getType())) {
            continue;
        }
        // Only string and later types get the 4-byte length, matching the 6-byte header in
        // packedItemSize.
        if (item->getType() >= TLV_TYPE_STRING) {
            storeBe32(item->getLength(), p);
            p += 4;
        }
        if (item->getLength() != 0) {
            std::memcpy(p, item->getValue(), item->getLength());
            p += item->getLength();
        }
    }
    mPackedBuffer = std::move(buffer);
    return true;
}

bool TlvBox::unpack(const unsigned char* buffer, unsigned int size) {
    const unsigned char* bytes = nullptr;
    std::uint64_t end = size;
    // With a buffer already present, the argument is ignored and the box's own bytes are parsed.
    // This is the path after read.
    if (mPackedBuffer) {
        // After read: parse the box's own bytes, never more of them than it holds.
        bytes = mPackedBuffer.get();
        end = std::min<std::uint64_t>(end, mPackedBytes);
    } else if (mItems.empty() && mPackedBytes == 0) {
        if (buffer == nullptr && size != 0) {
            fprintf(stderr, "Error: an error return happens, line %d, file %s\n", TLV_AT);
            return false;
        }
        // An empty box copies the input, so the caller's buffer is not needed after the call.
        mPackedBuffer = std::make_unique<unsigned char[]>(size);
        if (size != 0) {
            std::memcpy(mPackedBuffer.get(), buffer, size);
        }
        bytes = mPackedBuffer.get();
    } else {
        // Items put by hand and no packed bytes: there is nothing to rebuild from.
        fprintf(stderr, "Error: an error return happens, line %d, file %s\n", TLV_AT);
        return false;
    }

    std::uint64_t p = 0;
    while (p < end) {
        if (end - p < 2) {
            fprintf(stderr, "Error: buffer size doesn't match, line %d, file %s\n", TLV_AT);
            break;
        }
        unsigned char tag = bytes[p];
        unsigned char type = bytes[p + 1];
        if (isMarker(tag, type)) {
            putValue(new Tlv(tag, type));
            p += 2;
            continue;
        }
        // For an unknown type code, only its tag and type bytes are skipped and parsing continues
        // with the next byte.
        if (type == TLV_TYPE_NONE || type > TLV_TYPE_BLOCK) {
            fprintf(stderr, "Error: unsupported data type, line %d, file %s\n", TLV_AT);
            p += 2;
            continue;
        }
        std::uint64_t header = type < TLV_TYPE_STRING ? 2 : 6;
        if (end - p < header) {
            fprintf(stderr, "Error: buffer size doesn't match, line %d, file %s\n", TLV_AT);
            break;
        }
        std::uint64_t length = type < TLV_TYPE_STRING ? fixedWidth(type) : loadBe32(bytes + p + 2);
        // The checks subtract from end instead of adding to p, so a huge stored length cannot
        // overflow. For example, with 7 bytes left and a 6-byte header, a length of 5 is refused.
        if (end - p - header < length) {
            fprintf(stderr, "Error: buffer size doesn't match, line %d, file %s\n", TLV_AT);
            break;
        }
        // Items go through putValue, so a repeated tag keeps its first entry and prints the
        // duplicate warning.
        putValue(new Tlv(tag, type, bytes + p + header, static_cast<unsigned int>(length)));
        p += header + length;
    }
    // Truncated input stops the loop but still returns true. The items parsed so far remain, and
    // mPackedBytes is set to the buffer size read.
    mPackedBytes = static_cast<unsigned int>(end);
    return true;
}

// ---- TlvBox: stored form ----

bool TlvBox::read(const void* stored, std::size_t available) {
    // Reading into an already packed box fails and also clears the box.
    if (mPackedBuffer) {
        fprintf(stderr, "Error: the packed buffer must be null when reading, line %d, file %s\n", TLV_AT);
        freeMem();
        return false;
    }
    const unsigned char* s = static_cast<const unsigned char*>(stored);
    if (s == nullptr || available < TLV_COUNT_BYTES + 2) {
        fprintf(stderr, "Error: an invalid tlv box is found, line %d, file %s\n", TLV_AT);
        return false;
    }
    std::uint32_t count = loadBe32(s);
    // A zero count is refused, and the first two item bytes must both be zero.
    if (count == 0 || s[4] != 0 || s[5] != 0) {
        fprintf(stderr, "Error: an invalid tlv box is found, line %d, file %s\n", TLV_AT);
        return false;
    }
    // available is at least TLV_COUNT_BYTES + 2 at this point, so the subtraction cannot wrap.
    if (count > available - TLV_COUNT_BYTES || count > kMaxPackedBytes) {
        fprintf(stderr, "Error: the tlv box holds %u bytes but only %zu are present, line %d, file %s\n", count,
               available - TLV_COUNT_BYTES, TLV_AT);
        return false;
    }
    mPackedBuffer = std::make_unique<unsigned char[]>(count);
    std::memcpy(mPackedBuffer.get(), s + TLV_COUNT_BYTES, count);
    mPackedBytes = count;
    return true;
}

bool TlvBox::read(const void* stored) {
    // Without a size the stored count is all there is to go by.
    return read(stored, std::numeric_limits<std::size_t>::max());
}

bool TlvBox::readStream(FILE* file, bool announce) {
    if (mPackedBuffer) {
        fprintf(stderr, "Error: the packed buffer must be null when reading, line %d, file %s\n", TLV_AT);
        freeMem();
        return false;
    }
    // Reads from the start of the file whatever its current position.
    std::rewind(file);
    unsigned char head[TLV_COUNT_BYTES + 2];
    std::size_t got = std::fread(head, 1, sizeof head, file);
    // count is read only once the 4 count bytes have arrived; a shorter read leaves it 0, which
    // fails the check below.
    std::uint32_t count = got >= TLV_COUNT_BYTES ? loadBe32(head) : 0;
    if (got < sizeof head || count == 0 || head[4] != 0 || head[5] != 0) {
        fprintf(stderr, "Error: an invalid tlv box is found, line %d, file %s\n", TLV_AT);
        return false;
    }
    if (count > kMaxPackedBytes) {
        fprintf(stderr, "Error: an invalid tlv box is found, line %d, file %s\n", TLV_AT);
        return false;
    }
    // The count comes from the file: grow the buffer with what is really
    // there instead of allocating what the count claims.
    std::vector<unsigned char> items(head + TLV_COUNT_BYTES, head + sizeof head);
    // For example, a count of 200000 is read as chunks of 65536, 65536, 65536 and 3392 bytes. A
    // short read stops the loop, and the check after it reports the shortfall.
    constexpr std::size_t kChunk = 64 * 1024;
    while (items.size() < count) {
        std::size_t want = std::min<std::size_t>(kChunk, count - items.size());
        std::size_t at = items.size();
        items.resize(at + want);
        std::size_t n = std::fread(items.data() + at, 1, want, file);
        items.resize(at + n);
        if (n < want) {
            break;
        }
    }
    if (items.size() < count) {
        fprintf(stderr, "Error: the tlv box holds %u bytes but only %zu are present, line %d, file %s\n", count,
               items.size(), TLV_AT);
        return false;
    }
    mPackedBuffer = std::make_unique<unsigned char[]>(count);
    std::memcpy(mPackedBuffer.get(), items.data(), count);
    mPackedBytes = count;
    if (announce) {
        // Printed only for the FILE* overload; reading by path passes false.
        fprintf(stderr, "TlvBox::read(FILE* file): the size of tlvbox is: mPackedBytes =  = %d bytes\n", count);
    }
    return true;
}

bool TlvBox::read(FILE* file) {
    if (file == nullptr) {
        fprintf(stderr, "Error: error file handler, line %d, file %s\n", TLV_AT);
        return false;
    }
    return readStream(file, true);
}

bool TlvBox::read(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fprintf(stderr, "Error: failed to open file, line %d, file %s\n", TLV_AT);
        return false;
    }
    // The file is closed whatever readStream returns.
    bool ok = readStream(file, false);
    std::fclose(file);
    return ok;
}

// Appends to out and leaves its earlier contents in place; an unpacked box adds nothing and
// returns false.
bool TlvBox::store(std::vector<unsigned char>& out) const {
    if (!mPackedBuffer) {
        return false;
    }
    unsigned char count[TLV_COUNT_BYTES];
    storeBe32(mPackedBytes, count);
    out.insert(out.end(), count, count + TLV_COUNT_BYTES);
    out.insert(out.end(), mPackedBuffer.get(), mPackedBuffer.get() + mPackedBytes);
    return true;
}

bool TlvBox::write(const std::string& path) {
    // Opens in append mode, so each write adds another stored box after whatever the file already
    // holds.
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        fprintf(stderr, "Error: failed to open file, line %d, file %s\n", TLV_AT);
        return false;
    }
    if (!mPackedBuffer) {
        fprintf(stderr, "Error: the packed buffer cannot be null when writing"
               "please pack the tlv box first, line %d, file %s\n",
               TLV_AT);
        std::fclose(file);
        // An unpacked box is cleared before the error return.
        freeMem();
        return false;
    }
    std::vector<unsigned char> stored;
    store(stored);
    bool ok = std::fwrite(stored.data(), 1, stored.size(), file) == stored.size();
    // The close result counts toward success too, so an error reported only when data is flushed
    // at close still fails the write.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        fprintf(stderr, "Error: failed to write file %s, line %d, file %s\n", path.c_str(), TLV_AT);
    }
    return ok;
}

// ---- TlvBox: lookups ----

int TlvBox::getTagList(std::vector<unsigned char>& tags) const {
    // Appends to tags; the count returned includes any tags the vector already held.
    for (const auto& entry : mItems) {
        tags.push_back(entry.first);
    }
    return static_cast<int>(tags.size());
}

const Tlv* TlvBox::getItem(unsigned char tag) const {
    auto it = mItems.find(tag);
    return it == mItems.end() ? nullptr : it->second.get();
}

unsigned char TlvBox::getType(unsigned char tag) const {
    const Tlv* item = getItem(tag);
    // A missing tag reports TLV_TYPE_NONE.
    return item ? item->getType() : static_cast<unsigned char>(TLV_TYPE_NONE);
}

unsigned char TlvBox::getTag(const std::string& name) const {
    // Scans entries above TLV_NAME_OFFSET, stopping at the end marker, and compares each one's
    // text with name.
    for (auto it = mItems.upper_bound(TLV_NAME_OFFSET); it != mItems.end() && it->first != TLV_TAG_END; ++it) {
        if (itemText(*it->second) == name) {
            // The name entry's tag minus the offset is the tag of the value it names; in the
            // tests, the entry at 101 names tag 1.
            return static_cast<unsigned char>(it->first - TLV_NAME_OFFSET);
        }
    }
    fprintf(stderr, "Error: The tag name %s is not found, please check the tag name you specify, line %d, file %s\n",
           name.c_str(), TLV_AT);
    // TLV_TAG_END doubles as the "not found" result, so callers must check for it before using the
    // tag.
    return TLV_TAG_END;
}

bool TlvBox::getBytesValue(unsigned char tag, unsigned char* out, unsigned int& length) const {
    const Tlv* item = getItem(tag);
    // length gives the capacity of out on entry. If it is too small, the call fails and leaves
    // both length and out unchanged.
    if (item == nullptr || length < item->getLength()) {
        return false;
    }
    if (item->getLength() != 0) {
        std::memcpy(out, item->getValue(), item->getLength());
    }
    length = item->getLength();
    return true;
}

bool TlvBox::getTlvValue(unsigned char tag, TlvBox& out) const {
    const Tlv* item = getItem(tag);
    if (item == nullptr) {
        return false;
    }
    // The item's bytes are parsed by out.unpack, so out must be empty or this fails.
    return out.unpack(item->getValue(), item->getLength());
}

}  // namespace tlv
