// Decimation, threshold, hole filling and the temporal filter of depth and disparity frames.
#include <TovCommon/DepthFilters.h>
#include <TovCommon/PointCloud.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "processing/DepthFiltersCheck.h"

namespace TovCommon {

namespace {

// The lower median of the first count values: for an even count the smaller of the two middle ones, so
// that the result is one of the values.
uint16_t LowerMedian(uint16_t* values, size_t count) {
    if (count <= 8) {
        for (size_t i = 1; i < count; ++i) {
            const uint16_t value = values[i];
            size_t j = i;
            for (; j > 0 && values[j - 1] > value; --j) {
                values[j] = values[j - 1];
            }
            values[j] = value;
        }
        return values[(count - 1) / 2];
    }
    uint16_t* middle = values + (count - 1) / 2;
    std::nth_element(values, middle, values + count);
    return *middle;
}

typedef uint16_t Values8 __attribute__((vector_size(16)));
typedef int16_t Masks8 __attribute__((vector_size(16)));

// Sorts the pair: a gets the smaller value. Works on single values and on vectors alike.
template <typename T>
void Order(T& a, T& b) {
    const T low = a < b ? a : b;
    b = a < b ? b : a;
    a = low;
}

// The lower median of the valid values among four, holes (0) first after sorting: the valid values occupy
// s[4 - valid] .. s[3], the median is s[4 - valid + (valid - 1) / 2]: s1 for four, s2 for three or two,
// s3 for one.
uint16_t LowerMedianOfFour(uint16_t s0, uint16_t s1, uint16_t s2, uint16_t s3) {
    const int valid = (s0 != 0) + (s1 != 0) + (s2 != 0) + (s3 != 0);
    Order(s0, s1);
    Order(s2, s3);
    Order(s0, s2);
    Order(s1, s3);
    Order(s1, s2);
    return valid == 4 ? s1 : valid >= 2 ? s2 : valid == 1 ? s3 : 0;
}

// The even and the odd lanes of the sixteen values of two vectors, with each compiler's shuffle.
#if defined(__clang__)
#define TOVCOMMON_EVEN_LANES(a, b) __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14)
#define TOVCOMMON_ODD_LANES(a, b) __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15)
#else
#define TOVCOMMON_EVEN_LANES(a, b) __builtin_shuffle(a, b, Values8{0, 2, 4, 6, 8, 10, 12, 14})
#define TOVCOMMON_ODD_LANES(a, b) __builtin_shuffle(a, b, Values8{1, 3, 5, 7, 9, 11, 13, 15})
#endif

// The common factor without a block buffer: eight output pixels at a time with the same sorting network
// on vectors, and LowerMedianOfFour for the rest of a row.
void DecimateByTwo(const CDepthImage& image, CDepthImage& result) {
    for (size_t v = 0; v < result.height; ++v) {
        const uint16_t* top = image.values.data() + 2 * v * image.width;
        const uint16_t* bottom = top + image.width;
        uint16_t* out = result.values.data() + v * result.width;
        size_t u = 0;
        for (; u + 8 <= result.width; u += 8) {
            Values8 top0, top1, bottom0, bottom1;
            std::memcpy(&top0, top + 2 * u, sizeof(top0));
            std::memcpy(&top1, top + 2 * u + 8, sizeof(top1));
            std::memcpy(&bottom0, bottom + 2 * u, sizeof(bottom0));
            std::memcpy(&bottom1, bottom + 2 * u + 8, sizeof(bottom1));
            Values8 s0 = TOVCOMMON_EVEN_LANES(top0, top1);
            Values8 s1 = TOVCOMMON_ODD_LANES(top0, top1);
            Values8 s2 = TOVCOMMON_EVEN_LANES(bottom0, bottom1);
            Values8 s3 = TOVCOMMON_ODD_LANES(bottom0, bottom1);
            const Values8 zero = {};
            // Each comparison gives -1 where true.
            const Masks8 valid = -((s0 != zero) + (s1 != zero) + (s2 != zero) + (s3 != zero));
            Order(s0, s1);
            Order(s2, s3);
            Order(s0, s2);
            Order(s1, s3);
            Order(s1, s2);
            const Masks8 four = valid == 4;
            const Masks8 twoOrMore = valid >= 2;
            const Masks8 one = valid == 1;
            const Values8 median = four ? s1 : twoOrMore ? s2 : one ? s3 : zero;
            std::memcpy(out + u, &median, sizeof(median));
        }
        for (; u < result.width; ++u) {
            out[u] = LowerMedianOfFour(top[2 * u], top[2 * u + 1], bottom[2 * u], bottom[2 * u + 1]);
        }
    }
}

void ScalePair(CTiffFile::CMetaDataAttribute<CTiffFile::DoublePair>& pair, double scale, double shift) {
    if (pair.IsSet()) {
        pair = CTiffFile::DoublePair((pair.mValue.first + shift) * scale - shift,
                                     (pair.mValue.second + shift) * scale - shift);
    }
}

// Whether candidate is preferred to best (0: none yet) under the fill mode: farther or nearer, where a
// larger value is farther for depth and nearer for disparity.
bool Preferred(uint16_t candidate, uint16_t best, bool wantLarger) {
    return candidate != 0 && (best == 0 || (wantLarger ? candidate > best : candidate < best));
}

void FillFromLeft(CDepthImage& image) {
    for (size_t row = 0; row < image.height; ++row) {
        uint16_t* values = image.values.data() + row * image.width;
        uint16_t last = 0;
        for (size_t column = 0; column < image.width; ++column) {
            if (values[column] == 0) {
                values[column] = last;
            } else {
                last = values[column];
            }
        }
    }
}

// In place and in row order: the neighbours above and to the left hold what this pass filled, the others
// still the input.
void FillFromNeighbours(CDepthImage& image, bool wantLarger) {
    const long width = static_cast<long>(image.width);
    const long height = static_cast<long>(image.height);
    uint16_t* values = image.values.data();
    for (long row = 0; row < height; ++row) {
        for (long column = 0; column < width; ++column) {
            uint16_t& value = values[row * width + column];
            if (value != 0) {
                continue;
            }
            uint16_t best = 0;
            for (long r = std::max(0L, row - 1); r <= std::min(height - 1, row + 1); ++r) {
                for (long c = std::max(0L, column - 1); c <= std::min(width - 1, column + 1); ++c) {
                    const uint16_t candidate = values[r * width + c];
                    if (Preferred(candidate, best, wantLarger)) {
                        best = candidate;
                    }
                }
            }
            value = best;
        }
    }
}

}  // namespace

// --- decimation, threshold, holes ------------------------------------------------------------------------

CDepthImage CDepthFilters::Decimate(const CDepthImage& image, unsigned int factor) {
    DepthFiltersCheck::RequireImage(image, "decimation");
    DepthFiltersCheck::RequireDecimation(factor, "decimation");
    if (factor == 1) {
        return image;
    }
    CDepthImage result;
    result.format = image.format;
    result.width = image.width / factor;
    result.height = image.height / factor;
    result.values.resize(size_t(result.width) * result.height);
    if (factor == 2) {
        DecimateByTwo(image, result);
        return result;
    }
    std::vector<uint16_t> block(size_t(factor) * factor);
    for (size_t v = 0; v < result.height; ++v) {
        for (size_t u = 0; u < result.width; ++u) {
            size_t count = 0;
            for (size_t row = v * factor; row < (v + 1) * factor; ++row) {
                const uint16_t* values = image.values.data() + row * image.width + u * factor;
                for (size_t column = 0; column < factor; ++column) {
                    if (values[column] != 0) {
                        block[count++] = values[column];
                    }
                }
            }
            result.values[v * result.width + u] = count == 0 ? 0 : LowerMedian(block.data(), count);
        }
    }
    return result;
}

void CDepthFilters::ScaleIntrinsics(CTiffFile::CMetaData& meta, unsigned int factor) {
    DepthFiltersCheck::RequireDecimation(factor, "decimation");
    const double scale = 1.0 / factor;
    ScalePair(meta.OpticalFocalLenLeft, scale, 0.0);
    ScalePair(meta.OpticalFocalLenRight, scale, 0.0);
    // Pixel centres sit at integer coordinates: the block of input pixels k u .. k u + k - 1 has its centre
    // at k u + (k - 1) / 2, so c' = (c - (k - 1) / 2) / k = (c + 0.5) / k - 0.5.
    ScalePair(meta.OpticalCenterLeft, scale, 0.5);
    ScalePair(meta.OpticalCenterRight, scale, 0.5);
}

void CDepthFilters::Threshold(CDepthImage& image, uint16_t minimum, uint16_t maximum) {
    DepthFiltersCheck::RequireImage(image, "threshold");
    DepthFiltersCheck::RequireRange(minimum, maximum, "threshold");
    for (uint16_t& value : image.values) {
        value = value < minimum || value > maximum ? 0 : value;
    }
}

void CDepthFilters::FillHoles(CDepthImage& image, EHoleFill mode) {
    DepthFiltersCheck::RequireImage(image, "hole filling");
    const bool disparity = CPointCloud::IsDisparityFormat(image.format);
    switch (mode) {
        case EHoleFill::eFromLeft:
            return FillFromLeft(image);
        case EHoleFill::eFarthest:
            return FillFromNeighbours(image, !disparity);
        case EHoleFill::eNearest:
            return FillFromNeighbours(image, disparity);
    }
    DepthFiltersCheck::Fail("hole filling", "unknown mode " + std::to_string(static_cast<int>(mode)));
}

namespace {

struct CHoleFillName {
    CDepthFilters::EHoleFill mode;
    const char* name;
};

const CHoleFillName HOLE_FILL_NAMES[] = {{CDepthFilters::EHoleFill::eFromLeft, "left"},
                                         {CDepthFilters::EHoleFill::eFarthest, "farthest"},
                                         {CDepthFilters::EHoleFill::eNearest, "nearest"}};

}  // namespace

std::string CDepthFilters::HoleFillName(EHoleFill mode) {
    for (const CHoleFillName& entry : HOLE_FILL_NAMES) {
        if (entry.mode == mode) {
            return entry.name;
        }
    }
    return "";
}

bool CDepthFilters::HoleFillFromName(const std::string& name, EHoleFill& mode) {
    for (const CHoleFillName& entry : HOLE_FILL_NAMES) {
        if (name == entry.name) {
            mode = entry.mode;
            return true;
        }
    }
    return false;
}

// --- temporal filter ------------------------------------------------------------------------------------

struct CTemporalFilter::CState {
    COptions options;
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<float> last;       // the last valid output per pixel, 0 when there was none
    std::vector<uint8_t> history;  // bit i: the pixel held a measurement i + 1 frames ago
};

CTemporalFilter::CTemporalFilter() : CTemporalFilter(COptions()) {}

CTemporalFilter::CTemporalFilter(const COptions& options) : mState(new CState) {
    DepthFiltersCheck::RequireTemporalOptions(options, "temporal filter");
    mState->options = options;
}

CTemporalFilter::~CTemporalFilter() = default;
CTemporalFilter::CTemporalFilter(const CTemporalFilter& other) : mState(new CState(*other.mState)) {}
CTemporalFilter& CTemporalFilter::operator=(const CTemporalFilter& other) {
    if (this != &other) {
        mState.reset(new CState(*other.mState));
    }
    return *this;
}
CTemporalFilter::CTemporalFilter(CTemporalFilter&& other) noexcept : mState(new CState) {
    std::swap(mState, other.mState);
}
CTemporalFilter& CTemporalFilter::operator=(CTemporalFilter&& other) noexcept {
    std::swap(mState, other.mState);
    return *this;
}

const CTemporalFilter::COptions& CTemporalFilter::Options() const { return mState->options; }

void CTemporalFilter::Reset() {
    mState->width = 0;
    mState->height = 0;
    mState->last.clear();
    mState->history.clear();
}

void CTemporalFilter::Apply(CDepthImage& image) {
    DepthFiltersCheck::RequireImage(image, "temporal filter");
    CState& state = *mState;
    if (image.width != state.width || image.height != state.height) {
        Reset();
        state.width = image.width;
        state.height = image.height;
        state.last.assign(image.values.size(), 0.0f);
        state.history.assign(image.values.size(), 0);
    }
    const float alpha = static_cast<float>(state.options.alpha);
    const float delta = static_cast<float>(state.options.delta);
    const unsigned int window = state.options.persistWindow;
    const unsigned int needed = state.options.persistValid;
    const uint8_t windowMask = static_cast<uint8_t>((1u << window) - 1u);
    for (size_t i = 0; i < image.values.size(); ++i) {
        const uint16_t value = image.values[i];
        float& last = state.last[i];
        uint8_t& history = state.history[i];
        if (value != 0) {
            const float current = value;
            if (last != 0.0f && std::fabs(current - last) <= delta) {
                last = alpha * current + (1.0f - alpha) * last;
            } else {
                last = current;
            }
            image.values[i] = static_cast<uint16_t>(last + 0.5f);
        } else if (needed != 0 && last != 0.0f && std::bitset<8>(history & windowMask).count() >= needed) {
            image.values[i] = static_cast<uint16_t>(last + 0.5f);
        }
        history = static_cast<uint8_t>((history << 1) | (value != 0 ? 1 : 0));
    }
}

}  // namespace TovCommon
