/*
 * Fills a box with the EncryptionHeader items and prints them back. putTlvBoxCipher puts the start
 * marker and the type byte at tag 1. For AES it also puts three parameter bytes at tags 2 to 4 and
 * the key text at tag 5, then the end marker for both types. The key comes only from the
 * environment, through configuredKey, and is lower-cased first. printTlvBoxCipher expects an
 * unpacked box and walks tags 1 to 5.
 */
#include "tlv/TlvCipher.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlv/TlvReport.h"

namespace tlv {
namespace {

// The parameter bytes fill the tags between these two, so kTypeTag + 1 + i for i in 0..2 gives 2,
// 3 and 4.
constexpr unsigned char kTypeTag = 1;
constexpr unsigned char kKeyTag = 5;
// Parameter codes of the AES header (tags 2 to 4). Nothing reads them; they
// are kept at 0 so the header keeps its fixed layout.
constexpr unsigned char kAesParameterCodes[] = {0, 0, 0};

// Returns false so that each failed put ends putTlvBoxCipher in one statement.
bool reportFailedPut() {
    fprintf(stderr, "Error: an error return happens, line %d, file %s\n", TLV_AT);
    return false;
}

// Key material of the AES header from the environment, lower case; empty
// (with a report) when it is missing or malformed.
std::string configuredKey() {
    const char* value = std::getenv(PACKAGE_KEY_VARIABLE);
    // An unset variable and an empty value are treated the same: no key.
    if (value == nullptr || *value == '\0') {
        fprintf(stderr, "Error: no AES key is configured: set %s to %u hexadecimal characters, line %d, file %s\n",
               PACKAGE_KEY_VARIABLE, PACKAGE_KEY_CHARS, TLV_AT);
        return std::string();
    }
    std::string key(value);
    // hex starts false on a wrong length and once false stays false, yet every character is still
    // lower-cased; e.g. a 40-character key holding "AB" becomes "ab" and passes, while a
    // 39-character key fails whatever it holds.
    bool hex = key.size() == PACKAGE_KEY_CHARS;
    for (char& c : key) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!hex) {
        fprintf(stderr, "Error: %s must hold exactly %u hexadecimal characters, line %d, file %s\n", PACKAGE_KEY_VARIABLE,
               PACKAGE_KEY_CHARS, TLV_AT);
        return std::string();
    }
    return key;
}

}  // namespace

bool putTlvBoxCipher(TlvBox& box, unsigned char encryptionType) {
    // Only a note: once the box holds a packed buffer it refuses these puts, and a refused put
    // ends the call through reportFailedPut.
    if (box.getPackedBytes() != 0) {
        fprintf(stderr, "Note: this is not an empty tlv box! please re-create an empty box then put some values in the "
               "box\n");
    }
    if (!box.putStartValue(TLV_TAG_START, TLV_TYPE_NONE)) {
        return reportFailedPut();
    }
    // The simple type gets only the type byte. Any other type is announced first, and anything but
    // ENCRYPTION_AES is refused before the key is read.
    if (encryptionType == ENCRYPTION_SIMPLE) {
        fprintf(stderr, "Encryption algorithm is ON and the simple encryption algorithm is used\n");
        if (!box.putNumberValue<std::uint8_t>(kTypeTag, ENCRYPTION_SIMPLE)) {
            return reportFailedPut();
        }
    } else {
        fprintf(stderr, "Encryption algorithm is ON and the encryption algorithm is %d\n", encryptionType);
        if (encryptionType != ENCRYPTION_AES) {
            fprintf(stderr, "Error: unsupported encryption algorithm selection [%d], line %d, file %s\n", encryptionType,
                   TLV_AT);
            return false;
        }
        // The key is fetched before any AES item is put, so a missing key leaves the box holding
        // only the start marker.
        std::string key = configuredKey();
        if (key.empty()) {
            return false;
        }
        bool ok = box.putNumberValue<std::uint8_t>(kTypeTag, ENCRYPTION_AES);
        // ok stops the loop at the first refused put, and the short-circuit then skips the key
        // put, so one report covers either failure.
        for (unsigned char i = 0; ok && i < sizeof kAesParameterCodes; ++i) {
            ok = box.putNumberValue<std::uint8_t>(static_cast<unsigned char>(kTypeTag + 1 + i),
                                                  kAesParameterCodes[i]);
        }
        if (!ok || !box.putSymbolValue<std::string>(kKeyTag, TLV_TYPE_STRING, key)) {
            return reportFailedPut();
        }
    }
    // The end marker's tag 255 sorts after every other tag in the item map, which keeps it last as
    // the stored form requires.
    if (!box.putEndValue(TLV_TAG_END, TLV_TYPE_END)) {
        return reportFailedPut();
    }
    return true;
}

bool printTlvBoxCipher(TlvBox& box) {
    std::vector<unsigned char> tags;
    box.getTagList(tags);
    fprintf(stderr, "the unpacked box contains %d tlv objects: \n", static_cast<int>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        fprintf(stderr, "ii = %d, Tag = 0x%X: \n", static_cast<int>(i), tags[i]);
    }
    fprintf(stderr, "get the tlv box for cipher ...\n");
    // An item missing or empty at any of tags 1 to 5 ends the walk with false, so only a header
    // holding all five, as the AES one does, returns true; a simple header stops at tag 2.
    for (unsigned char tag = kTypeTag; tag <= kKeyTag; ++tag) {
        const Tlv* item = box.getItem(tag);
        if (item == nullptr || item->getLength() == 0) {
            fprintf(stderr, "Error: the tag = %d is not found, line %d, file %s\n", tag, TLV_AT);
            fprintf(stderr, "failed to get the value of the tag 0x%X\n", tag);
            return false;
        }
        // Tags 1 to 4 hold one-byte numbers, so their first value byte is their whole value.
        if (tag < kKeyTag) {
            fprintf(stderr, "get the value of the tag 0x%X sucessfully,  value = %d\n", tag, item->getValue()[0]);
        } else {
            // Key material is never printed.
            fprintf(stderr, "get the value of the tag 0x%X sucessfully,  value = (%zu characters, not shown)\n", tag,
                   itemText(*item).size());
        }
    }
    return true;
}

}  // namespace tlv
