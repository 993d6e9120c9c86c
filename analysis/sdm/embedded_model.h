#pragma once

// The nine-point SDM landmark model the library carries in its read-only
// data, made at build time (embedded_model_gen.cpp). Load it with its size.

#include <cstddef>

#include "physiognomy/physiognomy_export.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

const char* EmbeddedModelData();
std::size_t EmbeddedModelSize();

PHYSIOGNOMY_NS_END
}  // namespace sdm
