// Bedrock codecs on camera-sized input: JPEG of a 640x480 RGB frame and
// Base64 of 100 KB. A plain copy of the same input is the reference the codec
// times are read against.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bedrock/vq_codec.h"

namespace {

// A 640x480 RGB frame for the JPEG benchmarks and a 100 KB payload for the Base64 ones.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kBase64Bytes = 100 * 1024;

// Pixel channels are x, y and x^y, each cut to one byte, giving varied but repeatable content. For
// example, pixel (300, 10) becomes (44, 10, 38).
std::vector<unsigned char> frame() {
    std::vector<unsigned char> img(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &img[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>((x ^ y) & 0xFF);
        }
    }
    return img;
}

std::vector<unsigned char> jpegOf(const std::vector<unsigned char>& img) {
    int size = 0;
    // A null output buffer asks only for the byte count the encoding needs.
    const int needed = vqRGBEncode2Jpg(img.data(), false, kWidth, kHeight, 96, 96, 85, nullptr, &size);
    // The buffer gets the reported size, or zero when the call reports none.
    std::vector<unsigned char> jpg(needed > 0 ? needed : 0);
    // The second call receives the size the first call reported.
    size = needed;
    vqRGBEncode2Jpg(img.data(), false, kWidth, kHeight, 96, 96, 85, jpg.data(), &size);
    return jpg;
}

// Throughput of a plain copy of the same frame bytes, the reference the codec figures are read
// against.
void BM_FrameCopy(benchmark::State& state) {
    const std::vector<unsigned char> img = frame();
    std::vector<unsigned char> out(img.size());
    for (auto _ : state) {
        std::memcpy(out.data(), img.data(), img.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img.size()));
}

void BM_JpegEncode640x480(benchmark::State& state) {
    const std::vector<unsigned char> img = frame();
    std::vector<unsigned char> out(img.size());
    for (auto _ : state) {
        // size is reset every iteration, so each call sees the full buffer size even if the
        // previous call changed it.
        int size = static_cast<int>(out.size());
        benchmark::DoNotOptimize(
            vqRGBEncode2Jpg(img.data(), state.range(0) != 0, kWidth, kHeight, 96, 96, 85, out.data(), &size));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img.size()));
}

void BM_JpegDecode640x480(benchmark::State& state) {
    // The JPEG is made once outside the timed loop, and only decoding is timed.
    const std::vector<unsigned char> jpg = jpegOf(frame());
    std::vector<unsigned char> out(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        int w = 0, h = 0, bytes = static_cast<int>(out.size());
        benchmark::DoNotOptimize(vqJpgDecode2RGB(jpg.data(), static_cast<int>(jpg.size()), out.data(),
                                                 state.range(0) != 0, &w, &h, &bytes));
    }
    // Counted in decoded RGB bytes, not compressed bytes, so the figure compares with the frame
    // copy.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

std::vector<unsigned char> payload() {
    std::vector<unsigned char> data(kBase64Bytes);
    // Bytes are i*131+7 cut to one byte; for example, i = 2 gives 269, stored as 13.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    return data;
}

void BM_PayloadCopy(benchmark::State& state) {
    const std::vector<unsigned char> data = payload();
    std::vector<unsigned char> out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}

void BM_Base64Encode100K(benchmark::State& state) {
    const std::vector<unsigned char> data = payload();
    // 102400 bytes make 34134 groups, so the encoding takes 136536 characters. 102400/3*4 gives
    // only 136532, and the added 8 cover the last partial group and a terminator.
    std::vector<char> text(static_cast<size_t>(kBase64Bytes) / 3 * 4 + 8);
    for (auto _ : state) {
        int len = 0;
        benchmark::DoNotOptimize(
            vqBase64Encode(data.data(), kBase64Bytes, text.data(), static_cast<int>(text.size()), &len));
    }
    state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}

void BM_Base64Decode100K(benchmark::State& state) {
    const std::vector<unsigned char> data = payload();
    // The text is encoded once outside the loop, so only decoding is timed.
    const std::string text = vqBase64Encode_stds(data.data(), kBase64Bytes);
    std::vector<unsigned char> out(data.size());
    for (auto _ : state) {
        int len = 0;
        benchmark::DoNotOptimize(vqBase64Decode(text.c_str(), out.data(), static_cast<int>(out.size()), &len));
    }
    state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}

void BM_Base64DecodeLenient100K(benchmark::State& state) {
    const std::vector<unsigned char> data = payload();
    const std::string text = vqBase64Encode_stds(data.data(), kBase64Bytes);
    // The string form needs no output buffer or length argument.
    for (auto _ : state) benchmark::DoNotOptimize(vqBase64Decode_stds(text));
    state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}

}  // namespace

BENCHMARK(BM_FrameCopy);
BENCHMARK(BM_JpegEncode640x480)->Arg(0)->Arg(1)->ArgName("swapRB");
BENCHMARK(BM_JpegDecode640x480)->Arg(0)->Arg(1)->ArgName("swapRB");
BENCHMARK(BM_PayloadCopy);
BENCHMARK(BM_Base64Encode100K);
BENCHMARK(BM_Base64Decode100K);
BENCHMARK(BM_Base64DecodeLenient100K);
