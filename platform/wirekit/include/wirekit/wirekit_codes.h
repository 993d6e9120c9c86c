#pragma once
// What the result codes of start_server and stop_server (wirekit.h) mean, in
// words, for messages beside the number.

#include "wirekit/wirekit.h"

inline const char* wirekit_code_text(int code) {
    switch (code) {
        case WIREKIT_OK: return "success";
        case WIREKIT_ERR_RUNNING: return "a server runs already";
        case WIREKIT_ERR_ARGUMENT: return "a bad port, address, session factory or setting";
        case WIREKIT_ERR_LISTEN: return "the address could not be bound or listened on";
        case WIREKIT_ERR_INTERNAL: return "threads or sockets could not be set up";
        case WIREKIT_ERR_WRONG_THREAD: return "stop_server was called from a session hook";
        default: return "unknown code";
    }
}
