// The text side of a box: the description files it is built from, the listing
// people read, and the name map the package reader uses.

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tlv/TlvBox.h"
#include "tlv/TlvReport.h"

namespace tlv {
namespace {

// Longest description line accepted, without its line break.
constexpr std::size_t kMaxLineChars = 1023;
// Longest byte block the listing shows.
constexpr unsigned int kMaxListedBlock = 1024;

// The same six characters as isspace in the C locale, without depending on the current locale or
// on whether char is signed.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Runs of whitespace separate tokens and never yield empty ones, so leading, trailing and repeated
// blanks do not matter; e.g. two spaces, "3", a tab, "int8 -5 x" and a trailing space give the
// four tokens 3, int8, -5 and x.
std::vector<std::string> splitTokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) {
            ++i;
        }
        if (i > start) {
            tokens.emplace_back(line, start, i - start);
        }
    }
    return tokens;
}

// One number rule for every type: an optional single sign, then the
// magnitude and nothing else. The sign is taken apart here because the
// number readers accept a '-' of their own, which would let "+-5" through.
struct NumberText {
    // True only when the token began with '-'.
    bool negative = false;
    // first to last spans the magnitude, with the sign excluded.
    const char* first = nullptr;
    const char* last = nullptr;
};

// False for an empty token, a lone sign or a second sign; e.g. "-7" gives negative with magnitude
// "7", while "+-5" is refused because the character after the sign is '-'.
bool splitSign(const std::string& token, NumberText& out) {
    out.first = token.data();
    out.last = out.first + token.size();
    if (out.first != out.last && (*out.first == '+' || *out.first == '-')) {
        out.negative = *out.first == '-';
        ++out.first;
    }
    return out.first != out.last && *out.first != '+' && *out.first != '-';
}

// A whole token as a decimal integer in [lo, hi].
bool parseInteger(const std::string& token, std::int64_t lo, std::uint64_t hi, std::int64_t& out) {
    NumberText n;
    if (!splitSign(token, n)) {
        return false;
    }
    std::uint64_t magnitude = 0;
    // from_chars into an unsigned type takes digits only and fails on a value beyond 64 bits. The
    // r.ptr check catches a tail it stopped at, such as the "a" of "12a" or the point of "1.5".
    auto r = std::from_chars(n.first, n.last, magnitude);
    if (r.ec != std::errc() || r.ptr != n.last) {
        return false;
    }
    if (n.negative) {
        // lo is never below INT64_MIN + 1, so its magnitude fits.
        const std::uint64_t most = lo < 0 ? static_cast<std::uint64_t>(-lo) : 0;
        // e.g. for int8 lo is -128, so -128 is accepted and -129 refused; for the unsigned words
        // lo is 0, so only "-0" (giving 0) gets through.
        if (magnitude > most) {
            return false;
        }
        out = -static_cast<std::int64_t>(magnitude);
        return true;
    }
    // The lo > 0 test serves the tag id, whose range starts at 1: there 0 is refused, while the
    // value words, whose lo is at most 0, accept it.
    if (magnitude > hi || (lo > 0 && magnitude < static_cast<std::uint64_t>(lo))) {
        return false;
    }
    out = static_cast<std::int64_t>(magnitude);
    return true;
}

// A whole token as a finite decimal real of type T. A value beyond T's range
// and one so small that T would hold it as zero are both refused: the reader
// reports either as out of range. What rounds to T's largest value, as its
// printed form does, is taken.
template <typename T>
bool parseReal(const std::string& token, T& out) {
    NumberText n;
    if (!splitSign(token, n)) {
        return false;
    }
    T v = 0;
    // The general format accepts both fixed and exponent forms such as 1.5 and 1e-3. isfinite
    // refuses the inf and nan spellings that from_chars also reads. e.g. 1e40 is out of range for
    // float and refused, yet valid for double.
    auto r = std::from_chars(n.first, n.last, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != n.last || !std::isfinite(v)) {
        return false;
    }
    // The sign is applied after parsing, so "-0" yields a negative zero.
    out = n.negative ? -v : v;
    return true;
}

struct IntegerRange {
    const char* word;
    std::int64_t lo;
    std::uint64_t hi;
};

// Integer words of the description and the values each accepts. "bool" is
// stored as an unsigned byte, as "uint8" is.
const IntegerRange kIntegerWords[] = {
    {"bool", 0, 255},
    {"uint8", 0, 255},
    {"int8", -128, 127},
    {"uint16", 0, 65535},
    {"int16", -32768, 32767},
    {"uint32", 0, 4294967295ULL},
    {"int32", INT32_MIN, INT32_MAX},
};

// Loads width bytes big-endian into the low end of the result; e.g. bytes 01 02 with width 2 give
// 0x0102 = 258.
std::uint64_t loadBe(const unsigned char* p, unsigned int width) {
    std::uint64_t v = 0;
    for (unsigned int i = 0; i < width; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

bool TlvBox::parseLine(const std::string& line, int lineNo, const char* path) {
    std::vector<std::string> tokens = splitTokens(line);
    // Blank and whitespace-only lines add nothing. Any other line needs exactly four tokens, so
    // neither a name nor a string value can hold a blank.
    if (tokens.empty()) {
        return true;
    }
    if (tokens.size() != 4) {
        fprintf(stderr, "Error: line %d of %s should hold four fields (tag id, type, value, name), line %d, file %s\n",
               lineNo, path, TLV_AT);
        return false;
    }
    const std::string& word = tokens[1];
    const std::string& value = tokens[2];
    std::int64_t tagId = 0;
    // Tag ids 1 to 100 inclusive are accepted; 0 and 255 belong to the markers and 101 to 200 to
    // the names.
    if (!parseInteger(tokens[0], 1, TLV_MAX_TAG_ID, tagId)) {
        fprintf(stderr, "Error: the range of tag id should be [1, %d), please check the value you configure, line %d, "
               "file %s\n",
               TLV_MAX_TAG_ID, TLV_AT);
        return false;
    }
    const unsigned char tag = static_cast<unsigned char>(tagId);

    auto badValue = [&]() {
        fprintf(stderr, "Error: invalid %s value [%s] at line %d of %s, line %d, file %s\n", word.c_str(), value.c_str(),
               lineNo, path, TLV_AT);
        return false;
    };

    // The table only supplies the accepted range. The branches below choose the stored width, and
    // anything not named there falls into the int32 branch, so a word added to kIntegerWords also
    // needs its own branch.
    bool known = false;
    for (const IntegerRange& range : kIntegerWords) {
        if (word != range.word) {
            continue;
        }
        known = true;
        std::int64_t v = 0;
        if (!parseInteger(value, range.lo, range.hi, v)) {
            return badValue();
        }
        if (word == "bool" || word == "uint8") {
            // Put results are not checked. The box keeps the first item put at a tag, so for a
            // repeated tag id both the value and the name of its first line stay.
            putNumberValue<std::uint8_t>(tag, static_cast<std::uint8_t>(v));
        } else if (word == "int8") {
            putNumberValue<std::int8_t>(tag, static_cast<std::int8_t>(v));
        } else if (word == "uint16") {
            putNumberValue<std::uint16_t>(tag, static_cast<std::uint16_t>(v));
        } else if (word == "int16") {
            putNumberValue<std::int16_t>(tag, static_cast<std::int16_t>(v));
        } else if (word == "uint32") {
            putNumberValue<std::uint32_t>(tag, static_cast<std::uint32_t>(v));
        } else {
            putNumberValue<std::int32_t>(tag, static_cast<std::int32_t>(v));
        }
        break;
    }
    if (known) {
        // stored above
    } else if (word == "uint64" || word == "int64") {
        fprintf(stderr, "Error: unsupported data type in MINGW, line %d, file %s\n", TLV_AT);
    } else if (word == "float") {
        float v = 0;
        if (!parseReal(value, v)) {
            return badValue();
        }
        putNumberValue<float>(tag, v);
    } else if (word == "double") {
        double v = 0;
        if (!parseReal(value, v)) {
            return badValue();
        }
        putNumberValue<double>(tag, v);
    } else if (word == "string") {
        // Stored with one trailing zero byte, where itemText stops reading.
        putSymbolValue<std::string>(tag, TLV_TYPE_STRING, value);
    } else {
        fprintf(stderr, "Error: unsupported data type [%s], line %d, file %s\n", word.c_str(), TLV_AT);
        return false;
    }
    // The name lands at tag + 100, e.g. tag 7 is named at 107. With tag at most 100 the sum stays
    // within 101 to 200, below the end marker.
    putSymbolValue<std::string>(static_cast<unsigned char>(tag + TLV_NAME_OFFSET), TLV_TYPE_STRING, tokens[3]);
    return true;
}

bool TlvBox::parse(const char* path) {
    fprintf(stderr, "parse the input file %s...\n", path ? path : "");
    // A null path is reported as an open failure.
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        fprintf(stderr, "Error: failed to open the input file: %s, line %d, file %s\n", path ? path : "", TLV_AT);
        return false;
    }
    // Put before any line is read, so the start marker leads every entry.
    putStartValue(TLV_TAG_START, TLV_TYPE_NONE);

    std::string line;
    int lineNo = 0;
    bool ok = true;
    bool more = true;
    while (ok && more) {
        line.clear();
        int c;
        // Reading goes byte by byte up to the newline so the length check sees the whole line. A
        // last line without a newline is still handled, with more turning false at EOF.
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
        }
        more = (c != EOF);
        // EOF right after a final newline yields an empty read that is not counted as a line.
        if (!more && line.empty()) {
            break;
        }
        ++lineNo;
        // e.g. a 1024-character line is refused even if it is only blanks, and the whole parse
        // then fails.
        if (line.size() > kMaxLineChars) {
            fprintf(stderr, "Error: line %d of %s is longer than %zu characters, line %d, file %s\n", lineNo, path,
                   kMaxLineChars, TLV_AT);
            ok = false;
            break;
        }
        // The first failing line ends the loop. Entries already put stay in the box, but without
        // the end marker, and parse returns false, so writeTlvBox writes nothing.
        ok = parseLine(line, lineNo, path);
    }
    std::fclose(file);
    if (!ok) {
        return false;
    }
    putEndValue(TLV_TAG_END, TLV_TYPE_END);
    return true;
}

// On a missing name it reports and returns an empty string, so the listing prints a blank name and
// goes on.
std::string TlvBox::nameOf(unsigned char tag) const {
    const unsigned char nameTag = static_cast<unsigned char>(tag + TLV_NAME_OFFSET);
    const Tlv* name = getItem(nameTag);
    if (name == nullptr) {
        fprintf(stderr, "Error: the tag = %d is not found, line %d, file %s\n", nameTag, TLV_AT);
        return std::string();
    }
    return itemText(*name);
}

// Only value tags 1 to 100 get rows, in ascending tag order; markers and name items are skipped,
// each name being printed in its value's row instead.
bool TlvBox::printValue(std::FILE* out) const {
    fprintf(out, "All fields list as below for your reference: \n");
    fprintf(out, "tagId\t\ttype\t\tvalue\t\t\t\tname\n");
    for (const auto& [tag, item] : mItems) {
        if (tag < 1 || tag > TLV_MAX_TAG_ID) {
            continue;
        }
        const unsigned char type = item->getType();
        const unsigned char* v = item->getValue();
        const unsigned int length = item->getLength();
        const char* word = typeWord(type);

        if (type == TLV_TYPE_BYTES) {
            // A block longer than 1024 bytes ends the whole listing with false, and the items
            // after it are not printed.
            if (length > kMaxListedBlock) {
                fprintf(out, "failed to get the value of the tag 0x%X\n", tag);
                return false;
            }
            fprintf(out, "%d\t\t%s\t\t", tag, word);
            for (unsigned int i = 0; i < length; ++i) {
                fprintf(out, "%c\n", v[i]);
            }
            fprintf(out, "\t\t\t\t%s\n", nameOf(tag).c_str());
            continue;
        }
        // Stored byte width of each numeric type code 0 to 11, e.g. kWidth[TLV_TYPE_INT16] = 2. It
        // is indexed only after the numeric test has kept type within 1 to 11.
        static const unsigned int kWidth[] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
        const bool numeric = type >= TLV_TYPE_BOOL && type <= TLV_TYPE_DOUBLE;
        // Unknown codes and numbers shorter than their width are reported and skipped, so loadBe
        // never reads past a value.
        if (!(numeric || type == TLV_TYPE_STRING) || (numeric && length < kWidth[type])) {
            fprintf(out, "Error: unsupported data type, line %d, file %s\n", TLV_AT);
            continue;
        }
        if (type == TLV_TYPE_STRING) {
            std::string text = itemText(*item);
            fprintf(out, "%d\t\t%s\t\t%s\t\t\t%s\n", tag, word, text.c_str(), nameOf(tag).c_str());
            continue;
        }
        // raw holds the value's bytes in its low end, and the casts below give them their type;
        // e.g. the int8 byte FF is 255 in raw and -1 after the int8_t cast.
        const std::uint64_t raw = loadBe(v, kWidth[type]);
        const std::string name = nameOf(tag);
        switch (type) {
        case TLV_TYPE_BOOL:
        case TLV_TYPE_UINT8:
        case TLV_TYPE_UINT16:
            fprintf(out, "%d\t\t%s\t\t%d\t\t\t\t%s\n", tag, word, static_cast<int>(raw), name.c_str());
            break;
        case TLV_TYPE_INT8:
            fprintf(out, "%d\t\t%s\t\t%d\t\t\t\t%s\n", tag, word, static_cast<int>(static_cast<std::int8_t>(raw)),
                   name.c_str());
            break;
        case TLV_TYPE_INT16:
            fprintf(out, "%d\t\t%s\t\t%d\t\t\t\t%s\n", tag, word, static_cast<int>(static_cast<std::int16_t>(raw)),
                   name.c_str());
            break;
        case TLV_TYPE_UINT32:
            fprintf(out, "%d\t\t%s\t\t%u\t\t\t\t%s\n", tag, word, static_cast<unsigned int>(raw), name.c_str());
            break;
        case TLV_TYPE_INT32:
            fprintf(out, "%d\t\t%s\t\t%d\t\t\t\t%s\n", tag, word, static_cast<int>(static_cast<std::int32_t>(raw)),
                   name.c_str());
            break;
        case TLV_TYPE_UINT64:
            fprintf(out, "%d\t\t%s\t\t%" PRIu64 "\t\t\t%s\n", tag, word, raw, name.c_str());
            break;
        case TLV_TYPE_INT64:
            fprintf(out, "%d\t\t%s\t\t%" PRId64 "\t\t\t%s\n", tag, word, static_cast<std::int64_t>(raw), name.c_str());
            break;
        case TLV_TYPE_FLOAT: {
            // The four bytes are the float's bit pattern, not an integer, so they are copied bit
            // for bit rather than converted.
            std::uint32_t bits = static_cast<std::uint32_t>(raw);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            fprintf(out, "%d\t\t%s\t\t%f\t\t\t%s\n", tag, word, f, name.c_str());
            break;
        }
        default: {  // double
            double d;
            std::memcpy(&d, &raw, sizeof d);
            fprintf(out, "%d\t\t%s\t\t%lf\t\t\t%s\n", tag, word, d, name.c_str());
            break;
        }
        }
    }
    return true;
}

bool TlvBox::createOutputMap(std::map<std::string, std::string>& map) const {
    for (const auto& [tag, item] : mItems) {
        // Tags 1 to 99 only, so tag 100 is mapped nowhere though the listing shows it.
        if (tag < 1 || tag >= TLV_MAX_TAG_ID) {
            continue;
        }
        if (item->getType() != TLV_TYPE_STRING) {
            fprintf(stderr, "Error for %s, %d\n", __FILE_NAME__, __LINE__);
        }
        const std::string value = itemText(*item);
        const unsigned char nameTag = static_cast<unsigned char>(tag + TLV_NAME_OFFSET);
        const Tlv* name = getItem(nameTag);
        // A missing name ends the call with false, leaving the entries added so far in map.
        if (name == nullptr) {
            fprintf(stderr, "Error: the tag = %d is not found, line %d, file %s\n", nameTag, TLV_AT);
            fprintf(stderr, "failed to get the value of the tag 0x%X\n", tag);
            return false;
        }
        // Tags come in ascending order and emplace keeps an existing key, so of two entries
        // sharing a name, the lower tag's value stays.
        map.emplace(itemText(*name), value);
    }
    return true;
}

}  // namespace tlv
