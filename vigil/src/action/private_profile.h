#pragma once
// A small reader of "AlgorithmInfo.ini" with the private-profile rules the
// file was written for: section and key names match in any case, blanks
// around names and values are dropped, a value wrapped in one pair of
// matching quotes loses them, lines starting with ';' or '#' are comments,
// and the first section and key of a name win. Values themselves are
// returned as written (their case is kept).

#include <string>

namespace vigil {
namespace action {

// The value of key in section of the file at path, or def when the file,
// the section or the key is missing.
std::string ReadPrivateProfileString(const std::string& path, const std::string& section,
                                     const std::string& key, const std::string& def);

}  // namespace action
}  // namespace vigil
