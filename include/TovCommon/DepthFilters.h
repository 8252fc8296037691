// Filters for 16-bit depth and disparity frames: decimation, range threshold, edge-preserving spatial
// smoothing, temporal smoothing across a recording, hole filling, and a chain of them built from a text.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/TiffFile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TovCommon {

// Conventions of every filter here:
// - A frame is row-major, rows top to bottom, one uint16_t per pixel in the frame's own units (depth
//   units as DepthScale states them, or disparity units); the value 0 means "no measurement" (a hole).
// - A hole stays a hole and never contributes to its neighbours; only the hole filling makes holes valid.
// - Results depend only on the inputs and the parameters (and, for the temporal filter, on the frames fed
//   before): the same input gives the same output on every run and on any number of threads.
// - Bad parameters or a frame whose size does not match its values throw std::invalid_argument with one
//   line naming the filter, the parameter and the value.

// One depth or disparity frame. format tells depth (nearer = smaller value) from disparity (nearer =
// larger value) where a filter cares: CPointCloud::IsDisparityFormat(format) means disparity.
struct TOVCOMMON_API CDepthImage {
    unsigned int width = 0;
    unsigned int height = 0;
    CTiffFile::ETiffFormat format = CTiffFile::eDepth;
    std::vector<uint16_t> values;  // width * height values
};

class TOVCOMMON_API CDepthFilters {
public:
    // Largest decimation factor.
    static constexpr unsigned int MAX_DECIMATION = 16;

    // Shrinks the frame by factor in both directions: output pixel (u, v) is the median of the valid values
    // of the input block [factor u, factor u + factor) x [factor v, factor v + factor) (with an even count
    // the lower of the two middle values, so that the result is always a measured value), or 0 when the
    // block holds none. The output is floor(width / factor) x floor(height / factor): a partial block at
    // the right or bottom edge is dropped. factor 1 returns the frame unchanged; 0 or above
    // MAX_DECIMATION throws.
    static CDepthImage Decimate(const CDepthImage& image, unsigned int factor);

    // The intrinsics of a frame decimated by factor, written into meta: each focal length that is set
    // becomes f / factor and each optical centre c becomes (c + 0.5) / factor - 0.5 (the centre of an
    // output pixel lies at the centre of its input block). Pairs that are not set stay not set.
    static void ScaleIntrinsics(CTiffFile::CMetaData& meta, unsigned int factor);

    // Sets every value outside [minimum, maximum] to 0 (in the frame's units; for disparity frames this is
    // a disparity range). minimum above maximum throws.
    static void Threshold(CDepthImage& image, uint16_t minimum, uint16_t maximum);

    // Edge-preserving smoothing by the recursive filter of the domain transform (Gastal and Oliveira,
    // "Domain Transform for Edge-Aware Image and Video Processing", 2011): each iteration runs along every
    // row left to right and back, then along every column top to bottom and back, computing
    //   J[n] = I[n] + w (J[n-1] - I[n]),  w = (1 - alpha) ^ (1 + |I[n] - J[n-1]| / delta)
    // so that alpha is the weight of the new sample on a flat surface (1: no smoothing) and each step of
    // delta units multiplies the weight of the past by another 1 - alpha: steps many times delta are
    // not smoothed across.
    // In the terms of the paper, a = 1 - alpha and sigma_s / sigma_r = 1 / delta. The recursion restarts
    // after every hole, so holes neither spread nor are blurred into. Results are rounded to the nearest
    // unit; a valid pixel stays at least 1. Each calling thread keeps two working buffers of 4 bytes per
    // pixel of the largest frame it filtered, for the next call.
    struct CSpatialOptions {
        double alpha = 0.5;           // in (0, 1]
        double delta = 20.0;          // in the frame's units, > 0
        unsigned int iterations = 2;  // 1 to 5
    };
    static void Spatial(CDepthImage& image, const CSpatialOptions& options);

    // Hole filling.
    // eFromLeft: each hole takes the value of the nearest valid pixel to its left in the same row; holes
    //   at the start of a row stay holes.
    // eFarthest, eNearest: one pass in row order; a hole takes the farthest (largest depth, smallest
    //   disparity) or the nearest (smallest depth, largest disparity) valid value among its eight
    //   neighbours, where the neighbours above and to the left are already filled by this pass. Holes with
    //   no valid neighbour stay holes.
    enum class EHoleFill { eFromLeft, eFarthest, eNearest };
    static void FillHoles(CDepthImage& image, EHoleFill mode);
    // "left", "farthest", "nearest"; and back (false for another text).
    static std::string HoleFillName(EHoleFill mode);
    static bool HoleFillFromName(const std::string& name, EHoleFill& mode);
};

// Temporal smoothing of the frames of one stream, fed in recording order. For each pixel it keeps the last
// filtered value S and which of the last eight frames held a measurement:
// - valid now, S valid and |value - S| <= delta: the output is alpha value + (1 - alpha) S;
// - valid now otherwise (a first measurement, or a step beyond delta): the output is the value itself;
// - a hole now: when persistence is on and the pixel was valid in at least persistValid of the last
//   persistWindow frames before this one, the output is S (the hole is bridged); otherwise it stays a hole.
// S becomes the output whenever that is valid. A frame of another size than the one before starts anew, as
// Reset does. Results are rounded to the nearest unit. Not thread-safe: one stream, one thread at a time.
class TOVCOMMON_API CTemporalFilter {
public:
    struct COptions {
        double alpha = 0.4;              // weight of the new frame, in (0, 1]
        double delta = 20.0;             // in the frame's units, > 0
        unsigned int persistValid = 0;   // 0: holes are never bridged; else 1 to persistWindow
        unsigned int persistWindow = 8;  // 1 to 8 frames
    };

    CTemporalFilter();
    // Throws std::invalid_argument for options outside their ranges.
    explicit CTemporalFilter(const COptions& options);
    ~CTemporalFilter();
    CTemporalFilter(const CTemporalFilter& other);
    CTemporalFilter& operator=(const CTemporalFilter& other);
    CTemporalFilter(CTemporalFilter&& other) noexcept;
    CTemporalFilter& operator=(CTemporalFilter&& other) noexcept;

    const COptions& Options() const;
    // Filters the next frame of the stream in place.
    void Apply(CDepthImage& image);
    // Forgets every frame fed so far (start of another stream or recording).
    void Reset();

private:
    struct CState;
    std::unique_ptr<CState> mState;
};

// A chain of filters built from a text of steps separated by commas, each a name with arguments after ':'
// given in order or as name=value:
//   decimate:K                                 (K 1 to 16; intrinsics in the metadata scaled)
//   threshold:MIN:MAX                          (min=, max=; in the frame's units)
//   spatial[:ALPHA[:DELTA[:ITERATIONS]]]       (alpha=, delta=, iterations=; defaults 0.5, 20, 2)
//   temporal[:ALPHA[:DELTA[:PERSIST]]]         (alpha=, delta=, persist=; defaults 0.4, 20, off;
//                                               PERSIST is "off" or M/N: valid in M of the last N frames)
//   holes[:left|farthest|nearest]              (mode=; default nearest)
// for example "decimate:2,spatial,temporal:persist=2/3,holes:nearest". The steps run in the order given.
// A chain with a temporal step keeps state: feed it the frames of one stream in order (one thread at a
// time) and Reset it, or use a copy, for another stream.
class TOVCOMMON_API CDepthFilterChain {
public:
    CDepthFilterChain();
    ~CDepthFilterChain();
    CDepthFilterChain(const CDepthFilterChain& other);
    CDepthFilterChain& operator=(const CDepthFilterChain& other);
    CDepthFilterChain(CDepthFilterChain&& other) noexcept;
    CDepthFilterChain& operator=(CDepthFilterChain&& other) noexcept;

    // Throws std::invalid_argument with one line naming the step (by number and text) and what is wrong,
    // e.g. "filter chain: step 2 \"spatail\": unknown filter (known: decimate, threshold, spatial,
    // temporal, holes)".
    static CDepthFilterChain Parse(const std::string& text);

    // The chain as text with every argument spelled out; Parse of it gives the same chain.
    std::string Text() const;
    size_t Steps() const;
    // Whether the step keeps state from frame to frame (the temporal filter).
    bool IsStateful(size_t step) const;

    // Runs steps [first, end) on the frame; meta follows the frame (decimation scales its intrinsics).
    // Stateless steps may run on several frames at once from several threads; stateful ones must see the
    // frames of a stream in order, one at a time. Throws std::invalid_argument for a step outside the chain.
    void Apply(CDepthImage& image, CTiffFile::CMetaData& meta, size_t first, size_t end);
    // Every step, in order.
    void Apply(CDepthImage& image, CTiffFile::CMetaData& meta);
    // Forgets the frames the stateful steps have seen.
    void Reset();

private:
    struct CSteps;
    std::unique_ptr<CSteps> mSteps;
};

}  // namespace TovCommon
