// V4L2 back end: capture nodes of USB video class cameras.

#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "backends.h"
#include "dev_watch.h"
#include "stream_runner.h"
#include "v4l2_controls.h"
#include "v4l2_frame.h"
#include "v4l2_sysfs.h"

namespace vqcam {

namespace {

// Buffers asked of the driver; it may grant another count, and begin refuses fewer than 2.
constexpr unsigned kBufferCount = 4;
// A second without a frame ends the poll with kNoFrame, and the loop simply waits again; stopping
// does not depend on this timeout.
constexpr int kPollTimeoutMs = 1000;

// On failure errno is that of the last attempt, which callers read right after the call.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Maps an errno from a device call onto the library's statuses; anything not listed becomes
// kIoError.
Status statusFromErrno(int err) {
    switch (err) {
    case ENODEV:
    case ENXIO: return kDeviceLost;
    case EINVAL:
    case ERANGE: return kInvalidArgument;
    case EBUSY: return kBusy;
    case ETIMEDOUT: return kTimeout;
    case ENOENT:
    case ENOTTY: return kUnsupported;
    default: return kIoError;
    }
}

bool isCaptureNode(const v4l2_capability& cap) {
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, while capabilities
    // covers the whole device. A node counts only if it both captures video and streams.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Takes the digits after the five letters of "video": "video10" gives 10, so video2 sorts before
// video10. The name must already have passed parseV4l2Path.
int nodeNumber(const std::string& name) { return atoi(name.c_str() + 5); }

// A format as offered, with what V4L2 needs to select it again.
struct NodeFormat {
    Format format;
    uint32_t pixelFormat = 0;
    // intervals[i] is the V4L2 frame interval that selects the rate format.fps[i].
    std::vector<v4l2_fract> intervals;  // parallel to format.fps
};

// Sizes tried within a stepwise or continuous size range.
const int kCommonSizes[][2] = {{320, 240}, {640, 480}, {800, 600}, {1280, 720},
                               {1280, 960}, {1920, 1080}, {2592, 1944}};

// Lists the frame rates of one pixel format and size, fastest first. A rate is the denominator
// over the numerator, so the interval 1/30 gives 30 fps; intervals with a zero part are skipped. A
// stepwise or continuous range is enumerated at index 0 alone and contributes only its two ends.
void addIntervals(int fd, uint32_t pixfmt, int w, int h, NodeFormat* nf) {
    v4l2_frmivalenum iv{};
    iv.pixel_format = pixfmt;
    iv.width = static_cast<uint32_t>(w);
    iv.height = static_cast<uint32_t>(h);
    std::vector<std::pair<double, v4l2_fract>> rates;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (iv.discrete.numerator && iv.discrete.denominator)
                rates.push_back({static_cast<double>(iv.discrete.denominator) / iv.discrete.numerator,
                                 iv.discrete});
        } else {
            // A range: its fastest and slowest ends.
            for (const v4l2_fract& f : {iv.stepwise.min, iv.stepwise.max})
                if (f.numerator && f.denominator)
                    rates.push_back({static_cast<double>(f.denominator) / f.numerator, f});
            break;
        }
    }
    // Sorted by rate, largest first, so setFormat with fps 0 picks the fastest.
    std::sort(rates.begin(), rates.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& r : rates) {
        // Equal rates sit next to each other after the sort, so comparing with the last one kept
        // drops duplicates such as 1/30 and 2/60.
        if (!nf->format.fps.empty() && std::fabs(nf->format.fps.back() - r.first) < 1e-6) continue;
        nf->format.fps.push_back(r.first);
        nf->intervals.push_back(r.second);
    }
    // With no usable interval the size still gets one entry, 30 fps at 1/30. fps and intervals are
    // therefore never empty, and setFormat can always index them.
    if (nf->format.fps.empty()) {
        nf->format.fps.push_back(30.0);
        nf->intervals.push_back(v4l2_fract{1, 30});
    }
}

// Builds one NodeFormat per pixel format and frame size, keeping only the pixel formats
// subtypeOfPixelFormat knows. Discrete sizes are taken as listed. A stepwise or continuous range
// becomes those kCommonSizes entries it admits, plus its maximum size.
std::vector<NodeFormat> enumerateNodeFormats(int fd) {
    std::vector<NodeFormat> list;
    v4l2_fmtdesc fd_desc{};
    fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    std::vector<uint32_t> pixfmts;
    for (fd_desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &fd_desc) == 0; ++fd_desc.index)
        if (subtypeOfPixelFormat(fd_desc.pixelformat) != kSubtypeUnknown) pixfmts.push_back(fd_desc.pixelformat);
    // Where a camera offers both byte orders of RGB24, B,G,R needs no swap.
    const bool hasBgr = std::find(pixfmts.begin(), pixfmts.end(), V4L2_PIX_FMT_BGR24) != pixfmts.end();
    for (uint32_t pixfmt : pixfmts) {
        // RGB24 is dropped when BGR24 is offered too, because both map to the same subtype and
        // BGR24 needs no swap in packV4l2Frame.
        if (pixfmt == V4L2_PIX_FMT_RGB24 && hasBgr) continue;
        std::vector<std::pair<int, int>> sizes;
        v4l2_frmsizeenum fs{};
        fs.pixel_format = pixfmt;
        for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.push_back({static_cast<int>(fs.discrete.width), static_cast<int>(fs.discrete.height)});
                continue;
            }
            const v4l2_frmsize_stepwise& s = fs.stepwise;
            for (const auto& c : kCommonSizes) {
                const uint32_t w = c[0], h = c[1];
                // A size must lie within the range and be a whole number of steps from the
                // minimum. With a minimum of 160x120 and steps of 16 and 8, 640x480 fits because
                // 480 and 360 divide evenly, while 2592x1944 fails against a 1920x1080 maximum.
                if (w >= s.min_width && w <= s.max_width && h >= s.min_height && h <= s.max_height &&
                    (s.step_width == 0 || (w - s.min_width) % s.step_width == 0) &&
                    (s.step_height == 0 || (h - s.min_height) % s.step_height == 0))
                    sizes.push_back({c[0], c[1]});
            }
            // The maximum is added whether or not it is a common size.
            sizes.push_back({static_cast<int>(s.max_width), static_cast<int>(s.max_height)});
            break;
        }
        for (const auto& sz : sizes) {
            // Sizes that do not come out positive as int are skipped.
            if (sz.first <= 0 || sz.second <= 0) continue;
            NodeFormat nf;
            nf.format.subtype = subtypeOfPixelFormat(pixfmt);
            nf.format.width = sz.first;
            nf.format.height = sz.second;
            nf.pixelFormat = pixfmt;
            addIntervals(fd, pixfmt, sz.first, sz.second, &nf);
            list.push_back(nf);
        }
    }
    return list;
}

// The negotiated format of a stream: what the buffers hold.
struct StreamFormat {
    uint32_t pixelFormat = 0;
    Subtype subtype = kSubtypeUnknown;
    int width = 0;
    int height = 0;
    uint32_t bytesPerLine = 0;
};

// Frames of a streaming node: memory-mapped driver buffers, dequeued on the
// capture thread. Owns the stream: its destructor stops it and unmaps.
class V4l2Source : public FrameSource {
public:
    // The descriptor stays owned by the device, which must destroy this source before closing it.
    V4l2Source(int fd, const StreamFormat& fmt) : m_fd(fd), m_fmt(fmt) {}

    // Undoes begin in reverse: streaming off, each successful mapping unmapped, then a request for
    // zero buffers to free the driver's. The flags let it clean up after a begin that failed
    // partway, which happens when start drops the source on an error.
    ~V4l2Source() override {
        if (m_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
        }
        for (const Mapping& m : m_maps)
            if (m.addr != MAP_FAILED) munmap(m.addr, m.length);
        if (m_requested) {
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(m_fd, VIDIOC_REQBUFS, &req);
        }
    }

    Status begin() {
        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_REQBUFS, &req) < 0) return statusFromErrno(errno);
        m_requested = true;
        // The driver may lower the count. m_requested is already set, so the destructor still
        // frees whatever was granted.
        if (req.count < 2) return kIoError;
        for (unsigned i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0) return statusFromErrno(errno);
            Mapping m;
            m.length = buf.length;
            m.addr = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
            // Stored before the check; the destructor skips entries whose address is MAP_FAILED.
            m_maps.push_back(m);
            if (m.addr == MAP_FAILED) return kIoError;
            // Each buffer is queued empty so the driver can fill it once streaming starts.
            if (xioctl(m_fd, VIDIOC_QBUF, &buf) < 0) return statusFromErrno(errno);
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd, VIDIOC_STREAMON, &type) < 0) return statusFromErrno(errno);
        m_streaming = true;
        return kOk;
    }

    // Blocks in poll on the node and the stop descriptor, and a stop request wins over a ready
    // frame. A dequeued buffer is held until release, and out then points into its mapping or into
    // m_scratch.
    Result wait(int stopFd, Frame* out) override {
        if (m_gone) return kLost;
        pollfd p[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int r = poll(p, 2, kPollTimeoutMs);
        // A signal interrupting poll only repeats the wait; any other poll error is taken as loss.
        if (r < 0) return errno == EINTR ? kNoFrame : kLost;
        if (p[1].revents & POLLIN) return kStop;
        if (r == 0) return kNoFrame;
        // A removed camera wakes the poll with an error; so does a node that
        // stopped streaming under us. Either way no frame will come.
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return kLost;
        if (!(p[0].revents & POLLIN)) return kNoFrame;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_DQBUF, &buf) < 0) {
            // The node is non-blocking, so a wake-up without a ready buffer gives EAGAIN. That,
            // EIO and every errno except ENODEV and ENXIO just repeat the wait.
            if (errno == EAGAIN || errno == EIO) return kNoFrame;
            return errno == ENODEV || errno == ENXIO ? kLost : kNoFrame;
        }
        // Marked as held before validation so that release requeues the buffer even when it is
        // rejected.
        m_held = static_cast<int>(buf.index);
        // Rejected: an index without a mapping, a buffer the driver flagged as bad, an empty one,
        // or one packV4l2Frame refuses. The used length is capped at the mapping's size.
        if (buf.index >= m_maps.size() || (buf.flags & V4L2_BUF_FLAG_ERROR) || buf.bytesused == 0 ||
            !fill(static_cast<const uint8_t*>(m_maps[buf.index].addr),
                  std::min<size_t>(buf.bytesused, m_maps[buf.index].length), out)) {
            release();
            // release may just have found the device gone while requeuing.
            return m_gone ? kLost : kNoFrame;
        }
        return kGotFrame;
    }

    void release() override {
        // With no held buffer nothing happens, so a second call is harmless.
        if (m_held < 0) return;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = static_cast<uint32_t>(m_held);
        m_held = -1;
        // A requeue failing with ENODEV or ENXIO marks the device gone, so the next wait returns
        // kLost without polling.
        if (xioctl(m_fd, VIDIOC_QBUF, &buf) < 0 && (errno == ENODEV || errno == ENXIO)) m_gone = true;
    }

private:
    struct Mapping {
        void* addr = MAP_FAILED;
        size_t length = 0;
    };

    // packV4l2Frame either points out at the mapped data, valid until release, or fills m_scratch,
    // valid until the next fill.
    bool fill(const uint8_t* data, size_t used, Frame* out) {
        return packV4l2Frame(m_fmt.pixelFormat, m_fmt.width, m_fmt.height, m_fmt.bytesPerLine, data, used,
                             &m_scratch, out);
    }

    int m_fd;
    StreamFormat m_fmt;
    std::vector<Mapping> m_maps;
    std::vector<uint8_t> m_scratch;
    bool m_requested = false;
    bool m_streaming = false;
    bool m_gone = false;
    int m_held = -1;
};

class V4l2Device : public Device {
public:
    V4l2Device(int fd, const DeviceInfo& info, const std::string& nodeName)
        : m_fd(fd), m_info(info), m_nodeName(nodeName) {
        // A streaming node reports its removal through its stream; an idle
        // one only through its folder.
        m_watch = watchNodeRemoval(v4l2DevRoot(), nodeName, [this] {
            // Ignored while streaming, since the runner then reports the loss itself. reportLost's
            // once-only rule covers both paths reaching it.
            if (!m_runner.running()) m_runner.reportLost();
        });
    }

    ~V4l2Device() override {
        // The watch goes first so its callback cannot touch the runner while it is torn down.
        unwatchNode(m_watch);
        m_runner.stop();  // the source it drops still uses the descriptor
        close(m_fd);
    }

    const DeviceInfo& info() const override { return m_info; }

    // Enumerated on first use and cached for the device's life.
    std::vector<Format> formats() override {
        loadFormats();
        std::vector<Format> list;
        for (const NodeFormat& nf : m_formats) list.push_back(nf.format);
        return list;
    }

    // Matches the requested size and subtype against the enumerated list, where kSubtypeUnknown
    // matches any subtype, and sets the first match. With fps 0 the fastest rate is used.
    // Otherwise the nearest rate is used, and ties stay on the earlier, faster entry: rates 30, 15
    // and 5 with fps 20 give 15.
    Status setFormat(Subtype subtype, int width, int height, double fps) override {
        if (m_runner.running()) return kBusy;
        if (m_runner.lost()) return kDeviceLost;
        // fps 0 means no preference; negative or non-finite rates are refused.
        if (width <= 0 || height <= 0 || fps < 0 || !std::isfinite(fps)) return kInvalidArgument;
        loadFormats();
        for (const NodeFormat& nf : m_formats) {
            if ((subtype != kSubtypeUnknown && nf.format.subtype != subtype) ||
                nf.format.width != width || nf.format.height != height)
                continue;
            size_t pick = 0;
            if (fps > 0)
                for (size_t i = 1; i < nf.format.fps.size(); ++i)
                    if (std::fabs(nf.format.fps[i] - fps) < std::fabs(nf.format.fps[pick] - fps)) pick = i;
            v4l2_format f{};
            f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            f.fmt.pix.pixelformat = nf.pixelFormat;
            f.fmt.pix.width = static_cast<uint32_t>(width);
            f.fmt.pix.height = static_cast<uint32_t>(height);
            f.fmt.pix.field = V4L2_FIELD_ANY;
            if (xioctl(m_fd, VIDIOC_S_FMT, &f) < 0) return statusFromErrno(errno);
            // S_FMT may adjust the request to what the driver can do; an adjusted format is
            // reported as kUnsupported rather than accepted.
            if (f.fmt.pix.pixelformat != nf.pixelFormat || f.fmt.pix.width != static_cast<uint32_t>(width) ||
                f.fmt.pix.height != static_cast<uint32_t>(height))
                return kUnsupported;
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe = nf.intervals[pick];
            // Cameras without frame-rate control keep their own rate.
            xioctl(m_fd, VIDIOC_S_PARM, &parm);
            return kOk;
        }
        return kUnsupported;
    }

    // Reads the driver's current format. The single fps entry is 0 when G_PARM fails or gives an
    // interval with a zero numerator.
    Status currentFormat(Format* out) override {
        if (!out) return kInvalidArgument;
        StreamFormat sf;
        Status s = readStreamFormat(&sf);
        if (s != kOk) return s;
        out->subtype = sf.subtype;
        out->width = sf.width;
        out->height = sf.height;
        out->fps.clear();
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        double fps = 0;
        if (xioctl(m_fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator)
            fps = static_cast<double>(parm.parm.capture.timeperframe.denominator) /
                  parm.parm.capture.timeperframe.numerator;
        out->fps.push_back(fps);
        return kOk;
    }

    // The format is whatever the driver holds now, read with G_FMT, not a copy kept by setFormat.
    Status start(FrameSink sink) override {
        if (m_runner.running()) return kBusy;
        if (m_runner.lost()) return kDeviceLost;
        StreamFormat sf;
        Status s = readStreamFormat(&sf);
        if (s != kOk) return s;
        if (sf.subtype == kSubtypeUnknown) return kUnsupported;
        // begin runs before the thread starts. On any failure the source is destroyed here or in
        // the runner, which stops streaming and frees the buffers.
        auto source = std::make_unique<V4l2Source>(m_fd, sf);
        s = source->begin();
        if (s != kOk) return s;
        return m_runner.start(std::move(source), std::move(sink));
    }

    void stop() override { m_runner.stop(); }
    bool streaming() const override { return m_runner.running(); }
    void setLostHandler(LostHandler handler) override { m_runner.setLostHandler(std::move(handler)); }

    // Reads the value, converting exposure to log2 seconds, then the automatic flag from autoCid.
    // A failing automatic read leaves the flag manual unless the device is gone.
    Status getControl(int prop, long* value, long* flags) override {
        const V4l2ControlMap* map = v4l2ControlFor(prop);
        if (!map || !value || !flags) return kInvalidArgument;
        if (map->cid == 0) return kUnsupported;
        v4l2_control c{};
        c.id = map->cid;
        if (xioctl(m_fd, VIDIOC_G_CTRL, &c) < 0) return controlError(errno);
        *value = map->valueKind == kValueExposureLog2 ? exposureFromV4l2(c.value) : c.value;
        *flags = kFlagManual;
        if (map->autoKind != kAutoNone) {
            v4l2_control a{};
            a.id = map->autoCid;
            if (xioctl(m_fd, VIDIOC_G_CTRL, &a) == 0) {
                // For the exposure menu, any mode but manual counts as automatic.
                const bool isAuto = map->autoKind == kAutoBoolean ? a.value != 0
                                                                  : a.value != V4L2_EXPOSURE_MANUAL;
                *flags = isAuto ? kFlagAuto : kFlagManual;
            } else if (errno == ENODEV) {
                return kDeviceLost;
            }
        }
        return kOk;
    }

    // The automatic mode is set first. A manual request turns it off before the value is written,
    // and an automatic request writes no value. The value is checked against the range QUERYCTRL
    // reports now.
    Status setControl(int prop, long value, long flags) override {
        const V4l2ControlMap* map = v4l2ControlFor(prop);
        if (!map) return kInvalidArgument;
        if (map->cid == 0) return kUnsupported;
        const bool wantAuto = (flags & kFlagAuto) != 0;
        if (map->autoKind == kAutoNone) {
            // Asking for automatic on a control that has no automatic mode fails.
            if (wantAuto) return kIoError;  // the camera has no automatic mode for it
        } else {
            Status s = setAuto(*map, wantAuto);
            if (s != kOk) return s;
            if (wantAuto) return kOk;  // the camera chooses the value itself
        }
        v4l2_queryctrl q{};
        q.id = map->cid;
        if (xioctl(m_fd, VIDIOC_QUERYCTRL, &q) < 0) return controlError(errno);
        v4l2_control c{};
        c.id = map->cid;
        // Out of range gives kIoError. Exposure -6 becomes 156 and passes a driver range of 1 to
        // 5000, while 20 would become 10485760000 and fail.
        if (!v4l2ValueInRange(*map, value, q.minimum, q.maximum, &c.value)) return kIoError;
        if (xioctl(m_fd, VIDIOC_S_CTRL, &c) < 0) return controlError(errno);
        return kOk;
    }

    // Reports the range in property units. For exposure each end is converted, so a driver range
    // of 1 to 10000 becomes -13 to 0 with step 1.
    Status queryControl(int prop, ControlRange* out) override {
        const V4l2ControlMap* map = v4l2ControlFor(prop);
        if (!map || !out) return kInvalidArgument;
        if (map->cid == 0) return kUnsupported;
        v4l2_queryctrl q{};
        q.id = map->cid;
        if (xioctl(m_fd, VIDIOC_QUERYCTRL, &q) < 0) return controlError(errno);
        if (q.flags & V4L2_CTRL_FLAG_DISABLED) return kUnsupported;
        if (map->valueKind == kValueExposureLog2) {
            out->min = exposureFromV4l2(q.minimum);
            out->max = exposureFromV4l2(q.maximum);
            out->step = 1;
            out->defaultValue = exposureFromV4l2(q.default_value);
        } else {
            out->min = q.minimum;
            out->max = q.maximum;
            // A step of 0 from the driver is reported as 1.
            out->step = q.step ? q.step : 1;
            out->defaultValue = q.default_value;
        }
        out->caps = kFlagManual;
        if (map->autoKind != kAutoNone) {
            v4l2_queryctrl a{};
            a.id = map->autoCid;
            // Automatic is offered only when the automatic control exists and is not disabled.
            if (xioctl(m_fd, VIDIOC_QUERYCTRL, &a) == 0 && !(a.flags & V4L2_CTRL_FLAG_DISABLED))
                out->caps |= kFlagAuto;
        }
        return kOk;
    }

    // Reads the current value of an extension unit control through the UVC query ioctl.
    Status xuGet(const Guid& unit, int selector, void* data, int size) override {
        return xuQuery(unit, selector, UVC_GET_CUR, data, size);
    }

    Status xuSet(const Guid& unit, int selector, const void* data, int size) override {
        return xuQuery(unit, selector, UVC_SET_CUR, const_cast<void*>(data), size);
    }

    Status xuLength(const Guid& unit, int selector, int* size) override {
        if (!size) return kInvalidArgument;
        uint8_t len[2] = {0, 0};
        Status s = xuQuery(unit, selector, UVC_GET_LEN, len, 2);
        // GET_LEN answers with two little-endian bytes: 0x10, 0x00 gives 16.
        if (s == kOk) *size = len[0] | (len[1] << 8);
        return s;
    }

private:
    void loadFormats() {
        if (!m_formatsLoaded) {
            m_formats = enumerateNodeFormats(m_fd);
            m_formatsLoaded = true;
        }
    }

    // Fills only the fields the stream needs; a failed G_FMT leaves out untouched.
    Status readStreamFormat(StreamFormat* out) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd, VIDIOC_G_FMT, &f) < 0) return statusFromErrno(errno);
        out->pixelFormat = f.fmt.pix.pixelformat;
        out->subtype = subtypeOfPixelFormat(f.fmt.pix.pixelformat);
        out->width = static_cast<int>(f.fmt.pix.width);
        out->height = static_cast<int>(f.fmt.pix.height);
        out->bytesPerLine = f.fmt.pix.bytesperline;
        return kOk;
    }

    // A control the driver does not know is one the camera lacks.
    static Status controlError(int err) {
        if (err == EINVAL || err == ENOTTY) return kUnsupported;
        if (err == ENODEV || err == ENXIO) return kDeviceLost;
        return kIoError;
    }

    // For a boolean control, writes 1 or 0. For the exposure menu, off means manual, and on tries
    // aperture priority and then full automatic, moving to the next mode when one is refused with
    // EINVAL or ERANGE. When neither is accepted it returns kIoError.
    Status setAuto(const V4l2ControlMap& map, bool on) {
        v4l2_control a{};
        a.id = map.autoCid;
        if (map.autoKind == kAutoBoolean) {
            a.value = on ? 1 : 0;
            if (xioctl(m_fd, VIDIOC_S_CTRL, &a) == 0) return kOk;
            // Without an automatic mode, manual is all there is.
            return (!on && (errno == EINVAL || errno == ENOTTY)) ? kOk : controlError(errno);
        }
        if (!on) {
            a.value = V4L2_EXPOSURE_MANUAL;
            if (xioctl(m_fd, VIDIOC_S_CTRL, &a) == 0) return kOk;
            // As in the boolean case, a camera that cannot switch to manual is taken to be manual
            // already.
            return (errno == EINVAL || errno == ENOTTY) ? kOk : controlError(errno);
        }
        // USB cameras mostly offer aperture priority as their automatic mode;
        // some offer full automatic.
        for (int mode : {V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_AUTO}) {
            a.value = mode;
            if (xioctl(m_fd, VIDIOC_S_CTRL, &a) == 0) return kOk;
            // Any other error stops the search instead of trying the next mode.
            if (errno != EINVAL && errno != ERANGE) return controlError(errno);
        }
        return kIoError;
    }

    // Checks the sizes the UVC query fields can hold: a 16-bit size and an 8-bit selector from 1.
    // It then finds the unit id for the GUID in sysfs, caches it by GUID text and runs the query.
    // ENOENT from the driver gives kUnsupported, as an unknown GUID does.
    Status xuQuery(const Guid& unit, int selector, uint8_t query, void* data, int size) {
        if (!data || size <= 0 || size > 0xFFFF || selector < 1 || selector > 255) return kInvalidArgument;
        int unitId = -1;
        auto it = m_unitIds.find(guidToString(unit));
        if (it != m_unitIds.end()) {
            unitId = it->second;
        } else {
            // A GUID that is not found is not cached, so a later call looks again.
            if (!sysfsExtensionUnitId(v4l2SysRoot(), m_nodeName, unit, &unitId)) return kUnsupported;
            m_unitIds[guidToString(unit)] = unitId;
        }
        uvc_xu_control_query q{};
        q.unit = static_cast<uint8_t>(unitId);
        q.selector = static_cast<uint8_t>(selector);
        q.query = query;
        q.size = static_cast<uint16_t>(size);
        q.data = static_cast<uint8_t*>(data);
        if (xioctl(m_fd, UVCIOC_CTRL_QUERY, &q) < 0) {
            if (errno == ENOENT) return kUnsupported;
            return statusFromErrno(errno);
        }
        return kOk;
    }

    int m_fd;
    DeviceInfo m_info;
    std::string m_nodeName;
    bool m_formatsLoaded = false;
    std::vector<NodeFormat> m_formats;
    std::map<std::string, int> m_unitIds;  // GUID text -> unit id
    StreamRunner m_runner;
    int m_watch = 0;  // removal watch of the node
};

int openNode(const std::string& node) {
    // Non-blocking so DQBUF returns EAGAIN instead of waiting, and close-on-exec so child
    // processes do not inherit the node.
    int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that is readable but not writable still opens, read-only.
    if (fd < 0 && errno == EACCES) fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// Builds the device's identity; vid and pid fall back to "0000" when sysfs has no USB data for the
// node.
DeviceInfo describeNode(const std::string& nodeName, const v4l2_capability& cap) {
    DeviceInfo info;
    info.backend = kBackendV4L2;
    UsbNodeInfo usb;
    if (sysfsUsbNodeInfo(v4l2SysRoot(), nodeName, &usb)) {
        info.vid = usb.vid;
        info.pid = usb.pid;
    } else {
        info.vid = info.pid = "0000";
    }
    // strnlen keeps the copy within the fixed-size array even when no NUL ends it.
    info.friendlyName.assign(reinterpret_cast<const char*>(cap.card),
                             strnlen(reinterpret_cast<const char*>(cap.card), sizeof(cap.card)));
    info.busInfo.assign(reinterpret_cast<const char*>(cap.bus_info),
                        strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof(cap.bus_info)));
    // The path carries the node and, after '#', a tag of the ids. v4l2Open compares the ids
    // parseV4l2Path finds in that tag with the camera it opens. Both names are lowercased.
    info.devicePath = lowerAscii(v4l2DevRoot() + "/" + nodeName + "#" + makeIdTag(info.vid, info.pid));
    info.displayName = lowerAscii(std::string(kDisplayPrefix) + info.devicePath);
    return info;
}

}  // namespace

// Both JPEG fourccs map to MJPG, and both RGB byte orders map to RGB24; packV4l2Frame swaps R,G,B
// frames into B,G,R.
Subtype subtypeOfPixelFormat(uint32_t fourcc) {
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return kSubtypeMJPG;
    case V4L2_PIX_FMT_YUYV: return kSubtypeYUY2;
    case V4L2_PIX_FMT_UYVY: return kSubtypeUYVY;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return kSubtypeRGB24;
    case V4L2_PIX_FMT_GREY: return kSubtypeY8;
    default: return kSubtypeUnknown;
    }
}

// Splits a path at '#'. Before it is the node, whose last component must be "video" followed by
// digits. After it is an optional tag, lowercased, from which the four characters after "vid_" and
// after "pid_" are taken. "/dev/video2#vid_1234&pid_abcd" gives node /dev/video2, name video2, vid
// 1234 and pid abcd. Without a tag, vid and pid stay empty and match any camera. Bare names such
// as those readdir returns parse too.
bool parseV4l2Path(const std::string& devicePath, V4l2Path* out) {
    const size_t hash = devicePath.find('#');
    out->node = devicePath.substr(0, hash);
    const size_t slash = out->node.find_last_of('/');
    out->nodeName = slash == std::string::npos ? out->node : out->node.substr(slash + 1);
    // "video" alone and names such as "vbi0" are rejected.
    if (out->nodeName.compare(0, 5, "video") != 0 || out->nodeName.size() == 5) return false;
    for (size_t i = 5; i < out->nodeName.size(); ++i)
        if (!isdigit(static_cast<unsigned char>(out->nodeName[i]))) return false;
    out->vid.clear();
    out->pid.clear();
    if (hash != std::string::npos) {
        const std::string tag = lowerAscii(devicePath.substr(hash + 1));
        const size_t v = tag.find("vid_"), p = tag.find("pid_");
        if (v != std::string::npos) out->vid = tag.substr(v + 4, 4);
        if (p != std::string::npos) out->pid = tag.substr(p + 4, 4);
    }
    return true;
}

// MJPG is passed through as the mapped bytes. Other formats need rows of packedRow bytes spaced
// stride apart. Tight rows without a swap are passed through too; otherwise each row is copied
// into scratch, swapping the outer bytes of each pixel for RGB24.
bool packV4l2Frame(uint32_t pixelFormat, int width, int height, uint32_t bytesPerLine, const uint8_t* data,
                   size_t used, std::vector<uint8_t>* scratch, Frame* out) {
    const Subtype subtype = subtypeOfPixelFormat(pixelFormat);
    if (!data || subtype == kSubtypeUnknown || width <= 0 || height <= 0) return false;
    out->subtype = subtype;
    out->width = width;
    out->height = height;
    if (subtype == kSubtypeMJPG) {
        out->data = data;
        out->length = used;
        return used > 0;
    }
    const size_t packedRow = frameBytes(subtype, width, 1);
    // A stride below the packed row, such as 0, is taken as the packed row.
    const size_t stride = bytesPerLine >= packedRow ? bytesPerLine : packedRow;
    // The last row needs only its packed bytes, not its padding: YUY2 at 640x480 with bytesPerLine
    // 1536 needs 1536*479+1280 bytes. height is at least 1 here, so height-1 does not wrap.
    if (used < stride * (height - 1) + packedRow) return false;
    const bool swap = pixelFormat == V4L2_PIX_FMT_RGB24;  // R,G,B from the camera
    if (stride == packedRow && !swap) {
        out->data = data;
        out->length = packedRow * height;
        return true;
    }
    scratch->resize(packedRow * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = data + stride * y;
        uint8_t* d = scratch->data() + packedRow * y;
        if (!swap) {
            memcpy(d, s, packedRow);
            continue;
        }
        for (int x = 0; x < width; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    out->data = scratch->data();
    out->length = scratch->size();
    return true;
}

// Lists the names under the device root that parse as video nodes and sorts them by number. It
// keeps those that open and report a capture-and-streaming node; nodes that fail to open are
// skipped.
std::vector<DeviceInfo> v4l2Enumerate() {
    const std::string root = v4l2DevRoot();
    std::vector<std::string> nodes;
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* e = readdir(dir)) {
            V4l2Path p;
            if (parseV4l2Path(e->d_name, &p)) nodes.push_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const std::string& a, const std::string& b) { return nodeNumber(a) < nodeNumber(b); });
    std::vector<DeviceInfo> list;
    for (const std::string& name : nodes) {
        int fd = openNode(root + "/" + name);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && isCaptureNode(cap)) list.push_back(describeNode(name, cap));
        close(fd);
    }
    return list;
}

bool v4l2OwnsPath(const std::string& devicePath) {
    V4l2Path p;
    // Only absolute paths are claimed, so bare node names are not.
    return !devicePath.empty() && devicePath[0] == '/' && parseV4l2Path(devicePath, &p);
}

// On success the descriptor passes to the new device, which closes it; every failure after the
// open closes it here.
Status v4l2Open(const std::string& devicePath, std::unique_ptr<Device>* out) {
    V4l2Path p;
    if (!parseV4l2Path(devicePath, &p)) return kNotFound;
    int fd = openNode(p.node);
    // errno is that of the last open tried by openNode.
    if (fd < 0) return errno == ENOENT || errno == ENODEV || errno == ENXIO ? kNotFound : kIoError;
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0 || !isCaptureNode(cap)) {
        close(fd);
        return kNotFound;
    }
    DeviceInfo info = describeNode(p.nodeName, cap);
    // Node numbers are handed out again after an unplug: a path whose ids
    // name another camera does not open this one.
    if ((!p.vid.empty() && p.vid != info.vid) || (!p.pid.empty() && p.pid != info.pid)) {
        close(fd);
        return kNotFound;
    }
    *out = std::make_unique<V4l2Device>(fd, info, p.nodeName);
    return kOk;
}

}  // namespace vqcam
