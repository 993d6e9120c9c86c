#pragma once
// The engine object behind a context handle, and the handler that turns the
// camera object's events into the application's result classes.

#include <atomic>
#include <mutex>

#include "veneer/veneer.h"
#include "vigil/vigil.h"

struct EngineContext {
    // The camera object; null until Vigil_Init succeeded. Written only while
    // the context is made, so every export may read it without a lock.
    ::hLDCam hLDCam = nullptr;
    // Type of the last accepted Veneer_StartDetect. Read on the thread that
    // raises events, written by the caller's thread.
    std::atomic<int> detectType{VENEER_DETECT_LIVENESS};

    // The application's callback and its user pointer change together; the
    // event thread copies them under this lock and calls outside it, so a
    // callback may run while the application replaces it.
    std::mutex callbackLock;
    VeneerEventCallback eventCallback = nullptr;
    void* eventUser = nullptr;

    void SetEventCallback(VeneerEventCallback cb, void* user);
};

namespace veneer {

// The handler registered with the camera object (user = the context): it
// translates the event and calls the application's callback when one is set.
// The result is ignored by the camera object.
int OnVigilEvent(void* user, int code, VigilEventInfo* info);

}  // namespace veneer
