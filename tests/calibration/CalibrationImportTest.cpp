/*
 * Checks that calibration text in the OpenCV, JSON, Kalibr and ROS formats survives a trip through
 * exporter and importer, that hand-written files in the style of other tools are read, and that
 * bad input is refused with a one-line reason. A round trip exports a calibration, imports the
 * text into the same sensor indices, exports it again and compares the two texts. PairCalibration
 * supplies the data for that and ExpectSameText a comparison that tolerates rounding. The last
 * tests look at the exporter alone: dropped coefficients, quoted names and the rectification of a
 * pair.
 */
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/CalibrationImport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalibrationTestSupport.h"

namespace {

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationExport;
using TovCommon::CCalibrationExportOptions;
using TovCommon::CCalibrationImport;
using TovCommon::CCalibrationImportOptions;
using EFormat = CCalibrationExport::EFormat;

// Sensors 0 and 1 a turned, shifted stereo pair with skew; sensor 2 alone with the rational model.
CCalibrationData PairCalibration() {
    CCalibrationData calibration = TovCommonTest::FullCalibration();
    auto& left = calibration.mSensors[0].mReal;
    auto& right = calibration.mSensors[1].mReal;
    // Both cameras get a pose of their own, so an export has to combine two poses into one
    // relation, not just copy the right camera's.
    left.mExtrinsic.mOm[0] = 0.0125;
    left.mExtrinsic.mOm[1] = -0.03;
    left.mExtrinsic.mT[2] = 3.5;
    right.mExtrinsic.mOm[1] = 0.021;
    right.mExtrinsic.mT[1] = 1.25;
    left.mIntrinsic.mAlphac = 0.0015;
    // Four coefficients mean no k3; the eight of sensor 2 run k1, k2, p1, p2, k3 to k6.
    right.mIntrinsic.mKc = {-0.21, 0.05, 0.0011, -0.0007};
    calibration.mSensors[2].mReal.mIntrinsic.mKc = {0.1, -0.2, 0.001, 0.002, 0.3, 0.01, 0.02, 0.03};
    return calibration;
}

// The numbers of two texts agree within relative precision (absolute near 0) and the rest is the same.
void ExpectSameText(const std::string& expected, const std::string& actual, double precision = 1e-9) {
    // A decimal point is required, so a whole number such as a width of 640 is not matched and has
    // to agree as text.
    static const std::regex NUMBER(R"([-+]?[0-9]+\.[0-9]*(?:[eE][-+]?[0-9]+)?)");
    // With the numbers masked, "fx: 1.50" and "fx: 1.5" both become "fx: #", which leaves keys,
    // order and layout to compare.
    EXPECT_EQ(std::regex_replace(expected, NUMBER, "#"), std::regex_replace(actual, NUMBER, "#")) << actual;
    std::vector<double> a;
    std::vector<double> b;
    for (auto [text, values] : {std::make_pair(&expected, &a), std::make_pair(&actual, &b)}) {
        for (std::sregex_iterator it(text->begin(), text->end(), NUMBER), end; it != end; ++it) {
            values->push_back(std::stod(it->str()));
        }
    }
    // Fatal, since the loop below indexes both vectors by the length of a. It leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // At the default 1e-9 an expected 500.0 may be off by 5e-7, but 0.001 by 1e-9, because
        // values below 1 use a fixed scale of 1.
        EXPECT_LE(std::fabs(a[i] - b[i]), precision * std::max(1.0, std::fabs(a[i])))
            << "number " << i << ": " << a[i] << " became " << b[i] << " in\n"
            << actual;
    }
}

// Texts are compared, not structures, because an export states a pair's relation and not each
// camera's own pose.
TEST(CCalibrationImport, ExportedFilesReadBackToTheSameExport) {
    const CCalibrationData calibration = PairCalibration();
    CCalibrationExportOptions kalibr;
    // The calibration has a k3 that Kalibr's model cannot hold, and without this flag the export
    // throws.
    kalibr.dropK3 = true;
    struct Case {
        EFormat format;
        int32_t sensor;
        CCalibrationExportOptions options;
    };
    // Kalibr's pinhole has no skew: its pair is the second one, whose cameras have none.
    const Case cases[] = {{EFormat::eOpenCv, 0, {}}, {EFormat::eJson, 0, {}},       {EFormat::eOpenCv, 2, {}},
                          {EFormat::eJson, 2, {}},   {EFormat::eKalibr, 3, kalibr}, {EFormat::eRos, 2, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(c.format)) + ", sensor " +
                     std::to_string(c.sensor));
        const std::string text = CCalibrationExport::Text(calibration, c.sensor, c.format, c.options);
        // The second export and the at() lookups below ask for the original indices, so the import
        // has to fill those; the Kalibr pair, for one, must come back as 3 and 4.
        CCalibrationImportOptions indices;
        indices.firstSensor = c.sensor;
        indices.secondSensor = c.sensor + 1;
        const CCalibrationData imported = CCalibrationImport::FromText(text, c.format, indices);
        ExpectSameText(text, CCalibrationExport::Text(imported, c.sensor, c.format, c.options));
        const auto& original = calibration.mSensors.at(c.sensor).mReal;
        const auto& read = imported.mSensors.at(c.sensor).mReal;
        // Exact, unlike the text comparison above: the export has to write enough digits for the
        // same double to be parsed back.
        EXPECT_EQ(read.mIntrinsic.mFc[0], original.mIntrinsic.mFc[0]);
        EXPECT_EQ(read.mIntrinsic.mCc[1], original.mIntrinsic.mCc[1]);
        EXPECT_EQ(read.mHorRes, original.mHorRes);
    }
}

// A ROS file describes one camera, and the pair's relation shows only in the rectification and
// projection matrices, so FromRosPair needs both texts to rebuild it. Rebuilding costs digits,
// hence the wider 1e-7 in the OpenCV comparison.
TEST(CCalibrationImport, ARosPairReadsBackToTheSameRectification) {
    const CCalibrationData calibration = PairCalibration();
    const std::string left = CCalibrationExport::Text(calibration, 0, EFormat::eRos);
    const std::string right = CCalibrationExport::Text(calibration, 1, EFormat::eRos);
    CCalibrationImportOptions indices;
    indices.firstSensor = 0;
    indices.secondSensor = 1;
    const CCalibrationData imported = CCalibrationImport::FromRosPair(left, right, indices);
    ExpectSameText(left, CCalibrationExport::Text(imported, 0, EFormat::eRos));
    ExpectSameText(right, CCalibrationExport::Text(imported, 1, EFormat::eRos));
    // The pair's relation, as the OpenCV export states it, survives too.
    ExpectSameText(CCalibrationExport::Text(calibration, 0, EFormat::eOpenCv),
                   CCalibrationExport::Text(imported, 0, EFormat::eOpenCv), 1e-7);
    // The first camera is the pair's reference, so the baseline is the length of the second
    // camera's translation.
    const double* t = imported.mSensors.at(1).mReal.mExtrinsic.mT;
    EXPECT_DOUBLE_EQ(imported.mBaselines.at({0, 1}), std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]));
}

// The expected values are written out by hand, so a mistake shared by exporter and importer cannot
// cancel out as it could in a round trip.
TEST(CCalibrationImport, ReadsFilesOtherToolsWrite) {
    // As OpenCV's stereo sample writes intrinsics and extrinsics into one file.
    const std::string opencv =
        "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
        "M1: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 500., 0., 320., 0., 501., 240., "
        "0., 0., 1. ]\n"
        "D1: !!opencv-matrix\n   rows: 1\n   cols: 14\n   dt: d\n"
        "   data: [ -0.1, 0.01, 0., 0., 0., 0., 0., 0.002, 0., 0., 0., 0., 0., 0. ]\n"
        "M2: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 502., 0., 318., 0., 503., 242., "
        "0., 0., 1. ]\n"
        "D2: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n   data: [ -0.1, 0.01, 0., 0., 0.001 ]\n"
        "R: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. "
        "]\n"
        "T: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ -60., 0., 0. ]\n";
    const CCalibrationData fromOpenCv = CCalibrationImport::FromText(opencv, EFormat::eOpenCv);
    ASSERT_EQ(fromOpenCv.mSensors.size(), 2u);
    // Of the 14 coefficients the last six are zero and are cut, leaving eight that end at k6 =
    // 0.002. The zeros before it stay, because the position tells which coefficient a value is.
    EXPECT_EQ(fromOpenCv.mSensors.at(0).mReal.mIntrinsic.mKc,
              (std::vector<double>{-0.1, 0.01, 0.0, 0.0, 0.0, 0.0, 0.0, 0.002}));
    EXPECT_EQ(fromOpenCv.mSensors.at(1).mReal.mIntrinsic.mCc[0], 318.0);
    EXPECT_EQ(fromOpenCv.mSensors.at(1).mReal.mHorRes, 640u);
    // OpenCV translations are taken over unscaled, unlike the metres of the Kalibr file below.
    EXPECT_EQ(fromOpenCv.mSensors.at(1).mReal.mExtrinsic.mT[0], -60.0);
    EXPECT_EQ(fromOpenCv.mBaselines.at({0, 1}), 60.0);

    // A Kalibr chain of three: each T_cn_cnm1 relates a camera to the one before, in metres.
    const std::string kalibr =
        "cam0:\n  camera_model: pinhole\n  intrinsics: [460.0, 459.0, 367.0, 248.0]\n"
        "  distortion_model: radtan\n  distortion_coeffs: [-0.28, 0.07, 0.0002, 1.7e-05]\n"
        "  resolution: [752, 480]\n  rostopic: /cam0/image_raw\n"
        "cam1:\n  T_cn_cnm1:\n  - [1.0, 0.0, 0.0, -0.11]\n  - [0.0, 1.0, 0.0, 0.0]\n  - [0.0, 0.0, 1.0, "
        "0.0]\n"
        "  - [0.0, 0.0, 0.0, 1.0]\n  camera_model: pinhole\n  intrinsics: [457.0, 456.0, 379.0, 255.0]\n"
        "  distortion_model: none\n  resolution: [752, 480]\n"
        "cam2:\n  T_cn_cnm1:\n  - [1.0, 0.0, 0.0, 0.0]\n  - [0.0, 1.0, 0.0, -0.05]\n  - [0.0, 0.0, 1.0, "
        "0.0]\n"
        "  - [0.0, 0.0, 0.0, 1.0]\n  camera_model: pinhole\n  intrinsics: [400.0, 400.0, 300.0, 200.0]\n"
        "  distortion_model: radtan\n  distortion_coeffs: [0.0, 0.0, 0.0, 0.0]\n";
    // cam0 goes to sensor 4, cam1 to sensor 2 and cam2 to sensor 3, the index after the second.
    // Baseline keys follow the chain and are not sorted, hence {4, 2}.
    CCalibrationImportOptions indices;
    indices.firstSensor = 4;
    indices.secondSensor = 2;
    const CCalibrationData fromKalibr = CCalibrationImport::FromText(kalibr, EFormat::eKalibr, indices);
    ASSERT_EQ(fromKalibr.mSensors.size(), 3u);
    EXPECT_EQ(fromKalibr.mSensors.at(4).mReal.mIntrinsic.mFc[1], 459.0);
    // A distortion_model of none gives an empty list, not four zeros.
    EXPECT_TRUE(fromKalibr.mSensors.at(2).mReal.mIntrinsic.mKc.empty());
    EXPECT_DOUBLE_EQ(fromKalibr.mSensors.at(2).mReal.mExtrinsic.mT[0], -110.0);
    // Poses are chained back to cam0 and turned into millimetres: with no rotation, (-110, 0, 0)
    // of cam1 plus cam2's own (0, -50, 0) gives (-110, -50, 0).
    EXPECT_DOUBLE_EQ(fromKalibr.mSensors.at(3).mReal.mExtrinsic.mT[1], -50.0);
    EXPECT_DOUBLE_EQ(fromKalibr.mSensors.at(3).mReal.mExtrinsic.mT[0], -110.0);
    // Baselines join neighbours in the chain, so {2, 3} is the 50 between cam1 and cam2, not the
    // roughly 120.8 from cam0 to cam2.
    EXPECT_DOUBLE_EQ(fromKalibr.mBaselines.at({4, 2}), 110.0);
    EXPECT_DOUBLE_EQ(fromKalibr.mBaselines.at({2, 3}), 50.0);
    // cam2 states no resolution, which reads as 0 and is no error.
    EXPECT_EQ(fromKalibr.mSensors.at(3).mReal.mHorRes, 0u);
}

TEST(CCalibrationImport, RefusesWhatItCannotHoldInOneLine) {
    // Ends in a newline so that further keys can be appended; with second_ in front it becomes the
    // second camera's second_camera_matrix.
    const std::string matrix = "camera_matrix: [[500, 0, 320], [0, 500, 240], [0, 0, 1]]\n";
    struct Case {
        EFormat format;
        std::string text;
        std::string reason;
    };
    // Elements are named by row-major position: the .nan in row 1, column 1 is 1 * 3 + 1 =
    // camera_matrix[4]. Sensor 2147483647 is the largest int32_t, so the index after it would
    // overflow. Six distortion coefficients fail by their number, twelve by the nonzero tenth. The
    // last text has three characters in front of MAX_FILE_SIZE others, so it is three over the
    // limit.
    const Case cases[] = {
        {EFormat::eJson, "[1, 2]", "not a map"},
        {EFormat::eJson, "{\"camera_matrix\": [[1, 2], [3, 4]]}", "camera_matrix is 2 x 2, not 3 x 3"},
        {EFormat::eJson, "{\"camera_matrix\": [[1, 0, 1], [0, .nan, 1], [0, 0, 1]]}", "camera_matrix[4]"},
        {EFormat::eOpenCv, "camera_matrix: [[-5, 0, 320], [0, 500, 240], [0, 0, 1]]", "not a positive focal"},
        {EFormat::eOpenCv, "camera_matrix: [[5, 0, 320], [0, 500, 240], [0, 1, 1]]", "not a camera matrix"},
        {EFormat::eOpenCv, matrix + "distortion_coefficients: [1, 2, 3, 4, 5, 6]", "holds 6 coefficients"},
        {EFormat::eOpenCv, matrix + "distortion_coefficients: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0, 0]",
         "thin prism or tilt"},
        {EFormat::eOpenCv, matrix + "distortion_coefficients: {rows: 1000000, cols: 1, data: []}",
         "distortion_coefficients.rows is 1000000"},
        {EFormat::eOpenCv, matrix + "distortion_coefficients: {rows: 1, cols: 5, data: [1, 2]}",
         "holds 2 numbers, not rows x cols = 5"},
        {EFormat::eOpenCv, matrix + "second_" + matrix + "R: [[1, 0, 0], [0, 2, 0], [0, 0, 1]]\nT: [1, 0, 0]",
         "R is not a rotation matrix"},
        {EFormat::eOpenCv, matrix + "second_" + matrix + "R: [[1, 0, 0], [0, 1, 0], [0, 0, 1]]", "no T"},
        {EFormat::eOpenCv, matrix + "image_width: 3.5", "image_width is not a whole number"},
        {EFormat::eJson,
         "{\"sensor\": 3, " + std::string("\"camera_matrix\": [[1, 0, 1], [0, 1, 1], [0, 0, 1]], ") +
             "\"second\": {\"sensor\": 3, \"camera_matrix\": [[1, 0, 1], [0, 1, 1], [0, 0, 1]]}, " +
             "\"R\": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], \"T\": [1, 0, 0]}",
         "two cameras would be sensor 3"},
        {EFormat::eOpenCv,
         "sensor: 2147483647\n" + matrix + "second_" + matrix +
             "R: [[1, 0, 0], [0, 1, 0], [0, 0, 1]]\nT: [1, 0, 0]",
         "no sensor index follows 2147483647"},
        {EFormat::eRos, matrix + "distortion_model: equidistant\ndistortion_coefficients: [0, 0, 0, 0]",
         "equidistant is not one the library holds"},
        {EFormat::eRos,
         matrix + "distortion_model: plumb_bob\ndistortion_coefficients: [0, 0, 0, 0, 0, 0, 0, 0]",
         "not the plumb_bob model"},
        {EFormat::eKalibr, "cam0: {camera_model: omni, intrinsics: [1, 1, 1, 1]}", "omni is not one"},
        {EFormat::eKalibr, "cam1: {camera_model: pinhole}", "no cam0"},
        {EFormat::eKalibr,
         "{cam0: {camera_model: pinhole, intrinsics: [1, 1, 1, 1]}, " +
             std::string("cam1: {camera_model: pinhole, intrinsics: [1, 1, 1, 1], ") +
             "T_cn_cnm1: [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 1, 1]]}}",
         "cam1.T_cn_cnm1 is not a rigid transform"},
        {EFormat::eOpenCv, std::string(120, '[') + std::string(120, ']'), "nested"},
        {EFormat::eOpenCv, "a: " + std::string(CCalibrationImport::MAX_FILE_SIZE, 'x'), "larger than"},
    };
    for (const Case& c : cases) {
        // Cut short because the last case is longer than MAX_FILE_SIZE and would flood the report.
        SCOPED_TRACE(c.text.substr(0, 200));
        try {
            CCalibrationImport::FromText(c.text, c.format);
            // Not fatal, so the remaining cases still run after one is accepted.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            // rfind from position 0 can match only at the start, which makes this a prefix check.
            EXPECT_EQ(message.rfind("calibration import: text: ", 0), 0u) << message;
        }
    }
}

TEST(CCalibrationImport, ReadNamesTheFileItCannotRead) {
    try {
        CCalibrationImport::Read("/nonexistent/camera.yml", EFormat::eOpenCv);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        // The whole message is compared, including the system's text for a missing file, so this
        // depends on that wording.
        EXPECT_STREQ(error.what(),
                     "calibration import: cannot open /nonexistent/camera.yml: No such file or directory");
    }
}

TEST(CCalibrationExport, KalibrDropsK3OnlyWhenAskedAndSaysSo) {
    const CCalibrationData calibration = TovCommonTest::FullCalibration();
    try {
        // Default options leave dropK3 off, so a nonzero k3 must stop the export.
        CCalibrationExport::Text(calibration, 3, EFormat::eKalibr);
        ADD_FAILURE() << "k3 = 1e-05 exported";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("drop it explicitly"), std::string::npos) << error.what();
    }
    CCalibrationExportOptions options;
    options.dropK3 = true;
    // topic belongs to the requested sensor 3, partnerTopic to the other camera of its pair.
    options.topic = "/left camera/image";
    options.partnerTopic = "/right/image_raw";
    std::vector<std::string> warnings;
    const std::string text = CCalibrationExport::Text(calibration, 3, EFormat::eKalibr, options, &warnings);
    // One warning for each camera, since exporting sensor 3 writes its partner 4 as well.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"sensor 3: k3 = 1.0e-05 dropped: Kalibr's radtan model has none",
                                        "sensor 4: k3 = 1.0e-05 dropped: Kalibr's radtan model has none"}));
    EXPECT_NE(text.find("distortion_coeffs: [0.1, -0.01, 0.001, 0.0]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rostopic: \"/left camera/image\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rostopic: /right/image_raw\n"), std::string::npos) << text;
}

TEST(CCalibrationExport, RosNamesTheCameraAndRectifiesAPair) {
    const CCalibrationData calibration = TovCommonTest::FullCalibration();
    CCalibrationExportOptions options;
    // A colon followed by a space separates key and value in YAML, so the exporter has to quote
    // this name.
    options.cameraName = "left: ir";
    const std::string left = CCalibrationExport::Text(calibration, 0, EFormat::eRos, options);
    EXPECT_NE(left.find("camera_name: \"left: ir\"\n"), std::string::npos) << left;
    // Sensor 1 lies 50 mm along +x of sensor 0: sensor 0 is the left camera (Tx 0), sensor 1 the right
    // one with Tx = -fx' * 0.05 m. The cameras are parallel, so R is the identity.
    EXPECT_NE(
        left.find("rectification_matrix:\n  rows: 3\n  cols: 3\n  data: [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, "
                  "0.0, 1.0]\n"),
        std::string::npos)
        << left;
    const std::string right = CCalibrationExport::Text(calibration, 1, EFormat::eRos);
    // Group 1 is the first number of the row-major 3 x 4 matrix, fx', and group 2 the fourth, Tx.
    const std::regex projection(
        R"(projection_matrix:\n  rows: 3\n  cols: 4\n  data: \[([^,]+), [^,]+, [^,]+, ([^,]+),)");
    std::smatch leftMatch;
    std::smatch rightMatch;
    // Fatal because the groups are read next. The matches point into left and right, so both
    // strings must outlive them.
    ASSERT_TRUE(std::regex_search(left, leftMatch, projection)) << left;
    ASSERT_TRUE(std::regex_search(right, rightMatch, projection)) << right;
    EXPECT_EQ(std::stod(leftMatch[2]), 0.0);
    EXPECT_DOUBLE_EQ(std::stod(rightMatch[2]), -std::stod(rightMatch[1]) * 0.05);
    // Compared as text: rectification gives both cameras one focal length, written alike in the
    // two files.
    EXPECT_EQ(leftMatch[1], rightMatch[1]);
}

}  // namespace
