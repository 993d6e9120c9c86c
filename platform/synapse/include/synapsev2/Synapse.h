#pragma once

// Synapse: one neural network of the inference core, as the face modules use
// it. Each operation is one call of the core's synapse_ C interface; the
// object owns its handle. One object belongs to one thread at a time.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "synapsev2/synapse_types.h"

struct SynapseHandle;

// One output: its extents and its floats, owned by the Synapse object and
// valid until its next Forward.
struct feature {
    std::vector<int> shape;
    float* data = nullptr;
};

class Synapse {
public:
    // The thread count and CPU ids matter on the CPU only; the ids are used
    // when there is one per thread.
    explicit Synapse(DeviceType device = DEVICE_CPU, int threadNum = 1, const std::vector<int>& cpuIds = {});
    ~Synapse();
    Synapse(const Synapse&) = delete;
    Synapse& operator=(const Synapse&) = delete;

    // 0 when the package file is loaded.
    int InitModelFile(const char* path);
    // The package's length in bytes (the next back-to-back package starts
    // there), or -1.
    int InitModelMem(const unsigned char* package);
    // The same, reading at most `bytes` bytes: a package longer than that is
    // refused (-1). Loaders that know their buffer's size use this form.
    int InitModelMem(const unsigned char* package, size_t bytes);
    // 0; the network stays usable.
    int ReleaseModel();

    int BatchSet(int n);
    // n, c, h, w of the network input.
    int GetInputShape(std::vector<int>& shape);
    // One extent list per output, in output order.
    int GetOutputShape(std::vector<std::vector<int>>& shapes);
    // New input width and height; batch and channels are kept.
    int InputReshape(int width, int height);
    // Level 0 drops queued images, 1 also the session, 2 also the network.
    int NetReset(int level);

    // Queues a copy of width x height pixels, rows without gaps; the number
    // of queued images, 0 on failure.
    int PushImg(const unsigned char* pixels, int width, int height, ColorType type);
    // Runs the queued images: their count, or -1.
    int Forward();
    // Runs n images of h rows of w pixels with their c channel values side
    // by side: n, or -1.
    int Forward(const float* data, int n, int c, int h, int w);

    // The outputs of the last Forward, by name (a map's order is the output
    // order) or as parallel lists; 0, negative on failure (also after a
    // failed Forward).
    int GetOutput(std::map<std::string, feature>& outputs);
    int GetOutput(std::vector<std::vector<int>>& shapes, std::vector<float*>& data);

private:
    int fetchOutputs();

    SynapseHandle* handle_ = nullptr;
    // Outputs of the last run, fetched once per run; none after a failed run.
    bool fetched_ = false;
    bool failed_ = false;
    std::vector<std::string> names_;
    std::vector<std::vector<int>> shapes_;
    std::vector<float*> data_;
};

// Test seam: what no package can show. A test installs a hook that every
// Forward of every Synapse object calls first (on the running thread); a
// hook answering false makes that run fail (-1) without running the network.
// Each run also counts. Production code never installs a hook.
namespace synapse_seam {
using ForwardHook = std::function<bool(const Synapse& net)>;
void SetForwardHook(ForwardHook hook);  // an empty hook removes it
long ForwardCount();                    // runs asked for since the process started
}  // namespace synapse_seam

// Pins the calling thread to the given CPUs: 0, or -1 when an id is invalid
// or the system refuses.
int SetSchedAffinity(const std::vector<int>& cpuIds);
