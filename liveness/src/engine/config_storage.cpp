#include "engine/config_storage.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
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

// The UTF-8 byte-order mark some editors write first. The reader skips one
// at the very start, and no other.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Walks the text of an XML file storage as its reader takes it, far enough
// to keep the text of every value: the "<?xml ...?>" header (after one
// byte-order mark), then one or more <opencv_storage> roots whose elements
// hold literals (numbers, words, quoted texts) and further elements, with
// comments between any of them. Anything else fails the walk, with the
// reason and the top-level key being read. Each top-level element's lines
// are kept, to name the key of a line the reader refuses.
class TextWalk {
public:
    explicit TextWalk(const std::string& text) : t_(text) {}

    bool Walk(std::map<std::string, WrittenValue>& top) {
        if (t_.find('\0') != std::string::npos) return Fail("a zero byte in the file");
        const size_t start = t_.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
        if (t_.compare(start, 5, "%YAML") == 0) return Fail("YAML, not XML");
        if (t_.compare(start, 1, "{") == 0) return Fail("JSON, not XML");
        if (t_.compare(start, 5, "<?xml") != 0) return Fail("not XML: the file does not start with \"<?xml\"");
        at_ = start + 2;  // past "<?"
        if (!Header()) return Fail("the \"<?xml\" header is not closed");
        bool root_seen = false;
        for (;;) {
            if (!Space()) return false;
            if (at_ == t_.size()) return root_seen || Fail("no <opencv_storage> root");
            if (At() == '<' && At(1) == '!') return Fail("a declaration (\"<!\") other than a comment");
            std::string name;
            if (!OpenTag(name)) return false;
            if (name != "opencv_storage") return Fail("the root is <" + name + ">, not <opencv_storage>");
            WrittenValue root;
            if (!Content(root, name, 0)) return false;
            // The reader looks a key up in each root in turn and takes the
            // first element of that name.
            for (WrittenValue& part : root.parts)
                if (part.element) top.emplace(part.name, std::move(part));
            root_seen = true;
        }
    }

    ConfigRefusal Refusal() const { return {key_, reason_}; }

    // The top-level key written on the line (counted from 1), when exactly
    // one is.
    std::string KeyOnLine(size_t line) const {
        std::string key;
        int found = 0;
        for (const Span& s : spans_) {
            if (line < s.first || line > s.last) continue;
            key = s.key;
            ++found;
        }
        return found == 1 ? key : std::string();
    }

private:
    struct Span {
        std::string key;
        size_t first, last;
    };

    bool More() const { return at_ < t_.size(); }
    char At(size_t ahead = 0) const { return at_ + ahead < t_.size() ? t_[at_ + ahead] : '\0'; }

    // Notes the first reason; false.
    bool Fail(const std::string& reason) {
        if (reason_.empty()) reason_ = reason;
        return false;
    }

    // The line of a position, counting forward from the last one asked.
    size_t LineAt(size_t at) {
        for (; counted_ < at && counted_ < t_.size(); ++counted_)
            if (t_[counted_] == '\n') ++line_;
        return line_;
    }

    // Blanks and comments.
    bool Space() {
        for (;;) {
            while (More() && IsSpace(t_[at_])) ++at_;
            if (t_.compare(at_, 4, "<!--") != 0) return true;
            const size_t end = t_.find("-->", at_ + 4);
            if (end == std::string::npos) return Fail("a comment is not closed");
            at_ = end + 3;
        }
    }
    void Blanks() {
        while (More() && IsSpace(t_[at_])) ++at_;
    }
    // A quoted attribute value, the quote first.
    bool Quoted() {
        const char quote = At();
        if (quote != '"' && quote != '\'') return Fail("a value without quotes in a tag");
        const size_t end = t_.find(quote, at_ + 1);
        if (end == std::string::npos) return Fail("a quoted text is not closed");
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
        if (At() != '<') return Fail("text outside any element");
        ++at_;
        name = Name();
        if (name.empty()) return Fail("a tag without a name");
        for (;;) {
            Blanks();
            if (At() == '>') {
                ++at_;
                return true;
            }
            if (At() == '/' && At(1) == '>') return Fail("an empty element <" + name + "/> holds no value");
            if (Name().empty()) return Fail("a malformed tag <" + name + ">");
            Blanks();
            if (At() != '=') return Fail("a malformed tag <" + name + ">");
            ++at_;
            Blanks();
            if (!Quoted()) return false;
        }
    }

    // The literals and elements up to "</name>".
    bool Content(WrittenValue& into, const std::string& name, int depth) {
        if (depth > kDeepestElement) return Fail("elements nested deeper than " + std::to_string(kDeepestElement));
        for (;;) {
            if (!Space()) return false;
            if (!More()) return Fail("<" + name + "> is not closed");
            if (At() == '<' && At(1) == '/') {
                at_ += 2;
                const std::string closing = Name();
                Blanks();
                if (closing != name || At() != '>') return Fail("<" + name + "> closed by </" + closing + ">");
                ++at_;
                return true;
            }
            if (At() == '<') {
                WrittenValue child;
                child.element = true;
                const size_t first = LineAt(at_);
                const bool opened = OpenTag(child.name);
                if (depth == 0) key_ = child.name;
                if (!opened || !Content(child, child.name, depth + 1)) return false;
                if (depth == 0) {
                    spans_.push_back({child.name, first, LineAt(at_ - 1)});
                    key_.clear();
                }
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
    std::string key_;  // the top-level key being read
    std::string reason_;
    std::vector<Span> spans_;
    size_t counted_ = 0;
    size_t line_ = 1;
};

// The reader's own words for a file it refuses: its errors read
// "(line): what", the line counted from 1; the key is the one written on
// that line.
ConfigRefusal ReaderRefusal(const cv::Exception& e, const TextWalk& walk) {
    for (const std::string* text : {&e.func, &e.err, &e.msg}) {
        for (size_t open = text->find('('); open != std::string::npos; open = text->find('(', open + 1)) {
            size_t digits = open + 1;
            while (digits < text->size() && std::isdigit(static_cast<unsigned char>((*text)[digits]))) ++digits;
            if (digits == open + 1 || text->compare(digits, 3, "): ") != 0) continue;
            const std::string line = text->substr(open + 1, digits - open - 1);
            std::string what = text->substr(digits + 3);
            what = what.substr(0, what.find_first_of("'\n"));
            return {walk.KeyOnLine(std::strtoul(line.c_str(), nullptr, 10)),
                    "the file storage reader refuses line " + line + ": " + what};
        }
    }
    return {"", "the file storage reader refuses it: " + e.err};
}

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
    if (!path || !vqfile::ReadRegularFile(path, text, kLargestConfiguration)) {
        written_.clear();
        fs_.release();
        refusal_ = {"", "not a regular file of at most " + std::to_string(kLargestConfiguration) +
                            " bytes that can be read"};
        return false;
    }
    return OpenText(text);
}

bool ConfigStorage::OpenText(const std::string& text) {
    written_.clear();
    refusal_ = ConfigRefusal();
    fs_.release();
    std::map<std::string, WrittenValue> written;
    TextWalk walk(text);
    if (!walk.Walk(written)) {
        refusal_ = walk.Refusal();
        return false;
    }
    try {
        if (!fs_.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML) ||
            !fs_.isOpened()) {
            refusal_ = {"", "the file storage reader does not open it"};
            return false;
        }
    } catch (const cv::Exception& e) {
        fs_.release();
        refusal_ = ReaderRefusal(e, walk);
        return false;
    } catch (const std::exception& e) {
        // Some malformed values make the reader throw more than its own
        // exception.
        fs_.release();
        refusal_ = {"", std::string("the file storage reader refuses it: ") + e.what()};
        return false;
    } catch (...) {
        fs_.release();
        refusal_ = {"", "the file storage reader refuses it"};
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
