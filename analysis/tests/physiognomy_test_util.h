#pragma once

// Helpers of the face analysis tests: the generated networks, a builder of
// model containers, recording modules and a reach into the manager's slots.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "manager/PhysiognomyMgr.h"
#include "manager/log.h"
#include "modules/AnalyzeBase.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

// The manager's slots and built-in parts, for placing recording modules.
struct PhysiognomyMgrTestAccess {
    static void Put(PhysiognomyMgr& m, ModuleSlot s, std::unique_ptr<AnalyzeBase> module) {
        m.slots_[static_cast<size_t>(s)] = std::move(module);
    }
    static AnalyzeBase* Get(const PhysiognomyMgr& m, ModuleSlot s) { return m.slot(s); }
    static void MarkLoaded(PhysiognomyMgr& m) { m.initialized_ = 1; }
    static void BuildEyeDetector(PhysiognomyMgr& m) { m.CreateBuiltinModules(VQ_PHYSIOGNOMY_EYE_DISTANCE); }
    static bool HasEyeDetector(const PhysiognomyMgr& m) { return m.eyeDetector_ != nullptr; }
};

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy

namespace physio_test {

using vqPhysiognomy::AnalyzeBase;
using vqPhysiognomy::FaceList;
using vqPhysiognomy::ModuleSlot;
using vqPhysiognomy::ResultList;
using Access = vqPhysiognomy::PhysiognomyMgrTestAccess;

inline std::string ModelsDir() { return PHYSIOGNOMY_TEST_MODELS; }
inline std::string ContainerPath() { return PHYSIOGNOMY_TEST_CONTAINER; }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A generated network's package bytes (nets/NAME.syn).
inline std::string Net(const std::string& name) { return ReadFile(ModelsDir() + "/nets/" + name + ".syn"); }

// Builds model containers record by record; a record's declared length may
// differ from its data to make damaged containers.
class ContainerBuilder {
public:
    explicit ContainerBuilder(std::string name = "physiognomy", std::string version = "20210705",
                              std::string inferType = "SY")
        : head_(Field(name, 11) + Field(version, 8) + Field(inferType, 2)) {}

    ContainerBuilder& Add(const std::string& name, const std::string& data, uint64_t declared = UINT64_MAX) {
        std::string r;
        Put(r, name.size(), 4);
        r += name;
        r += Field("v1", 8);
        Put(r, declared == UINT64_MAX ? data.size() : declared, 8);
        r += data;
        records_.push_back(r);
        return *this;
    }

    std::string Build(bool withEnd = true) const {
        std::string out = head_;
        for (const std::string& r : records_) out += r;
        if (withEnd) out += "physiognomyend";
        return out;
    }

private:
    static std::string Field(const std::string& text, size_t size) {
        std::string f = text.substr(0, size);
        f.resize(size, '\0');
        return f;
    }
    static void Put(std::string& out, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }

    std::string head_;
    std::vector<std::string> records_;
};

// A temporary folder, removed with its files.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/physiognomy_test_XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~TempDir() {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(path_.c_str());
    }
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// The log lines of a file, without their "\r\n".
inline std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A fixed clock: 2021-07-05 00:00:00.042 UTC, written as 08:00 in UTC+8.
inline std::chrono::system_clock::time_point FixedNow() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1625443200042LL));
}
constexpr const char* kFixedTime = "2021/07/05 08:00:00:042";

// The clock fixed for one test.
struct FixedClock {
    FixedClock() { vqPhysiognomy::physio_log::SetClock(&FixedNow); }
    ~FixedClock() { vqPhysiognomy::physio_log::SetClock(nullptr); }
};

// A module that records its runs and answers as it was told.
class RecordingModule : public AnalyzeBase {
public:
    using Writer = std::function<void(ResultList&)>;
    RecordingModule(std::string name, std::vector<std::string>* calls,
                    vqPhysiognomyErrcode_t answer = VQ_PHYSIOGNOMY_SUCCESS, Writer write = {})
        : name_(std::move(name)), calls_(calls), answer_(answer), write_(std::move(write)) {}
    int Preprocess(const cv::Mat&, const cv::Rect_<int>&, cv::Mat&) override { return 0; }
    void Postprocess(const std::vector<vqPhysiognomy::OutputValues>&, ResultList&) override {}
    vqPhysiognomyErrcode_t Analyze(const FaceList&, ResultList& results) override {
        if (calls_) calls_->push_back(name_);
        if (answer_ == VQ_PHYSIOGNOMY_SUCCESS && write_) write_(results);
        return answer_;
    }

private:
    std::string name_;
    std::vector<std::string>* calls_;
    vqPhysiognomyErrcode_t answer_;
    Writer write_;
};

// A plain BGR picture of one grey level.
inline cv::Mat GreyPicture(int width, int height, int level = 128) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(level, level, level));
}

}  // namespace physio_test
