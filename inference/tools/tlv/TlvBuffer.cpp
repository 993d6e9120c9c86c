/*
 * Connects boxes to files, streams and memory. Every decode path reads a box's item bytes into its
 * packed buffer and then unpacks them into items. Every encode path packs the box and appends its
 * stored form to a file. decodeStored is the shared memory path, so measuring, listing, mapping
 * and number reading all see a box decoded the same way. writeTlvBox builds the box from a text
 * description or from the encryption header items before encoding it. The global functions at the
 * end forward to the namespace ones.
 */
#include "tlv/TlvBuffer.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "tlv/TlvCipher.h"
#include "tlv/TlvReport.h"

namespace tlv {
namespace {

// The largest size_t, passed as the available count by the forms without one; with it, read goes
// by the stored count alone, so the caller must vouch that the memory holds the whole box.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// Reads and unpacks the box at buffer; false when none is recognised there.
bool decodeStored(const void* buffer, std::size_t available, TlvBox& box) {
    // read only fills the packed buffer; unpack then builds the items from it, which must happen
    // before any getItem, listing or map. The return value tells only whether a stored box was
    // recognised.
    if (!box.read(buffer, available)) {
        return false;
    }
    box.unpack(box.getPackedBuffer(), box.getPackedBytes());
    return true;
}

// Reported by the memory readers of headers when no box is recognised at the pointer.
void reportInvalidModel() {
    fprintf(stderr, "Error: the input model is not a valid synapse model file or it has been demaged after converting, "
           "line %d, file %s\n",
           TLV_AT);
}

// Packs a box and appends it to outPath.
bool encodeAndWrite(const std::string& outPath, TlvBox& box) {
    if (box.getPackedBytes() == 0) {
        fprintf(stderr, "Note: this is an empty tlv box! please create an non-empty box first!\n");
    }
    // pack must succeed before write, because write appends the stored form built from the packed
    // buffer and its count.
    if (!box.pack()) {
        fprintf(stderr, "tlvbox pack failed !\n");
        return false;
    }
    return box.write(outPath);
}

}  // namespace

// Appends rather than replaces, so encoding two boxes into one path leaves both in the file, one
// after the other.
bool tlvEncode(std::string outPath, TlvBox& box) {
    return encodeAndWrite(outPath, box);
}

bool tlvDecode(std::string path, TlvBox& box) {
    // Opened in binary mode so the stored counts and big-endian numbers pass unchanged on every
    // platform; the file is closed whatever the decode returns.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fprintf(stderr, "Error: cann't open file %s \n", path.c_str());
        return false;
    }
    bool ok = tlvDecode(file, box);
    std::fclose(file);
    return ok;
}

bool tlvDecode(FILE* file, TlvBox& box) {
    if (!box.read(file)) {
        return false;
    }
    box.unpack(box.getPackedBuffer(), box.getPackedBytes());
    return true;
}

// Unbounded form: the stored count alone decides how far read goes.
bool tlvDecode(const void* buffer, TlvBox& box) {
    return decodeStored(buffer, kUnbounded, box);
}

bool tlvDecode(const void* buffer, std::size_t available, TlvBox& box) {
    return decodeStored(buffer, available, box);
}

bool writeTlvBox(std::string outPath, std::string descriptionPath) {
    // Both names are checked before anything is opened, so an empty one fails with its own
    // message.
    if (descriptionPath.empty()) {
        fprintf(stderr, "Error: input file is empty, line %d, file %s\n", TLV_AT);
        return false;
    }
    if (outPath.empty()) {
        fprintf(stderr, "Error: output file is empty, line %d, file %s\n", TLV_AT);
        return false;
    }
    TlvBox box;
    // A description that cannot be read in full must not become a header.
    if (!box.parse(descriptionPath.c_str())) {
        return false;
    }
    // The listing is printed after the write whatever its outcome, so what was parsed shows even
    // when writing fails; only the write result is returned.
    bool ok = encodeAndWrite(outPath, box);
    box.printValue();
    return ok;
}

bool writeTlvBox(std::string outPath, unsigned char encryptionType) {
    if (outPath.empty()) {
        fprintf(stderr, "Error: output file is empty, line %d, file %s\n", TLV_AT);
        return false;
    }
    TlvBox box;
    // A refused put or a missing AES key stops here, before the output file is touched.
    if (!putTlvBoxCipher(box, encryptionType)) {
        return false;
    }
    return encodeAndWrite(outPath, box);
}

unsigned int readSizeOfTlvBox(const void* buffer, std::size_t available) {
    if (buffer == nullptr) {
        fprintf(stderr, "Error: input buffer is nullptr, line %d, file %s\n", TLV_AT);
        return 0;
    }
    TlvBox box;
    if (!decodeStored(buffer, available, box)) {
        return 0;
    }
    // Count plus the 4 count bytes; e.g. a box with 30 item bytes gives 34, the offset where
    // whatever follows it in the buffer begins.
    return box.getStorageBytes();
}

unsigned int readSizeOfTlvBox(const void* buffer) {
    return readSizeOfTlvBox(buffer, kUnbounded);
}

void readHeader(const void* buffer, std::size_t available, std::FILE* out) {
    TlvBox box;
    if (!decodeStored(buffer, available, box)) {
        reportInvalidModel();
        return;
    }
    // Listing goes to out, standard error unless the caller names another stream.
    box.printValue(out);
}

void readHeader(const void* buffer) {
    readHeader(buffer, kUnbounded);
}

bool readHeaderAsMap(const void* buffer, std::size_t available, std::map<std::string, std::string>& map) {
    TlvBox box;
    if (!decodeStored(buffer, available, box)) {
        reportInvalidModel();
        return false;
    }
    // The map is filled with emplace, so a name already present in it keeps its earlier value.
    return box.createOutputMap(map);
}

bool readHeaderAsMap(const void* buffer, std::map<std::string, std::string>& map) {
    return readHeaderAsMap(buffer, kUnbounded, map);
}

template <typename T>
bool readNumberFromTlvBox(const void* stored, std::size_t available, unsigned char tag, T& value) {
    TlvBox box;
    decodeStored(stored, available, box);
    const Tlv* item = box.getItem(tag);
    if (item == nullptr) {
        fprintf(stderr, "Error: cann't find the specified tag id %d, please check if it is valid, line %d, file %s\n", tag,
               TLV_AT);
        box.printValue();
        return false;
    }
    // 1 for unsigned char, 4 for int, unsigned int and float, the only instances made below. Any
    // numeric type code passes when its value is long enough: an int16 item holds 2 bytes and is
    // refused for int, while a double's 8 bytes pass and only the first four are taken.
    constexpr unsigned int width = sizeof(T) == 1 ? 1 : 4;
    if (item->getType() < TLV_TYPE_BOOL || item->getType() > TLV_TYPE_DOUBLE || item->getLength() < width) {
        fprintf(stderr, "Error: unsupported data type is found, line %d, file %s\n", TLV_AT);
        box.printValue();
        return false;
    }
    const unsigned char* v = item->getValue();
    // The four bytes are assembled big-endian and then copied bit for bit into T; e.g. 3F 80 00 00
    // read as float gives 1.0f, and FF FF FF FE read as int gives -2.
    if constexpr (sizeof(T) == 1) {
        value = static_cast<T>(v[0]);
    } else {
        std::uint32_t bits = (std::uint32_t(v[0]) << 24) | (std::uint32_t(v[1]) << 16) |
                             (std::uint32_t(v[2]) << 8) | v[3];
        std::memcpy(&value, &bits, sizeof bits);
    }
    return true;
}

template <typename T>
bool readNumberFromTlvBox(const void* stored, unsigned char tag, T& value) {
    return readNumberFromTlvBox(stored, kUnbounded, tag, value);
}

// Only these eight instantiations are defined, four types for each of the two forms.
template bool readNumberFromTlvBox<unsigned char>(const void*, unsigned char, unsigned char&);
template bool readNumberFromTlvBox<int>(const void*, unsigned char, int&);
template bool readNumberFromTlvBox<unsigned int>(const void*, unsigned char, unsigned int&);
template bool readNumberFromTlvBox<float>(const void*, unsigned char, float&);
template bool readNumberFromTlvBox<unsigned char>(const void*, std::size_t, unsigned char, unsigned char&);
template bool readNumberFromTlvBox<int>(const void*, std::size_t, unsigned char, int&);
template bool readNumberFromTlvBox<unsigned int>(const void*, std::size_t, unsigned char, unsigned int&);
template bool readNumberFromTlvBox<float>(const void*, std::size_t, unsigned char, float&);

}  // namespace tlv

bool writeTlvBox(std::string outPath, std::string descriptionPath) {
    return tlv::writeTlvBox(std::move(outPath), std::move(descriptionPath));
}

bool writeTlvBox(std::string outPath, unsigned char encryptionType) {
    return tlv::writeTlvBox(std::move(outPath), encryptionType);
}

unsigned int readSize(const void* buffer) {
    return tlv::readSizeOfTlvBox(buffer);
}

unsigned int readSize(const void* buffer, std::size_t available) {
    return tlv::readSizeOfTlvBox(buffer, available);
}

void readHeader(const void* buffer) {
    tlv::readHeader(buffer);
}

bool readHeaderAsMap(const void* buffer, std::map<std::string, std::string>& map) {
    return tlv::readHeaderAsMap(buffer, map);
}

bool readHeaderAsMap(const void* buffer, std::size_t available, std::map<std::string, std::string>& map) {
    return tlv::readHeaderAsMap(buffer, available, map);
}
