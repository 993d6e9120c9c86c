#include "dev_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vqcam {

namespace {

struct Entry {
    int folderWatch = -1;  // inotify watch descriptor of the folder
    std::string node;
    std::function<void()> onRemoved;
    bool fired = false;
};

// Lock order: g_mutex only. The thread holds it while it reads events and
// calls back; add and remove take it too, so a removed watch never fires.
class Watcher {
public:
    int Add(const std::string& folder, const std::string& node, std::function<void()> fn) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!StartLocked(&lock)) return 0;
        const int wd = inotify_add_watch(m_inotify, folder.c_str(),
                                         IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF);
        if (wd < 0) {
            StopIfIdleLocked(&lock);
            return 0;
        }
        const int id = ++m_lastId;
        m_entries[id] = Entry{wd, node, std::move(fn), false};
        return id;
    }

    void Remove(int id) {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end()) return;
        const int wd = it->second.folderWatch;
        m_entries.erase(it);
        bool shared = false;
        for (const auto& e : m_entries) shared = shared || e.second.folderWatch == wd;
        // Watches of one folder share a descriptor: it goes with the last.
        if (!shared) inotify_rm_watch(m_inotify, wd);
        StopIfIdleLocked(&lock);
    }

private:
    bool StartLocked(std::unique_lock<std::mutex>* lock) {
        // A thread ending after the last watch went is waited for first.
        m_idle.wait(*lock, [this] { return !m_stopping; });
        if (m_thread.joinable()) return true;
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_inotify < 0 || m_wake < 0) {
            CloseFds();
            return false;
        }
        try {
            m_thread = std::thread(&Watcher::Run, this, m_inotify, m_wake);
        } catch (...) {
            CloseFds();
            return false;
        }
        return true;
    }

    // With the lock held: when nothing is watched, the thread ends and is
    // joined (the lock is let go meanwhile).
    void StopIfIdleLocked(std::unique_lock<std::mutex>* lock) {
        if (!m_entries.empty() || !m_thread.joinable() || m_stopping) return;
        if (m_thread.get_id() == std::this_thread::get_id()) return;  // never from a callback
        m_stopping = true;
        const uint64_t one = 1;
        const ssize_t n = write(m_wake, &one, sizeof one);
        (void)n;
        std::thread t = std::move(m_thread);
        lock->unlock();
        t.join();
        lock->lock();
        CloseFds();
        m_stopping = false;
        m_idle.notify_all();
    }

    void CloseFds() {
        if (m_inotify >= 0) close(m_inotify);
        if (m_wake >= 0) close(m_wake);
        m_inotify = m_wake = -1;
    }

    void Run(int inotifyFd, int wakeFd) {
        alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            pollfd p[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents & POLLIN) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (;;) {
                const ssize_t n = read(inotifyFd, buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t off = 0; off < n;) {
                    const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + off);
                    off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    const bool folderGone = e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
                    const std::string name = e->len ? std::string(e->name) : std::string();
                    for (auto& entry : m_entries) {
                        Entry& w = entry.second;
                        if (w.fired || w.folderWatch != e->wd) continue;
                        if (!folderGone && name != w.node) continue;
                        w.fired = true;
                        if (w.onRemoved) w.onRemoved();
                    }
                }
            }
        }
    }

    std::mutex m_mutex;
    std::map<int, Entry> m_entries;
    int m_lastId = 0;
    int m_inotify = -1;
    int m_wake = -1;
    bool m_stopping = false;  // the thread is being ended and joined
    std::condition_variable m_idle;
    std::thread m_thread;
};

// Never destroyed: a static destructor would join a thread at exit.
Watcher& TheWatcher() {
    static Watcher* w = new Watcher();
    return *w;
}

}  // namespace

int watchNodeRemoval(const std::string& folder, const std::string& node,
                     std::function<void()> onRemoved) {
    return TheWatcher().Add(folder, node, std::move(onRemoved));
}

void unwatchNode(int id) {
    if (id > 0) TheWatcher().Remove(id);
}

}  // namespace vqcam
