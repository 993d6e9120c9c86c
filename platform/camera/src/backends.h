#pragma once
// Entry points of the back ends for enumerateDevices() and openDevice().

#include <memory>
#include <string>
#include <vector>

#include "vqcam/camera.h"

namespace vqcam {

std::vector<DeviceInfo> v4l2Enumerate();
bool v4l2OwnsPath(const std::string& devicePath);
Status v4l2Open(const std::string& devicePath, std::unique_ptr<Device>* out);

std::vector<DeviceInfo> virtualEnumerate();
bool virtualOwnsPath(const std::string& devicePath);
Status virtualOpen(const std::string& devicePath, std::unique_ptr<Device>* out);

// "vid_xxxx&pid_yyyy" device paths: the ids as four lower-case characters.
std::string makeIdTag(const std::string& vid, const std::string& pid);
// Lower case, ASCII only.
std::string lowerAscii(std::string s);
// Four hex digits, lower case, from text such as "046d" or "0x046D"; false
// for anything else.
bool normaliseUsbId(const std::string& text, std::string* out);

}  // namespace vqcam
