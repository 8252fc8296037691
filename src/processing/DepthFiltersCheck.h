// Checks shared by the depth filters: one-line std::invalid_argument texts naming the filter, the
// parameter and the value.
#pragma once

#include <TovCommon/DepthFilters.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace TovCommon {
namespace DepthFiltersCheck {

// Shortest text that reads back as the same double ("0.5", "20").
inline std::string Number(double value) {
    // The shortest form of a double needs at most 24 characters, so the buffer suffices and
    // result.ec is not examined. to_chars writes no terminating zero; the string is therefore
    // built from the two pointers.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

[[noreturn]] inline void Fail(const std::string& filter, const std::string& what) {
    throw std::invalid_argument(filter + ": " + what);
}

// The width is widened to size_t before multiplying, so the product is not computed in a narrower
// type. A frame of size 0 with no values passes.
inline void RequireImage(const CDepthImage& image, const std::string& filter) {
    if (image.values.size() != size_t(image.width) * image.height) {
        Fail(filter, "the frame holds " + std::to_string(image.values.size()) + " values, not " +
                         std::to_string(image.width) + " x " + std::to_string(image.height));
    }
}

// alpha in (0, 1].
inline void RequireAlpha(double alpha, const std::string& filter) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused.
    if (!(alpha > 0.0 && alpha <= 1.0)) {
        Fail(filter, "alpha must lie in (0, 1], not " + Number(alpha));
    }
}

// delta finite and above 0.
inline void RequireDelta(double delta, const std::string& filter) {
    if (!(delta > 0.0 && std::isfinite(delta))) {
        Fail(filter, "delta must be a positive number, not " + Number(delta));
    }
}

// ParseStep calls this for text, and CDepthFilters::Spatial calls it again for options built
// directly.
inline void RequireSpatialOptions(const CDepthFilters::CSpatialOptions& options, const std::string& filter) {
    RequireAlpha(options.alpha, filter);
    RequireDelta(options.delta, filter);
    if (options.iterations < 1 || options.iterations > 5) {
        Fail(filter, "iterations must lie in 1 to 5, not " + std::to_string(options.iterations));
    }
}

inline void RequireTemporalOptions(const CTemporalFilter::COptions& options, const std::string& filter) {
    RequireAlpha(options.alpha, filter);
    RequireDelta(options.delta, filter);
    // The window is checked even when persistValid is 0, that is, with persistence off.
    if (options.persistWindow < 1 || options.persistWindow > 8) {
        Fail(filter, "the persistence window must lie in 1 to 8 frames, not " +
                         std::to_string(options.persistWindow));
    }
    // "8/8" passes, while "5/4" is refused because five valid frames cannot occur among four.
    if (options.persistValid > options.persistWindow) {
        Fail(filter, "persistence needs at most " + std::to_string(options.persistWindow) +
                         " valid frames of " + std::to_string(options.persistWindow) + ", not " +
                         std::to_string(options.persistValid));
    }
}

// A factor of 1 is accepted.
inline void RequireDecimation(unsigned int factor, const std::string& filter) {
    if (factor < 1 || factor > CDepthFilters::MAX_DECIMATION) {
        Fail(filter, "the factor must lie in 1 to " + std::to_string(CDepthFilters::MAX_DECIMATION) +
                         ", not " + std::to_string(factor));
    }
}

// Equal bounds are accepted and leave a range of one value.
inline void RequireRange(unsigned int minimum, unsigned int maximum, const std::string& filter) {
    if (minimum > maximum) {
        Fail(filter,
             "the minimum " + std::to_string(minimum) + " lies above the maximum " + std::to_string(maximum));
    }
}

}  // namespace DepthFiltersCheck
}  // namespace TovCommon
