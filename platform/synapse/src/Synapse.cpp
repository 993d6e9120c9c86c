/*
 * Wraps one handle of the core's synapse_ C interface, and each method forwards to one call. Flat
 * shape arrays come back as vectors of extents. Forward marks the outputs unfetched and records
 * whether the run failed. GetOutput then fetches them at most once per run through fetchOutputs
 * and serves both of its forms from the cached names, shapes and pointers. Every Forward first
 * bumps a process-wide atomic counter and asks a mutex-guarded test hook. SetSchedAffinity pins
 * the calling thread.
 */
#include "synapsev2/Synapse.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <mutex>

#include "synapse/synapse_api.h"

namespace {

std::mutex g_seamLock;
synapse_seam::ForwardHook g_forwardHook;
std::atomic<long> g_forwardCount{0};

// False when a test's hook makes this run fail.
bool seamAllows(const Synapse& net) {
    // Counted before the hook is asked, so runs that a hook refuses count too.
    g_forwardCount.fetch_add(1, std::memory_order_relaxed);
    synapse_seam::ForwardHook hook;
    {
        std::lock_guard<std::mutex> lock(g_seamLock);
        if (!g_forwardHook) return true;
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // SetForwardHook without deadlocking on the non-recursive mutex.
        hook = g_forwardHook;
    }
    return hook(net);
}

// Room for the extents of every output: at most 64 outputs of at most 32
// dimensions each (the engine's own limit).
constexpr int kMaxDims = 32;

}  // namespace

Synapse::Synapse(DeviceType device, int threadNum, const std::vector<int>& cpuIds) {
    // CPU ids reach the core only with exactly one per thread: 2 threads with {0, 1} pass them, 4
    // threads with {} pass null.
    const bool oneIdPerThread = threadNum >= 1 && cpuIds.size() == static_cast<size_t>(threadNum);
    synapse_crate_handle(&handle_, device, threadNum, oneIdPerThread ? cpuIds.data() : nullptr);
}

Synapse::~Synapse() { synapse_delete_handle(handle_); }

int Synapse::InitModelFile(const char* path) { return synapse_init_from_file(handle_, path); }

int Synapse::InitModelMem(const unsigned char* package) { return synapse_init_from_mem(handle_, package); }

int Synapse::InitModelMem(const unsigned char* package, size_t bytes) {
    return synapse_init_from_mem_sized(handle_, package, bytes);
}

int Synapse::ReleaseModel() { return synapse_releasemodel(handle_); }

int Synapse::BatchSet(int n) { return synapse_set_batchsize(handle_, n); }

int Synapse::GetInputShape(std::vector<int>& shape) {
    int s[4];
    const int r = synapse_get_input_shape(handle_, s);
    // The caller's vector changes only on success.
    if (r == 0) shape.assign(s, s + 4);
    return r;
}

int Synapse::GetOutputShape(std::vector<std::vector<int>>& shapes) {
    int count = 0;
    int dims[SYNAPSE_MAX_OUTPUTS];
    // The extents of all outputs lie back to back in this array, and dims[i] tells how many belong
    // to output i.
    std::vector<int> extents(SYNAPSE_MAX_OUTPUTS * kMaxDims);
    const int r = synapse_get_output_shape(handle_, &count, dims, extents.data());
    if (r != 0) return r;
    shapes.clear();
    const int* e = extents.data();
    // e moves past each output's extents: dims {4, 2} takes extents 0 to 3, then 4 to 5.
    for (int i = 0; i < count; e += dims[i++]) shapes.emplace_back(e, e + dims[i]);
    return 0;
}

int Synapse::InputReshape(int width, int height) { return synapse_set_input_shape(handle_, width, height); }

int Synapse::NetReset(int level) { return synapse_reset(handle_, level); }

int Synapse::PushImg(const unsigned char* pixels, int width, int height, ColorType type) {
    return synapse_push_img(handle_, pixels, width, height, type);
}

// A failed run leaves no outputs: GetOutput then refuses instead of handing
// out those of an earlier run.
int Synapse::Forward() {
    // Cleared before the run, so the next GetOutput fetches this run's outputs rather than serving
    // the cached ones.
    fetched_ = false;
    const int r = seamAllows(*this) ? synapse_forward(handle_) : -1;
    // Set from this run alone, so a success clears an earlier failure.
    failed_ = r < 0;
    return r;
}

int Synapse::Forward(const float* data, int n, int c, int h, int w) {
    fetched_ = false;
    const int r = seamAllows(*this) ? synapse_forward_roi(handle_, data, n, c, h, w) : -1;
    failed_ = r < 0;
    return r;
}

// The core's copies live until its next synapse_get_output: fetching once per
// run keeps every pointer handed out valid until the next Forward.
int Synapse::fetchOutputs() {
    if (failed_) return -1;
    // A second fetch in the same run would make the core replace its copies and leave pointers
    // already handed out dangling.
    if (fetched_) return 0;
    int count = 0;
    int dims[SYNAPSE_MAX_OUTPUTS];
    std::vector<int> extents(SYNAPSE_MAX_OUTPUTS * kMaxDims);
    float* data[SYNAPSE_MAX_OUTPUTS];
    char* names[SYNAPSE_MAX_OUTPUTS];
    const int r = synapse_get_output(handle_, &count, dims, extents.data(), data, names);
    // The cache keeps its earlier contents and fetched_ stays false, so the next GetOutput asks
    // the core again.
    if (r != 0) return r;
    names_.clear();
    shapes_.clear();
    data_.clear();
    const int* e = extents.data();
    for (int i = 0; i < count; e += dims[i++]) {
        names_.emplace_back(names[i]);
        shapes_.emplace_back(e, e + dims[i]);
        data_.push_back(data[i]);
    }
    fetched_ = true;
    return 0;
}

int Synapse::GetOutput(std::map<std::string, feature>& outputs) {
    const int r = fetchOutputs();
    if (r != 0) return r;
    outputs.clear();
    // Outputs sharing a name keep only the later one in the map.
    for (size_t i = 0; i < names_.size(); ++i) outputs[names_[i]] = feature{shapes_[i], data_[i]};
    return 0;
}

int Synapse::GetOutput(std::vector<std::vector<int>>& shapes, std::vector<float*>& data) {
    const int r = fetchOutputs();
    if (r != 0) return r;
    shapes = shapes_;
    data = data_;
    return 0;
}

int SetSchedAffinity(const std::vector<int>& cpuIds) {
    // An empty list is refused rather than handed on as a set of no CPUs.
    if (cpuIds.empty()) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int id : cpuIds) {
        // Every id is checked before it is set, since CPU_SET outside 0 to CPU_SETSIZE - 1 would
        // write past the set.
        if (id < 0 || id >= CPU_SETSIZE) return -1;
        CPU_SET(id, &set);
    }
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0 ? 0 : -1;
}

namespace synapse_seam {

void SetForwardHook(ForwardHook hook) {
    std::lock_guard<std::mutex> lock(g_seamLock);
    // An empty function makes seamAllows let every run through.
    g_forwardHook = std::move(hook);
}

long ForwardCount() { return g_forwardCount.load(std::memory_order_relaxed); }

}  // namespace synapse_seam
