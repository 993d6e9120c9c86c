#pragma once
// The configuration file as OpenCV's XML file storage reads it, with every
// number seen as it is written. The file storage reader narrows a whole
// number to int without a word: 4294967296 reads 0, 4294967312 reads 16,
// 2^63 and beyond read -1. So each whole number it gives is matched with
// the text of its value, and the number that text says is the one judged.
// Every number of the configuration is read here and nowhere else.

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace varnoq_frontend_detect_liveness_module {

// One number of the configuration.
struct ConfigNumber {
    // As written; plus or minus infinity for a whole number past 64 bits or
    // a real past the double range.
    double value = 0.0;
    // As written, for messages.
    std::string text;
    // The key is not there (or holds nothing): it reads 0.
    bool missing = false;
};

// The text of one element of the file: a literal, or an element with its
// literals and elements in the order written.
struct WrittenValue {
    std::string literal;
    std::string name;  // an element's
    bool element = false;
    std::vector<WrittenValue> parts;
};

// What was refused, and why, for the parameter log and standard error: a
// key of the configuration, or a whole file (the key then names the
// top-level key the fault lies in, or is empty).
struct ConfigRefusal {
    std::string key;
    std::string reason;
};

class ConfigStorage {
public:
    // Reads a regular file and parses it. false when it cannot be read, is
    // not OpenCV's XML file storage (its text starts "<?xml", after one
    // UTF-8 byte-order mark when an editor wrote one, as the reader takes
    // it; YAML or JSON in a file named .xml is not taken), nests elements
    // deeper than any configuration does, or the reader refuses it; then
    // Refusal() says why.
    bool Open(const char* path);
    // The same over a text in memory.
    bool OpenText(const std::string& text);
    // Why the last open failed.
    const ConfigRefusal& Refusal() const { return refusal_; }

    // The number of a top-level key; a missing key reads 0. false, with
    // `why`, when the key holds anything but one number, or a whole number
    // whose text does not give the reader's value.
    bool Number(const std::string& key, ConfigNumber& out, std::string& why) const;
    // A top-level key's numbers in order: a sequence, a single number (a
    // list of one) or nothing (a missing key, none). false, with `why`, as
    // for Number, when any entry is not a number.
    bool Numbers(const std::string& key, std::vector<ConfigNumber>& out, std::string& why) const;
    // A top-level text; empty for a missing key or any other value.
    std::string Text(const std::string& key) const;

private:
    cv::FileStorage fs_;
    // Each top-level element as written; the first of a repeated key, as the
    // reader takes it.
    std::map<std::string, WrittenValue> written_;
    ConfigRefusal refusal_;
};

}  // namespace varnoq_frontend_detect_liveness_module
