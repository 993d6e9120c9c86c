#pragma once
// Routing of the capture library's device events to camera objects.
//
// The capture library holds one event callback for the whole process. Every
// camera object registers here instead; the registry holds that one callback
// while any object is registered and hands each event only to the objects
// that have the lost camera open. An object that leaves stops only its own
// events: the others keep theirs.

#include "aperture/aperture.h"

namespace vigil {

// What the registry calls for an event of a camera the owner holds.
using DeviceEventHandler = int (*)(void* owner, int event, const char* displayName);

// Adds an owner (no cameras yet). Registering an owner twice keeps one entry.
void RegisterDeviceEvents(void* owner, DeviceEventHandler handler);

// Removes the owner. When it returns, no event is being or will be delivered
// to the owner (unless the caller is itself inside the owner's handler).
void UnregisterDeviceEvents(void* owner);

// Records the camera an owner holds in a slot (0 visible, 1 near-infrared);
// a null or empty name clears the slot. Also makes sure the capture library's
// callback is in place (it needs the library initialised).
void SetDeviceEventCamera(void* owner, int slot, const char* displayName);

// The registry's callback, as the capture library calls it.
int DeviceEventDispatch(void* user, int event, const char* displayName);

}  // namespace vigil
