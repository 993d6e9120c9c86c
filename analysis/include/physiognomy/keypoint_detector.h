#pragma once

// sdm::IKeyPointDetector: facial landmarks of one face by a supervised-descent
// regression cascade, from a face box (detect mode) or from the landmarks of
// the previous frame (track mode), with a confidence score and the head pose.
//
// Landmarks cross this interface as 2n floats: the n x coordinates first,
// then the n y coordinates, in pixels of the input image. Images are 8-bit,
// `height` rows of `width * channels` bytes without padding, one channel
// (grey) or three (blue, green, red).
//
// Every bool operation reports failure by returning false and a short text on
// the standard error stream; none throws. One detector serves one thread at a time;
// separate detectors share nothing.

#include <cstddef>
#include <memory>

#include "physiognomy/physiognomy_export.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

class KeyPointDetectorImpl;

class PHYSIOGNOMY_API IKeyPointDetector {
public:
    IKeyPointDetector();
    ~IKeyPointDetector();
    // A copy shares the implementation: both objects then drive the same
    // models and results, and the last one destroyed frees it.
    IKeyPointDetector(const IKeyPointDetector& other);
    IKeyPointDetector& operator=(const IKeyPointDetector& other);

    // Loading. The trailing text is accepted and not read. A model already
    // loaded is kept: a second load only says so and succeeds. A refused
    // load, of one model or of two, leaves the detector as it was.
    bool InitDetModel(const char* path, const char* unused = nullptr);
    bool InitDetTrackModel(const char* detPath, const char* trackPath, const char* unused = nullptr);
    // From open FILE* streams, starting at the byte offsets; the streams stay
    // open and are left after the last field read.
    bool ModelLoad(void* detFile, int detOffset, const char* unused);
    bool ModelLoad(void* detFile, int detOffset, void* trackFile, int trackOffset, const char* unused);
    // From memory, starting at buffer + offset. These forms trust the buffer
    // to hold the whole model; code that knows the buffer's size uses the
    // sized forms below.
    bool ModelLoad(const char* detBuffer, int detOffset, const char* unused = nullptr);
    bool ModelLoad(const char* detBuffer, int detOffset, const char* trackBuffer, int trackOffset,
                   const char* unused);
    // The same, reading no byte outside [buffer, buffer + size).
    bool ModelLoad(const char* detBuffer, std::size_t detSize, int detOffset, const char* unused = nullptr);
    bool ModelLoad(const char* detBuffer, std::size_t detSize, int detOffset, const char* trackBuffer,
                   std::size_t trackSize, int trackOffset, const char* unused = nullptr);

    // Detect mode: the face in the box (x, y, w, h).
    bool DetProcForData(unsigned char* pixels, int width, int height, int channels, int x, int y, int w, int h);
    // Track mode: from the previous landmarks (2n values, all x then all y).
    bool DetProcForData(unsigned char* pixels, int width, int height, int channels, const float* landmarks);

    // The last landmarks (2n floats, all x then all y) and their score.
    bool GetKeyPoints(float* points, float& score);
    bool GetKeyPointsNum(int& num);
    // Three head pose angles in degrees; the first argument is not written.
    bool GetPoseAngles(float* const unused, float* const angles);

    // A static text of the library; callers never free it.
    static char* GetVersion();

private:
    std::shared_ptr<KeyPointDetectorImpl> impl_;
};

PHYSIOGNOMY_NS_END
}  // namespace sdm
