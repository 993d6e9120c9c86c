// Prints where the system looks for its configuration and writes one line
// into a day-file log there: a quick check that an installed tree is sound.
#include <cstdio>

#include "bedrock/vq_log.h"
#include "bedrock/vq_system.h"

int main() {
    char dir[512];
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) {
        std::fprintf(stderr, "vqinfo: cannot find the folder of libBedrock.so\n");
        return 1;
    }
    std::printf("working directory: %s\n", dir);

    char logDir[600];
    std::snprintf(logDir, sizeof logDir, "%s/log", dir);
    vqLogHandle log = vqLogInit(logDir, "vqinfo", 0x1f, 30);
    int rc = VQ_LOG(log, VQLOG_KEY, "vqinfo started\n");
    vqLogUnInit(log);
    std::printf("log folder: %s (write %s)\n", logDir, rc == VQLOG_OK ? "ok" : "failed");
    return rc == VQLOG_OK ? 0 : 1;
}
