#pragma once
// The parts of the V4L2 back end that need no device: device paths and the
// packing of driver buffers into the layer's frames.

#include <cstdint>
#include <string>
#include <vector>

#include "vqcam/camera.h"

namespace vqcam {

// "/dev/video3#vid_046d&pid_0825" -> node "/dev/video3", nodeName "video3",
// vid "046d", pid "0825" (empty when the path carries no ids). False when
// the node is not a videoN node.
struct V4l2Path {
    std::string node;
    std::string nodeName;
    std::string vid, pid;
};
bool parseV4l2Path(const std::string& devicePath, V4l2Path* out);

// The layer's subtype of a V4L2 pixel format; kSubtypeUnknown when the layer
// does not deliver it.
Subtype subtypeOfPixelFormat(uint32_t fourcc);

// Turns a dequeued buffer (used bytes at data, rows bytesPerLine apart) into
// a frame: packed rows, B,G,R for RGB24. The buffer itself is handed out when
// it already is in that form, else the rows go through scratch. False for a
// frame shorter than its format needs.
bool packV4l2Frame(uint32_t pixelFormat, int width, int height, uint32_t bytesPerLine, const uint8_t* data,
                   size_t used, std::vector<uint8_t>* scratch, Frame* out);

}  // namespace vqcam
