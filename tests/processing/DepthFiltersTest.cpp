/*
 * Checks the depth filters one by one on tiny images worked out by hand, then against plain
 * reference versions on larger ones, and last the chain that builds them from text. A value of 0
 * is a hole throughout: filters skip it, and hole filling or the persistence of the temporal
 * filter may replace it. Most filters change an image in place, while decimation returns a smaller
 * one. The temporal filter carries state from frame to frame, so the tests of it and of the chain
 * depend on the order of their calls.
 */
#include <TovCommon/DepthFilters.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TovCommon::CDepthFilterChain;
using TovCommon::CDepthFilters;
using TovCommon::CDepthImage;
using TovCommon::CTemporalFilter;
using TovCommon::CTiffFile;

CDepthImage Image(unsigned int width, unsigned int height, std::vector<uint16_t> values,
                  CTiffFile::ETiffFormat format = CTiffFile::eDepth) {
    // Values are stored row by row. Their number is not checked against width * height, and the
    // test of mismatched frames makes use of that.
    CDepthImage image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.values = std::move(values);
    return image;
}

// A tilted surface with noise, a step and holes, as a depth camera sees a box on a table.
CDepthImage Scene(unsigned int width, unsigned int height, unsigned int seed) {
    // The fixed seed makes a scene repeatable; frames with different seeds differ in noise and in
    // the place of their holes.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    CDepthImage image = Image(width, height, std::vector<uint16_t>(size_t(width) * height));
    for (unsigned int v = 0; v < height; ++v) {
        for (unsigned int u = 0; u < width; ++u) {
            // The box takes the columns strictly between the two thirds: for a width of 37 these
            // are 13 to 23. The ground rises by 2 per row and 1 per column.
            const double surface = (u > width / 3 && u < 2 * width / 3 ? 800.0 : 1500.0) + 2.0 * v + u;
            // 7 and 13 share no factor, so each run of 13 neighbouring columns holds exactly one
            // hole; the same goes for rows.
            const bool hole = (u * 7 + v * 3 + seed) % 13 == 0;
            image.values[v * width + u] =
                hole ? 0 : static_cast<uint16_t>(std::lround(surface + noise(random)));
        }
    }
    return image;
}

// Compares in both directions: no hole may be filled and no valid value may turn into 0. A failed
// ASSERT ends this helper but not the test that called it.
void ExpectHolesKept(const CDepthImage& before, const CDepthImage& after) {
    ASSERT_EQ(before.values.size(), after.values.size());
    for (size_t i = 0; i < before.values.size(); ++i) {
        ASSERT_EQ(before.values[i] == 0, after.values[i] == 0) << "pixel " << i;
    }
}

// --- decimation -------------------------------------------------------------------------------------------

TEST(CDepthFilters, DecimationTakesTheLowerMedianOfTheValidValuesOfEachBlock) {
    // Blocks: {10, 20, 30, 0} -> 20; {0, 0, 0, 0} -> 0; {7, 9, 8, 100} -> 8 (lower of 8 and 9);
    // {0, 0, 0, 5} -> 5. The fifth row and column form partial blocks and are dropped.
    const CDepthImage image = Image(5, 5, {10, 20,  0, 0, 1,  //
                                           30, 0,   0, 0, 1,  //
                                           7,  9,   0, 0, 1,  //
                                           8,  100, 0, 5, 1,  //
                                           1,  1,   1, 1, 1});
    const CDepthImage result = CDepthFilters::Decimate(image, 2);
    EXPECT_EQ(result.width, 2u);
    EXPECT_EQ(result.height, 2u);
    EXPECT_EQ(result.values, (std::vector<uint16_t>{20, 0, 8, 5}));

    // A 4 x 4 block of sixteen values with two holes: the lower median of 14 is the 7th smallest.
    std::vector<uint16_t> big = {0, 0, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3};
    // The valid values are 3 to 16, so the 7th smallest is 9. The upper median would be 10.
    EXPECT_EQ(CDepthFilters::Decimate(Image(4, 4, big), 4).values, (std::vector<uint16_t>{9}));
    // Factor 1 returns the values unchanged, the partial blocks of factor 2 included.
    EXPECT_EQ(CDepthFilters::Decimate(image, 1).values, image.values);
}

// The lower median of the valid values of each block, by sorting them.
CDepthImage ReferenceDecimation(const CDepthImage& image, unsigned int factor) {
    // Integer division drops the partial blocks at the right and lower edges: 55 / 2 = 27 columns,
    // with the last one unused.
    CDepthImage result = Image(image.width / factor, image.height / factor, {});
    for (unsigned int v = 0; v < result.height; ++v) {
        for (unsigned int u = 0; u < result.width; ++u) {
            std::vector<uint16_t> valid;
            for (unsigned int row = v * factor; row < (v + 1) * factor; ++row) {
                for (unsigned int column = u * factor; column < (u + 1) * factor; ++column) {
                    if (image.values[row * image.width + column] != 0) {
                        valid.push_back(image.values[row * image.width + column]);
                    }
                }
            }
            std::sort(valid.begin(), valid.end());
            // The index (n - 1) / 2 picks the lower median: 1 for three or four values. The empty
            // case has to be split off first, since n - 1 would wrap around for an unsigned 0.
            result.values.push_back(valid.empty() ? 0 : valid[(valid.size() - 1) / 2]);
        }
    }
    return result;
}

TEST(CDepthFilters, DecimationAgreesWithSortingEveryBlock) {
    // Every second value a hole, and values from a small set so that ties occur: blocks of every count of
    // valid values, rows long enough for the vectorised path and with a remainder for the plain one.
    std::mt19937 random(7);
    for (const unsigned int factor : {2u, 3u, 5u}) {
        // 55 columns leave a remainder of 1 for the factors 2 and 3 and none for 5; the 21 rows
        // leave 1, 0 and 1.
        CDepthImage image = Image(2 * 8 * 3 + 7, 21, {});
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
            // The values are 1, 1001, 2001, 3001 and 4001, so a valid value is never mistaken for
            // a hole.
            image.values.push_back(random() % 2 == 0 ? 0 : static_cast<uint16_t>(1 + random() % 5 * 1000));
        }
        const CDepthImage result = CDepthFilters::Decimate(image, factor);
        const CDepthImage expected = ReferenceDecimation(image, factor);
        EXPECT_EQ(result.width, expected.width);
        EXPECT_EQ(result.values, expected.values) << "factor " << factor;
    }
}

TEST(CDepthFilters, DecimationRefusesFactorsOutsideItsRangeAndMismatchedFrames) {
    const CDepthImage image = Image(4, 4, std::vector<uint16_t>(16, 1));
    // The nearest factors outside the range, one on each side.
    for (const unsigned int factor : {0u, CDepthFilters::MAX_DECIMATION + 1}) {
        EXPECT_THROW(CDepthFilters::Decimate(image, factor), std::invalid_argument) << factor;
    }
    // 15 values for 4 x 4 pixels: the size has to be checked before blocks are read, or the last
    // block would reach past the end.
    EXPECT_THROW(CDepthFilters::Decimate(Image(4, 4, std::vector<uint16_t>(15, 1)), 2),
                 std::invalid_argument);
    // A frame smaller than one block gives an empty frame, not an error.
    const CDepthImage empty = CDepthFilters::Decimate(Image(3, 3, std::vector<uint16_t>(9, 1)), 4);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_TRUE(empty.values.empty());
}

TEST(CDepthFilters, DecimationScalesTheIntrinsicsThatAreSet) {
    CTiffFile::CMetaData meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(600.0, 610.0);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(319.5, 239.5);  // the centre of a 640 x 480 frame
    meta.OpticalCenterRight = CTiffFile::DoublePair(0.0, 1.0);
    // Focal lengths are divided by the factor. Centres count from the middle of pixel 0, so half a
    // pixel is added before the division and taken off after it: (319.5 + 0.5) / 2 - 0.5 = 159.5.
    // Plain division would give 159.75.
    CDepthFilters::ScaleIntrinsics(meta, 2);
    EXPECT_EQ(meta.OpticalFocalLenLeft.mValue, CTiffFile::DoublePair(300.0, 305.0));
    // Still the centre of the 320 x 240 frame.
    EXPECT_EQ(meta.OpticalCenterLeft.mValue, CTiffFile::DoublePair(159.5, 119.5));
    // Input pixel 0 lies a quarter pixel left of output pixel 0's centre; input pixel 1 a quarter right.
    EXPECT_EQ(meta.OpticalCenterRight.mValue, CTiffFile::DoublePair(-0.25, 0.25));
    // A field that was not set stays unset instead of turning into a scaled 0.
    EXPECT_FALSE(meta.OpticalFocalLenRight.IsSet());
    EXPECT_THROW(CDepthFilters::ScaleIntrinsics(meta, 0), std::invalid_argument);
}

// --- threshold --------------------------------------------------------------------------------------------

TEST(CDepthFilters, ThresholdKeepsExactlyTheValuesInTheClosedRange) {
    // Each bound is tested with its two neighbours. Values outside become holes, and a hole stays
    // one.
    CDepthImage image = Image(7, 1, {0, 99, 100, 101, 4999, 5000, 5001});
    CDepthFilters::Threshold(image, 100, 5000);
    EXPECT_EQ(image.values, (std::vector<uint16_t>{0, 0, 100, 101, 4999, 5000, 0}));
    // A minimum above the maximum is an error, not a range that matches nothing.
    EXPECT_THROW(CDepthFilters::Threshold(image, 6, 5), std::invalid_argument);
}

// --- spatial filter ---------------------------------------------------------------------------------------

// The filter as its header states it, in double precision and without vectors or transposition.
CDepthImage ReferenceSpatial(CDepthImage image, const CDepthFilters::CSpatialOptions& options) {
    // Signed, because the backward sweeps count down and step to neighbours by adding and
    // subtracting.
    const long width = image.width;
    const long height = image.height;
    std::vector<double> data(image.values.begin(), image.values.end());
    // One pass over all lines in one direction. step leads to the next pixel of a line and
    // lineStep to the next line, so the same code serves rows (1, width) and columns (width, 1).
    auto sweep = [&](long count, long lines, long step, long lineStep, bool forward) {
        for (long line = 0; line < lines; ++line) {
            for (long n = 1; n < count; ++n) {
                // The first pixel in sweep direction has no predecessor and stays as it is:
                // forwards n = 1 is the second pixel, backwards the last but one.
                const long index = line * lineStep + (forward ? n : count - 1 - n) * step;
                const long previous = forward ? index - step : index + step;
                // A hole is neither changed nor used, so the pixel after it starts afresh with its
                // own value.
                if (data[index] != 0.0 && data[previous] != 0.0) {
                    // The weight of the past shrinks as the difference grows. With alpha 0.5 and
                    // delta 20, equal values give 0.5 and a difference of 20 gives 0.5^2 = 0.25.
                    // With alpha 1 it is 0, and the image stays unchanged.
                    const double weight = std::pow(
                        1.0 - options.alpha, 1.0 + std::fabs(data[index] - data[previous]) / options.delta);
                    // data[previous] was already filtered in this sweep, so a value can act along
                    // the whole line. The result lies between the two values and therefore still
                    // fits 16 bits.
                    data[index] += weight * (data[previous] - data[index]);
                }
            }
        }
    };
    // The order matters, as each sweep works on the result of the one before. The column sweeps
    // swap count and lines as well as the steps.
    for (unsigned int iteration = 0; iteration < options.iterations; ++iteration) {
        sweep(width, height, 1, width, true);
        sweep(width, height, 1, width, false);
        sweep(height, width, width, 1, true);
        sweep(height, width, width, 1, false);
    }
    for (size_t i = 0; i < data.size(); ++i) {
        // Rounds halves up, and just once at the end, so that no rounding error builds up between
        // sweeps.
        image.values[i] = static_cast<uint16_t>(std::floor(data[i] + 0.5));
    }
    return image;
}

TEST(CDepthFilters, SpatialFilterSmoothsAlongRowsThenColumnsAndRestartsAfterHoles) {
    // alpha 0.5 and a delta so large that the weight of the past is 0.5 everywhere:
    // forwards 10, 30 - 0.5 * 20 = 20, hole; backwards the hole restarts, then 10 + 0.5 * (20 - 10) = 15.
    CDepthFilters::CSpatialOptions options;
    options.alpha = 0.5;
    options.delta = 1e9;
    options.iterations = 1;
    CDepthImage row = Image(3, 1, {10, 30, 0});
    CDepthFilters::Spatial(row, options);
    EXPECT_EQ(row.values, (std::vector<uint16_t>{15, 20, 0}));
    // The same values as a column must give the same result. Here the row sweeps have nothing to
    // do, as each row holds one pixel; for the row above it was the column sweeps.
    CDepthImage column = Image(1, 3, {10, 30, 0});
    CDepthFilters::Spatial(column, options);
    EXPECT_EQ(column.values, (std::vector<uint16_t>{15, 20, 0}));
}

TEST(CDepthFilters, SpatialFilterKeepsStepsFlatSurfacesAndHoles) {
    // A step of 1000 units against delta 20: the weight across it is 0.5^51, nothing crosses.
    std::vector<uint16_t> values;
    for (unsigned int v = 0; v < 9; ++v) {
        for (unsigned int u = 0; u < 21; ++u) {
            // One hole at column 5 of row 4, and the step between columns 9 and 10. On the flat
            // parts the difference is 0, so no weight can move a value.
            values.push_back(u == 5 && v == 4 ? 0 : u < 10 ? 1000 : 2000);
        }
    }
    CDepthImage image = Image(21, 9, values);
    // The default options, which the chain writes as 0.5:20:2. What leaks across the step is far
    // below half a unit and vanishes in rounding.
    CDepthFilters::Spatial(image, CDepthFilters::CSpatialOptions());
    EXPECT_EQ(image.values, values);
}

TEST(CDepthFilters, SpatialFilterMatchesAPlainImplementationOfItsFormula) {
    struct Case {
        unsigned int width;
        unsigned int height;
        double alpha;
        double delta;
        unsigned int iterations;
    };
    // Sizes that are not multiples of the vector width, a single row and column, and strong settings.
    const Case cases[] = {{37, 23, 0.5, 20.0, 2},
                          {64, 40, 0.25, 8.0, 3},
                          {1, 17, 0.5, 50.0, 1},
                          {19, 1, 0.7, 5.0, 5},
                          {8, 8, 1.0, 20.0, 2}};
    for (const Case& c : cases) {
        // The width serves as seed, so each size gets a scene of its own that is the same in each
        // run.
        const CDepthImage input = Scene(c.width, c.height, c.width);
        CDepthFilters::CSpatialOptions options;
        options.alpha = c.alpha;
        options.delta = c.delta;
        options.iterations = c.iterations;
        CDepthImage filtered = input;
        CDepthFilters::Spatial(filtered, options);
        const CDepthImage expected = ReferenceSpatial(input, options);
        ExpectHolesKept(input, filtered);
        size_t differing = 0;
        for (size_t i = 0; i < input.values.size(); ++i) {
            // Single against double precision: a value near .5 may round the other way.
            ASSERT_LE(std::abs(filtered.values[i] - expected.values[i]), 1)
                << c.width << "x" << c.height << " " << i;
            differing += filtered.values[i] != expected.values[i];
        }
        // At most one pixel in fifty may differ by that unit: 17 of the 851 pixels of 37 x 23. For
        // the images of 17 and 19 pixels the quotient is 0, so these have to match exactly.
        EXPECT_LE(differing, input.values.size() / 50) << c.width << "x" << c.height;
        // A second run on the same input must agree exactly, so nothing may carry over from one
        // call to the next.
        CDepthImage again = input;
        CDepthFilters::Spatial(again, options);
        EXPECT_EQ(again.values, filtered.values);
    }
}

TEST(CDepthFilters, SpatialFilterRefusesOptionsOutsideTheirRanges) {
    // Each comparison with NaN is false, so a test such as alpha <= 0 || alpha > 1 would let it
    // through. The range check has to be put so that NaN fails it.
    const double nan = std::nan("");
    // In the order alpha, delta, iterations, with one value out of range in each row. 5 iterations
    // are the most allowed.
    const CDepthFilters::CSpatialOptions bad[] = {{0.0, 20.0, 2}, {1.5, 20.0, 2}, {nan, 20.0, 2},
                                                  {0.5, 0.0, 2},  {0.5, nan, 2},  {0.5, 20.0, 0},
                                                  {0.5, 20.0, 6}};
    for (const auto& options : bad) {
        // The image itself is valid, so the exception can come from the options alone.
        CDepthImage image = Image(2, 1, {1, 2});
        EXPECT_THROW(CDepthFilters::Spatial(image, options), std::invalid_argument)
            << options.alpha << " " << options.delta << " " << options.iterations;
    }
}

// --- hole filling -----------------------------------------------------------------------------------------

TEST(CDepthFilters, HoleFillingTakesTheValueItsModeNames) {
    struct Case {
        const char* mode;
        CTiffFile::ETiffFormat format;
        unsigned int width;
        unsigned int height;
        std::vector<uint16_t> input;
        std::vector<uint16_t> expected;
    };
    // The centre hole sees 10 .. 80 around it; for disparity the farthest surface has the smallest value.
    const std::vector<uint16_t> around = {10, 20, 30, 40, 0, 50, 60, 70, 80};
    // The expected image is the input with nothing but the middle pixel, index 4 of the nine,
    // replaced.
    const auto centre = [&](uint16_t value) {
        std::vector<uint16_t> filled = around;
        filled[4] = value;
        return filled;
    };
    // In the first row the leading hole has nothing to its left and stays. In the row that ends in
    // 9, the third pixel sees the 9; the first two were passed while their neighbours were still
    // holes. An image of holes alone has no value to spread.
    const Case cases[] = {
        {"left", CTiffFile::eDepth, 6, 1, {0, 5, 0, 0, 7, 0}, {0, 5, 5, 5, 7, 7}},
        {"farthest", CTiffFile::eDepth, 3, 3, around, centre(80)},
        {"nearest", CTiffFile::eDepth, 3, 3, around, centre(10)},
        {"farthest", CTiffFile::eDisparity, 3, 3, around, centre(10)},
        {"nearest", CTiffFile::eDisparity, 3, 3, around, centre(80)},
        // Filled values carry on to the right and down, not back to the left or up.
        {"nearest", CTiffFile::eDepth, 4, 1, {9, 0, 0, 0}, {9, 9, 9, 9}},
        {"nearest", CTiffFile::eDepth, 4, 1, {0, 0, 0, 9}, {0, 0, 9, 9}},
        {"farthest", CTiffFile::eDepth, 2, 3, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    // Each mode goes through its name and back, so the names are covered along with the filling.
    for (const Case& c : cases) {
        CDepthFilters::EHoleFill mode = CDepthFilters::EHoleFill::eFromLeft;
        ASSERT_TRUE(CDepthFilters::HoleFillFromName(c.mode, mode)) << c.mode;
        EXPECT_EQ(CDepthFilters::HoleFillName(mode), c.mode);
        CDepthImage image = Image(c.width, c.height, c.input, c.format);
        CDepthFilters::FillHoles(image, mode);
        EXPECT_EQ(image.values, c.expected) << c.mode << " format " << c.format;
    }
    CDepthFilters::EHoleFill mode = CDepthFilters::EHoleFill::eFromLeft;
    // Names are matched with their case: Nearest is not nearest.
    EXPECT_FALSE(CDepthFilters::HoleFillFromName("Nearest", mode));
}

// --- temporal filter --------------------------------------------------------------------------------------

std::vector<uint16_t> FeedOnePixel(CTemporalFilter& filter, const std::vector<uint16_t>& values) {
    std::vector<uint16_t> outputs;
    // Each value is one frame of a single pixel. The filter comes in by reference, so its history
    // lasts beyond this call and a later call carries on from it.
    for (const uint16_t value : values) {
        CDepthImage image = Image(1, 1, {value});
        filter.Apply(image);
        outputs.push_back(image.values[0]);
    }
    return outputs;
}

TEST(CTemporalFilter, AveragesWithinDeltaAndFollowsLargerSteps) {
    CTemporalFilter::COptions options;
    options.alpha = 0.5;
    options.delta = 20.0;
    CTemporalFilter filter(options);
    // 100; 0.5 * 110 + 0.5 * 100 = 105; 0.5 * 120 + 0.5 * 105 = 112.5 -> 113; a step of 87 > 20 is taken
    // as it is; a hole stays a hole without persistence and the next value averages with the last one.
    EXPECT_EQ(FeedOnePixel(filter, {100, 110, 120, 200, 0, 210}),
              (std::vector<uint16_t>{100, 105, 113, 200, 0, 205}));
}

TEST(CTemporalFilter, PersistenceBridgesHolesOfPixelsValidInEnoughRecentFrames) {
    struct Case {
        unsigned int valid;
        unsigned int window;
        std::vector<uint16_t> input;
        std::vector<uint16_t> expected;
    };
    // The window covers the frames before the current one, so the second hole of the first row
    // still sees 50, 50, 0. Bridged frames do not count as valid: otherwise the third hole would
    // see 50, 50, 50 and be filled as well.
    const Case cases[] = {
        // 2 of the last 3: the first two holes follow two valid frames among the last three; the third
        // sees only one.
        {2, 3, {50, 50, 0, 0, 0}, {50, 50, 50, 50, 0}},
        {2, 3, {50, 0, 50, 0, 0}, {50, 0, 50, 50, 0}},
        // 1 of the last 8 bridges a gap of eight frames, not of nine.
        {1, 8, {50, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 0}},
        // 8 of 8: only a pixel valid in all of the last eight frames.
        {8,
         8,
         {50, 50, 50, 50, 50, 50, 50, 0, 50, 50, 50, 50, 50, 50, 50, 50, 0},
         {50, 50, 50, 50, 50, 50, 50, 0, 50, 50, 50, 50, 50, 50, 50, 50, 50}},
    };
    for (const Case& c : cases) {
        CTemporalFilter::COptions options;
        options.persistValid = c.valid;
        options.persistWindow = c.window;
        // A new filter for each case, since the history of the case before would count towards the
        // window.
        CTemporalFilter filter(options);
        EXPECT_EQ(FeedOnePixel(filter, c.input), c.expected) << c.valid << "/" << c.window;
    }
}

TEST(CTemporalFilter, StateFollowsCopiesAndEndsWithResetOrANewSize) {
    CTemporalFilter::COptions options;
    options.alpha = 0.5;
    CTemporalFilter filter(options);
    FeedOnePixel(filter, {100});
    // The copy takes the history along and then goes its own way: both give 0.5 * 110 + 0.5 * 100
    // = 105. With shared state the second call would average 110 with 105 and give 108.
    CTemporalFilter copy = filter;
    EXPECT_EQ(FeedOnePixel(copy, {110}), std::vector<uint16_t>{105});
    EXPECT_EQ(FeedOnePixel(filter, {110}), std::vector<uint16_t>{105});
    filter.Reset();
    // After the reset there is no past, so 110 is taken as it is.
    EXPECT_EQ(FeedOnePixel(filter, {110}), std::vector<uint16_t>{110});
    // A frame of another size drops the state too: averaging with the 110 before would give 115
    // for the first pixel.
    CDepthImage wider = Image(2, 1, {120, 120});
    filter.Apply(wider);
    EXPECT_EQ(wider.values, (std::vector<uint16_t>{120, 120}));

    // In the order alpha, delta, persistValid, persistWindow: alpha 0, a negative delta, a window
    // above 8, 4 valid frames out of 3, and an empty window.
    const CTemporalFilter::COptions bad[] = {
        {0.0, 20.0, 0, 8}, {0.4, -1.0, 0, 8}, {0.4, 20.0, 0, 9}, {0.4, 20.0, 4, 3}, {0.4, 20.0, 0, 0}};
    for (const auto& o : bad) {
        EXPECT_THROW(CTemporalFilter{o}, std::invalid_argument)
            << o.alpha << " " << o.persistValid << "/" << o.persistWindow;
    }
}

// --- chain ------------------------------------------------------------------------------------------------

TEST(CDepthFilterChain, ParsesStepsWithArgumentsInOrderOrByName) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    // The canonical text spells out each parameter by position, defaults included, so
    // threshold:max=900 gains its minimum of 0. Named arguments may come in any order.
    const Case cases[] = {
        {"decimate:2,spatial,temporal,holes:nearest",
         "decimate:2,spatial:0.5:20:2,temporal:0.4:20:off,holes:nearest"},
        {"threshold:100:5000,spatial:0.25:8:3", "threshold:100:5000,spatial:0.25:8:3"},
        {"threshold:max=900", "threshold:0:900"},
        {"spatial:delta=30:alpha=0.6,temporal:persist=2/3:alpha=0.2,holes",
         "spatial:0.6:30:2,temporal:0.2:20:2/3,holes:nearest"},
        {"holes:left,holes:farthest", "holes:left,holes:farthest"},
    };
    for (const Case& c : cases) {
        const CDepthFilterChain chain = CDepthFilterChain::Parse(c.text);
        EXPECT_EQ(chain.Text(), c.canonical) << c.text;
        // Parsing the canonical text must yield the same text again, so it can be stored and read
        // back without loss.
        EXPECT_EQ(CDepthFilterChain::Parse(chain.Text()).Text(), c.canonical) << c.text;
    }
    const CDepthFilterChain chain = CDepthFilterChain::Parse("decimate:2,spatial,temporal,holes");
    EXPECT_EQ(chain.Steps(), 4u);
    // Steps are indexed from 0: 1 is spatial, 2 is temporal, the one that remembers earlier
    // frames.
    EXPECT_FALSE(chain.IsStateful(1));
    EXPECT_TRUE(chain.IsStateful(2));
}

TEST(CDepthFilterChain, ParseErrorsNameTheStepAndTheFaultInOneLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The step number in a message counts from 1, and an empty step between two commas counts too.
    // Some rows give the whole message, others just the part that names the fault.
    const Case cases[] = {
        {"", "filter chain: empty"},
        {"spatial,,holes", "filter chain: step 2 \"\": empty step"},
        {"decimate:2,spatail",
         "filter chain: step 2 \"spatail\": unknown filter (known: decimate, threshold, spatial, temporal, "
         "holes)"},
        {"decimate", "filter chain: step 1 \"decimate\": decimate needs its factor"},
        {"decimate:0",
         "filter chain: step 1 \"decimate:0\": decimate: the factor must lie in 1 to 16, not 0"},
        {"decimate:x", "step 1 \"decimate:x\": factor takes a whole number from 0 to 16, not \"x\""},
        {"decimate:2:3", "decimate takes 1 arguments at most (factor)"},
        {"spatial:alpha=1.5", "spatial: alpha must lie in (0, 1], not 1.5"},
        {"spatial:sigma=3", "spatial has no parameter \"sigma\" (alpha, delta, iterations)"},
        {"spatial:0.5:20:9", "spatial: iterations must lie in 1 to 5, not 9"},
        {"spatial:alpha=", "empty value of alpha"},
        {"spatial:0.4:alpha=0.3", "alpha given twice"},
        {"spatial:nan", "alpha takes a number, not \"nan\""},
        {"threshold:900:100", "threshold: the minimum 900 lies above the maximum 100"},
        {"threshold:-1", "min takes a whole number from 0 to 65535, not \"-1\""},
        {"temporal:persist=3", "persist takes \"off\" or M/N (valid in M of the last N frames), not \"3\""},
        {"temporal:persist=3/9", "the persistence window must lie in 1 to 8 frames, not 9"},
        {"temporal:persist=5/4", "persistence needs at most 4 valid frames of 4, not 5"},
        {"holes:middle", "holes takes left, farthest or nearest, not \"middle\""},
    };
    for (const Case& c : cases) {
        try {
            CDepthFilterChain::Parse(c.text);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << c.text << " parsed";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr(c.message)) << c.text;
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << c.text;
        }
    }
}

TEST(CDepthFilterChain, RunsItsStepsInOrderAndScalesTheMetadata) {
    // Not const: Apply advances the history of the temporal step.
    CDepthFilterChain chain =
        CDepthFilterChain::Parse("decimate:2,threshold:900:3000,spatial,temporal,holes:farthest");
    CTiffFile::CMetaData meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(100.0, 100.0);
    meta.FrameIndex = 7u;
    // Lives outside the loop like the chain, so both have seen the same frames when they are
    // compared.
    CTemporalFilter temporal;
    for (unsigned int frame = 0; frame < 3; ++frame) {
        const CDepthImage input = Scene(40, 30, frame);
        CDepthImage chained = input;
        // A fresh copy for each frame, because Apply scales it in place; used again, the focal
        // length would go from 100 to 50 and then to 25.
        CTiffFile::CMetaData chainedMeta = meta;
        chain.Apply(chained, chainedMeta);

        // The same five steps called one by one. Threshold has to run before hole filling, or the
        // values it removes would remain holes.
        CDepthImage expected = CDepthFilters::Decimate(input, 2);
        CDepthFilters::Threshold(expected, 900, 3000);
        CDepthFilters::Spatial(expected, CDepthFilters::CSpatialOptions());
        temporal.Apply(expected);
        CDepthFilters::FillHoles(expected, CDepthFilters::EHoleFill::eFarthest);
        EXPECT_EQ(chained.values, expected.values) << "frame " << frame;
        EXPECT_EQ(chained.width, 20u);
        EXPECT_EQ(chainedMeta.OpticalFocalLenLeft.mValue.first, 50.0);
        // Metadata that does not depend on the resolution passes through unchanged.
        EXPECT_EQ(chainedMeta.FrameIndex.mValue, 7u);
    }
    // The threshold's holes are there for the filters after it: without hole filling they stay.
    CDepthFilterChain noFill = CDepthFilterChain::Parse("threshold:900:3000,spatial,temporal");
    CDepthImage image = Scene(40, 30, 1);
    CDepthImage thresholded = image;
    // The reference has the holes of the scene and those made by the threshold. This chain does
    // not decimate, so both images have the same size and can be compared pixel by pixel.
    CDepthFilters::Threshold(thresholded, 900, 3000);
    noFill.Apply(image, meta);
    ExpectHolesKept(thresholded, image);

    CDepthImage partial = Scene(40, 30, 1);
    // The extra arguments select a range of steps. The chain has five, so a range up to 6 is
    // refused, and so is one that ends before it begins.
    EXPECT_THROW(chain.Apply(partial, meta, 3, 6), std::invalid_argument);
    EXPECT_THROW(chain.Apply(partial, meta, 2, 1), std::invalid_argument);
}

}  // namespace
