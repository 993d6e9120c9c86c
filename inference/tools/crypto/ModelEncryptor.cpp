/*
 * Builds model packages: three stored TLV boxes (the encryption type, the converter description,
 * and the preprocessing description with a modelSize entry added), followed by the model bytes
 * unchanged. Every build goes through buildHeaders, which appends the boxes to a byte vector.
 * writeFile then puts the headers and the body into the output file, or getEncryptedModelsize
 * keeps the whole package in mPackage. encrypt(char*, unsigned int) only copies that kept package
 * out, so it needs a successful getEncryptedModelsize first; that call clears any earlier package
 * before it starts. Only the simple type passes supportedType, which the encrypt forms and
 * getEncryptedModelsize check and the writeHeaders forms do not.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "crypto/Crypto.h"
#include "tlv/TlvBuffer.h"
#include "tlv/TlvReport.h"

namespace {

// The name written beside the modelSize number, both in the line writeModelSize appends and in the
// name entry buildHeaders adds to the preprocessing box.
const char* const kModelSizeName = "modelSize";

// Parses a description into a packed box; false when it cannot be read in full.
bool packDescription(const std::string& path, tlv::TlvBox& box) {
    // pack runs only after parse succeeds, since && stops at the first false; a file that cannot
    // be read or parsed yields false without packing.
    return box.parse(path.c_str()) && box.pack();
}

}  // namespace

ModelEncryptor::ModelEncryptor(unsigned char encryptionType) : mEncryptionType(encryptionType) {}

// An unknown type is reported but still stored, so the next supportedType call refuses the build;
// mAesParameter changes only when the AES type is chosen.
void ModelEncryptor::config(unsigned char encryptionType, unsigned char parameter) {
    mEncryptionType = encryptionType;
    if (encryptionType == tlv::ENCRYPTION_AES) {
        mAesParameter = parameter;
    } else if (encryptionType != tlv::ENCRYPTION_SIMPLE) {
        printf("The encryption algorithm %d is not supported, line %d, file %s\n", encryptionType, TLV_AT);
    }
}

// Appends one description line of tag, type, value and name; for 1000 the tests expect "100 uint32
// 1000 modelSize". Mode "a" creates a missing file and never touches earlier lines.
bool ModelEncryptor::writeModelSize(unsigned int modelSize, const std::string& preprocessFile) {
    if (modelSize == 0) {
        printf("Error: the size of the converted model is 0, line %d, file %s\n", TLV_AT);
        return false;
    }
    FILE* file = std::fopen(preprocessFile.c_str(), "a");
    if (file == nullptr) {
        printf("Error: failed to open file, line %d, file %s\n", TLV_AT);
        return false;
    }
    bool ok = std::fprintf(file, "%d %s %ld %s\n", PACKAGE_MODEL_SIZE_TAG, "uint32", static_cast<long>(modelSize),
                           kModelSizeName) > 0;
    // The close result counts as well, because buffered output may only reach the file on fclose;
    // the file is closed even when fprintf failed.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        printf("Error: failed to write file %s, line %d, file %s\n", preprocessFile.c_str(), TLV_AT);
    }
    return ok;
}

// Called first by the encrypt forms and getEncryptedModelsize, so an unsupported type is refused
// before any file is read or written.
bool ModelEncryptor::supportedType() const {
    if (mEncryptionType == tlv::ENCRYPTION_SIMPLE) {
        return true;
    }
    if (mEncryptionType == tlv::ENCRYPTION_AES) {
        // There is no AES transformation of the body: such a build would
        // produce nothing, which must not pass as a package.
        printf("Error: AES encryption is not supported at present, line %d, file %s\n", TLV_AT);
        return false;
    }
    printf("The encryption algorithm %d is not supported, line %d, file %s\n", mEncryptionType, TLV_AT);
    return false;
}

// The three header boxes in their stored form, appended to out. The
// description files are only read: the modelSize entry is added to the box,
// never to the caller's file, so every build carries the size of its own model.
bool ModelEncryptor::buildHeaders(const char* banner, const std::string* outFile, unsigned int modelSize,
                                  const std::string& preprocessFile, const std::string& converterFile,
                                  std::vector<unsigned char>& out) {
    printf("%s**************write the encryption header**************\n", banner);
    // A null outFile marks the in-memory build of getEncryptedModelsize, which has no output name;
    // only a name that is given but empty is refused.
    if (outFile != nullptr && outFile->empty()) {
        printf("Error: synapse model file is not specified, line %d, file %s\n", TLV_AT);
        return false;
    }
    tlv::TlvBox encryption;
    // The boxes go out in a fixed order, encryption then converter then preprocessing, and the
    // tests find them at offsets 0, kS1 and kS1 + kS2.
    if (!tlv::putTlvBoxCipher(encryption, mEncryptionType) || !encryption.pack()) {
        return false;
    }
    // A later failure leaves the boxes already appended in out; every caller passes a local vector
    // and drops it when buildHeaders returns false.
    encryption.store(out);

    printf("**************write the converter header**************\n");
    if (converterFile.empty()) {
        printf("Note: converter file is not specified, line %d, file %s\n", TLV_AT);
        return false;
    }
    tlv::TlvBox converter;
    if (!packDescription(converterFile, converter)) {
        return false;
    }
    converter.store(out);
    converter.printValue(stdout);

    printf("**************write the preprocessing header**************\n");
    if (preprocessFile.empty()) {
        printf("Note: preprocess file is not specified, line %d, file %s\n", TLV_AT);
        return false;
    }
    // A size of 0 also arrives from callers that map a null model pointer or an empty model file
    // name to 0, so such builds stop here.
    if (modelSize == 0) {
        printf("Error: the size of the converted model is 0, line %d, file %s\n", TLV_AT);
        return false;
    }
    tlv::TlvBox preprocess;
    // Parsed but not yet packed, because the modelSize entry has to be added before the box is
    // packed.
    if (!preprocess.parse(preprocessFile.c_str())) {
        return false;
    }
    // Names are stored as separate entries whose tag is the value's tag plus TLV_NAME_OFFSET; the
    // modelSize value and its name follow that rule.
    const unsigned char nameTag = PACKAGE_MODEL_SIZE_TAG + tlv::TLV_NAME_OFFSET;
    // A description that already holds the modelSize tag or its name tag would end up with two
    // such entries; a line "100 uint32 1000 modelSize" is refused with the message "tag id 100
    // of".
    if (preprocess.getItem(PACKAGE_MODEL_SIZE_TAG) != nullptr || preprocess.getItem(nameTag) != nullptr) {
        printf("Error: tag id %d of %s is kept for the modelSize entry that the writer adds, remove that line, "
               "line %d, file %s\n",
               PACKAGE_MODEL_SIZE_TAG, preprocessFile.c_str(), TLV_AT);
        return false;
    }
    // The size is stored as a four-byte unsigned number, so the reader sees exactly the modelSize
    // passed to this call rather than a value left in the caller's file.
    if (!preprocess.putNumberValue<std::uint32_t>(PACKAGE_MODEL_SIZE_TAG, modelSize) ||
        !preprocess.putSymbolValue<std::string>(nameTag, tlv::TLV_TYPE_STRING, kModelSizeName) ||
        !preprocess.pack()) {
        return false;
    }
    preprocess.store(out);
    preprocess.printValue(stdout);

    printf("**************write done**************\n");
    return true;
}

bool ModelEncryptor::writeFile(const std::string& outFile, const std::vector<unsigned char>& headers,
                               const char* model, std::size_t modelSize) {
    // Mode "wb" truncates an existing output, so a larger older file leaves nothing behind; the
    // tests start from a 5000-byte file.
    FILE* file = std::fopen(outFile.c_str(), "wb");
    if (file == nullptr) {
        printf("Error: failed to open file, line %d, file %s\n", TLV_AT);
        return false;
    }
    bool ok = std::fwrite(headers.data(), 1, headers.size(), file) == headers.size();
    // The header-only forms pass a null model with size 0, so the body write is skipped rather
    // than given a null pointer.
    if (ok && modelSize != 0) {
        ok = std::fwrite(model, 1, modelSize, file) == modelSize;
    }
    // Close is checked for the same reason as in writeModelSize; on any failure the partial output
    // is removed, so a failed call leaves no file.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        printf("Error: failed to write file %s, line %d, file %s\n", outFile.c_str(), TLV_AT);
        // A half-written package is worse than none.
        std::remove(outFile.c_str());
    }
    return ok;
}

bool ModelEncryptor::writeHeaders(const std::string& modelFile, const std::string& outFile,
                                  const std::string& preprocessFile, const std::string& converterFile) {
    // Only the size of the model file is recorded. An empty name gives 0, which buildHeaders
    // refuses. The "\n" banner prints a blank line before the first heading in the file-based
    // forms.
    unsigned int modelSize = modelFile.empty() ? 0 : getFileSize(modelFile);
    std::vector<unsigned char> headers;
    return buildHeaders("\n", &outFile, modelSize, preprocessFile, converterFile, headers) &&
           writeFile(outFile, headers, nullptr, 0);
}

// Headers for a size the caller already knows; the model itself is neither read nor written.
bool ModelEncryptor::writeHeaders(unsigned int modelSize, const std::string& outFile,
                                  const std::string& preprocessFile, const std::string& converterFile) {
    std::vector<unsigned char> headers;
    return buildHeaders("", &outFile, modelSize, preprocessFile, converterFile, headers) &&
           writeFile(outFile, headers, nullptr, 0);
}

bool ModelEncryptor::encrypt(const std::string& modelFile, const std::string& outFile,
                             const std::string& preprocessFile, const std::string& converterFile) {
    if (!supportedType()) {
        return false;
    }
    // When getFileSize gives 0, nothing is read and buildHeaders refuses the build with the
    // zero-size message, so no output is created.
    unsigned int modelSize = modelFile.empty() ? 0 : getFileSize(modelFile);
    std::vector<char> model(modelSize);
    if (modelSize != 0) {
        FILE* file = std::fopen(modelFile.c_str(), "rb");
        if (file == nullptr) {
            printf("Error: failed to open file, line %d, file %s\n", TLV_AT);
            return false;
        }
        std::size_t got = std::fread(model.data(), 1, modelSize, file);
        std::fclose(file);
        // A short read is refused, so the package never carries a model size larger than the bytes
        // actually read.
        if (got != modelSize) {
            printf("Error: failed to read file %s, line %d, file %s\n", modelFile.c_str(), TLV_AT);
            return false;
        }
    }
    std::vector<unsigned char> headers;
    return buildHeaders("\n", &outFile, modelSize, preprocessFile, converterFile, headers) &&
           writeFile(outFile, headers, model.data(), model.size());
}

bool ModelEncryptor::encrypt(const char* model, unsigned int modelSize, const std::string& outFile,
                             const std::string& preprocessFile, const std::string& converterFile) {
    if (!supportedType()) {
        return false;
    }
    // A null model counts as empty, so buildHeaders refuses it with the zero-size message before
    // writeFile is reached.
    if (model == nullptr) {
        modelSize = 0;
    }
    std::vector<unsigned char> headers;
    return buildHeaders("", &outFile, modelSize, preprocessFile, converterFile, headers) &&
           writeFile(outFile, headers, model, modelSize);
}

unsigned int ModelEncryptor::getEncryptedModelsize(const char* model, unsigned int modelSize,
                                                   const std::string& preprocessFile,
                                                   const std::string& converterFile) {
    // The kept package is cleared first, so after a failed build encrypt(char*, unsigned int)
    // reports that no package has been built instead of copying an older one.
    mPackage.clear();
    mPackageSize = 0;
    mHeaderSize = 0;
    if (!supportedType()) {
        return 0;
    }
    if (model == nullptr) {
        modelSize = 0;
    }
    std::vector<unsigned char> package;
    // A null outFile skips the output-name check, because nothing is written to a file here.
    if (!buildHeaders("", nullptr, modelSize, preprocessFile, converterFile, package)) {
        return 0;
    }
    const std::size_t headerSize = package.size();
    // The sum is taken in 64 bits so it cannot wrap: a 338-byte header with a 4294967040-byte
    // model gives 4294967378, above 4294967295, and is refused.
    if (std::uint64_t(headerSize) + modelSize > std::numeric_limits<unsigned int>::max()) {
        printf("Error: the package would exceed 4 GiB, line %d, file %s\n", TLV_AT);
        return 0;
    }
    package.insert(package.end(), model, model + modelSize);
    // Members are set only after every check has passed; mHeaderSize records where the model bytes
    // begin, 338 for the test descriptions.
    mPackage = std::move(package);
    mPackageSize = static_cast<unsigned int>(mPackage.size());
    mHeaderSize = static_cast<unsigned int>(headerSize);
    return mPackageSize;
}

// Copies out the package kept by the last successful getEncryptedModelsize; mPackage is kept
// afterwards, so the copy can be repeated.
bool ModelEncryptor::encrypt(char* out, unsigned int size) {
    if (mPackage.empty()) {
        printf("Error: no package has been built, line %d, file %s\n", TLV_AT);
        return false;
    }
    // Too small a buffer is refused before anything is written: for a 438-byte package a size of
    // 437 fails and leaves the buffer as it was.
    if (out == nullptr || size < mPackageSize) {
        printf("Error: the buffer holds %u bytes, the package needs %u, line %d, file %s\n", out ? size : 0,
               mPackageSize, TLV_AT);
        return false;
    }
    std::copy(mPackage.begin(), mPackage.end(), out);
    return true;
}
