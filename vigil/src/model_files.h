#pragma once
// The models a camera mode hands its liveness engine. When the engine cannot
// be made, the day log names what is missing, so that a missing file or
// folder is not left to be guessed from a result code.

#include <string>
#include <vector>

namespace vigil {

// One model path and the setting that named it (for the log line, e.g.
// "faceDetectFile of [ModelName]").
struct ModelFile {
    std::string setting;
    std::string path;
};

// Logs one error line, starting with who, for each thing that is missing:
// the models' folder (then nothing more), else each path that does not
// exist and each setting that names no file (its path is the folder
// itself). The number of lines written: 0 when everything named exists.
int LogMissingModels(const char* who, const std::string& folder,
                     const std::vector<ModelFile>& files);

}  // namespace vigil
