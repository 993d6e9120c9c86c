#pragma once

// The model folder's "param" file and the limits a model must keep.

#include <cstdint>
#include <map>
#include <string>

#include "spotter/spotter_export.h"

namespace SPOTTER_NAMESPACE {

// More stages than any cascade has: a count above it is a broken model.
constexpr int kMaxStages = 32;
// The largest stage package a model record may carry.
constexpr int32_t kMaxPackageBytes = 256 * 1024 * 1024;

// Reads the folder's "param" file: white-space separated key and value
// pairs, the first value of a key kept. 0, or -1 when there is no such file.
int ReadParamFile(const std::string& folder, std::map<std::string, std::string>& params);

}  // namespace SPOTTER_NAMESPACE
