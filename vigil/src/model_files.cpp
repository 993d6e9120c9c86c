/*
 * Checks that a model folder and each listed model file exist. It logs one error line per problem
 * and returns how many lines were logged. A missing folder, or a path that is not a folder, logs
 * once and returns 1 without looking at the files.
 */
#include "model_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vigil_log.h"

namespace vigil {

namespace {

// The path without the trailing separators, so "dir/" and "dir" compare equal.
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A lone "/" is kept as it is, because the loop stops at one character.
    return path;
}

}  // namespace

int LogMissingModels(const char* who, const std::string& folder,
                     const std::vector<ModelFile>& files) {
    struct stat st {};
    const bool exists = stat(folder.c_str(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode)) {
        VLOG_ERR("%s: the model folder %s is missing: %s\n", who, VigilLogText(folder).c_str(),
                 exists ? "not a folder" : std::strerror(errno));
        return 1;
    }
    int lines = 0;
    for (const ModelFile& f : files) {
        // A file path equal to the folder, ignoring trailing '/', means its setting named no file,
        // e.g. "models/" against "models".
        if (Trimmed(f.path) == Trimmed(folder)) {
            VLOG_ERR("%s: %s names no model file\n", who, VigilLogText(f.setting).c_str());
            ++lines;
        } else if (stat(f.path.c_str(), &st) != 0) {
            VLOG_ERR("%s: the model file %s (%s) is missing: %s\n", who, VigilLogText(f.path).c_str(),
                     f.setting.c_str(), std::strerror(errno));
            ++lines;
        }
    }
    return lines;
}

}  // namespace vigil
