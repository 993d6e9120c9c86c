#pragma once

// The EncryptionHeader box: the first header of a model package, naming how
// the body is stored.

#include "tlv/TlvBox.h"

namespace tlv {

// Encryption types of a package.
constexpr unsigned char ENCRYPTION_SIMPLE = 0;  // body stored unchanged
constexpr unsigned char ENCRYPTION_AES = 1;

// The AES header carries 40 hexadecimal characters of key material. They are
// never part of the code: they come from this environment variable, and while
// it is unset no AES header is built.
constexpr const char* PACKAGE_KEY_VARIABLE = "SYNAPSE_PACKAGE_KEY";
constexpr unsigned int PACKAGE_KEY_CHARS = 40;

// Puts the EncryptionHeader items of a type into an empty box (start marker,
// tag 1 = type, for AES tags 2 to 5, end marker). False for an unknown type,
// an AES type without a configured key, or a refused put.
bool putTlvBoxCipher(TlvBox& box, unsigned char encryptionType);
// Prints the tags and the EncryptionHeader values of an unpacked box.
bool printTlvBoxCipher(TlvBox& box);

}  // namespace tlv
