// The domain-transform recursive filter of CDepthFilters::Spatial.
#include <TovCommon/DepthFilters.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "processing/DepthFiltersCheck.h"

namespace TovCommon {

namespace {

// Four floats at a time through the compiler's vector extension (SSE on any x86-64; wider vectors would
// change the calling convention with the compiler's target options). The recursion runs along columns, whose
// pixels in one row are independent, so a row is processed four columns at a time; rows are filtered as the
// columns of the transposed frame.
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
constexpr size_t LANES = 4;

Floats Load(const float* from) {
    Floats value;
    std::memcpy(&value, from, sizeof(value));
    return value;
}

void Store(float* to, Floats value) { std::memcpy(to, &value, sizeof(value)); }

Floats Splat(float value) { return Floats{value, value, value, value}; }

// 2^x for x <= 0, within 2e-7 relative: 2^floor(x) from the exponent bits times a polynomial for
// 2^fraction. Exponents below -100 give about 2^-100, which is 0 for the filter's purpose.
Floats Exp2NonPositive(Floats x) {
    x = x < Splat(-100.0f) ? Splat(-100.0f) : x;
    Ints whole = __builtin_convertvector(x, Ints);  // truncation: one too high for negative fractions
    Floats wholeAsFloat = __builtin_convertvector(whole, Floats);
    const Ints above = wholeAsFloat > x;  // -1 where truncation went up
    whole += above;
    wholeAsFloat = __builtin_convertvector(whole, Floats);
    const Floats fraction = x - wholeAsFloat;  // in [0, 1)
    // Minimax polynomial of 2^f on [0, 1).
    Floats p = Splat(1.8775767e-3f);
    p = p * fraction + Splat(8.9893397e-3f);
    p = p * fraction + Splat(5.5826318e-2f);
    p = p * fraction + Splat(2.4015361e-1f);
    p = p * fraction + Splat(6.9315308e-1f);
    p = p * fraction + Splat(9.9999994e-1f);
    const Ints scale = (whole + 127) << 23;
    Floats power;
    std::memcpy(&power, &scale, sizeof(power));
    return p * power;
}

// The pass of the recursion along the columns of a rows x stride block, from the first row to the last
// (down) or back (up). log2Base = log2(1 - alpha), log2PerUnit = log2Base / delta.
void SweepColumns(float* data, size_t rows, size_t stride, bool down, float log2Base, float log2PerUnit) {
    const Floats zero = Splat(0.0f);
    const Floats base = Splat(log2Base);
    const Floats perUnit = Splat(log2PerUnit);
    for (size_t step = 1; step < rows; ++step) {
        const size_t row = down ? step : rows - 1 - step;
        float* current = data + row * stride;
        const float* previous = down ? current - stride : current + stride;
        for (size_t column = 0; column < stride; column += LANES) {
            const Floats value = Load(current + column);
            const Floats before = Load(previous + column);
            const Floats difference = value - before;
            const Floats distance = difference < zero ? -difference : difference;
            Floats weight = Exp2NonPositive(base + perUnit * distance);
            // A hole keeps 0 and a pixel after a hole starts the recursion anew.
            const Ints bothValid = (value != zero) & (before != zero);
            weight = bothValid ? weight : zero;
            Store(current + column, value + weight * (before - value));
        }
    }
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

size_t Padded(size_t count) { return (count + LANES - 1) / LANES * LANES; }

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
    // Both layouts have their rows padded to whole vectors with holes, which the recursion leaves alone.
    const size_t stride = Padded(width);
    const size_t transposedStride = Padded(height);
    std::vector<float> frame(height * stride, 0.0f);
    std::vector<float> transposed(width * transposedStride, 0.0f);
    for (size_t row = 0; row < height; ++row) {
        std::copy(image.values.begin() + static_cast<std::ptrdiff_t>(row * width),
                  image.values.begin() + static_cast<std::ptrdiff_t>((row + 1) * width),
                  frame.begin() + static_cast<std::ptrdiff_t>(row * stride));
    }
    const float log2Base = static_cast<float>(std::log2(1.0 - options.alpha));
    const float log2PerUnit = static_cast<float>(std::log2(1.0 - options.alpha) / options.delta);
    for (unsigned int iteration = 0; iteration < options.iterations; ++iteration) {
        Transpose(frame.data(), height, stride, width, transposed.data(), transposedStride);
        SweepColumns(transposed.data(), width, transposedStride, true, log2Base, log2PerUnit);
        SweepColumns(transposed.data(), width, transposedStride, false, log2Base, log2PerUnit);
        Transpose(transposed.data(), width, transposedStride, height, frame.data(), stride);
        SweepColumns(frame.data(), height, stride, true, log2Base, log2PerUnit);
        SweepColumns(frame.data(), height, stride, false, log2Base, log2PerUnit);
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
