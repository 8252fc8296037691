/*
 * Exports a two-camera calibration as OpenCV, ROS, Kalibr and JSON text and reads the text back
 * with yaml-cpp, which also accepts the JSON. The tests start from StereoCalibration, change a
 * field or two, call Text for one sensor and compare numbers worked out by hand from its
 * intrinsics and from the relation to its baseline partner. Others check that data a format cannot
 * hold is refused with a telling message, which sensor is the default, and that Write leaves an
 * existing file alone when the export is refused.
 */
#include <TovCommon/CalibrationExport.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalibrationTestSupport.h"
#include "ScratchFolder.h"

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationExport;
using Format = TovCommon::CCalibrationExport::EFormat;

namespace {

// Two sensors of a baseline: sensor 1 sits 50 mm to the left of sensor 0 and is turned 0.1 rad about y.
CCalibrationData StereoCalibration() {
    CCalibrationData data = TovCommonTest::FullCalibration();
    // Clears the turn about z in all sensors, so that the rotations are about y only and the
    // expected matrices can be written by hand.
    for (auto& sensor : data.mSensors) {
        sensor.second.mReal.mExtrinsic.mOm[2] = 0.0;
    }
    data.mSensors[1].mReal.mExtrinsic.mOm[1] = 0.1;
    data.mSensors[1].mReal.mExtrinsic.mT[0] = -50.0;
    // Without skew the second entry of the camera matrix is 0, and Kalibr, which refuses skew, can
    // be used.
    data.mSensors[0].mReal.mIntrinsic.mAlphac = 0.0;
    return data;
}

std::vector<double> Sequence(const YAML::Node& node) {
    std::vector<double> values;
    for (const auto& value : node) {
        values.push_back(value.as<double>());
    }
    return values;
}

TEST(CCalibrationExport, OpenCvHoldsBothCamerasAndTheirRelation) {
    const CCalibrationData data = StereoCalibration();
    const std::string text = CCalibrationExport::Text(data, 0, Format::eOpenCv);
    // rfind with position 0 matches only at the start, so the directive must be the very first
    // text.
    ASSERT_EQ(text.rfind("%YAML:1.0\n---\n", 0), 0u) << text;
    // The body after the directive is plain YAML apart from the matrix tags.
    const YAML::Node root = YAML::Load(text.substr(text.find("---")));
    EXPECT_EQ(root["sensor"].as<int>(), 0);
    EXPECT_EQ(root["image_width"].as<int>(), 1280);
    EXPECT_EQ(root["image_height"].as<int>(), 800);
    // The full form of the shorthand tag !!opencv-matrix, as yaml-cpp resolves it.
    EXPECT_EQ(root["camera_matrix"].Tag(), "tag:yaml.org,2002:opencv-matrix");
    // Row by row: fx, skew, cx, then 0, fy, cy, then 0, 0, 1.
    EXPECT_EQ(Sequence(root["camera_matrix"]["data"]),
              (std::vector<double>{700.5, 0.0, 640.125, 0.0, 701.25, 400.0625, 0.0, 0.0, 1.0}));
    EXPECT_EQ(Sequence(root["distortion_coefficients"]["data"]),
              (std::vector<double>{0.1, -0.01, 0.001, 0.0, 1e-05}));
    EXPECT_EQ(root["second_sensor"].as<int>(), 1);
    // The horizontal focal length is 701.5 for sensor 1 and 700.5 for sensor 0, so this shows that
    // the partner's own matrix was written.
    EXPECT_EQ(root["second_camera_matrix"]["data"][0].as<double>(), 701.5);
    // X_1 = R X_0 + T with R the turn of sensor 1 and T its translation, since sensor 0 is the reference.
    const std::vector<double> r = Sequence(root["R"]["data"]);
    // The right-handed turn by 0.1 rad about y, row by row. The comparison allows 1e-15 for
    // rounding in the conversion from the rotation vector.
    const std::vector<double> expectedR = {std::cos(0.1),  0.0, std::sin(0.1), 0.0, 1.0, 0.0,
                                           -std::sin(0.1), 0.0, std::cos(0.1)};
    ASSERT_EQ(r.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(r[i], expectedR[i], 1e-15) << i;
    }
    // The OpenCV text keeps the translation in millimetres, unlike the Kalibr and ROS exports.
    EXPECT_EQ(Sequence(root["T"]["data"]), (std::vector<double>{-50.0, 0.0, 0.0}));
    EXPECT_EQ(root["T"]["rows"].as<int>(), 3);
}

TEST(CCalibrationExport, RelationComposesBothExtrinsics) {
    CCalibrationData data = StereoCalibration();
    data.mSensors[0].mReal.mExtrinsic.mOm[1] = 0.1;  // both turned alike: no relative turn
    data.mSensors[0].mReal.mExtrinsic.mT[0] = 10.0;
    const YAML::Node root = YAML::Load(CCalibrationExport::Text(data, 0, Format::eJson));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(root["R"][i][j].as<double>(), i == j ? 1.0 : 0.0, 1e-15);
        }
    }
    // R = R1 * R0^T is the identity here, so T = T1 - R * T0 = -50 - 10 = -60.
    EXPECT_NEAR(root["T"][0].as<double>(), -60.0, 1e-12);
    EXPECT_NEAR(root["T"][2].as<double>(), 0.0, 1e-12);
}

TEST(CCalibrationExport, RosCameraInfoHasTheDocumentedKeys) {
    const YAML::Node root = YAML::Load(CCalibrationExport::Text(StereoCalibration(), 1, Format::eRos));
    EXPECT_EQ(root["image_width"].as<int>(), 1280);
    EXPECT_EQ(root["camera_name"].as<std::string>(), "sensor_1");
    EXPECT_EQ(root["distortion_model"].as<std::string>(), "plumb_bob");
    EXPECT_EQ(Sequence(root["camera_matrix"]["data"]),
              (std::vector<double>{701.5, 0.0, 640.125, 0.0, 702.25, 400.0625, 0.0, 0.0, 1.0}));
    // Sensor 1 is the right camera, its axis square to the baseline: R is the identity, P has the pair's
    // focal length (the mean fy) and Tx = -fx' * 0.05 m.
    const std::vector<double> rectification = Sequence(root["rectification_matrix"]["data"]);
    const std::vector<double> identity = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    ASSERT_EQ(rectification.size(), identity.size());
    for (size_t i = 0; i < identity.size(); ++i) {
        EXPECT_NEAR(rectification[i], identity[i], 1e-12) << i;
    }
    const std::vector<double> projection = Sequence(root["projection_matrix"]["data"]);
    ASSERT_EQ(projection.size(), 12u);
    // The mean fy is (701.25 + 702.25) / 2 = 701.75. Entries 0 and 5 of the 3x4 matrix are the
    // focal lengths, 3 is Tx and 7 is Ty.
    EXPECT_EQ(projection[0], 701.75);
    EXPECT_EQ(projection[5], 701.75);
    EXPECT_DOUBLE_EQ(projection[3], -701.75 * 0.05);
    EXPECT_EQ(projection[7], 0.0);
    EXPECT_EQ(root["projection_matrix"]["cols"].as<int>(), 4);
}

TEST(CCalibrationExport, KalibrChainGivesTheTransformInMetres) {
    CCalibrationData data = StereoCalibration();
    for (auto& sensor : data.mSensors) {
        // FullCalibration has a fifth coefficient, k3 = 1e-05, which the Kalibr export refuses, so
        // only the first four are kept.
        sensor.second.mReal.mIntrinsic.mKc = {0.1, -0.01, 0.001, 0.0};
    }
    const YAML::Node root = YAML::Load(CCalibrationExport::Text(data, 0, Format::eKalibr));
    EXPECT_EQ(root["cam0"]["camera_model"].as<std::string>(), "pinhole");
    // Kalibr lists both focal lengths first and then the centre: fx, fy, cx, cy.
    EXPECT_EQ(Sequence(root["cam0"]["intrinsics"]), (std::vector<double>{700.5, 701.25, 640.125, 400.0625}));
    EXPECT_EQ(root["cam0"]["distortion_model"].as<std::string>(), "radtan");
    EXPECT_EQ(Sequence(root["cam0"]["distortion_coeffs"]), (std::vector<double>{0.1, -0.01, 0.001, 0.0}));
    EXPECT_EQ(Sequence(root["cam0"]["resolution"]), (std::vector<double>{1280, 800}));
    ASSERT_TRUE(root["cam1"]["T_cn_cnm1"].IsSequence());
    // Row 0, column 3 is the x translation: -50 mm becomes -0.05 m.
    EXPECT_EQ(root["cam1"]["T_cn_cnm1"][0][3].as<double>(), -0.05);
    EXPECT_EQ(Sequence(root["cam1"]["T_cn_cnm1"][3]), (std::vector<double>{0.0, 0.0, 0.0, 1.0}));
    // The transform leads from the previous camera to this one, so the first camera of the chain
    // has none.
    EXPECT_FALSE(root["cam0"]["T_cn_cnm1"]);
}

// Each case damages a fresh calibration in one way and names a fragment that the error must
// contain, so a refusal for another reason fails the test. Damage to sensor 1 counts too although
// sensor 0 is exported, because the partner is part of the output.
TEST(CCalibrationExport, RefusesWhatAFormatCannotExpress) {
    struct Case {
        const char* name;
        Format format;
        void (*change)(CCalibrationData&);
        const char* message;
    };
    const Case cases[] = {
        {"six coefficients", Format::eOpenCv,
         [](CCalibrationData& d) { d.mSensors[0].mReal.mIntrinsic.mKc.resize(6); },
         "6 distortion coefficients"},
        {"rational for Kalibr", Format::eKalibr,
         [](CCalibrationData& d) { d.mSensors[0].mReal.mIntrinsic.mKc.resize(8); }, "eight coefficients"},
        {"k3 for Kalibr", Format::eKalibr, [](CCalibrationData&) {}, "k3"},
        {"skew for Kalibr", Format::eKalibr,
         [](CCalibrationData& d) {
             // Removes k3, so that the skew is the only thing left to refuse.
             d.mSensors[0].mReal.mIntrinsic.mKc.resize(4);
             d.mSensors[0].mReal.mIntrinsic.mAlphac = 0.01;
         },
         "skew"},
        {"no size for ROS", Format::eRos, [](CCalibrationData& d) { d.mSensors[0].mReal.mHorRes = 0; },
         "image size"},
        {"no size for Kalibr", Format::eKalibr, [](CCalibrationData& d) { d.mSensors[0].mReal.mVerRes = 0; },
         "image size"},
        {"no intrinsics", Format::eJson,
         [](CCalibrationData& d) { d.mSensors[0].mReal.mIntrinsic.mValid = false; }, "intrinsic"},
        {"not finite", Format::eOpenCv,
         [](CCalibrationData& d) { d.mSensors[0].mReal.mIntrinsic.mFc[0] = NAN; }, "fc[0]"},
        // What a sensor read without "fc" holds.
        {"no focal length", Format::eJson,
         [](CCalibrationData& d) {
             // With both focal lengths at 0 the message must name fc[0], the first of the two.
             d.mSensors[0].mReal.mIntrinsic.mFc[0] = 0.0;
             d.mSensors[0].mReal.mIntrinsic.mFc[1] = 0.0;
         },
         "fc[0] (the horizontal focal length) is 0, not a positive number"},
        {"infinite centre", Format::eRos,
         [](CCalibrationData& d) { d.mSensors[0].mReal.mIntrinsic.mCc[1] = INFINITY; }, "cc[1]"},
        {"NaN coefficient", Format::eOpenCv,
         [](CCalibrationData& d) { d.mSensors[0].mReal.mIntrinsic.mKc[2] = NAN; }, "kc[2]"},
        {"partner without focal length", Format::eOpenCv,
         [](CCalibrationData& d) { d.mSensors[1].mReal.mIntrinsic.mFc[1] = 0.0; }, "sensor 1: fc[1]"},
        {"ROS pair without a baseline", Format::eRos,
         [](CCalibrationData& d) { d.mSensors[1].mReal.mExtrinsic.mT[0] = 0.0; },
         "is at the same place (T = 0)"},
        {"ROS pair of two image sizes", Format::eRos,
         [](CCalibrationData& d) { d.mSensors[1].mReal.mVerRes = 720; },
         "same image size for both cameras (sensor 1 has 1280x720)"},
        {"missing sensor", Format::eOpenCv, [](CCalibrationData& d) { d.mSensors.erase(0); },
         "no such sensor"},
    };
    for (const Case& c : cases) {
        CCalibrationData data = StereoCalibration();
        c.change(data);
        try {
            CCalibrationExport::Text(data, 0, c.format);
            // Reached only if Text did not throw. ADD_FAILURE records the failure and goes on, so
            // the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(CCalibrationExport, DistortionModelFollowsTheCoefficientCount) {
    CCalibrationData data = StereoCalibration();
    // A reference into data, so the assignments below change what the next export sees.
    auto& kc = data.mSensors[0].mReal.mIntrinsic.mKc;
    kc = {1, 2, 3, 4, 5, 6, 7, 8};
    YAML::Node ros = YAML::Load(CCalibrationExport::Text(data, 0, Format::eRos));
    EXPECT_EQ(ros["distortion_model"].as<std::string>(), "rational_polynomial");
    EXPECT_EQ(ros["distortion_coefficients"]["cols"].as<int>(), 8);
    // With no coefficients the ROS text still carries five zeros, while the JSON text reports the
    // model as "none".
    kc.clear();
    ros = YAML::Load(CCalibrationExport::Text(data, 0, Format::eRos));
    EXPECT_EQ(Sequence(ros["distortion_coefficients"]["data"]), std::vector<double>(5, 0.0));
    EXPECT_EQ(
        YAML::Load(CCalibrationExport::Text(data, 0, Format::eJson))["distortion_model"].as<std::string>(),
        "none");
}

TEST(CCalibrationExport, NumbersReadBackExactly) {
    CCalibrationData data = StereoCalibration();
    // 0.1 + 0.2 is 0.30000000000000004 as a double and needs 17 significant digits. With fewer,
    // the exact comparison below would fail.
    data.mSensors[0].mReal.mIntrinsic.mFc[0] = 0.1 + 0.2;
    data.mSensors[0].mReal.mIntrinsic.mCc[0] = 1e-300;
    data.mSensors[0].mReal.mIntrinsic.mCc[1] = 1e22;
    const YAML::Node root = YAML::Load(CCalibrationExport::Text(data, 0, Format::eRos));
    EXPECT_EQ(root["camera_matrix"]["data"][0].as<double>(), 0.1 + 0.2);
    EXPECT_EQ(root["camera_matrix"]["data"][2].as<double>(), 1e-300);
    EXPECT_EQ(root["camera_matrix"]["data"][5].as<double>(), 1e22);
    // YAML 1.1 readers take "1e22" for a string: every number carries a decimal point.
    EXPECT_EQ(root["camera_matrix"]["data"][5].Scalar().find('.') != std::string::npos, true);
}

TEST(CCalibrationExport, DefaultSensorIsTheFirstOfABaseline) {
    CCalibrationData data = StereoCalibration();
    EXPECT_EQ(CCalibrationExport::DefaultSensor(data), 0);
    data.mBaselines.clear();
    data.mBaselines[{9, 4}] = 1.0;  // names a sensor that does not exist
    data.mSensors.erase(0);
    // Sensor 9 does not exist, so the baseline is passed over, although its second sensor 4 does
    // exist. The choice falls on the lowest remaining index, 1.
    EXPECT_EQ(CCalibrationExport::DefaultSensor(data), 1);
    // Without sensors there is nothing to choose, which is an error and not a special index.
    EXPECT_THROW(CCalibrationExport::DefaultSensor(CCalibrationData()), std::runtime_error);
}

TEST(CCalibrationExport, FormatNames) {
    EXPECT_EQ(CCalibrationExport::FormatFromName("opencv"), Format::eOpenCv);
    EXPECT_EQ(CCalibrationExport::FormatFromName("ros"), Format::eRos);
    EXPECT_EQ(CCalibrationExport::FormatFromName("kalibr"), Format::eKalibr);
    EXPECT_EQ(CCalibrationExport::FormatFromName("json"), Format::eJson);
    // Names are matched with their case. An unknown name is an invalid_argument, unlike the
    // runtime_error for data that cannot be exported.
    EXPECT_THROW(CCalibrationExport::FormatFromName("OpenCV"), std::invalid_argument);
}

class CalibrationExportFileTest : public TovCommonTest::ScratchFolderTest {};

TEST_F(CalibrationExportFileTest, RefusedExportLeavesTheOldFile) {
    const std::string path = WriteFile("camera.yaml", "old\n");
    CCalibrationData data = StereoCalibration();
    // Refused because the calibration still has its k3. The old content shows that the file is not
    // emptied before the text is ready.
    EXPECT_THROW(CCalibrationExport::Write(path, data, 0, Format::eKalibr), std::runtime_error);
    EXPECT_EQ(ReadFile(path), "old\n");
    CCalibrationExport::Write(path, data, 0, Format::eRos);
    EXPECT_EQ(ReadFile(path), CCalibrationExport::Text(data, 0, Format::eRos));
    // A fourth entry would be a temporary file left behind by one of the two Write calls.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(Scratch()), {}), 3);  // install, home, file
}

}  // namespace
