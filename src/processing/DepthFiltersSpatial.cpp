// The domain-transform recursive filter of CDepthFilters::Spatial.
#include <TovCommon/DepthFilters.h>
#include <TovCommon/OsUtilities.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "processing/DepthFiltersCheck.h"

namespace TovCommon {

namespace {

// The recursion runs along columns, whose pixels in one row are independent, so a row is processed a
// vector of columns at a time; rows are filtered as the columns of the transposed frame. The kernel is
// written once over the compiler's vector extension and built twice: for eight floats with AVX2 where the
// processor has it, and for four with the SSE2 every x86-64 has. Both do the same IEEE operations lane by
// lane (no contraction into fused multiply-adds in standard C++ mode), so the result does not depend on
// the processor.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));
// Rows are padded to a whole number of the wider vectors, with holes, which the recursion leaves alone.
constexpr size_t PADDING = 8;

// One pass of the recursion along the columns of a rows x stride block, from the first row to the last
// (down) or back (up). log2Base = log2(1 - alpha), log2PerUnit = log2Base / delta. The weight
// 2^(log2Base + log2PerUnit |difference|) is computed as 2^floor(x), from the exponent bits, times a
// polynomial for 2^fraction (within 1e-7 relative); exponents below -100 count as -100, a weight that is
// 0 for the filter's purpose. Kept in one function, without vector arguments or results, because those
// would change the calling convention between the two builds.
template <typename Floats, typename Ints>
inline __attribute__((always_inline)) void SweepKernel(float* data, size_t rows, size_t stride, bool down,
                                                       float log2Base, float log2PerUnit) {
    constexpr size_t LANES = sizeof(Floats) / sizeof(float);
    const Floats zero = {};
    const Floats lowest = zero - 100.0f;
    const Ints magnitude = (Ints{} + 0x7FFFFFFF);
    for (size_t step = 1; step < rows; ++step) {
        const size_t row = down ? step : rows - 1 - step;
        float* current = data + row * stride;
        const float* previous = down ? current - stride : current + stride;
        for (size_t column = 0; column < stride; column += LANES) {
            Floats value;
            Floats before;
            std::memcpy(&value, current + column, sizeof(value));
            std::memcpy(&before, previous + column, sizeof(before));
            const Floats difference = value - before;
            Ints distanceBits;
            std::memcpy(&distanceBits, &difference, sizeof(distanceBits));
            distanceBits &= magnitude;  // the sign bit cleared: |difference|
            Floats distance;
            std::memcpy(&distance, &distanceBits, sizeof(distance));
            Floats x = log2Base + log2PerUnit * distance;
            x = x < lowest ? lowest : x;
            Ints whole = __builtin_convertvector(x, Ints);  // truncated: one too high for negative fractions
            whole += __builtin_convertvector(whole, Floats) > x;
            const Floats fraction = x - __builtin_convertvector(whole, Floats);
            Floats weight = 1.8775767e-3f * fraction + 8.9893397e-3f;
            weight = weight * fraction + 5.5826318e-2f;
            weight = weight * fraction + 2.4015361e-1f;
            weight = weight * fraction + 6.9315308e-1f;
            weight = weight * fraction + 9.9999994e-1f;
            const Ints scaleBits = (whole + 127) << 23;
            Floats scale;
            std::memcpy(&scale, &scaleBits, sizeof(scale));
            weight *= scale;
            // A hole keeps 0 and a pixel after a hole starts the recursion anew.
            weight = ((value != zero) & (before != zero)) ? weight : zero;
            const Floats result = value + weight * (before - value);
            std::memcpy(current + column, &result, sizeof(result));
        }
    }
}

__attribute__((target("avx2"))) void SweepColumnsAvx2(float* data, size_t rows, size_t stride, bool down,
                                                      float log2Base, float log2PerUnit) {
    SweepKernel<Floats8, Ints8>(data, rows, stride, down, log2Base, log2PerUnit);
}

void SweepColumnsSse2(float* data, size_t rows, size_t stride, bool down, float log2Base, float log2PerUnit) {
    SweepKernel<Floats4, Ints4>(data, rows, stride, down, log2Base, log2PerUnit);
}

// to (columns x toStride) = transpose of from (rows x fromStride), in tiles that stay in the cache.
void Transpose(const float* from, size_t rows, size_t fromStride, size_t columns, float* to,
               size_t toStride) {
    constexpr size_t TILE = 32;
    for (size_t row0 = 0; row0 < rows; row0 += TILE) {
        const size_t rowEnd = std::min(rows, row0 + TILE);
        for (size_t column0 = 0; column0 < columns; column0 += TILE) {
            const size_t columnEnd = std::min(columns, column0 + TILE);
            for (size_t row = row0; row < rowEnd; ++row) {
                for (size_t column = column0; column < columnEnd; ++column) {
                    to[column * toStride + row] = from[row * fromStride + column];
                }
            }
        }
    }
}

size_t Padded(size_t count) { return (count + PADDING - 1) / PADDING * PADDING; }

// Sets the padding of every row (columns used .. stride) to holes.
void ClearPadding(std::vector<float>& data, size_t rows, size_t used, size_t stride) {
    for (size_t row = 0; row < rows; ++row) {
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(row * stride + used),
                  data.begin() + static_cast<std::ptrdiff_t>((row + 1) * stride), 0.0f);
    }
}

}  // namespace

void CDepthFilters::Spatial(CDepthImage& image, const CSpatialOptions& options) {
    DepthFiltersCheck::RequireImage(image, "spatial filter");
    DepthFiltersCheck::RequireSpatialOptions(options, "spatial filter");
    // alpha 1 takes every new sample whole: nothing to do. The weight of the past would be 0^x.
    if (options.alpha >= 1.0 || image.values.empty()) {
        return;
    }
    const size_t width = image.width;
    const size_t height = image.height;
    const size_t stride = Padded(width);
    const size_t transposedStride = Padded(height);
    // Fresh buffers of a frame's size cost more in page faults than the filter in arithmetic; each thread
    // keeps its own for the next frame.
    thread_local std::vector<float> frame;
    thread_local std::vector<float> transposed;
    frame.resize(height * stride);
    transposed.resize(width * transposedStride);
    ClearPadding(frame, height, width, stride);
    ClearPadding(transposed, width, height, transposedStride);
    for (size_t row = 0; row < height; ++row) {
        std::copy(image.values.begin() + static_cast<std::ptrdiff_t>(row * width),
                  image.values.begin() + static_cast<std::ptrdiff_t>((row + 1) * width),
                  frame.begin() + static_cast<std::ptrdiff_t>(row * stride));
    }
    const auto sweep = COsUtilities::AVXIsSupported(PADDING * sizeof(float), COsUtilities::eOptimizationAVX)
                           ? SweepColumnsAvx2
                           : SweepColumnsSse2;
    const float log2Base = static_cast<float>(std::log2(1.0 - options.alpha));
    const float log2PerUnit = static_cast<float>(std::log2(1.0 - options.alpha) / options.delta);
    for (unsigned int iteration = 0; iteration < options.iterations; ++iteration) {
        Transpose(frame.data(), height, stride, width, transposed.data(), transposedStride);
        sweep(transposed.data(), width, transposedStride, true, log2Base, log2PerUnit);
        sweep(transposed.data(), width, transposedStride, false, log2Base, log2PerUnit);
        Transpose(transposed.data(), width, transposedStride, height, frame.data(), stride);
        sweep(frame.data(), height, stride, true, log2Base, log2PerUnit);
        sweep(frame.data(), height, stride, false, log2Base, log2PerUnit);
    }
    for (size_t row = 0; row < height; ++row) {
        const float* from = frame.data() + row * stride;
        uint16_t* to = image.values.data() + row * width;
        for (size_t column = 0; column < width; ++column) {
            // Valid values are averages of values of at least 1, so they round to at least 1.
            to[column] = static_cast<uint16_t>(from[column] + 0.5f);
        }
    }
}

}  // namespace TovCommon
