#include "engine/config_storage.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "vqfile/regular_file.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// A configuration nests its elements two deep (a list of <_> entries); the
// reader parses each level on the stack, so a deep file is refused before
// it sees it.
constexpr int kDeepestElement = 16;

// A configuration is a page of keys; a file far larger is no configuration,
// and is refused before it is held in memory.
constexpr size_t kLargestConfiguration = 4u << 20;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

// Walks the text of an XML file storage as its reader takes it, far enough
// to keep the text of every value: the "<?xml ...?>" header, then one or
// more <opencv_storage> roots whose elements hold literals (numbers, words,
// quoted texts) and further elements, with comments between any of them.
// Anything else fails the walk.
class TextWalk {
public:
    explicit TextWalk(const std::string& text) : t_(text) {}

    bool Walk(std::map<std::string, WrittenValue>& top) {
        if (t_.find('\0') != std::string::npos || t_.compare(0, 5, "<?xml") != 0 || !Header()) return false;
        bool root_seen = false;
        for (;;) {
            if (!Space()) return false;
            if (at_ == t_.size()) return root_seen;
            std::string name;
            if (!OpenTag(name) || name != "opencv_storage") return false;
            WrittenValue root;
            if (!Content(root, name, 0)) return false;
            // The reader looks a key up in each root in turn and takes the
            // first element of that name.
            for (WrittenValue& part : root.parts)
                if (part.element) top.emplace(part.name, std::move(part));
            root_seen = true;
        }
    }

private:
    bool More() const { return at_ < t_.size(); }
    char At(size_t ahead = 0) const { return at_ + ahead < t_.size() ? t_[at_ + ahead] : '\0'; }

    // Blanks and comments.
    bool Space() {
        for (;;) {
            while (More() && IsSpace(t_[at_])) ++at_;
            if (t_.compare(at_, 4, "<!--") != 0) return true;
            const size_t end = t_.find("-->", at_ + 4);
            if (end == std::string::npos) return false;
            at_ = end + 3;
        }
    }
    void Blanks() {
        while (More() && IsSpace(t_[at_])) ++at_;
    }
    // A quoted attribute value, the quote first.
    bool Quoted() {
        const char quote = At();
        if (quote != '"' && quote != '\'') return false;
        const size_t end = t_.find(quote, at_ + 1);
        if (end == std::string::npos) return false;
        at_ = end + 1;
        return true;
    }
    std::string Name() {
        const size_t start = at_;
        if (!IsNameStart(At())) return std::string();
        while (More() && IsNameChar(t_[at_])) ++at_;
        return t_.substr(start, at_ - start);
    }

    bool Header() {
        at_ = 2;  // past "<?"
        while (More()) {
            if (At() == '"' || At() == '\'') {
                if (!Quoted()) return false;
            } else if (At() == '?' && At(1) == '>') {
                at_ += 2;
                return true;
            } else {
                ++at_;
            }
        }
        return false;
    }

    // "<name attribute="value" ...>"; an empty element ("/>") is not taken.
    bool OpenTag(std::string& name) {
        if (At() != '<') return false;
        ++at_;
        name = Name();
        if (name.empty()) return false;
        for (;;) {
            Blanks();
            if (At() == '>') {
                ++at_;
                return true;
            }
            if (Name().empty()) return false;
            Blanks();
            if (At() != '=') return false;
            ++at_;
            Blanks();
            if (!Quoted()) return false;
        }
    }

    // The literals and elements up to "</name>".
    bool Content(WrittenValue& into, const std::string& name, int depth) {
        if (depth > kDeepestElement) return false;
        for (;;) {
            if (!Space() || !More()) return false;
            if (At() == '<' && At(1) == '/') {
                at_ += 2;
                const std::string closing = Name();
                Blanks();
                if (closing != name || At() != '>') return false;
                ++at_;
                return true;
            }
            if (At() == '<') {
                WrittenValue child;
                child.element = true;
                if (!OpenTag(child.name) || !Content(child, child.name, depth + 1)) return false;
                into.parts.push_back(std::move(child));
                continue;
            }
            const size_t start = at_;
            if (At() == '"') {
                if (!Quoted()) return false;
            } else {
                while (More() && !IsSpace(t_[at_]) && t_[at_] != '<') ++at_;
            }
            WrittenValue literal;
            literal.literal = t_.substr(start, at_ - start);
            into.parts.push_back(std::move(literal));
        }
    }

    const std::string& t_;
    size_t at_ = 0;
};

// The literal that holds a number of the reader: the element's only part,
// or the only literal of a <_> entry.
const WrittenValue* LiteralOf(const WrittenValue* v) {
    if (!v) return nullptr;
    if (!v->element) return v;
    if (v->parts.size() == 1 && !v->parts[0].element) return &v->parts[0];
    return nullptr;
}

// The one reading of a number node. A real is the reader's double. A whole
// number is the reader's int narrowed from the long it parsed from its text
// (any base prefix taken, as it takes it): the text is parsed again without
// narrowing, and must give the reader's int when narrowed the same way.
bool ReadWritten(const cv::FileNode& node, const WrittenValue* written, ConfigNumber& out, std::string& why) {
    const WrittenValue* literal = LiteralOf(written);
    if (node.isReal()) {
        out.value = static_cast<double>(node);
        if (literal) {
            out.text = literal->literal;
        } else {
            std::ostringstream s;
            s << out.value;
            out.text = s.str();
        }
        return true;
    }
    if (!node.isInt()) {
        why = "not a number";
        return false;
    }
    if (!literal) {
        why = "a whole number whose text cannot be found";
        return false;
    }
    const std::string& text = literal->literal;
    char* end = nullptr;
    errno = 0;
    const long long whole = std::strtoll(text.c_str(), &end, 0);
    const bool beyond = errno == ERANGE;
    if (end != text.c_str() + text.size() || static_cast<int>(whole) != static_cast<int>(node)) {
        why = text + " does not read as the number it shows";
        return false;
    }
    out.value = beyond ? (whole < 0 ? -HUGE_VAL : HUGE_VAL) : static_cast<double>(whole);
    out.text = text;
    return true;
}

}  // namespace

bool ConfigStorage::Open(const char* path) {
    std::string text;
    if (!path || !vqfile::ReadRegularFile(path, text, kLargestConfiguration)) return false;
    return OpenText(text);
}

bool ConfigStorage::OpenText(const std::string& text) {
    written_.clear();
    fs_.release();
    std::map<std::string, WrittenValue> written;
    if (!TextWalk(text).Walk(written)) return false;
    try {
        if (!fs_.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML) ||
            !fs_.isOpened())
            return false;
    } catch (...) {
        // Some malformed values make the reader throw more than its own
        // exception.
        fs_.release();
        return false;
    }
    written_ = std::move(written);
    return true;
}

bool ConfigStorage::Number(const std::string& key, ConfigNumber& out, std::string& why) const {
    out = ConfigNumber();
    const cv::FileNode node = fs_[key];
    if (node.isNone()) {
        out.text = "0";
        out.missing = true;
        return true;
    }
    const auto it = written_.find(key);
    return ReadWritten(node, it == written_.end() ? nullptr : &it->second, out, why);
}

bool ConfigStorage::Numbers(const std::string& key, std::vector<ConfigNumber>& out, std::string& why) const {
    out.clear();
    const cv::FileNode node = fs_[key];
    if (node.isNone()) return true;
    const auto it = written_.find(key);
    const WrittenValue* written = it == written_.end() ? nullptr : &it->second;
    if (!node.isSeq()) {
        ConfigNumber n;
        if (!ReadWritten(node, written, n, why)) return false;
        out.push_back(n);
        return true;
    }
    // Entry i of the sequence is part i of the element, when their counts
    // agree.
    const bool matched = written && written->parts.size() == node.size();
    size_t i = 0;
    for (cv::FileNodeIterator entry = node.begin(); entry != node.end(); ++entry, ++i) {
        ConfigNumber n;
        if (!ReadWritten(*entry, matched ? &written->parts[i] : nullptr, n, why)) return false;
        out.push_back(n);
    }
    return true;
}

std::string ConfigStorage::Text(const std::string& key) const {
    const cv::FileNode node = fs_[key];
    return node.isString() ? static_cast<std::string>(node) : std::string();
}

}  // namespace varnoq_frontend_detect_liveness_module
