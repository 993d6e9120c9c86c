#pragma once
// The table of the opaque handles a library gives out. A call looks its
// handle up and holds the object for as long as it runs; a release takes the
// handle out of the table at once (later calls are refused) and hands the
// object back for destruction only when every call still running on it has
// left. So an object is never freed under a call of another thread.
//
// Header only: each library keeps its own table of its own objects.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename T>
class CVQHandleTable {
    struct Entry {
        T* object = nullptr;
        std::vector<std::thread::id> holders;  // threads with a call in flight
    };

public:
    // One call's hold on an object; empty when the handle was unknown.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept { *this = std::move(other); }
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                Release();
                m_table = other.m_table;
                m_entry = std::move(other.m_entry);
                other.m_table = nullptr;
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { Release(); }

        T* get() const { return m_entry ? m_entry->object : nullptr; }
        T* operator->() const { return get(); }
        explicit operator bool() const { return m_entry != nullptr; }

    private:
        friend class CVQHandleTable;
        void Release() {
            if (!m_entry) return;
            {
                std::lock_guard<std::mutex> lock(m_table->m_mutex);
                auto& h = m_entry->holders;
                auto it = std::find(h.begin(), h.end(), std::this_thread::get_id());
                if (it != h.end()) h.erase(it);
            }
            m_table->m_left.notify_all();
            m_entry.reset();
            m_table = nullptr;
        }
        CVQHandleTable* m_table = nullptr;
        std::shared_ptr<Entry> m_entry;
    };

    enum RemoveResult {
        kRemoved,   // out of the table; *out is the object, no call runs on it
        kUnknown,   // not a handle of this table (never given, or released)
        kRefused,   // the caller's check refused the release
        kHeldHere,  // the calling thread itself is inside a call on the object
    };

    CVQHandleTable() = default;
    CVQHandleTable(const CVQHandleTable&) = delete;
    CVQHandleTable& operator=(const CVQHandleTable&) = delete;

    // Registers the object; its address is its handle.
    void Add(T* object) {
        auto entry = std::make_shared<Entry>();
        entry->object = object;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[object] = std::move(entry);
    }

    // Holds the object of a handle for one call.
    Hold Acquire(const void* handle) {
        Hold hold;
        if (!handle) return hold;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(handle);
        if (it == m_entries.end()) return hold;
        it->second->holders.push_back(std::this_thread::get_id());
        hold.m_table = this;
        hold.m_entry = it->second;
        return hold;
    }

    // Takes the handle out of the table and waits until no other thread is
    // inside a call on its object. refuse(object), asked under the table's
    // lock, may keep the handle (true: refused).
    template <typename Refuse>
    RemoveResult Remove(const void* handle, Refuse refuse, T** out) {
        *out = nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = handle ? m_entries.find(handle) : m_entries.end();
        if (it == m_entries.end()) return kUnknown;
        std::shared_ptr<Entry> entry = it->second;
        if (refuse(entry->object)) return kRefused;
        const auto self = std::this_thread::get_id();
        if (std::find(entry->holders.begin(), entry->holders.end(), self) != entry->holders.end())
            return kHeldHere;
        m_entries.erase(it);
        m_left.wait(lock, [&entry] { return entry->holders.empty(); });
        *out = entry->object;
        return kRemoved;
    }

    RemoveResult Remove(const void* handle, T** out) {
        return Remove(handle, [](T*) { return false; }, out);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    std::unordered_map<const void*, std::shared_ptr<Entry>> m_entries;
};
