// vqinfo: where an installed (or built) tree looks for its settings and
// where its libraries write their day logs: a quick check that the tree is
// sound. It writes one line into the default log folder to prove it can.
//
//   vqinfo [--help]
//
// Exit status: 0 the line was written; 1 the tree or the log folder is not
// usable; 2 bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bedrock/config_ini.h"
#include "bedrock/vq_log.h"
#include "bedrock/vq_log_codes.h"
#include "bedrock/vq_system.h"
#include "vqtool/plain_args.h"

namespace {

// The libraries' rule for a log without logPath: /var/log/varnoq when it
// can be written (as root, or under the systemd unit), else "log" beside
// the libraries.
const char kSystemLogFolder[] = "/var/log/varnoq";

std::string DefaultLogFolder(const std::string& workDir) {
    std::string probe = kSystemLogFolder;  // vqCreateFolder rewrites its argument
    if (vqCreateFolder(&probe[0]) && access(kSystemLogFolder, W_OK | X_OK) == 0)
        return kSystemLogFolder;
    return workDir + "/log";
}

// A settings file: the variable's file when set, else the one beside the
// libraries.
std::string SettingsFile(const char* variable, const std::string& workDir, const char* name) {
    const char* env = std::getenv(variable);
    return env && *env ? env : workDir + "/" + name;
}

// One line per settings file: the file and the folder its log goes to.
void ReportLog(const char* what, const std::string& file, const std::string& fallback) {
    CConfigIni ini;
    const bool read = ini.ReadConfigFile(file.c_str()) == 0;
    const std::string path = read ? ini.ReadValueString("default", "logPath", "") : "";
    std::printf("%s: %s%s\n  log folder: %s%s\n", what, file.c_str(), read ? "" : " (cannot be read)",
                path.empty() ? fallback.c_str() : path.c_str(),
                path.empty() ? " (default: no logPath)" : " (logPath)");
}

}  // namespace

int main(int argc, char** argv) {
    const int status = vqtool::CheckPlainArguments(
        argc, argv, "vqinfo",
        "usage: vqinfo\n"
        "  prints the working directory (the folder of libBedrock.so, where the\n"
        "  settings files lie), each settings file with the folder its library\n"
        "  logs to, and writes one line into the default log folder\n",
        0, 0);
    if (status >= 0) return status;
    char dir[512];
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) {
        std::fprintf(stderr, "vqinfo: cannot find the folder of libBedrock.so\n");
        return 1;
    }
    const std::string workDir = dir;
    std::printf("working directory: %s\n", dir);

    const std::string fallback = DefaultLogFolder(workDir);
    ReportLog("capture library (aperture_*.log)",
              SettingsFile("APERTURE_CONFIG", workDir, "Aperture_Config.ini"), fallback);
    ReportLog("camera SDK and service (vqldlens_*.log, liveness_servcie_*.log)",
              SettingsFile("VIGIL_CONFIG_FILE", workDir, "vigil_config.ini"), fallback);

    vqLogHandle log = vqLogInit(fallback.c_str(), "vqinfo", 0x1f, 30);
    const int rc = VQ_LOG(log, VQLOG_KEY, "vqinfo started\n");
    vqLogUnInit(log);
    std::printf("default log folder: %s (write: %s)\n", fallback.c_str(), vq_log_code_text(rc));
    return rc == VQLOG_OK ? 0 : 1;
}
