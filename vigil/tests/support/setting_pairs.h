#pragma once
// Settings the liveness detectors take only together (face sizes, the
// region of interest, the best-face crop widths): combinations written in
// the settings file or sent at run time, each taken whole or refused. The
// settings' own tests check what is kept and logged; the dual camera's test
// opens a camera with each, which must work either way, and the action
// camera's starts a check with each pair of face sizes.

#include <string>
#include <vector>

namespace settingpairs {

struct Setting {
    const char* key;
    int value;
};

// Lines "key=value" of the settings.
inline std::string Lines(const std::vector<Setting>& settings) {
    std::string text;
    for (const Setting& s : settings) {
        text += std::string(s.key) + "=" + std::to_string(s.value) + "\n";
    }
    return text;
}

struct FileCase {
    const char* name;
    std::vector<Setting> file;  // keys of [default]
    // Taken: every key holds its value. Refused: every key holds its
    // default, and the log has this text.
    const char* refusal;  // null when taken
};

inline const std::vector<FileCase>& FileCases() {
    static const std::vector<FileCase> cases = {
        {"EqualFaces", {{"FaceMinSize", 100}, {"FaceMaxSize", 100}}, nullptr},
        {"SmallestAboveLargest", {{"FaceMinSize", 900}, {"FaceMaxSize", 500}},
         "FaceMinSize=900 and FaceMaxSize=500 do not go together"},
        {"SmallestAboveTheDefaultLargest", {{"FaceMinSize", 1500}},
         "FaceMinSize=1500 and FaceMaxSize=800 do not go together"},
        {"LargestFacesOfAll", {{"FaceMinSize", 1500}, {"FaceMaxSize", 1500}}, nullptr},
        {"CropWiderThanTheLargest", {{"BestFaceMinWidth", 9999}, {"BestFaceMaxWidth", 1}},
         "BestFaceMinWidth=9999 and BestFaceMaxWidth=1 do not go together"},
        {"CropWithoutLargest", {{"BestFaceMinWidth", 9999}, {"BestFaceMaxWidth", 0}}, nullptr},
        {"CropAsWideAsTheLargest", {{"BestFaceMinWidth", 640}}, nullptr},
        {"Region", {{"ROI_Width", 300}, {"ROI_Height", 300}}, nullptr},
        {"RegionWithoutHeight", {{"ROI_Width", 300}},
         "ROI_Width=300 and ROI_Height=0 do not go together"},
        {"RegionWithoutWidth", {{"ROI_Height", 300}},
         "ROI_Width=0 and ROI_Height=300 do not go together"},
        // Narrower than any face the detectors look for.
        {"RegionNarrowerThanAFace", {{"ROI_Width", 29}, {"ROI_Height", 29}},
         "FaceMinSize=30, ROI_Width=29 and ROI_Height=29 do not go together"},
        {"RegionOfOneFace", {{"ROI_Width", 30}, {"ROI_Height", 30}}, nullptr},
        {"SmallestFaceWiderThanTheRegion",
         {{"FaceMinSize", 400}, {"ROI_Width", 300}, {"ROI_Height", 300}},
         "FaceMinSize=400, ROI_Width=300 and ROI_Height=300 do not go together"},
        {"SmallestFaceAsWideAsTheRegion",
         {{"FaceMinSize", 300}, {"ROI_Width", 300}, {"ROI_Height", 300}}, nullptr},
        // The largest face is lowered to the width, 300: taller than 200.
        {"RegionLowerThanItsLargestFace", {{"ROI_Width", 300}, {"ROI_Height", 200}},
         "FaceMaxSize=800, ROI_Width=300 and ROI_Height=200 do not go together"},
        {"LargestFaceFitsTheLowRegion",
         {{"FaceMaxSize", 200}, {"ROI_Width", 300}, {"ROI_Height", 200}}, nullptr},
        {"RegionTallerThanWide", {{"ROI_Width", 200}, {"ROI_Height", 400}}, nullptr},
        {"PositionWithoutRegion", {{"ROI_X", 10}, {"ROI_Y", 10}},
         "ROI_X=10, ROI_Y=10, ROI_Width=0 and ROI_Height=0 do not go together"},
        {"PositionedRegion",
         {{"ROI_X", 10}, {"ROI_Y", 10}, {"ROI_Width", 300}, {"ROI_Height", 300}}, nullptr},
    };
    return cases;
}

struct RunTimeCase {
    const char* name;
    std::vector<Setting> file;  // keys of [default] loaded first
    const char* json;
    // Taken: 0 and the text's keys hold its values. Refused: -4, nothing
    // changes, and the log has this text.
    const char* refusal;  // null when taken
};

inline const std::vector<RunTimeCase>& RunTimeCases() {
    static const std::vector<RunTimeCase> cases = {
        {"SmallestAboveTheLargest", {}, R"({"FaceMinSize": 1500})",
         "FaceMinSize=1500 and FaceMaxSize=800 do not go together"},
        {"BothFaceSizesAtOnce", {}, R"({"FaceMinSize": 1500, "FaceMaxSize": 1500})", nullptr},
        {"LargestBelowTheSmallestAtOnce", {}, R"({"FaceMaxSize": 100, "FaceMinSize": 200})",
         "FaceMinSize=200 and FaceMaxSize=100 do not go together"},
        {"LargestBelowTheFileSmallest", {{"FaceMinSize", 200}}, R"({"FaceMaxSize": 100})",
         "FaceMinSize=200 and FaceMaxSize=100 do not go together"},
        {"LargestDownToTheSmallest", {{"FaceMinSize", 200}}, R"({"FaceMaxSize": 200})", nullptr},
        {"CropWiderThanTheLargest", {}, R"({"BestFaceMinWidth": 9999, "BestFaceMaxWidth": 1})",
         "BestFaceMinWidth=9999 and BestFaceMaxWidth=1 do not go together"},
        {"CropWiderThanTheFileLargest", {}, R"({"BestFaceMinWidth": 9999})",
         "BestFaceMinWidth=9999 and BestFaceMaxWidth=640 do not go together"},
        {"CropWithoutLargest", {}, R"({"BestFaceMinWidth": 9999, "BestFaceMaxWidth": 0})", nullptr},
        {"SmallestFaceWiderThanTheRegion", {{"ROI_Width", 300}, {"ROI_Height", 300}},
         R"({"FaceMinSize": 400})",
         "FaceMinSize=400, ROI_Width=300 and ROI_Height=300 do not go together"},
        {"SmallestFaceAsWideAsTheRegion", {{"ROI_Width", 300}, {"ROI_Height", 300}},
         R"({"FaceMinSize": 300})", nullptr},
        {"LargestFaceTallerThanTheRegion",
         {{"FaceMaxSize", 200}, {"ROI_Width", 300}, {"ROI_Height", 200}}, R"({"FaceMaxSize": 250})",
         "FaceMaxSize=250, ROI_Width=300 and ROI_Height=200 do not go together"},
        {"LargestFaceWithinTheRegion",
         {{"FaceMaxSize", 200}, {"ROI_Width", 300}, {"ROI_Height", 200}}, R"({"FaceMaxSize": 150})",
         nullptr},
        // A key refused for its range stops the text there; the keys before
        // it are judged on their pairs and applied, or nothing is.
        {"BrokenPairBeforeARefusedKey", {}, R"({"FaceMinSize": 1500, "ImageDPI": 0})",
         "FaceMinSize=1500 and FaceMaxSize=800 do not go together"},
    };
    return cases;
}

// Face sizes as the cameras' detectors take them. The action front raises a
// smallest face below 30 to 30 and puts sizes of its own in place of a
// largest face not above that smallest: its camera takes only a largest
// face above the smallest. The others take any smallest face up to the
// largest; sizes outside 30..1500 are refused everywhere. The pairs the
// action camera takes come in an order where the front holds, from the
// check before, a largest face equal to the next smallest, one below it,
// or a smallest face above the next largest.
struct FaceSizeCase {
    const char* name;
    int minFace;  // FaceMinSize and FaceMaxSize written or sent
    int maxFace;
    // FaceMinSize and FaceMaxSize after a file with the pair is read, on
    // the action camera and on the others. A run-time text with the pair
    // is taken (0) where the file's pair is taken as it stands, refused
    // (-4) elsewhere.
    int actionMin;
    int actionMax;
    int othersMin;
    int othersMax;

    std::string File() const {
        return Lines({{"FaceMinSize", minFace}, {"FaceMaxSize", maxFace}});
    }
    std::string Json() const {
        return "{\"FaceMinSize\": " + std::to_string(minFace) +
               ", \"FaceMaxSize\": " + std::to_string(maxFace) + "}";
    }
    bool TakenBy(bool action) const {
        return action ? actionMin == minFace && actionMax == maxFace
                      : othersMin == minFace && othersMax == maxFace;
    }
};

inline const std::vector<FaceSizeCase>& FaceSizeCases() {
    static const std::vector<FaceSizeCase> cases = {
        {"TheDefaults", 30, 800, 30, 800, 30, 800},
        {"EqualLarge", 800, 800, 30, 800, 800, 800},
        {"EqualMiddle", 400, 400, 30, 800, 400, 400},
        {"EqualSmallest", 30, 30, 30, 800, 30, 30},
        // The smallest is refused for its range and takes its default: 30
        // and 30, which the action camera does not take either.
        {"SmallestBelowTheRange", 29, 30, 30, 800, 30, 30},
        {"NoSmallest", 0, 31, 30, 31, 30, 31},
        {"JustApart", 30, 31, 30, 31, 30, 31},
        {"SmallestAtTheHeldLargest", 31, 100, 31, 100, 31, 100},
        {"SmallestAboveTheHeldLargest", 200, 900, 200, 900, 200, 900},
        {"LargestBelowTheHeldSmallest", 30, 100, 30, 100, 30, 100},
        // The action camera's sizes before its settings are read.
        {"TheUsual", 100, 800, 100, 800, 100, 800},
        {"Reversed", 800, 30, 30, 800, 30, 800},
        {"NegativeSmallest", -1, 800, 30, 800, 30, 800},
        {"NegativeLargest", 30, -30, 30, 800, 30, 800},
        {"BothNegative", -400, -300, 30, 800, 30, 800},
        {"EqualLargestOfAll", 1500, 1500, 30, 800, 1500, 1500},
        {"TheWidest", 30, 1500, 30, 1500, 30, 1500},
        {"NarrowAtTheTop", 1499, 1500, 1499, 1500, 1499, 1500},
    };
    return cases;
}

}  // namespace settingpairs
