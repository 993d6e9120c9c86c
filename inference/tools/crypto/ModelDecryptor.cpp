/*
 * Reads model packages: it measures the three TLV header boxes, reads their entries and hands out
 * the body that follows them. Each constructor sets mPackage and the read bound mBound, then
 * measureHeaders records s1, s2, s3 and H, and loadConverterHeader caches the converter strings.
 * Later getters find the second and third boxes at mS1 and mS1 + mS2 and pass left() so decoding
 * stops at the bound. The three decrypt forms share checkBody, which must pass before the body is
 * returned in place, copied out or written to a file.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "crypto/Crypto.h"
#include "tlv/TlvBuffer.h"
#include "tlv/TlvReport.h"

namespace {

// Bound given to the decoders when the package size is not known, so they read without a limit.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

void reportInvalidModel() {
    fprintf(stderr, "Error: the input model is not a valid synapse model file or it has been demaged after converting, "
           "line %d, file %s\n",
           TLV_AT);
}

}  // namespace

// The length comes from seeking to the end and taking ftello. A failed open or seek returns 0, as
// does a length above the unsigned int range, so 0 also stands for an empty file.
unsigned int getFileSize(std::string path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fprintf(stderr, "Error: failed to open file, line %d, file %s\n", TLV_AT);
        return 0;
    }
    long long length = -1;
    if (fseeko(file, 0, SEEK_END) == 0) {
        length = ftello(file);
    }
    std::fclose(file);
    if (length < 0) {
        fprintf(stderr, "Error: failed to open file, line %d, file %s\n", TLV_AT);
        return 0;
    }
    if (static_cast<unsigned long long>(length) > std::numeric_limits<unsigned int>::max()) {
        fprintf(stderr, "Error: the file %s is too large for a model package, line %d, file %s\n", path.c_str(), TLV_AT);
        return 0;
    }
    return static_cast<unsigned int>(length);
}

// The box is decoded into a local TlvBox only to map the name to a tag. A tag outside
// 1..TLV_MAX_TAG_ID means the name is absent, and the box is printed. The value is then read by
// tag from the raw box.
template <typename T>
bool readNumber(const void* box, std::size_t available, std::string name, T& value) {
    tlv::TlvBox local;
    tlv::tlvDecode(box, available, local);
    unsigned char tag = local.getTag(name);
    if (tag < 1 || tag > tlv::TLV_MAX_TAG_ID) {
        local.printValue();
        return false;
    }
    return tlv::readNumberFromTlvBox(box, available, tag, value);
}

template <typename T>
bool readNumber(const void* box, std::string name, T& value) {
    return readNumber(box, kUnbounded, std::move(name), value);
}

// Only these int and float forms are instantiated in this file, so callers can link against just
// these.
template bool readNumber<int>(const void*, std::string, int&);
template bool readNumber<float>(const void*, std::string, float&);
template bool readNumber<int>(const void*, std::size_t, std::string, int&);
template bool readNumber<float>(const void*, std::size_t, std::string, float&);

// ---- construction ----

ModelDecryptor::ModelDecryptor(char* package, unsigned int size)
    : mPackage(package), mTotalSize(package ? size : 0), mBound(package ? size : 0) {
    // The bound equals the caller's size, so no decoding reads past that memory. A null package
    // gives a zero size and bound, and measureHeaders then yields 0.
    mHeaderSize = measureHeaders();
    loadConverterHeader();
}

ModelDecryptor::ModelDecryptor(const std::string& path) : mPath(path) {
    unsigned int expected = getFileSize(path);
    // One spare byte keeps the array valid for an empty file; only the bytes
    // really read count as the package.
    mOwned.resize(std::size_t(expected) + 1);
    FILE* file = std::fopen(path.c_str(), "rb");
    std::size_t got = 0;
    if (file == nullptr) {
        fprintf(stderr, "Error: failed to open file, line %d, file %s\n", TLV_AT);
    } else {
        // A short read leaves got below expected; the total size and bound follow got, not the
        // measured file length.
        got = std::fread(mOwned.data(), 1, expected, file);
        std::fclose(file);
    }
    mPackage = mOwned.data();
    mTotalSize = static_cast<unsigned int>(got);
    mBound = got;
    mHeaderSize = measureHeaders();
    loadConverterHeader();
}

// Starts unbounded so the headers can be measured at all. The total is first H, then H + modelSize
// for the simple type if the sum fits: H = 120 and modelSize = 5000 give 5120. For any other type
// the total stays H, so the body size is 0.
ModelDecryptor::ModelDecryptor(char* package) : mPackage(package), mBound(package ? kUnbounded : 0) {
    mHeaderSize = measureHeaders();
    mTotalSize = mHeaderSize;
    unsigned char type = getEncryptionType();
    if (type == tlv::ENCRYPTION_SIMPLE) {
        std::uint64_t total = std::uint64_t(getConvertedModelsize()) + mHeaderSize;
        if (total <= std::numeric_limits<unsigned int>::max()) {
            mTotalSize = static_cast<unsigned int>(total);
        }
    } else {
        fprintf(stderr, "Error: only simple encryption is supported at present, encryption type = 0, line %d, file %s\n",
               TLV_AT);
    }
    // From here on the package is as long as it says it is.
    if (mPackage) {
        // From here on left() caps every read at mTotalSize.
        mBound = mTotalSize;
    }
    loadConverterHeader();
}

// Each box size is read at the running offset. A zero size reports the error and stops the loop,
// leaving the later sizes 0. The offset is 64-bit, so the sum cannot wrap. Sizes 10, 40 and 70 put
// the boxes at 0, 10 and 50 and give H = 120.
unsigned int ModelDecryptor::measureHeaders() {
    mS1 = mS2 = mS3 = 0;
    unsigned int sizes[3] = {0, 0, 0};
    std::uint64_t offset = 0;
    for (unsigned int& size : sizes) {
        // Comparing with mBound first keeps mBound - offset from wrapping below zero.
        size = offset <= mBound ? readSize(at(static_cast<unsigned int>(offset)), mBound - offset) : 0;
        if (size == 0) {
            reportInvalidModel();
            break;
        }
        offset += size;
    }
    mS1 = sizes[0];
    mS2 = sizes[1];
    mS3 = sizes[2];
    // H counts only when all three boxes were read and the sum fits an unsigned int.
    if (sizes[2] == 0 || offset > std::numeric_limits<unsigned int>::max()) {
        return 0;
    }
    return static_cast<unsigned int>(offset);
}

// Clearing after a failed read makes the three converter getters return empty strings.
void ModelDecryptor::loadConverterHeader() {
    if (!getConverterHeader(mConverterHeader)) {
        fprintf(stderr, "Error: failed to get converter header, line %d, file %s\n", TLV_AT);
        mConverterHeader.clear();
    }
}

// ---- sizes and headers ----

unsigned int ModelDecryptor::getDecryptedModelSize() const {
    // Clamped so a total at or below H gives 0 instead of wrapping.
    return mTotalSize > mHeaderSize ? mTotalSize - mHeaderSize : 0;
}

// Measures again and updates mS1..mS3, but leaves mHeaderSize as the constructor set it.
unsigned int ModelDecryptor::getHeaderSize() {
    return measureHeaders();
}

bool ModelDecryptor::isEncrypted() const {
    // True when the first box has a readable size; the type is not checked.
    return mPackage != nullptr && readSize(mPackage, mBound) != 0;
}

unsigned char ModelDecryptor::getEncryptionType() const {
    unsigned char type = 0;
    if (mPackage == nullptr || !tlv::readNumberFromTlvBox(mPackage, mBound, 1, type)) {
        return PACKAGE_ENCRYPTION_UNKNOWN;
    }
    return type;
}

bool ModelDecryptor::getEncryptionHeader(syEncryptionHeader& header) const {
    header.type = getEncryptionType();
    return header.type != PACKAGE_ENCRYPTION_UNKNOWN;
}

bool ModelDecryptor::getConverterHeader(std::map<std::string, std::string>& map) const {
    if (!readHeaderAsMap(at(mS1), left(mS1), map)) {
        fprintf(stderr, "Error: failed to get converter header, line %d, file %s\n", TLV_AT);
        return false;
    }
    return true;
}

bool ModelDecryptor::getPreprocessHeader(std::map<std::string, std::string>& map) const {
    if (!readHeaderAsMap(at(mS1 + mS2), left(mS1 + mS2), map)) {
        fprintf(stderr, "Error: failed to get preprocess header, line %d, file %s\n", TLV_AT);
        return false;
    }
    return true;
}

static std::string valueOr(const std::map<std::string, std::string>& map, const char* name) {
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second;
}

std::string ModelDecryptor::getConverterVersion() const {
    return valueOr(mConverterHeader, "converterVersion");
}

std::string ModelDecryptor::getPlatformType() const {
    return valueOr(mConverterHeader, "platformType");
}

std::string ModelDecryptor::getFrameworkType() const {
    return valueOr(mConverterHeader, "sourceFramework");
}

// Same name-to-tag lookup as readNumber, but the value is read as unsigned int.
unsigned int ModelDecryptor::getConvertedModelsize() const {
    const unsigned int offset = mS1 + mS2;
    tlv::TlvBox box;
    tlv::tlvDecode(at(offset), left(offset), box);
    unsigned char tag = box.getTag("modelSize");
    if (tag < 1 || tag > tlv::TLV_MAX_TAG_ID) {
        box.printValue();
        return 0;
    }
    unsigned int size = 0;
    if (!tlv::readNumberFromTlvBox(at(offset), left(offset), tag, size)) {
        return 0;
    }
    return size;
}

// ---- the body ----

bool ModelDecryptor::removeAllHeaders(char** body, unsigned int& size) {
    // No type or modelSize check here: the body is whatever follows H, even if the package is cut
    // short.
    if (mPackage == nullptr || mHeaderSize == 0) {
        reportInvalidModel();
        return false;
    }
    fprintf(stderr, "All headers were removed, %d bytes in total.\n", mHeaderSize);
    fprintf(stderr, "total, %d bytes, decrypted: %d.\n", mTotalSize, getDecryptedModelSize());
    *body = mPackage + mHeaderSize;
    size = getDecryptedModelSize();
    return true;
}

// Checks in order: the type must be simple, H must be known, modelSize must be readable and
// nonzero, and all modelSize bytes must be present. With modelSize 5000 and 4800 bytes after H it
// fails. Bytes past modelSize are still counted in bodySize.
bool ModelDecryptor::checkBody(unsigned int& bodySize) const {
    unsigned char type = getEncryptionType();
    if (type == tlv::ENCRYPTION_AES) {
        fprintf(stderr, "Error: AES encryption is not supported at present, line %d, file %s\n", TLV_AT);
        return false;
    }
    if (type != tlv::ENCRYPTION_SIMPLE) {
        return false;
    }
    if (mHeaderSize == 0) {
        reportInvalidModel();
        return false;
    }
    unsigned int modelSize = getConvertedModelsize();
    if (modelSize == 0) {
        return false;
    }
    bodySize = getDecryptedModelSize();
    // A package cut short must not pass as a smaller model.
    if (modelSize > bodySize) {
        fprintf(stderr, "Error: the package is truncated: the model has %u bytes, %u are present, line %d, file %s\n",
               modelSize, bodySize, TLV_AT);
        return false;
    }
    fprintf(stderr, "All headers were removed, %d bytes in total.\n", mHeaderSize);
    fprintf(stderr, "total, %d bytes, decrypted: %d.\n", mTotalSize, bodySize);
    return true;
}

bool ModelDecryptor::decrypt(char** body, unsigned int& size) {
    unsigned int bodySize = 0;
    if (body == nullptr || !checkBody(bodySize)) {
        return false;
    }
    *body = mPackage + mHeaderSize;
    size = bodySize;
    return true;
}

bool ModelDecryptor::decrypt(char* destination, unsigned int capacity) {
    unsigned int bodySize = 0;
    if (destination == nullptr || !checkBody(bodySize)) {
        return false;
    }
    // The whole body must fit, trailing bytes included; nothing is copied on failure.
    if (capacity < bodySize) {
        fprintf(stderr, "Error: the destination holds %u bytes, the model needs %u, line %d, file %s\n", capacity,
               bodySize, TLV_AT);
        return false;
    }
    std::copy(mPackage + mHeaderSize, mPackage + mHeaderSize + bodySize, destination);
    return true;
}

bool ModelDecryptor::decrypt(const std::string& path) {
    unsigned int bodySize = 0;
    if (!checkBody(bodySize)) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "Error: failed to open file, line %d, file %s\n", TLV_AT);
        return false;
    }
    bool ok = std::fwrite(mPackage + mHeaderSize, 1, bodySize, file) == bodySize;
    // The close result counts too, since buffered data can fail to reach the file only at close.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        fprintf(stderr, "Error: failed to write file %s, line %d, file %s\n", path.c_str(), TLV_AT);
    }
    return ok;
}

void ModelDecryptor::printHeader(const void* box) const {
    readHeader(box);
}

// Prints the converter and preprocessing boxes only, each decoded within the bytes left after its
// offset.
void ModelDecryptor::printHeaders(std::FILE* out) const {
    tlv::readHeader(at(mS1), left(mS1), out);
    tlv::readHeader(at(mS1 + mS2), left(mS1 + mS2), out);
}
