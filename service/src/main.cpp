// Warden: the liveness engine for web pages, over a local WebSocket.
//
//   Warden            runs until Ctrl+C, SIGTERM or SIGHUP; exit status 0
//                     (1: the server did not start; 78: a setting's value
//                     was refused, standard error says which)
//
// Settings: section [Service] of vigil_config.ini beside the libraries, or of
// the file named by VIGIL_CONFIG_FILE.

#include <string>

#include "service_host.h"
#include "vqtool/plain_args.h"

int main(int argc, char** argv) {
    const std::string usage =
        std::string("usage: ") + argv[0] +
        "\n"
        "  Offers the liveness engine over a WebSocket; stops on Ctrl+C or SIGTERM.\n"
        "  Settings: [Service] of vigil_config.ini beside the libraries, or of the\n"
        "  file named by the environment variable VIGIL_CONFIG_FILE.\n";
    const int status = vqtool::CheckPlainArguments(argc, argv, "Warden", usage.c_str(), 0, 0);
    if (status >= 0) return status;
    return warden::ServiceMain();
}
