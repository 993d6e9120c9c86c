#pragma once

// Free functions between boxes and the places they are stored: encode a box
// to a box file, decode one from a file, a stream or memory, turn a text
// description into a box file, and measure, print, map or read a number out of
// a stored box.
//
// Every memory form comes in two flavours: one with the count of bytes
// available at the pointer, which never reads past them, and one without,
// which trusts the counts stored in the data (the caller vouches that the
// memory holds the whole box).

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

#include "tlv/TlvBox.h"

namespace tlv {

bool tlvEncode(std::string outPath, TlvBox& box);
bool tlvDecode(std::string path, TlvBox& box);
bool tlvDecode(FILE* file, TlvBox& box);
bool tlvDecode(const void* buffer, TlvBox& box);
bool tlvDecode(const void* buffer, std::size_t available, TlvBox& box);

// Parses a text description and appends its box to outPath; false when the
// description cannot be read or the box cannot be written.
bool writeTlvBox(std::string outPath, std::string descriptionPath);
// Appends the encryption header box of a type to outPath.
bool writeTlvBox(std::string outPath, unsigned char encryptionType);

// Storage size of the box at buffer (count + 4), 0 when there is no box.
unsigned int readSizeOfTlvBox(const void* buffer);
unsigned int readSizeOfTlvBox(const void* buffer, std::size_t available);

// Lists the stored box at the buffer (on standard error unless `out` says).
void readHeader(const void* buffer);
void readHeader(const void* buffer, std::size_t available, std::FILE* out = stderr);
bool readHeaderAsMap(const void* buffer, std::map<std::string, std::string>& map);
bool readHeaderAsMap(const void* buffer, std::size_t available, std::map<std::string, std::string>& map);

// Reads the number at a tag of the stored box at the pointer: one byte for
// unsigned char, the first four value bytes in network order for int,
// unsigned int and float. False (with the box's listing) when the box lacks
// the tag, the tag holds no number, or its value is shorter than T.
template <typename T>
bool readNumberFromTlvBox(const void* stored, unsigned char tag, T& value);
template <typename T>
bool readNumberFromTlvBox(const void* stored, std::size_t available, unsigned char tag, T& value);

}  // namespace tlv

// Global names of the same functions.
bool writeTlvBox(std::string outPath, std::string descriptionPath);
bool writeTlvBox(std::string outPath, unsigned char encryptionType);
unsigned int readSize(const void* buffer);
unsigned int readSize(const void* buffer, std::size_t available);
void readHeader(const void* buffer);
bool readHeaderAsMap(const void* buffer, std::map<std::string, std::string>& map);
bool readHeaderAsMap(const void* buffer, std::size_t available, std::map<std::string, std::string>& map);
