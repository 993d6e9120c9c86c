/*
 * Drives one byte buffer through each reader of TLV boxes and model packages and ignores every
 * result; an input counts as handled when no reader crashes or reads outside it. runPackageReaders
 * reads the bytes as a counted box and as raw items, as a stream through fmemopen, as a whole
 * package through ModelDecryptor, and as description text through a memory file. The box parsed
 * from that text is stored and fed to the package reader again. packageSeeds builds well-formed
 * inputs in memory, and mutateBytes applies the random edits the replay test uses.
 */
#include "package_fuzz_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "crypto/Crypto.h"
#include "tlv/TlvBuffer.h"

namespace synapse_fuzz {
namespace {

// The fixed tags match the seeds: 1 and 2 are the first entries of the seed boxes and 100 is their
// modelSize tag, so well-formed inputs reach lookups that succeed as well as ones that fail.
void readBox(const std::uint8_t* data, std::size_t size) {
    tlv::TlvBox box;
    // unpack is given the packed buffer that read produced, so it runs only when read succeeded.
    if (box.read(data, size)) {
        box.unpack(box.getPackedBuffer(), box.getPackedBytes());
    }
    box.printValue();
    std::map<std::string, std::string> map;
    box.createOutputMap(map);
    box.getTag("modelSize");
    tlv::TlvBox nested;
    box.getTlvValue(1, nested);
    unsigned char bytes[16];
    // length carries the room in, 16 bytes here, so the reader must stay within the array whatever
    // length the input claims.
    unsigned int length = sizeof bytes;
    box.getBytesValue(1, bytes, length);

    // The same bytes as packed items, without a count in front.
    tlv::TlvBox raw;
    // The same bytes read as packed items with no count in front, so every input also reaches the
    // item parser directly.
    raw.unpack(data, static_cast<unsigned int>(size));
    raw.printValue();
    tlv::printTlvBoxCipher(raw);

    tlv::readSizeOfTlvBox(data, size);
    tlv::readHeader(data, size);
    map.clear();
    tlv::readHeaderAsMap(data, size, map);
    unsigned char u8 = 0;
    int i32 = 0;
    unsigned int u32 = 0;
    float f32 = 0;
    // Tag 1 is read as three different types to reach the type-mismatch paths as well as the
    // matching one.
    tlv::readNumberFromTlvBox(data, size, 1, u8);
    tlv::readNumberFromTlvBox(data, size, 1, i32);
    tlv::readNumberFromTlvBox(data, size, 100, u32);
    tlv::readNumberFromTlvBox(data, size, 2, f32);
}

void readStream(const std::uint8_t* data, std::size_t size) {
    // An empty input is skipped before fmemopen; a stream that cannot be opened is skipped as
    // well.
    if (size == 0) {
        return;
    }
    // fmemopen takes a non-const buffer, hence the cast; the stream is opened for reading only.
    FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return;
    }
    tlv::TlvBox box;
    tlv::tlvDecode(file, box);
    std::fclose(file);
}

void readPackage(const std::uint8_t* data, std::size_t size) {
    char* package = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
    ModelDecryptor reader(package, static_cast<unsigned int>(size));
    reader.getHeaderSize();
    reader.isEncrypted();
    syEncryptionHeader header;
    reader.getEncryptionHeader(header);
    std::map<std::string, std::string> map;
    reader.getPreprocessHeader(map);
    reader.getPlatformType();
    reader.getConvertedModelsize();
    reader.printHeaders();

    // The body found by removeAllHeaders goes straight into the pointer form of decrypt, so that
    // form also sees a pointer set by an earlier call.
    char* body = nullptr;
    unsigned int bodySize = 0;
    reader.removeAllHeaders(&body, bodySize);
    reader.decrypt(&body, bodySize);
    // One byte more than the model needs gives room, and a non-empty vector, so data() is a real
    // buffer even when the model size is 0.
    std::vector<char> copy(reader.getDecryptedModelSize() + 1);
    reader.decrypt(copy.data(), static_cast<unsigned int>(copy.size()));

    int width = 0;
    float scale = 0;
    // The names match entries of the preprocessing seed, so well-formed inputs reach successful
    // lookups of an int and a float.
    readNumber(data, size, "input_w", width);
    readNumber(data, size, "scale_value", scale);
}

// The description parser reads files: hand it the bytes through a memory file.
void parseDescription(const std::uint8_t* data, std::size_t size) {
    // memfd_create is Linux-specific; if no memory file can be made, the input skips this reader.
    int fd = memfd_create("description", 0);
    if (fd < 0) {
        return;
    }
    // A partial write skips parsing, so the parser only ever sees the whole input.
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        // Opening the /proc path gives the parser its own descriptor that reads from the start,
        // whatever offset the write left on fd.
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        tlv::TlvBox box;
        if (box.parse(path.c_str()) && box.pack()) {
            std::vector<unsigned char> stored;
            box.store(stored);
            // A description that parses is stored as a box and read as a package, so text inputs
            // reach the package reader too.
            readPackage(stored.data(), stored.size());
        }
    }
    close(fd);
}

// Adds the name entry under tag + TLV_NAME_OFFSET, as the writer does for modelSize.
void putNamed(tlv::TlvBox& box, unsigned char tag, const char* name) {
    box.putSymbolValue<std::string>(static_cast<unsigned char>(tag + tlv::TLV_NAME_OFFSET), tlv::TLV_TYPE_STRING,
                                    name);
}

// The pack result is not checked; whatever store writes becomes the seed bytes.
std::vector<std::uint8_t> stored(tlv::TlvBox& box) {
    std::vector<std::uint8_t> out;
    box.pack();
    box.store(out);
    return out;
}

}  // namespace

// Each reader gets the same unchanged bytes, in this order.
void runPackageReaders(const std::uint8_t* data, std::size_t size) {
    readBox(data, size);
    readStream(data, size);
    readPackage(data, size);
    parseDescription(data, size);
}

std::vector<std::uint8_t> mutateBytes(std::vector<std::uint8_t> in, std::mt19937& rng) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
        const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
        // The position is drawn uniformly over the current bytes and is 0 for an empty input,
        // where only an insert or a cut can act.
        const std::size_t at = in.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, in.size() - 1)(rng);
        switch (kind) {
        case 0:
            if (!in.empty()) in[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!in.empty()) in[at] = (rng() & 1) ? 0xFF : 0x00;
            break;
        case 2:
            if (!in.empty()) in.erase(in.begin() + static_cast<long>(at));
            break;
        case 3:
            // Inserts before position at, so a byte is never added after the last one except into
            // an empty input.
            in.insert(in.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
            break;
        default:
            // Keeps the first at bytes: 10 bytes with at = 3 become 3, and an empty input stays
            // empty.
            in.resize(at);
            break;
        }
    }
    return in;
}

// Four seeds: a whole package (encryption, converter and preprocessing boxes plus a 12-byte
// model), a box of mixed value types, the preprocessing box alone, and a text description.
std::vector<std::vector<std::uint8_t>> packageSeeds() {
    tlv::TlvBox encryption;
    tlv::putTlvBoxCipher(encryption, tlv::ENCRYPTION_SIMPLE);

    tlv::TlvBox converter;
    converter.putStartValue();
    converter.putSymbolValue<std::string>(1, tlv::TLV_TYPE_STRING, "1.0");
    putNamed(converter, 1, "converterVersion");
    converter.putSymbolValue<std::string>(2, tlv::TLV_TYPE_STRING, PACKAGE_PLATFORM_TYPE);
    putNamed(converter, 2, "platformType");
    converter.putSymbolValue<std::string>(3, tlv::TLV_TYPE_STRING, PACKAGE_SOURCE_FRAMEWORK);
    putNamed(converter, 3, "sourceFramework");
    converter.putEndValue();

    // The modelSize entry below records sizeof model, 12, so the package seed is consistent and
    // the reader can reach its body.
    const std::uint8_t model[] = {0x08, 0x07, 0x12, 0x04, 'o', 'n', 'n', 'x', 0x00, 0xFF, 0x10, 0x20};
    tlv::TlvBox preprocess;
    preprocess.putStartValue();
    const char* const ints[] = {"input_channel", "input_h", "input_w", "mean_type"};
    for (int i = 0; i < 4; ++i) {
        // Four int32 entries at tags 1 to 4 with values 3 to 6, each with its name.
        preprocess.putNumberValue<std::int32_t>(static_cast<unsigned char>(1 + i), 3 + i);
        putNamed(preprocess, static_cast<unsigned char>(1 + i), ints[i]);
    }
    const char* const reals[] = {"mean_value_b", "mean_value_g", "mean_value_r", "scale_value"};
    for (int i = 0; i < 4; ++i) {
        // Four float entries at tags 5 to 8 with values 0, 0.5, 1.0 and 1.5.
        preprocess.putNumberValue<float>(static_cast<unsigned char>(5 + i), 0.5f * i);
        putNamed(preprocess, static_cast<unsigned char>(5 + i), reals[i]);
    }
    preprocess.putNumberValue<std::uint32_t>(100, sizeof model);
    putNamed(preprocess, 100, "modelSize");
    preprocess.putEndValue();

    std::vector<std::uint8_t> package = stored(encryption);
    std::vector<std::uint8_t> converterBytes = stored(converter);
    std::vector<std::uint8_t> preprocessBytes = stored(preprocess);
    package.insert(package.end(), converterBytes.begin(), converterBytes.end());
    package.insert(package.end(), preprocessBytes.begin(), preprocessBytes.end());
    package.insert(package.end(), model, model + sizeof model);

    tlv::TlvBox mixed;
    mixed.putStartValue();
    mixed.putNumberValue<std::int8_t>(1, -3);
    mixed.putNumberValue<std::uint16_t>(2, 513);
    mixed.putNumberValue<std::int16_t>(3, -2);
    mixed.putNumberValue<double>(4, 1.5);
    const unsigned char block[] = {'a', 'b', 0, 'c'};
    // The byte block holds a 0 inside it, so readers that treat it as text would stop early.
    mixed.putBytesValue(5, tlv::TLV_TYPE_BYTES, block, sizeof block);
    // The converter box nested as a block, so readers meet a box inside a box.
    mixed.putTlvValue(6, tlv::TLV_TYPE_BLOCK, &converter);
    // Every entry gets the same name, "entry", so lookups by name meet duplicates.
    for (unsigned char tag = 1; tag <= 6; ++tag) {
        putNamed(mixed, tag, "entry");
    }
    mixed.putEndValue();

    // Covers string, uint8, int16, float, double and uint64 lines plus a modelSize line; the last
    // line has no newline.
    const char description[] =
        "1 string 1.0 converterVersion\n"
        "2 uint8 7 a\n3 int16 -2 b\n4 float 1.5 c\n5 double -0.25 d\n"
        "6 uint64 5 e\n100 uint32 70000 modelSize";
    // sizeof description - 1 drops the terminating NUL, so the seed holds only the text.
    return {package, stored(mixed), preprocessBytes, std::vector<std::uint8_t>(description,
                                                                              description + sizeof description - 1)};
}

}  // namespace synapse_fuzz
