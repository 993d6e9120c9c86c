#pragma once

// The device and pixel-layout values of the Synapse class, alone: the
// exported classes that take a device (the five-point aligner) name it
// without handing their callers the class itself, which no library exports.

enum DeviceType {
    DEVICE_CPU = 0,
    DEVICE_GPU = 1,  // the OpenCL target; the CPU when there is no device
    DEVICE_TYPE_CPU = DEVICE_CPU,
    DEVICE_TYPE_GPU = DEVICE_GPU,
};

// Pixel layouts of PushImg: 1, 3, 3 and 4 bytes a pixel.
enum ColorType {
    COLOR_TYPE_GRAY = 0,
    COLOR_TYPE_RGB = 1,
    COLOR_TYPE_BGR = 2,
    COLOR_TYPE_BGRA = 3,
};
