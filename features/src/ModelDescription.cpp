#include "ModelDescription.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <tinyxml.h>

#include "vqfile/regular_file.h"

namespace {

// TinyXML parses nested elements recursively: a hostile file of a few
// hundred kilobytes of "<a>" would exhaust the stack. Descriptions nest four
// deep; anything beyond this is refused before parsing. The count is an
// upper bound (tags inside comments count too).
constexpr int kMaxNesting = 64;

bool nestingWithinLimit(const std::string& text) {
    int depth = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<') {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next == '/') {
                if (depth > 0) --depth;
            } else if (std::isalpha(next) || next == '_' || next == ':') {
                if (++depth > kMaxNesting) return false;
            }
        } else if (text[i] == '/' && text[i + 1] == '>') {
            if (depth > 0) --depth;
        }
    }
    return true;
}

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
    if (!nestingWithinLimit(text)) return false;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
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
