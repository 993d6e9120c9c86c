#include "ModelDescription.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "vqfile/regular_file.h"

namespace {

// What a description may make the parser build, checked before it parses.
// Real descriptions nest four deep, carry no attributes and hold a few dozen
// nodes; each bound is far beyond that.
// - TinyXML parses nested elements recursively: a hostile file of a few
//   hundred kilobytes of "<a>" would exhaust the stack.
// - It looks each new attribute up among the earlier ones of its element, so
//   an element's attributes take the square of their number to read: a
//   megabyte holding one element with 100,000 empty ones kept every entry
//   busy for minutes.
// - Each node costs it allocations: a megabyte of empty elements or comments
//   takes about a second on its own.
// - It finds the end of each character reference with strchr, which under
//   the address sanitizer's strict string checks reads the whole rest of the
//   text: a megabyte of references took the tests' build minutes.
constexpr DescriptionShape kLargestShape{64, 64, 4096, 4096};
// Zero bytes after the text: on a text that ends inside a UTF-8 sequence,
// TinyXML steps up to three bytes past the terminator before it sees the end.
constexpr size_t kParsePadding = 32;

constexpr size_t kNull = std::numeric_limits<size_t>::max();

// Bytes of a UTF-8 sequence by its lead byte, as TinyXML counts them.
int utf8Length(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// How TinyXML reads a document, as far as its shape goes: the deepest
// element level its parser would enter, the most attributes it would read on
// one element, and the nodes it would make and character references it
// would resolve in all, found without recursion. It follows the
// parser step by step (comments, CDATA, attribute values quoted or not, the
// declaration, entities, and the UTF-8 sequences that can swallow a '<' or
// a closing quote), so characters that only look like tags do not count,
// and it stops where the parser stops on an error: nothing after that is
// parsed. (A repeated attribute, which the parser refuses, is read on: the
// counts can only come out larger.) It reads every byte of the text, as the
// parser does: a UTF-8 sequence steps over a zero byte inside the text just
// as it does over any other. Positions past the end read as 0, as the
// padded text does; kNull stands for the parser's null pointer.
class TinyXmlShape {
public:
    // The encoding TinyXML takes from the first declaration is decided by
    // its text; utf8Declared says which way to assume.
    TinyXmlShape(const std::string& text, bool utf8Declared)
        : t_(text.c_str()), n_(text.size()), utf8Declared_(utf8Declared) {}

    // The shape, read until one of its counts passes its limit.
    DescriptionShape Measure(const DescriptionShape& limit) {
        shape_ = DescriptionShape();
        limit_ = limit;
        // A byte-order mark sets UTF-8 before anything is read.
        utf8_ = at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF;
        bool encodingKnown = utf8_;
        std::vector<std::pair<size_t, size_t>> open;  // names of the elements being read
        size_t p = skipSpace(0);
        while (p != kNull && at(p) != 0 && !past()) {
            const bool inDocument = open.empty();
            if (at(p) != '<') {
                // Text ends the document; inside an element it is a text node.
                if (inDocument) break;
                ++shape_.nodes;
                p = text(p);
            } else if (!inDocument && starts(p, "</")) {
                // The end tag starts with the element's name; blanks may
                // follow it before the '>'.
                const auto [name, length] = open.back();
                if (std::strncmp(t_ + p + 2, t_ + name, length) != 0) break;
                p = skipSpace(p + 2 + length);
                if (p == kNull || at(p) != '>') break;
                ++p;
                open.pop_back();
            } else {
                ++shape_.nodes;
                switch (identify(p)) {
                    case Kind::Declaration:
                        p = declaration(p);
                        if (inDocument && !encodingKnown) {
                            utf8_ = utf8Declared_;
                            encodingKnown = true;
                        }
                        break;
                    case Kind::Comment: p = comment(p + 4); break;
                    case Kind::Cdata: p = cdata(p + 9); break;
                    case Kind::Unknown: p = unknown(p + 1); break;
                    case Kind::Element: {
                        shape_.nesting = std::max(shape_.nesting, static_cast<int>(open.size()) + 1);
                        if (past()) return shape_;
                        size_t name = 0, length = 0;
                        bool hasContent = false;
                        p = startTag(p, &name, &length, &hasContent);
                        if (p != kNull && hasContent) open.emplace_back(name, length);
                        break;
                    }
                }
            }
            p = skipSpace(p);
        }
        return shape_;
    }

private:
    enum class Kind { Declaration, Comment, Cdata, Unknown, Element };

    bool past() const {
        return shape_.nesting > limit_.nesting || shape_.attributes > limit_.attributes ||
               shape_.nodes > limit_.nodes || shape_.references > limit_.references;
    }

    unsigned char at(size_t i) const { return i < n_ ? static_cast<unsigned char>(t_[i]) : 0; }

    bool starts(size_t p, const char* tag, bool anyCase = false) const {
        for (size_t k = 0; tag[k] != 0; ++k) {
            const unsigned char c = at(p + k);
            if (c == 0) return false;
            const bool same = anyCase ? std::tolower(c) == std::tolower(static_cast<unsigned char>(tag[k]))
                                      : c == static_cast<unsigned char>(tag[k]);
            if (!same) return false;
        }
        return true;
    }

    static bool isSpace(unsigned char c) { return std::isspace(c) != 0; }
    // Every byte from 127 up counts as a letter.
    static bool isAlpha(unsigned char c) { return c >= 127 || std::isalpha(c) != 0; }
    static bool isAlnum(unsigned char c) { return c >= 127 || std::isalnum(c) != 0; }

    // Null at the end; in UTF-8 the byte-order marks count as blanks.
    size_t skipSpace(size_t p) const {
        if (p == kNull || at(p) == 0) return kNull;
        for (;;) {
            if (utf8_ && at(p) == 0xEF &&
                ((at(p + 1) == 0xBB && at(p + 2) == 0xBF) || (at(p + 1) == 0xBF && (at(p + 2) == 0xBE || at(p + 2) == 0xBF)))) {
                p += 3;
            } else if (isSpace(at(p))) {
                ++p;
            } else {
                return p;
            }
        }
    }

    Kind identify(size_t p) const {
        if (starts(p, "<?xml", true)) return Kind::Declaration;
        if (starts(p, "<!--")) return Kind::Comment;
        if (starts(p, "<![CDATA[")) return Kind::Cdata;
        if (starts(p, "<!")) return Kind::Unknown;
        if (isAlpha(at(p + 1)) || at(p + 1) == '_') return Kind::Element;
        return Kind::Unknown;
    }

    size_t readName(size_t p) const {
        if (!(isAlpha(at(p)) || at(p) == '_')) return kNull;
        while (at(p) != 0 && (isAlnum(at(p)) || at(p) == '_' || at(p) == '-' || at(p) == '.' || at(p) == ':')) ++p;
        return p;
    }

    // The first ';' from p on, as strchr finds it: before any zero byte.
    // (A loop of its own: strchr itself, under the address sanitizer's
    // strict string checks, reads the whole rest of the text each time.)
    size_t semicolon(size_t p) const {
        while (p < n_ && t_[p] != ';' && t_[p] != 0) ++p;
        return p < n_ && t_[p] == ';' ? p : kNull;
    }

    // An entity at '&': a character reference runs to the first ';', and only
    // its last digits (back to the last 'x' or '#') are checked. Each
    // reference counts.
    size_t entity(size_t p) {
        if (at(p + 1) == '#' && at(p + 2) != 0) {
            ++shape_.references;
            if (past()) return kNull;
            const bool hex = at(p + 2) == 'x';
            if (hex && at(p + 3) == 0) return kNull;
            const size_t q = semicolon(p + (hex ? 3 : 2));
            if (q == kNull) return kNull;
            for (size_t k = q - 1; at(k) != (hex ? 'x' : '#'); --k) {
                if (!(hex ? std::isxdigit(at(k)) : std::isdigit(at(k)))) return kNull;
            }
            return q + 1;
        }
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
            if (starts(p, e)) return p + std::strlen(e);
        }
        return p + 1;
    }

    // One character: an entity, or a whole UTF-8 sequence in UTF-8.
    size_t character(size_t p) {
        const int length = utf8_ ? utf8Length(at(p)) : 1;
        if (length == 1) return at(p) == '&' ? entity(p) : p + 1;
        return p + static_cast<size_t>(length);
    }

    // Characters up to and past the end text; null when the document ends
    // first or right after it.
    size_t readText(size_t p, const char* end) {
        while (p != kNull && at(p) != 0 && !starts(p, end)) p = character(p);
        if (p == kNull || at(p) == 0) return kNull;
        p += std::strlen(end);
        return at(p) != 0 ? p : kNull;
    }

    // A text node: up to the next '<', which must not end the document.
    size_t text(size_t p) {
        while (p != kNull && at(p) != 0 && at(p) != '<') p = isSpace(at(p)) ? p + 1 : character(p);
        return p != kNull && at(p) != 0 && at(p + 1) != 0 ? p : kNull;
    }

    // Comments and CDATA are read byte by byte, entities and all.
    size_t comment(size_t p) const {
        while (at(p) != 0 && !starts(p, "-->")) ++p;
        return at(p) != 0 ? p + 3 : p;
    }

    size_t cdata(size_t p) {
        while (at(p) != 0 && !starts(p, "]]>")) ++p;
        return readText(p, "]]>");
    }

    size_t unknown(size_t p) const {
        while (at(p) != 0 && at(p) != '>') ++p;
        return at(p) == '>' ? p + 1 : p;
    }

    size_t attribute(size_t p) {
        p = readName(p);
        if (p == kNull) return kNull;
        p = skipSpace(p);
        if (p == kNull || at(p) != '=') return kNull;
        p = skipSpace(p + 1);
        if (p == kNull) return kNull;
        if (at(p) == '"') return readText(p + 1, "\"");
        if (at(p) == '\'') return readText(p + 1, "'");
        // Unquoted: up to a blank, '/' or '>'; a quote inside is an error.
        while (at(p) != 0 && !isSpace(at(p)) && at(p) != '/' && at(p) != '>') {
            if (at(p) == '"' || at(p) == '\'') return kNull;
            ++p;
        }
        return p;
    }

    // "<?xml ... >": only the values of version, encoding and standalone are
    // read as attributes; anything else runs to a blank or a '>'.
    size_t declaration(size_t p) {
        p += 5;
        while (p != kNull && at(p) != 0) {
            if (at(p) == '>') return p + 1;
            p = skipSpace(p);
            if (p == kNull) break;
            if (starts(p, "version", true) || starts(p, "encoding", true) || starts(p, "standalone", true)) {
                p = attribute(p);
            } else {
                while (at(p) != 0 && at(p) != '>' && !isSpace(at(p))) ++p;
            }
        }
        return kNull;
    }

    // From '<' past the start tag: its name, and whether content follows
    // (a '>' rather than "/>"). Each attribute counts, on the element and
    // as a node.
    size_t startTag(size_t p, size_t* name, size_t* length, bool* hasContent) {
        p = skipSpace(p + 1);
        if (p == kNull) return kNull;
        const size_t end = readName(p);
        if (end == kNull || at(end) == 0) return kNull;
        *name = p;
        *length = end - p;
        p = end;
        for (int attributes = 1;; ++attributes) {
            p = skipSpace(p);
            if (p == kNull || at(p) == 0) return kNull;
            if (at(p) == '/') return at(p + 1) == '>' ? p + 2 : kNull;
            if (at(p) == '>') {
                *hasContent = true;
                return p + 1;
            }
            shape_.attributes = std::max(shape_.attributes, attributes);
            ++shape_.nodes;
            if (past()) return kNull;
            p = attribute(p);
            if (p == kNull || at(p) == 0) return kNull;
        }
    }

    const char* t_;
    size_t n_;
    bool utf8Declared_;
    bool utf8_ = false;
    DescriptionShape shape_;
    DescriptionShape limit_;
};

}  // namespace

DescriptionShape MeasureDescription(const std::string& text, const DescriptionShape& limit) {
    const DescriptionShape a = TinyXmlShape(text, false).Measure(limit);
    const DescriptionShape b = TinyXmlShape(text, true).Measure(limit);
    return {std::max(a.nesting, b.nesting), std::max(a.attributes, b.attributes), std::max(a.nodes, b.nodes),
            std::max(a.references, b.references)};
}

namespace {

// An element's text is the text of its first child node; an element whose
// first child is no text has an empty one.
std::optional<std::string> childText(const TiXmlNode* parent, const char* name) {
    const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    if (!e) return std::nullopt;
    const char* t = e->GetText();
    return std::string(t ? t : "");
}

// A decimal number read with "%f"; none when absent, empty, not a number or
// not finite.
std::optional<float> childNumber(const TiXmlNode* parent, const char* name) {
    const std::optional<std::string> t = childText(parent, name);
    float v = 0.0f;
    if (!t || std::sscanf(t->c_str(), "%f", &v) != 1 || !std::isfinite(v)) return std::nullopt;
    return v;
}

NetDescription readNet(const TiXmlElement* net) {
    NetDescription d;
    d.weights = childText(net, "Weights");
    d.outFeature = childText(net, "OutFeature");
    if (const auto flip = childText(net, "Flip")) d.flip = (*flip == "TRUE" || *flip == "true");
    if (const auto encode = childText(net, "Encode")) d.encode = !(*encode == "FALSE" || *encode == "false");
    return d;
}

LdaDescription readLda(const TiXmlElement* lda) {
    LdaDescription d;
    d.model = childText(lda, "Model");
    d.pcaModel = childText(lda, "PCAModel");
    d.mu = childNumber(lda, "Mu");
    d.sigma = childNumber(lda, "Sigma");
    if (const TiXmlElement* q = lda->FirstChildElement("QUANTIZE")) {
        QuantizeDescription r;
        r.fmax = childNumber(q, "Fmax");
        r.fmin = childNumber(q, "Fmin");
        r.pmax = childNumber(q, "Pmax");
        r.pmin = childNumber(q, "Pmin");
        d.quantize = r;
    }
    return d;
}

}  // namespace

bool ParseModelDescription(const std::string& text, ModelDescription& out) {
    // A zero byte has no place in a text file; the parser would stop at it,
    // or step over it inside a UTF-8 sequence and read on.
    if (text.find('\0') != std::string::npos) return false;
    const DescriptionShape shape = MeasureDescription(text, kLargestShape);
    if (shape.nesting > kLargestShape.nesting || shape.attributes > kLargestShape.attributes ||
        shape.nodes > kLargestShape.nodes || shape.references > kLargestShape.references)
        return false;
    const std::string padded = text + std::string(kParsePadding, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str());
    if (doc.Error()) return false;
    ModelDescription d;
    d.modelType = childText(&doc, "ModelType");
    d.version = childText(&doc, "VERSION");
    if (const TiXmlElement* varnoq = doc.FirstChildElement("Varnoq")) {
        d.hasVarnoq = true;
        for (const TiXmlElement* net = varnoq->FirstChildElement("NET"); net; net = net->NextSiblingElement("NET"))
            d.nets.push_back(readNet(net));
        if (const TiXmlElement* lda = varnoq->FirstChildElement("LDA")) d.lda = readLda(lda);
    }
    out = std::move(d);
    return true;
}

bool ReadModelDescriptionFile(const std::string& path, ModelDescription& out) {
    std::string text;
    if (!vqfile::ReadRegularFile(path, text, kMaxDescriptionBytes)) return false;
    return ParseModelDescription(text, out);
}

std::string DescriptionFolder(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string("./") : path.substr(0, cut);
}

bool IsContainedName(const std::string& name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::string> SplitOutputNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}
