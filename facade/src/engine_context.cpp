/*
 * Keeps the application's event callback behind a lock and, for each camera-object event,
 * translates it by the current detect type before calling the copied callback.
 */
#include "engine_context.h"

#include "event_translate.h"

void EngineContext::SetEventCallback(VeneerEventCallback cb, void* user) {
    std::lock_guard<std::mutex> lock(callbackLock);
    eventCallback = cb;
    eventUser = user;
}

namespace veneer {

int OnVigilEvent(void* user, int code, VigilEventInfo* info) {
    EngineContext* ctx = static_cast<EngineContext*>(user);
    if (!ctx) return 0;
    // The detect type is loaded once per event, so an event that races a new start uses whichever
    // type was stored then.
    EventResult r = TranslateEvent(ctx->detectType.load(), code, info);
    VeneerEventCallback cb;
    void* cbUser;
    {
        std::lock_guard<std::mutex> lock(ctx->callbackLock);
        cb = ctx->eventCallback;
        cbUser = ctx->eventUser;
    }
    // An exception must not unwind into the camera object's event thread.
    try {
        if (cb) cb(r.detectKind, r.resultClass, r.code, info, cbUser);
    } catch (...) {
    }
    return 0;
}

}  // namespace veneer
