#pragma once

// Every module that decodes its network's first output, with the least
// number of values its decoder reads: the module must refuse one value
// fewer, take that many, and decode them without reading past them (the
// values lie in a buffer of exactly that size, which the sanitizer watches).
// Both builds of the library run the table (Prism's has no age groups and
// older occlusion and skin decoders).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/attribute_modules.h"
#include "physiognomy_test_util.h"

namespace physio_test {

struct ValueCountCase {
    const char* name;
    std::function<std::unique_ptr<vqPhysiognomy::AnalyzeBase>()> make;
    size_t least;
    // How the module's decoder is reached: its Postprocess unless given.
    std::function<void(vqPhysiognomy::AnalyzeBase&, const std::vector<float>&, ResultList&)> decode;
};

template <class M>
std::function<std::unique_ptr<AnalyzeBase>()> Make() {
    return [] { return std::make_unique<M>(); };
}

// A module with a generated network loaded, for decoders that follow it.
template <class M>
std::function<std::unique_ptr<AnalyzeBase>()> MakeWith(const char* net) {
    return [net] {
        auto m = std::make_unique<M>();
        const std::string bytes = Net(net);
        EXPECT_EQ(m->InitializeFromMemorySynapse(
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), -1),
                  0)
            << net;
        return m;
    };
}

inline std::vector<ValueCountCase> ValueCountCases() {
    using namespace vqPhysiognomy;
    std::vector<ValueCountCase> cases = {
        {"age", Make<AnalyzeAge>(), 101, {}},
#if !defined(PHYSIOGNOMY_PRISM_BUILD)
        {"age group", Make<AnalyzeAgeGroup>(), 4, {}},
        {"occlusion", Make<AnalyzeOcclusion>(), 1, {}},
#else
        {"occlusion, two classes", Make<AnalyzeOcclusion>(), 2, {}},
#endif
        {"glass", Make<AnalyzeGlass>(), 3, {}},
        {"glass sunglass", Make<AnalyzeGlassSunglass>(), 2, {}},
        {"glass black frame", Make<AnalyzeGlassBlackframe>(), 2, {}},
        {"gender, three-channel network", MakeWith<AnalyzeGender>("gender3"), 1, {}},
        {"gender, one-channel network", MakeWith<AnalyzeGender>("gender1"), 2, {}},
        {"emotion", Make<AnalyzeEmotion>(), 7, {}},
        {"hat", Make<AnalyzeHat>(), 1, {}},
        {"procedure mask", Make<AnalyzeProceduremask>(), 1, {}},
        {"face confidence", Make<AnalyzeFaceConfidence>(), 1, {}},
        {"clarity", Make<AnalyzeClarity>(), 1, {}},
        {"pose", Make<AnalyzePose>(), 3, {}},
        {"skin", Make<AnalyzeSkin>(), 1, {}},
        {"mouth opening", Make<AnalyzeMouthOpen>(), 2, {}},
        {"photo quality", Make<AnalyzePhotoQuality>(), 1, {}},
        {"face filter", Make<AnalyzeFaceFilter>(), 1, {}},
        {"motion blur", Make<AnalyzeMotionBlur>(), 2, {}},
        {"eyes opening", Make<AnalyzeEyesOpen>(), 2,
         [](AnalyzeBase&, const std::vector<float>& v, ResultList& r) {
             AnalyzeEyesOpen::WriteScores({OutputValues{v}}, {OutputValues{v}}, r);
         }},
    };
    return cases;
}

inline void CheckValueCounts() {
    for (const ValueCountCase& c : ValueCountCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<vqPhysiognomy::AnalyzeBase> module = c.make();
        EXPECT_FALSE(module->Decodable(c.least - 1));
        ASSERT_TRUE(module->Decodable(c.least));
        const std::vector<float> values(c.least, 0.5f);
        ResultList results(1);
        if (c.decode) {
            c.decode(*module, values, results);
        } else {
            module->Postprocess({vqPhysiognomy::OutputValues{values}}, results);
        }
    }
}

}  // namespace physio_test
