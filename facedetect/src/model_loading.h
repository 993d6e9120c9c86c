#pragma once

// The model folder's "param" file; the limits a model must keep are in
// cascade_limits.h.

#include <map>
#include <string>

#include "cascade_limits.h"
#include "spotter/spotter_export.h"

namespace SPOTTER_NAMESPACE {

// Reads the folder's "param" file: white-space separated key and value
// pairs, the first value of a key kept. 0, or -1 when there is no such file.
int ReadParamFile(const std::string& folder, std::map<std::string, std::string>& params);

}  // namespace SPOTTER_NAMESPACE
