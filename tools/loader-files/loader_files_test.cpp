// Every loader of every library refuses what is not a regular file. A FIFO
// would block the load for ever, /dev/zero would never end, a folder reads
// as nothing: each is put where the loader looks and must be refused
// without blocking. One row per loader, through the library's own
// interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "action/overlay.h"
#include "action/private_profile.h"
#include "bedrock/config_ini.h"
#include "facematch/vq_face_recog.h"
#include "gesture/LivingDetecDll.h"
#include "image_util.h"
#include "physiognomy/Physiognomy.h"
#include "physiognomy/keypoint_detector.h"
#include "prism/image_liveness.h"
#include "prism/keypoint_aligner.h"
#include "prism/nir_liveness.h"
#include "prism/prism_api.h"
#include "prism/silent_liveness.h"
#include "spotter/ISpotter.h"
#include "synapse/synapse_api.h"

// The frame cache of the detect-and-track front (loader_files_tracer.cpp):
// true when vqCheckFrame came back with its cache refused.
bool TracerFrameCacheRefused(const std::string& logFolder);

namespace {

// The order matters: caseName indexes its name table by this enum's value.
enum class Kind { Fifo, Folder, Device };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Fifo: return "FIFO";
        case Kind::Folder: return "folder";
        default: return "/dev/zero";
    }
}

// Gives each case a fresh folder under /tmp and removes it, with everything planted inside, when
// the case ends.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/loader_files_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name) << text;
        return path + "/" + name;
    }
};

// The bad file at `path`.
void plant(Kind kind, const std::string& path) {
    switch (kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
        case Kind::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; break;
        case Kind::Device: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path; break;
    }
}

// One row per loader; target may lie in a subfolder, which furnish must then create.
struct Loader {
    const char* name;
    const char* id;  // the case's name
    // Where the loader looks, relative to the folder.
    const char* target;
    // Files the loader needs beside the target.
    std::function<void(const Folder&)> furnish;
    // Runs the load; true when it refused.
    std::function<bool(const std::string& folder, const std::string& target)> refused;
};

// Each refused callback returns true only for the failure it expects. EngineConfiguration counts
// as refused only when no detector came back and the error is the configuration one. The NIR row
// returns false when the handle cannot be made, so that failure is never taken for a refusal.
const Loader kLoaders[] = {
    {"INI file (Bedrock)", "IniFile", "config.ini", nullptr,
     [](const std::string&, const std::string& t) { return CConfigIni().ReadConfigFile(t.c_str()) != 0; }},
    {"model package (inference core)", "ModelPackage", "net.syn", nullptr,
     [](const std::string&, const std::string& t) {
         SynapseHandle* h = nullptr;
         synapse_crate_handle(&h, 0, 1, nullptr);
         const bool refused = synapse_init_from_file(h, t.c_str()) != 0;
         synapse_delete_handle(h);
         return refused;
     }},
    {"detector param file (Spotter)", "DetectorParam", "param", nullptr,
     [](const std::string& f, const std::string&) {
         // This loader takes the folder, not the target, and wants a writable char pointer, hence
         // the local copy.
         ISpotter spotter;
         std::string folder = f;
         return spotter.LoadModel(&folder[0], 0) != 0;
     }},
    {"analysis container (Physiognomy)", "AnalysisContainer", "quality.bin", nullptr,
     [](const std::string&, const std::string& t) {
         vqPhysiognomy::Physiognomy analysis;
         return analysis.LoadModelFromFile(t.c_str(), 0x1, -1) != VQ_PHYSIOGNOMY_SUCCESS;
     }},
    {"landmark model (Physiognomy)", "LandmarkModel", "landmarks.bin", nullptr,
     [](const std::string&, const std::string& t) { return !sdm::IKeyPointDetector().InitDetModel(t.c_str()); }},
    {"features description (FaceMatch)", "FeaturesDescription", "model.xml", nullptr,
     [](const std::string&, const std::string& t) {
         FaceMatchHandle h = nullptr;
         const FaceMatchError rc = vq_face_recog_create_handle(&h, "", t.c_str(), 0, nullptr, 1);
         vq_face_recog_release_handle(h);
         return rc != FACEMATCH_OK;
     }},
    {"features LDA model (FaceMatch)", "FeaturesLdaModel", "lda.bin",
     [](const Folder& f) {
         // The description names lda.bin as the LDA model, so the load goes through the
         // description and reaches the planted file.
         f.write("model.xml",
                 "<ModelType>modelp</ModelType><VERSION>1</VERSION><Varnoq><LDA><Model>lda.bin</Model>"
                 "<PCAModel>pca.bin</PCAModel><Mu>1</Mu><Sigma>1</Sigma></LDA></Varnoq>");
     },
     [](const std::string& f, const std::string&) {
         FaceMatchHandle h = nullptr;
         const FaceMatchError rc = vq_face_recog_create_handle(&h, "", (f + "/model.xml").c_str(), 1, nullptr, 1);
         vq_face_recog_release_handle(h);
         return rc != FACEMATCH_OK;
     }},
    {"NIR liveness model (Prism)", "NirLivenessModel", "nir.bin", nullptr,
     [](const std::string&, const std::string& t) {
         using namespace vqNirLiveness;
         VqNirLivDetWrapper nir;
         if (nir.CreateHandle(VQ_NIR_CAM_THREE_NETS, VQ_NIR_MODE_DEFAULT) != VQ_NIR_OK) return false;
         return nir.LoadModels({t}, "", "", -1) != VQ_NIR_OK;
     }},
    {"silent-liveness container (Prism)", "SilentLivenessContainer", "silent.bin", nullptr,
     [](const std::string&, const std::string& t) { return StillwardFrontend().LoadModels(t, -1, -1) != SILENT_OK; }},
    {"image liveness model (Prism)", "ImageLivenessModel", "image.bin", nullptr,
     [](const std::string&, const std::string& t) { return ImageLivenessDll().LoadModelFromFile(t.c_str()) != 0; }},
    {"landmark network (Prism)", "LandmarkNetwork", "keypoints.syn", nullptr,
     [](const std::string&, const std::string& t) {
         return VqTensorRTKeyPointDet::IVqKeyPointDetectionRT().InitModelFile(t, 0, 1, DEVICE_CPU) != 0;
     }},
    {"engine configuration (Prism)", "EngineConfiguration", "config.xml", nullptr,
     [](const std::string& f, const std::string& t) {
         int err = 0;
         void* h = vqCreateDetector(&err, 0, 0, t.c_str(), f.c_str(), f.c_str(), f.c_str(), nullptr, nullptr, false);
         if (h) vqReleaseDetector(h);
         return h == nullptr && err == LIVENESS_ERR_CONFIG;
     }},
    {"action liveness package (Gesture)", "ActionLivenessPackage", "attack119.bin", nullptr,
     [](const std::string&, const std::string& t) {
         return vqZazEruvedav::LivingDetecDll().LoadModelFromFile(t.c_str(), 119) != 0;
     }},
    {"frame cache (Tracer)", "FrameCache", "varnoq/FrameCache.txt",
     [](const Folder& f) { ASSERT_EQ(::mkdir((f.path + "/varnoq").c_str(), 0700), 0); },
     [](const std::string& f, const std::string&) { return TracerFrameCacheRefused(f); }},
    {"AlgorithmInfo.ini (Vigil)", "AlgorithmInfo", "AlgorithmInfo.ini", nullptr,
     [](const std::string&, const std::string& t) {
         // A default of "none" coming back means nothing was read from the planted file.
         return vigil::action::ReadPrivateProfileString(t, "Models", "LoadFrom", "none") == "none";
     }},
    {"overlay picture (Vigil)", "OverlayPicture", "icon.png", nullptr,
     [](const std::string&, const std::string& t) { return vigil::action::LoadPng(t).empty(); }},
    {"face position mark (Vigil)", "FacePositionMark", "FacePositionMark/facemark2.jpg",
     [](const Folder& f) { ASSERT_EQ(::mkdir((f.path + "/FacePositionMark").c_str(), 0700), 0); },
     [](const std::string& f, const std::string&) {
         std::vector<uint8_t> mask;
         return vigil::LoadFaceMaskImage(f.c_str(), 0, false, 64, 48, mask) != 0;
     }},
};

class LoaderFiles : public testing::TestWithParam<std::tuple<const Loader*, Kind>> {};

// The load runs on its own thread so that a blocking load can be detected by the 60-second wait
// instead of hanging the whole suite.
TEST_P(LoaderFiles, RefusedWithoutBlocking) {
    const Loader& loader = *std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    SCOPED_TRACE(std::string(loader.name) + ", " + kindName(kind));
    Folder f;
    if (loader.furnish) loader.furnish(f);
    const std::string target = f.path + "/" + loader.target;
    plant(kind, target);
    auto refused = std::async(std::launch::async, [&] { return loader.refused(f.path, target); });
    if (refused.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the load blocked";
        // A writer that comes and goes lets a blocked open return and ends
        // the read.
        const int writer = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        // Waiting here is required: the task captures f and target by reference, so returning
        // while it still runs would remove the folder and the string beneath it.
        refused.wait();
        return;
    }
    EXPECT_TRUE(refused.get());
}

// The pointers point into the static array, so they stay valid for every case.
std::vector<const Loader*> allLoaders() {
    std::vector<const Loader*> all;
    for (const Loader& l : kLoaders) all.push_back(&l);
    return all;
}

// Builds names such as "IniFile_Fifo"; ids are written with letters only, so the joined names are
// valid test names.
std::string caseName(const testing::TestParamInfo<LoaderFiles::ParamType>& info) {
    static const char* const kKinds[] = {"Fifo", "Folder", "Device"};
    return std::string(std::get<0>(info.param)->id) + "_" + kKinds[static_cast<int>(std::get<1>(info.param))];
}

// Every loader is paired with every kind: 17 loaders times 3 kinds gives 51 cases.
INSTANTIATE_TEST_SUITE_P(EveryLoader, LoaderFiles,
                         testing::Combine(testing::ValuesIn(allLoaders()),
                                          testing::Values(Kind::Fifo, Kind::Folder, Kind::Device)),
                         caseName);

}  // namespace
