#pragma once

// A bounds-checked walk over the fields of one protobuf message, enough to
// read what the loader needs of an ONNX model without trusting any length
// the bytes declare.

#include <cstddef>
#include <cstdint>
#include <string>

namespace synapse {
namespace proto {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
    uint32_t number = 0;
    uint32_t wire = 0;
    uint64_t value = 0;             // varint fields
    const uint8_t* data = nullptr;  // length-delimited and fixed-width fields
    size_t size = 0;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    explicit Reader(const Field& f) : Reader(f.data, f.size) {}

    // False at the end of the message or at a malformed field (then bad()).
    bool next(Field& f) {
        if (bad_ || p_ >= end_) return false;
        uint64_t key;
        if (!varint(key)) return fail();
        f.number = static_cast<uint32_t>(key >> 3);
        f.wire = static_cast<uint32_t>(key & 7);
        f.value = 0;
        f.data = nullptr;
        f.size = 0;
        switch (f.wire) {
            case kVarint: return varint(f.value) || fail();
            case kFixed64: return span(8, f);
            case kFixed32: return span(4, f);
            case kBytes: {
                uint64_t len;
                if (!varint(len) || len > static_cast<uint64_t>(end_ - p_)) return fail();
                return span(static_cast<size_t>(len), f);
            }
            default: return fail();
        }
    }

    bool bad() const { return bad_; }

    // Reads one varint of a packed run; false at its end or when cut short.
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
            const uint8_t b = *p_++;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }

    bool atEnd() const { return p_ >= end_; }

private:
    bool span(size_t n, Field& f) {
        if (static_cast<size_t>(end_ - p_) < n) return fail();
        f.data = p_;
        f.size = n;
        p_ += n;
        return true;
    }
    bool fail() {
        bad_ = true;
        return false;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    bool bad_ = false;
};

inline std::string text(const Field& f) { return std::string(reinterpret_cast<const char*>(f.data), f.size); }

}  // namespace proto
}  // namespace synapse
