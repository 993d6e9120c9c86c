#pragma once
// The process-wide camera manager: lists the machine's cameras as
// ApertureCamInfo records and holds the application's device-event callback.
// One exists per process, made by the first Aperture_Init and kept until the
// process ends.
//
// Lock order: the camera-list lock and the event lock are independent; the
// event callback runs while the event lock is held, so events never overlap.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "aperture/aperture.h"

namespace aperture {

// Copies text into a fixed field of size bytes: at most size - 1 characters,
// always terminated.
void CopyField(char* field, size_t size, const char* text);

// Vendor and product ids of a lower-case display name: the four characters
// after "vid_" (else "ven_") and after "pid_" (else "dev_"); "0000" when a
// marker is missing or fewer than four characters follow it. The results
// tell which ids were found.
struct DeviceIds {
    bool vidFound;
    bool pidFound;
};
DeviceIds ParseDeviceIds(const char* displayName, char vid[10], char pid[10]);

class CamManager {
public:
    CamManager();
    ~CamManager();
    CamManager(const CamManager&) = delete;
    CamManager& operator=(const CamManager&) = delete;

    // Per-thread set-up for camera calls; nothing is needed on Linux, so it
    // always succeeds (0).
    int Init();

    // Lists the cameras again. 0 with the number of records, 4 when the
    // devices cannot be listed (the list is then empty).
    int EnumCameras(int* count);
    // 0 and the record; 1 for an index not below the count; 10 when no
    // record has that index (a negative index).
    int GetCamInfo(int index, ApertureCamInfo* out);

    int SetEventCallback(ApertureEventCallback fn, void* user);
    // Calls the event callback under the event lock. When given, stillWanted
    // is asked once the lock is held: an event whose camera was closed while
    // it waited for the lock is dropped.
    void NotifyEvent(int event, const char* displayName,
                     const std::function<bool()>& stillWanted = nullptr);
    // True on the thread that runs the event callback right now.
    bool DeliveringOnThisThread() const;

    int initCount = 0;  // guarded by the library's init lock

private:
    std::mutex m_camListLock;
    std::vector<ApertureCamInfo> m_cameras;

    std::mutex m_eventLock;
    ApertureEventCallback m_eventFn = nullptr;
    void* m_eventUser = nullptr;
    std::atomic<std::thread::id> m_notifyingThread{std::thread::id()};
};

// The manager once made, else null. Never freed.
CamManager* Manager();
// Makes the manager when none exists; null when memory is short.
CamManager* CreateManager();

}  // namespace aperture
