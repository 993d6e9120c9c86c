#pragma once
// The camera object for a camera type. Each type's class is named in one
// table; a type whose class is not part of this build is refused with
// VIGIL_ERR_NOT_SUPPORTED, an unknown type with VIGIL_ERR_INVALID.

#include "ldcamera.h"

namespace vigil {

// Builds an object; null when memory runs out.
using CameraMaker = CLDCamera* (*)();

// 0 with *out set; -1 no memory; -3 a known type whose class is not built
// in; -4 an unknown type. Logs the refusals.
int MakeCamera(int camType, CLDCamera** out);

// Adds a camera type outside the table (test camera classes); a null maker
// removes it. Types of the table cannot be replaced: false.
bool RegisterCameraMaker(int camType, CameraMaker maker);

}  // namespace vigil
