/*
 * Gathers what a device's capture thread delivers so that a test thread can wait on it. sink() and
 * lostHandler() return callbacks that, under one mutex, either copy a frame's bytes and fields or
 * count a loss, and then wake every waiter. waitFrames and waitLost block until their count is
 * reached, or return false once the timeout passes. The callbacks capture this, so the collector
 * must outlive the streaming that calls them.
 */
#pragma once
// Collects frames from a device's capture thread for a test to wait on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "vqcam/camera.h"

struct CollectedFrame {
    std::vector<uint8_t> data;
    vqcam::Subtype subtype;
    int width, height;
    uint64_t sequence;
};

class FrameCollector {
public:
    vqcam::FrameSink sink() {
        return [this](const vqcam::Frame& f) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back({std::vector<uint8_t>(f.data, f.data + f.length), f.subtype, f.width,
                                f.height, f.sequence});
            m_cond.notify_all();
        };
    }
    vqcam::LostHandler lostHandler() {
        return [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_lost;
            m_cond.notify_all();
        };
    }
    bool waitFrames(size_t n, int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_frames.size() >= n; });
    }
    bool waitLost(int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_lost > 0; });
    }
    // Returns a copy taken under the lock, so it can be read while frames are still arriving.
    std::vector<CollectedFrame> frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    int lostCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lost;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<CollectedFrame> m_frames;
    int m_lost = 0;
};
