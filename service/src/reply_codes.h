#pragma once
// What the code of a reply of the service means, in words, for messages
// beside the number: the engine wrapper's own codes (detector.h) and the
// open-type refusal, else the facade's and the SDK's codes (veneer_codes.h).
// The wrapper's -1 to -7 share their numbers with engine codes; the text
// names both where a request can meet both.

#include "detector.h"
#include "veneer/veneer_codes.h"
#include "websocket_client.h"

static inline const char* warden_reply_code_text(int code) {
    switch (code) {
        case DETECTOR_OK: return "success";
        case DETECTOR_ERR_FAILED: return "failed: no engine, an unreadable action list, or out of memory";
        case DETECTOR_ERR_NO_ENGINE: return "no engine (send Init first), an engine is held already (by this or another connection), or the engine could not start";
        case DETECTOR_ERR_NOT_OFFERED: return "not offered: reading parameters or the feature length, or not supported by this camera type";
        case DETECTOR_ERR_INVALID: return "a type, format, count or length out of range, or a request that does not parse (a text that is not UTF-8)";
        case DETECTOR_ERR_NOT_READY: return "not ready: camera not opened, format not set, or preview not started";
        case kWardenBadOpenType: return "unknown open type";
        default: return veneer_code_text(code);
    }
}
