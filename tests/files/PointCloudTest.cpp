/*
 * Checks the conversion of small 4 x 3 frames to point clouds against a second, independent
 * calculation of the pinhole formula. The conversion has two stages, and the tests take them
 * separately: a projection is first derived from frame metadata or calibration data, then applied
 * to raw pixels. Each stage has its own table of inputs it must refuse, with a piece of text the
 * error has to contain. The later tests go through real files in a scratch folder, from a TIFF
 * frame to a PLY file that is parsed again here. Pixels of value zero give no point, so a point's
 * position in the cloud is not its pixel's position in the frame.
 */
#include <TovCommon/PointCloud.h>

#include <boost/filesystem.hpp>

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CCalibrationData;
using TovCommon::CPointCloud;
using TovCommon::CTiffFile;

namespace {

using Meta = CTiffFile::CMetaData;

// A 4 x 3 depth frame in millimetres with two pixels without measurement.
const unsigned int WIDTH = 4;
const unsigned int HEIGHT = 3;
// The zeros are at row-major positions 1 and 6. Twelve pixels therefore give ten points, and the
// counts of 10 in the tests below depend on that.
const uint16_t DEPTH[HEIGHT][WIDTH] = {{1000, 0, 1500, 2000}, {500, 750, 0, 1250}, {3000, 2500, 2200, 1800}};

// Stores each value low byte first by arithmetic, so the buffer is the same on any host: 1000
// (0x03E8) becomes E8 03. The array reference fixes the dimensions at compile time.
std::vector<unsigned char> Pixels16(const uint16_t (&values)[HEIGHT][WIDTH]) {
    std::vector<unsigned char> bytes;
    for (const auto& row : values) {
        for (uint16_t value : row) {
            bytes.push_back(static_cast<unsigned char>(value & 0xFF));
            bytes.push_back(static_cast<unsigned char>(value >> 8));
        }
    }
    return bytes;
}

// A complete set of optics on which every conversion here can succeed; tests copy it and change
// one thing. The right camera's numbers differ from the left's, and fx from fy and cx from cy, so
// choosing the wrong camera or swapping an axis changes the points.
Meta OpticalMeta() {
    Meta meta;
    meta.OpticalFocalLenLeft = CTiffFile::DoublePair(2.0, 4.0);
    meta.OpticalCenterLeft = CTiffFile::DoublePair(1.5, 1.0);
    meta.OpticalFocalLenRight = CTiffFile::DoublePair(99.0, 99.0);
    meta.OpticalCenterRight = CTiffFile::DoublePair(9.0, 9.0);
    meta.OpticalBaseline = 50.0;
    meta.DepthScale = 1000u;
    return meta;
}

// The points a pinhole camera (fx, fy, cx, cy) gives for Z values, in row-major order of the pixels.
std::vector<CPointCloud::CPoint> Expected(const std::vector<double>& z, double fx, double fy, double cx,
                                          double cy) {
    std::vector<CPointCloud::CPoint> points;
    for (unsigned int v = 0; v < HEIGHT; ++v) {
        for (unsigned int u = 0; u < WIDTH; ++u) {
            const double depth = z[v * WIDTH + u];
            // Exact comparison works because a raw zero times the unit is still exactly zero.
            if (depth != 0.0) {
                // The centre is a double, so u and v are converted before the subtraction and may
                // go negative without wrapping. For pixel (2, 0) at 1.5 m with the left camera: x
                // = (2 - 1.5) * 1.5 / 2 = 0.375, y = (0 - 1) * 1.5 / 4 = -0.375.
                points.push_back({float((u - cx) * depth / fx), float((v - cy) * depth / fy), float(depth)});
            }
        }
    }
    return points;
}

// Keeps zeros in place, since Expected finds a pixel's depth by its row-major position and does
// the skipping itself.
std::vector<double> MetresOf(const uint16_t (&values)[HEIGHT][WIDTH], double perUnit) {
    std::vector<double> z;
    for (const auto& row : values) {
        for (uint16_t value : row) {
            z.push_back(value * perUnit);
        }
    }
    return z;
}

// The size check comes first because the loop indexes both lists. A failed ASSERT leaves only this
// helper; the calling test goes on. Coordinates are floats, spaced about 2.4e-7 apart between 2
// and 4 m, so the tolerance of 1e-6 allows for rounding only.
void ExpectPoints(const CPointCloud& cloud, const std::vector<CPointCloud::CPoint>& expected) {
    ASSERT_EQ(cloud.mPoints.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(cloud.mPoints[i].x, expected[i].x, 1e-6) << "point " << i;
        EXPECT_NEAR(cloud.mPoints[i].y, expected[i].y, 1e-6) << "point " << i;
        EXPECT_NEAR(cloud.mPoints[i].z, expected[i].z, 1e-6) << "point " << i;
    }
}

// Returns the path so that a call can be passed straight to FromFile. The pixels must fill the
// whole frame in the given format: 24 bytes for eDepth, 36 for eBGR.
std::string WriteFrame(const std::string& path, const std::vector<unsigned char>& pixels,
                       CTiffFile::ETiffFormat format, const Meta& meta) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(CTiffFile::Write(path, pixels.data(), WIDTH, HEIGHT, format, meta, 0, ""), 0);
    return path;
}

TEST(CPointCloud, DepthFrameProjectsThroughTheLeftCameraSkippingZeros) {
    const CPointCloud::CProjection projection =
        CPointCloud::ProjectionFromMetaData(OpticalMeta(), CTiffFile::eDepth);
    const std::vector<unsigned char> pixels = Pixels16(DEPTH);
    const CPointCloud cloud =
        CPointCloud::FromPixels(pixels.data(), WIDTH, HEIGHT, CTiffFile::eDepth, projection);
    ExpectPoints(cloud, Expected(MetresOf(DEPTH, 0.001), 2.0, 4.0, 1.5, 1.0));
    // For each point, the row-major position of its pixel. Positions 1 and 6 are absent, so point
    // 1 belongs to pixel 2.
    EXPECT_EQ(cloud.mPixels, (std::vector<uint32_t>{0, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(cloud.mColours.empty());
}

TEST(CPointCloud, DepthScaleGivesTheUnitAndMillimetresWhenUnset) {
    Meta meta = OpticalMeta();
    // The scale counts units per metre, so the unit is its reciprocal: 1 / 4000 = 0.00025 m.
    meta.DepthScale = 4000u;  // quarter millimetres
    EXPECT_DOUBLE_EQ(CPointCloud::ProjectionFromMetaData(meta, CTiffFile::eDepthA0).metresPerDepthUnit,
                     0.00025);
    // Writing the field's default value back is how a scale counts as unset; the unit then falls
    // back to 1 / 1000 m.
    meta.DepthScale = Meta().DepthScale.mDefaultValue;
    EXPECT_DOUBLE_EQ(CPointCloud::ProjectionFromMetaData(meta, CTiffFile::eDepth).metresPerDepthUnit, 0.001);
}

TEST(CPointCloud, DisparityFrameUsesBaselineAndOffset) {
    Meta meta = OpticalMeta();
    // Added to each raw disparity before the division.
    meta.DisparityOffset = 2;
    const CPointCloud::CProjection projection =
        CPointCloud::ProjectionFromMetaData(meta, CTiffFile::eDisparity);
    const uint16_t disparity[HEIGHT][WIDTH] = {{8, 0, 18, 3}, {1, 2, 0, 48}, {98, 6, 10, 23}};
    const std::vector<unsigned char> pixels = Pixels16(disparity);
    const CPointCloud cloud =
        CPointCloud::FromPixels(pixels.data(), WIDTH, HEIGHT, CTiffFile::eDisparity, projection);
    std::vector<double> z;
    for (const auto& row : disparity) {
        for (uint16_t value : row) {
            // The zero test looks at the raw value, before the offset: otherwise a missing pixel
            // would become 0.1 / 2 = 0.05 m. A raw 8 gives 0.1 / 10 = 0.01 m.
            z.push_back(value == 0 ? 0.0 : 2.0 * 0.05 / (value + 2));  // fx * baseline (m) / disparity
        }
    }
    ExpectPoints(cloud, Expected(z, 2.0, 4.0, 1.5, 1.0));
}

TEST(CPointCloud, RefusesWhatTheConversionCannotDo) {
    struct Case {
        const char* name;
        CTiffFile::ETiffFormat format;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Meta&);
        // Part of the expected error text, which shows that the refusal came from the field that
        // was changed and not from another check.
        const char* message;
    };
    const Case cases[] = {
        {"colour frame", CTiffFile::eRGB, [](Meta&) {}, "neither depth nor disparity"},
        {"no focal length", CTiffFile::eDepth,
         [](Meta& m) { m.OpticalFocalLenLeft = Meta().OpticalFocalLenLeft.mValue; }, "OpticalFocalLenLeft"},
        {"no centre", CTiffFile::eDepth,
         [](Meta& m) { m.OpticalCenterLeft = Meta().OpticalCenterLeft.mValue; }, "OpticalCenterLeft"},
        {"zero focal length", CTiffFile::eDepth,
         [](Meta& m) { m.OpticalFocalLenLeft = CTiffFile::DoublePair(0, 4); }, "focal length"},
        {"disparity without baseline", CTiffFile::eDisparity,
         [](Meta& m) { m.OpticalBaseline = Meta().OpticalBaseline.mValue; }, "OpticalBaseline"},
        {"zero depth scale", CTiffFile::eDepth, [](Meta& m) { m.DepthScale = 0u; }, "DepthScale"},
    };
    for (const Case& c : cases) {
        // Fresh metadata for each case, so that one change cannot carry over into the next.
        Meta meta = OpticalMeta();
        c.change(meta);
        try {
            CPointCloud::ProjectionFromMetaData(meta, c.format);
            // Reached only when nothing was thrown. It is not fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(CPointCloud, RefusesProjectionsThatGiveNoFinitePoints) {
    struct Case {
        const char* name;
        CTiffFile::ETiffFormat format;
        void (*change)(CPointCloud::CProjection&);
        const char* message;
    };
    const Case cases[] = {
        {"zero fx", CTiffFile::eDepth, [](CPointCloud::CProjection& p) { p.fx = 0.0; }, "fx"},
        {"infinite fy", CTiffFile::eDepth, [](CPointCloud::CProjection& p) { p.fy = INFINITY; }, "fy"},
        {"NaN cy", CTiffFile::eDepth, [](CPointCloud::CProjection& p) { p.cy = NAN; }, "cy"},
        {"zero depth unit", CTiffFile::eDepth,
         [](CPointCloud::CProjection& p) { p.metresPerDepthUnit = 0.0; }, "metresPerDepthUnit"},
        {"zero baseline", CTiffFile::eDisparity, [](CPointCloud::CProjection& p) { p.baselineMetres = 0.0; },
         "baselineMetres"},
        // Finite, but fx times the baseline (1e42) over the smaller disparities overflows a float.
        {"overflowing z", CTiffFile::eDisparity,
         [](CPointCloud::CProjection& p) {
             // With the baseline below, fx * baseline is 1e42. Divided by 1000, the first pixel's
             // value, that is 1e39, beyond the float maximum of about 3.4e38.
             p.fx = 1e30;
             p.fy = 1e30;
             p.baselineMetres = 1e12;
         },
         "pixel (0, 0) with value 1000 has z = inf"},
        // A focal length this small sends x beyond the float range.
        {"overflowing x", CTiffFile::eDepth, [](CPointCloud::CProjection& p) { p.fx = 1e-40; }, "has x = "},
    };
    // The same 16-bit values serve as depths or as disparities, depending on the format of the
    // case.
    const std::vector<unsigned char> pixels = Pixels16(DEPTH);
    for (const Case& c : cases) {
        // Kept outside the try block: an exception here would mean the unchanged metadata was
        // refused, and must not pass for the refusal expected from FromPixels.
        CPointCloud::CProjection projection = CPointCloud::ProjectionFromMetaData(OpticalMeta(), c.format);
        c.change(projection);
        try {
            CPointCloud::FromPixels(pixels.data(), WIDTH, HEIGHT, c.format, projection);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(CPointCloud, CalibrationSensorGivesTheCamera) {
    CCalibrationData calibration;
    auto& camera = calibration.mSensors[3].mReal;
    // Both flags are set, one for the camera and one for its intrinsics.
    camera.mValid = camera.mIntrinsic.mValid = true;
    camera.mIntrinsic.mFc[0] = 2.0;
    camera.mIntrinsic.mFc[1] = 4.0;
    camera.mIntrinsic.mCc[0] = 1.5;
    camera.mIntrinsic.mCc[1] = 1.0;
    // Baselines are keyed by a pair of sensors and given in millimetres; the projection holds
    // metres, hence 0.064 below.
    calibration.mBaselines[{3, 4}] = 64.0;
    const Meta frameMeta;  // no optics in the frame: the calibration supplies them
    const auto depth = CPointCloud::ProjectionFromCalibration(calibration, 3, frameMeta, CTiffFile::eDepth);
    EXPECT_EQ(depth.fx, 2.0);
    EXPECT_EQ(depth.fy, 4.0);
    EXPECT_EQ(depth.cx, 1.5);
    EXPECT_EQ(depth.cy, 1.0);
    EXPECT_DOUBLE_EQ(CPointCloud::ProjectionFromCalibration(calibration, 3, frameMeta, CTiffFile::eDisparity)
                         .baselineMetres,
                     0.064);
    // Sensor 4 has a baseline with sensor 3 but no camera values yet, so even a depth frame is
    // refused.
    EXPECT_THROW(CPointCloud::ProjectionFromCalibration(calibration, 4, frameMeta, CTiffFile::eDepth),
                 std::runtime_error);
    // Sensor 4 now has a usable camera, and clearing the baselines leaves only the distance
    // missing that a disparity frame needs.
    calibration.mSensors[4].mReal = camera;
    calibration.mBaselines.clear();
    EXPECT_THROW(CPointCloud::ProjectionFromCalibration(calibration, 4, frameMeta, CTiffFile::eDisparity),
                 std::runtime_error);
}

// --- PLY files, read back by a reader that knows only the layout the writer promises --------------------

struct Ply {
    // Everything up to and including the "end_header" line.
    std::string header;
    std::string body;
};

class CPointCloudTest : public TovCommonTest::ScratchFolderTest {
protected:
    static Ply ReadPly(const std::string& path) {
        const std::string text = ReadFile(path);
        const size_t end = text.find("end_header\n");
        EXPECT_NE(end, std::string::npos);
        // 11 is the length of "end_header\n". The search stops at the first match, so bytes of a
        // binary body cannot be taken for the end of the header.
        return {text.substr(0, end + 11), text.substr(end + 11)};
    }
};

TEST_F(CPointCloudTest, FileRoundTripsInBothEncodingsWithColours) {
    const std::string depthPath =
        WriteFrame(PathOf("depth.tif"), Pixels16(DEPTH), CTiffFile::eDepth, OpticalMeta());
    std::vector<unsigned char> bgr;
    for (unsigned int i = 0; i < WIDTH * HEIGHT; ++i) {
        // Pixel i holds (i, 100 + i, 200 + i). The three ranges do not overlap, so swapped
        // channels show, and the largest value, 211, fits in a byte.
        bgr.insert(bgr.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(100 + i),
                               static_cast<unsigned char>(200 + i)});
    }
    const std::string colourPath = WriteFrame(PathOf("colour.tif"), bgr, CTiffFile::eBGR, Meta());
    CPointCloud cloud = CPointCloud::FromFile(depthPath);
    cloud.ColouriseFromFile(colourPath);
    // One colour per point, not per pixel: the two pixels without depth contribute none.
    ASSERT_EQ(cloud.mColours.size(), 10u);
    EXPECT_EQ(cloud.mColours[1].red, 202);  // pixel 2 of BGR (2, 102, 202)
    EXPECT_EQ(cloud.mColours[1].green, 102);
    EXPECT_EQ(cloud.mColours[1].blue, 2);

    cloud.WritePly(PathOf("binary.ply"));
    const Ply binary = ReadPly(PathOf("binary.ply"));
    // The header is compared as a whole because the order of its properties defines the byte
    // offsets used below.
    EXPECT_EQ(
        binary.header,
        "ply\nformat binary_little_endian 1.0\ncomment written by libTovCommonUtilities\nelement vertex 10\n"
        "property float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
        "property uchar blue\nend_header\n");
    // Each vertex takes 15 bytes without padding: three 4-byte floats and three colour bytes.
    ASSERT_EQ(binary.body.size(), 10u * 15u);
    for (size_t i = 0; i < 10; ++i) {
        CPointCloud::CPoint point{};
        // Copied rather than read through a pointer, since a stride of 15 bytes leaves most floats
        // unaligned.
        std::memcpy(&point, binary.body.data() + i * 15, 12);
        EXPECT_EQ(point.x, cloud.mPoints[i].x);
        EXPECT_EQ(point.y, cloud.mPoints[i].y);
        EXPECT_EQ(point.z, cloud.mPoints[i].z);
        // The cast matters where char is signed: a red of 202 would otherwise compare as -54.
        EXPECT_EQ(static_cast<unsigned char>(binary.body[i * 15 + 12]), cloud.mColours[i].red);
        EXPECT_EQ(static_cast<unsigned char>(binary.body[i * 15 + 14]), cloud.mColours[i].blue);
    }

    cloud.WritePly(PathOf("ascii.ply"), CPointCloud::EPlyEncoding::eAscii);
    const Ply ascii = ReadPly(PathOf("ascii.ply"));
    EXPECT_NE(ascii.header.find("format ascii 1.0\n"), std::string::npos);
    std::istringstream lines(ascii.body);
    for (size_t i = 0; i < 10; ++i) {
        float x = 0, y = 0, z = 0;
        // Read as int, because extracting into an unsigned char would take a single character
        // instead of a number.
        int red = 0, green = 0, blue = 0;
        ASSERT_TRUE(lines >> x >> y >> z >> red >> green >> blue) << "line " << i;
        EXPECT_EQ(x, cloud.mPoints[i].x);  // shortest text that reads back as the same float
        EXPECT_EQ(y, cloud.mPoints[i].y);
        EXPECT_EQ(z, cloud.mPoints[i].z);
        EXPECT_EQ(red, cloud.mColours[i].red);
        EXPECT_EQ(green, cloud.mColours[i].green);
        EXPECT_EQ(blue, cloud.mColours[i].blue);
    }
    std::string rest;
    // Extraction skips white space, so a final line break is accepted but any further text is not.
    EXPECT_FALSE(lines >> rest) << "after the last point: " << rest;
}

TEST_F(CPointCloudTest, ColourFrameOfAnotherSizeOrFormatIsRefused) {
    CPointCloud cloud =
        CPointCloud::FromFile(WriteFrame(PathOf("d.tif"), Pixels16(DEPTH), CTiffFile::eDepth, OpticalMeta()));
    // Large enough for the full frame, so both calls below differ from a valid one in a single
    // argument: one row fewer, or a depth format.
    const std::vector<unsigned char> rgb(WIDTH * HEIGHT * 3, 7);
    EXPECT_THROW(cloud.Colourise(rgb.data(), WIDTH, HEIGHT - 1, CTiffFile::eRGB), std::runtime_error);
    EXPECT_THROW(cloud.Colourise(rgb.data(), WIDTH, HEIGHT, CTiffFile::eDepth), std::runtime_error);
    // A refused call leaves the cloud without colours, not with some of them.
    EXPECT_TRUE(cloud.mColours.empty());
}

TEST_F(CPointCloudTest, FailedWriteLeavesNeitherTargetNorTemporaryFile) {
    const CPointCloud cloud =
        CPointCloud::FromFile(WriteFrame(PathOf("d.tif"), Pixels16(DEPTH), CTiffFile::eDepth, OpticalMeta()));
    // A folder in the way makes the final rename fail after all bytes were written.
    boost::filesystem::create_directories(PathOf("out/cloud.ply"));
    EXPECT_THROW(cloud.WritePly(PathOf("out/cloud.ply")), std::runtime_error);
    // The other failure: the parent folder does not exist.
    EXPECT_THROW(cloud.WritePly(PathOf("missing/cloud.ply")), std::runtime_error);
    std::vector<std::string> names;
    // Listing the folder would reveal a temporary file under any name.
    for (const auto& entry : boost::filesystem::directory_iterator(PathOf("out"))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"cloud.ply"});
    EXPECT_TRUE(boost::filesystem::is_directory(PathOf("out/cloud.ply")));
}

}  // namespace
