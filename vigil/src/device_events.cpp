#include "device_events.h"

#include <strings.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vigil_log.h"

namespace vigil {
namespace {

struct Entry {
    void* owner = nullptr;
    DeviceEventHandler handler = nullptr;
    std::string cameras[2];
    int delivering = 0;               // handler calls in progress
    std::thread::id deliveringThread;  // the thread of the last of them
};

// Lock order: g_installLock, then the capture library's event lock (inside
// Aperture_SetEventCallback), then g_lock. A delivery holds the library's
// event lock and takes g_lock only.
std::mutex g_installLock;
std::mutex g_lock;
std::condition_variable g_idle;
std::vector<Entry> g_entries;
bool g_installed = false;

Entry* Find(void* owner) {
    for (Entry& e : g_entries) {
        if (e.owner == owner) return &e;
    }
    return nullptr;
}

// Sets or clears the capture library's callback to match the registry: set
// while any owner is registered. Already matching, it calls nothing, so a
// handler may record its cameras while the library delivers to it.
void SyncInstalled() {
    std::lock_guard<std::mutex> install(g_installLock);
    bool want = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        want = !g_entries.empty();
        if (want == g_installed) return;
    }
    const int rc = Aperture_SetEventCallback(want ? DeviceEventDispatch : nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    // Without the library initialised nothing is set; a later camera open
    // tries again.
    g_installed = want ? rc == APERTURE_OK : false;
}

}  // namespace

void RegisterDeviceEvents(void* owner, DeviceEventHandler handler) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Entry* found = Find(owner)) {
            found->handler = handler;
        } else {
            Entry e;
            e.owner = owner;
            e.handler = handler;
            g_entries.push_back(e);
        }
    }
    SyncInstalled();
}

void UnregisterDeviceEvents(void* owner) {
    {
        std::unique_lock<std::mutex> lock(g_lock);
        Entry* e = Find(owner);
        if (!e) return;
        // Wait for deliveries to this owner on other threads; a handler that
        // destroys its own owner must not wait for itself.
        g_idle.wait(lock, [owner] {
            Entry* cur = Find(owner);
            return cur == nullptr || cur->delivering == 0 ||
                   cur->deliveringThread == std::this_thread::get_id();
        });
        for (size_t i = 0; i < g_entries.size(); ++i) {
            if (g_entries[i].owner == owner) {
                g_entries.erase(g_entries.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    SyncInstalled();
}

void SetDeviceEventCamera(void* owner, int slot, const char* displayName) {
    if (slot < 0 || slot > 1) return;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Entry* e = Find(owner);
        if (!e) return;
        e->cameras[slot] = displayName ? displayName : "";
    }
    SyncInstalled();
}

int DeviceEventDispatch(void*, int event, const char* displayName) {
    if (displayName == nullptr || displayName[0] == '\0') return 0;
    struct Target {
        void* owner;
        DeviceEventHandler handler;
    };
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (Entry& e : g_entries) {
            bool owns = false;
            for (const std::string& cam : e.cameras) {
                if (!cam.empty() && strcasecmp(cam.c_str(), displayName) == 0) owns = true;
            }
            if (!owns) continue;
            ++e.delivering;
            e.deliveringThread = std::this_thread::get_id();
            targets.push_back({e.owner, e.handler});
        }
    }
    if (targets.empty()) {
        VLOG_INFO("device event %d of %s: no camera object holds it\n", event,
                  VigilLogText(displayName).c_str());
    }
    for (const Target& t : targets) {
        t.handler(t.owner, event, displayName);
        std::lock_guard<std::mutex> lock(g_lock);
        if (Entry* e = Find(t.owner)) --e->delivering;
        g_idle.notify_all();
    }
    return 0;
}

}  // namespace vigil
