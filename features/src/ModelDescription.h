#pragma once

// The model description XML of a face features model, read into plain
// records. Which elements are present is kept apart from their texts, so the
// loader can refuse a description at the step that needs the missing part.
//
//   <ModelType>modelp</ModelType>
//   <VERSION>...</VERSION>
//   <Varnoq>
//     <NET><Weights>f.syn</Weights><OutFeature>fea</OutFeature><Flip>true</Flip><Encode>false</Encode></NET>
//     <LDA><Model>lda.bin</Model><PCAModel>pca.bin</PCAModel><Mu>..</Mu><Sigma>..</Sigma>
//          <QUANTIZE><Fmax>..</Fmax><Fmin>..</Fmin><Pmax>..</Pmax><Pmin>..</Pmin></QUANTIZE></LDA>
//   </Varnoq>

#include <optional>
#include <string>
#include <vector>

struct NetDescription {
    std::optional<std::string> weights;     // network package, relative to the description
    std::optional<std::string> outFeature;  // comma-separated output names
    std::optional<bool> flip;               // "TRUE" or "true" mirror each image
    bool encode = true;                     // only "FALSE" or "false" turn the JPEG round trip off
};

struct QuantizeDescription {
    // Each range value, when present with a decimal number.
    std::optional<float> fmax, fmin, pmax, pmin;
};

struct LdaDescription {
    std::optional<std::string> model;     // PLDA model file (may be empty text)
    std::optional<std::string> pcaModel;  // PCA projection file
    std::optional<float> mu, sigma;
    std::optional<QuantizeDescription> quantize;
};

struct ModelDescription {
    std::optional<std::string> modelType;
    std::optional<std::string> version;
    bool hasVarnoq = false;
    std::vector<NetDescription> nets;
    std::optional<LdaDescription> lda;
};

// Largest description file read; real ones are a few hundred bytes.
constexpr size_t kMaxDescriptionBytes = 1 << 20;

// What the XML parser would build from a text: how deep its elements nest,
// the most attributes it reads on one element, the nodes it makes in all
// (elements, texts, comments, CDATA, declarations, unknown tags and
// attributes) and the character references ("&#...;") it resolves.
struct DescriptionShape {
    int nesting = 0;
    int attributes = 0;
    int nodes = 0;
    int references = 0;
};

// False when the text is no XML document, or holds a zero byte, or would
// make the parser build more than any description needs: deeper nesting
// than the recursive parser could survive, or so many attributes, nodes or
// character references that it would be busy for seconds or more.
bool ParseModelDescription(const std::string& text, ModelDescription& out);
// The shape of the text, read as the parser reads it (comments, CDATA,
// attribute values, the declaration), every byte of the text; reading stops
// once one count passes its limit, which it then passes by one.
DescriptionShape MeasureDescription(const std::string& text, const DescriptionShape& limit);
// The same for a file: a regular file of at most kMaxDescriptionBytes.
bool ReadModelDescriptionFile(const std::string& path, ModelDescription& out);

// The folder file names are relative to: the path up to its last "/" or "\",
// or "./" when it has neither.
std::string DescriptionFolder(const std::string& path);
// A name that stays inside the description's folder: not absolute and
// without ".." components.
bool IsContainedName(const std::string& name);
// "a,,b" -> {"a", "b"}.
std::vector<std::string> SplitOutputNames(const std::string& text);
