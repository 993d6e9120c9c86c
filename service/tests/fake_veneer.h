#pragma once
// A recording stand-in of the Veneer_ functions: each call is noted as one
// text ("Veneer_SetCameraFormat(2,640,480,0)") and answers what the test
// scripted. The frame and event callbacks handed to it can be fired by the
// test as the engine's threads would.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "veneer/veneer.h"

namespace fake {

struct Engine {
    std::map<std::string, int> results;  // by function name; 0 when absent
    std::vector<VigilCameraInfo> cameras;
    std::string image = "aW1hZ2U=";  // what the image calls hand back
    VigilFaceRect rect = {10, 20, 30, 40};
    int featureLength = 8;
    std::string feature = "ZmVhdHVyZQ==";
    std::vector<float> scores;  // 1:N scores; a single compare returns scores[0]
    int deviceStatus = 1;
    int unInitMs = 0;  // how long Veneer_UnInit takes (the real one stops a camera)
    // A function that throws std::bad_alloc, as the service's own code
    // would when memory runs out around that call.
    std::string throwIn;
    std::vector<LiveActionItem> actions;  // the last action list
    VigilFaceRect lastRect = {0, 0, 0, 0};
    bool lastRectGiven = false;

    VigilFrameCallback frameCb = nullptr;
    void* frameUser = nullptr;
    VeneerEventCallback eventCb = nullptr;
    void* eventUser = nullptr;
};

// Clears the calls and the script.
void Reset();
// Clears the calls only.
void ClearCalls();
// The script and what was handed over; take Lock() while reading or writing it.
Engine& State();
std::mutex& Lock();
std::vector<std::string> Calls();
// Calls whose text starts with prefix.
std::vector<std::string> CallsOf(const std::string& prefix);
void SetResult(const std::string& function, int result);

// Fires the callbacks the wrapper handed to the engine at preview start.
void FireFrame(VigilFrameInfo* info);
void FireEvent(int detectKind, int resultClass, int code);

extern const char kVersion[];  // what Veneer_GetVersion answers

}  // namespace fake
