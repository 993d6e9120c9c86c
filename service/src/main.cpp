// Warden: the liveness engine for web pages, over a local WebSocket.
//
//   Warden            runs until Ctrl+C, SIGTERM or SIGHUP; exit status 0
//                     (1: the server did not start; 78: a setting's value
//                     was refused, standard error says which)
//
// Settings: section [Service] of vigil_config.ini beside the libraries, or of
// the file named by VIGIL_CONFIG_FILE.

#include <cstdio>
#include <cstring>

#include "service_host.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: %s\n"
                     "  Offers the liveness engine over a WebSocket; stops on Ctrl+C or SIGTERM.\n"
                     "  Settings: [Service] of vigil_config.ini beside the libraries, or of the\n"
                     "  file named by the environment variable VIGIL_CONFIG_FILE.\n",
                     argv[0]);
        return help ? 0 : 2;
    }
    return warden::ServiceMain();
}
