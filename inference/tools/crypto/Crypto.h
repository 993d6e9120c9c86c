#pragma once

// Model packages: three TLV header boxes followed by the engine model.
//
//   offset 0        EncryptionHeader  (tag 1: encryption type, 0 = simple)
//   offset s1       ConverterHeader   (string entries: "converterVersion",
//                                      "platformType", "sourceFramework")
//   offset s1+s2    PreprocessHeader  (numbers: "input_channel", "input_h",
//                                      "input_w", "mean_type", "mean_value_b",
//                                      "mean_value_g", "mean_value_r",
//                                      "scale_value", and "modelSize" at tag 100)
//   offset H        the engine model, modelSize bytes, stored unchanged
//
// H = s1 + s2 + s3 is the header size. In this system the body is an ONNX
// model run by OpenCV's dnn module: "sourceFramework" is "onnx" and
// "platformType" is "opencv-dnn".
//
// The reader reports on standard error, so the library that reads packages
// leaves its caller's standard output alone; the writer, used by the package
// tool only, reports on standard output. A reader or writer is used by one
// thread at a time.

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tlv/TlvCipher.h"

// Platform and framework texts of the packages this system builds.
constexpr const char* PACKAGE_PLATFORM_TYPE = "opencv-dnn";
constexpr const char* PACKAGE_SOURCE_FRAMEWORK = "onnx";
// Tag of the modelSize entry of the PreprocessHeader; the writer owns it.
constexpr unsigned char PACKAGE_MODEL_SIZE_TAG = 100;
// Encryption type reported when the EncryptionHeader cannot be read.
constexpr unsigned char PACKAGE_ENCRYPTION_UNKNOWN = 255;

struct syEncryptionHeader {
    unsigned char type = PACKAGE_ENCRYPTION_UNKNOWN;
};

// Length of a file in bytes; 0 when it cannot be opened or is 4 GiB or more.
unsigned int getFileSize(std::string path);

// Reads the named number of the stored box at the pointer (the four value
// bytes in network order, as int or float). False, after printing the box,
// when the box lacks the name or the entry is not a 4-byte number. The form
// with available never reads past that many bytes.
template <typename T>
bool readNumber(const void* box, std::string name, T& value);
template <typename T>
bool readNumber(const void* box, std::size_t available, std::string name, T& value);

class ModelDecryptor {
public:
    // Over caller memory of size bytes (not copied; it must outlive the reader).
    ModelDecryptor(char* package, unsigned int size);
    // Over a copy of a whole file.
    explicit ModelDecryptor(const std::string& path);
    // Over caller memory whose size the package itself tells (H + modelSize).
    // The caller vouches that the memory holds the whole package.
    explicit ModelDecryptor(char* package);
    ModelDecryptor(const ModelDecryptor&) = delete;
    ModelDecryptor& operator=(const ModelDecryptor&) = delete;

    unsigned int getEncryptedModelsize() const { return mTotalSize; }
    // Bytes after the headers.
    unsigned int getDecryptedModelSize() const;
    // s1 + s2 + s3 measured again; 0 when a header box is not recognised.
    unsigned int getHeaderSize();
    bool isEncrypted() const;
    // Tag 1 of the EncryptionHeader; PACKAGE_ENCRYPTION_UNKNOWN when unreadable.
    unsigned char getEncryptionType() const;
    bool getEncryptionHeader(syEncryptionHeader& header) const;
    bool getConverterHeader(std::map<std::string, std::string>& map) const;
    bool getPreprocessHeader(std::map<std::string, std::string>& map) const;
    std::string getConverterVersion() const;
    std::string getPlatformType() const;
    std::string getFrameworkType() const;
    // modelSize of the PreprocessHeader; 0 when it cannot be read.
    unsigned int getConvertedModelsize() const;

    // The body in place: body = package + H, size = total - H. False when the
    // data holds no package.
    bool removeAllHeaders(char** body, unsigned int& size);
    // As removeAllHeaders, for the simple type only and only when the whole
    // model is present.
    bool decrypt(char** body, unsigned int& size);
    // Copies the body into destination, which holds capacity bytes.
    bool decrypt(char* destination, unsigned int capacity);
    // Writes the body to a file, replacing its content.
    bool decrypt(const std::string& path);

    void printHeader(const void* box) const;
    // The converter and preprocessing headers as tables, on standard error
    // unless a listing program names its own output.
    void printHeaders(std::FILE* out = stderr) const;

private:
    const char* at(unsigned int offset) const { return mPackage ? mPackage + offset : nullptr; }
    std::size_t left(unsigned int offset) const { return offset <= mBound ? mBound - offset : 0; }
    unsigned int measureHeaders();
    void loadConverterHeader();
    bool checkBody(unsigned int& bodySize) const;

    std::string mPath;
    std::vector<char> mOwned;
    char* mPackage = nullptr;
    unsigned int mTotalSize = 0;
    unsigned int mHeaderSize = 0;
    unsigned int mS1 = 0;
    unsigned int mS2 = 0;
    unsigned int mS3 = 0;
    // Bytes that may be read at mPackage; unbounded for the size-less form.
    std::size_t mBound = 0;
    std::map<std::string, std::string> mConverterHeader;
};

class ModelEncryptor {
public:
    explicit ModelEncryptor(unsigned char encryptionType);

    void config(unsigned char encryptionType, unsigned char parameter);
    // Appends the modelSize line ("100 uint32 <size> modelSize") to a
    // description file; false when the size is 0 or the file is not written.
    bool writeModelSize(unsigned int modelSize, const std::string& preprocessFile);

    // Write the three header boxes to outFile, replacing its content. The
    // description files are only read.
    bool writeHeaders(const std::string& modelFile, const std::string& outFile, const std::string& preprocessFile,
                      const std::string& converterFile);
    bool writeHeaders(unsigned int modelSize, const std::string& outFile, const std::string& preprocessFile,
                      const std::string& converterFile);
    // Write a whole package (headers and the model unchanged) to outFile,
    // replacing its content.
    bool encrypt(const std::string& modelFile, const std::string& outFile, const std::string& preprocessFile,
                 const std::string& converterFile);
    bool encrypt(const char* model, unsigned int modelSize, const std::string& outFile,
                 const std::string& preprocessFile, const std::string& converterFile);
    // Builds the package of a model in memory and returns its size (0 on
    // failure); encrypt(out, size) then copies it out.
    unsigned int getEncryptedModelsize(const char* model, unsigned int modelSize, const std::string& preprocessFile,
                                       const std::string& converterFile);
    bool encrypt(char* out, unsigned int size);

    unsigned int getHeaderSize() const { return mHeaderSize; }

private:
    bool supportedType() const;
    // outFile is checked for a name when given; the in-memory build has none.
    bool buildHeaders(const char* banner, const std::string* outFile, unsigned int modelSize,
                      const std::string& preprocessFile, const std::string& converterFile,
                      std::vector<unsigned char>& out);
    bool writeFile(const std::string& outFile, const std::vector<unsigned char>& headers, const char* model,
                   std::size_t modelSize);

    unsigned char mEncryptionType;
    unsigned char mAesParameter = 0;
    unsigned int mPackageSize = 0;
    unsigned int mHeaderSize = 0;
    std::vector<unsigned char> mPackage;
};
