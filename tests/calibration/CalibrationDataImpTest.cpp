/*
 * Checks how CCalibrationDataImp loads, saves and renumbers a calibration. The load tests put a
 * SystemParameters.yml into a scratch folder, call Load or LoadFromYaml, and compare both the
 * return code and what the object holds afterwards, because some failures leave it as it was while
 * a rejected document leaves it partly filled. Other tests pass a second calibration as defaults
 * and check whose sensors and whose IMU win. The UpdateSensorsID tests use no files: they start
 * from five sensors in memory and a pending flag that lets the renumbering run a single time.
 */
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "CalibrationTestSupport.h"
#include "ScratchFolder.h"

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationDataImp;
using TovCommon::CTiffFile;
using TovCommonTest::CCalibrationComparison;

namespace {

// Used by the loads that do not care about the hardware type; the round trip test passes
// eHWTypeSecondGenA instead.
const CTiffFile::EHWType HW_TYPE = CTiffFile::eHWTypeUnknown;

class CCalibrationDataImpTest : public TovCommonTest::ScratchFolderTest {
protected:
    // Writes data as the calibration document of a new folder and returns the folder.
    std::string FolderWith(const CCalibrationData& data, const std::string& name = "calibration") {
        const std::string folder = PathOf(name);
        boost::filesystem::create_directories(folder);
        // The stream is closed when the function returns, so the document is complete on disk
        // before a test loads it.
        std::ofstream output(folder + "/SystemParameters.yml");
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_TRUE(TovCommon::CCalibrationData2Yaml::Save(data, output));
        return folder;
    }

    // Five sensors of the given type text; baselines (0, 1) and (3, 4).
    static CCalibrationData FiveSensors(const std::string& type) {
        CCalibrationData data = TovCommonTest::FullCalibration();
        // The index is appended to the text, so "loaded" gives "loaded0" to "loaded4" and a test
        // can read from a type both the sensor and the calibration it came from.
        for (auto& sensor : data.mSensors) {
            sensor.second.mType = type + std::to_string(sensor.first);
        }
        return data;
    }
};

TEST_F(CCalibrationDataImpTest, LoadWithoutDocumentReturnsOneAndChangesNothing) {
    CCalibrationDataImp calibration;
    calibration.mVersion = "kept";
    calibration.mSensors[3].mType = "kept";
    boost::filesystem::create_directories(PathOf("empty"));
    // A folder without the document and a folder that does not exist both give 1.
    EXPECT_EQ(calibration.Load(PathOf("empty"), HW_TYPE, nullptr, false), 1);
    EXPECT_EQ(calibration.Load(PathOf("missing/folder"), HW_TYPE, nullptr, false), 1);
    EXPECT_EQ(calibration.mVersion, "kept");
    EXPECT_EQ(calibration.mSensors.at(3).mType, "kept");
}

// A local socket exists on disk but cannot be opened as a file, whoever runs the test.
TEST_F(CCalibrationDataImpTest, UnopenableDocumentReturns101) {
    boost::filesystem::create_directories(PathOf("socket"));
    const std::string path = PathOf("socket/SystemParameters.yml");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strcpy also writes the terminating zero, so the path must be strictly shorter than sun_path.
    // An overlong scratch path ends the test here instead of overrunning the array.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the entry on disk. Without it Load would find no document and return 1 instead
    // of 101.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    CCalibrationDataImp calibration;
    calibration.mVersion = "kept";
    EXPECT_EQ(calibration.Load(PathOf("socket"), HW_TYPE, nullptr, false), 101);
    // LoadFromYaml takes the path of the document itself and returns 101 even if nothing is there,
    // whereas Load returns 1 for a missing document.
    EXPECT_EQ(calibration.LoadFromYaml(PathOf("socket/absent.yml"), false), 101);
    EXPECT_EQ(calibration.mVersion, "kept");
    ::close(fd);
}

TEST_F(CCalibrationDataImpTest, RejectedDocumentReturns207AndKeepsWhatWasRead) {
    WriteFile("bad/SystemParameters.yml",
              "version: partial\nimagers:\n  sensor_2:\n    type: t\n  nounderscore: {}\n");
    CCalibrationDataImp calibration;
    // An old baseline that the document does not mention. It is gone after the load, which shows
    // that earlier content is dropped even if the document is then rejected.
    calibration.mBaselines[{0, 1}] = 1.0;
    const CCalibrationData defaults = FiveSensors("default");
    // The key nounderscore carries no sensor index, which makes the load fail with 207 after the
    // version and sensor_2 were stored. The defaults hold five sensors, yet only sensor 2 is
    // present afterwards, so defaults are not merged into a rejected document.
    EXPECT_EQ(calibration.Load(PathOf("bad"), HW_TYPE, &defaults, false), 207);
    EXPECT_EQ(calibration.mVersion, "partial");
    ASSERT_EQ(calibration.mSensors.size(), 1u);
    EXPECT_EQ(calibration.mSensors.at(2).mType, "t");
    EXPECT_TRUE(calibration.mBaselines.empty());
}

TEST_F(CCalibrationDataImpTest, ParseErrorsPassToTheCaller) {
    // The bracket is never closed, so this is a YAML syntax error. It leaves Load as an exception
    // and not as a return code.
    WriteFile("broken/SystemParameters.yml", "version: [unclosed\n");
    CCalibrationDataImp calibration;
    EXPECT_THROW(calibration.Load(PathOf("broken"), HW_TYPE, nullptr, false), YAML::ParserException);
}

TEST_F(CCalibrationDataImpTest, OversizedDocumentIsRefusedUnreadAndChangesNothing) {
    // 1 << 40 bytes is 1 TiB. The cast must come before the shift, since a 32-bit int cannot hold
    // the result.
    const std::string document =
        WriteSparseFile("huge/SystemParameters.yml", "version: big\n# ", off_t(1) << 40);
    CCalibrationDataImp calibration;
    calibration.mVersion = "kept";
    EXPECT_THROW(calibration.Load(PathOf("huge"), HW_TYPE, nullptr, false), YAML::ParserException);
    try {
        calibration.LoadFromYaml(document, true);
        ADD_FAILURE() << "an oversized document was loaded";
    } catch (const YAML::ParserException& error) {
        // The text must name the document, so that a user can tell which file was refused.
        EXPECT_NE(std::string(error.what()).find(document + " is larger than"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(calibration.mVersion, "kept");
}

TEST_F(CCalibrationDataImpTest, SaveAndLoadRoundTrip) {
    CCalibrationDataImp calibration;
    // The cast selects the assignment of the base class, since FullCalibration returns a plain
    // CCalibrationData and not a CCalibrationDataImp.
    static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
    boost::filesystem::create_directories(PathOf("out"));
    // A longer document already there must not leave a tail behind.
    WriteFile("out/SystemParameters.yml", std::string(100000, '#'));
    ASSERT_EQ(calibration.Save(PathOf("out")), 0);

    CCalibrationDataImp loaded;
    // Set beforehand to show that a load with false as its last argument does not clear the flag.
    loaded.mUpdateSensorsIdPending = true;
    ASSERT_EQ(loaded.Load(PathOf("out"), CTiffFile::eHWTypeSecondGenA, nullptr, false), 0);
    // An empty text means no difference. The expected side goes through AfterRoundTrip first, so
    // the loaded data is not required to equal the saved object as it stands.
    EXPECT_EQ(CCalibrationComparison::Difference(TovCommonTest::AfterRoundTrip(calibration), loaded), "");
    EXPECT_TRUE(loaded.mUpdateSensorsIdPending);
    EXPECT_EQ(loaded.LoadFromYaml(PathOf("out/SystemParameters.yml"), true), 0);
}

TEST_F(CCalibrationDataImpTest, SaveIntoMissingFolderReturns211) {
    CCalibrationDataImp calibration;
    static_cast<CCalibrationData&>(calibration) = TovCommonTest::FullCalibration();
    EXPECT_EQ(calibration.Save(PathOf("no/such/folder")), 211);
    // Save must not create the folders on the way, not even the topmost one.
    EXPECT_FALSE(boost::filesystem::exists(PathOf("no")));
}

// Sensors named by a baseline of the defaults keep their loaded record; the other default sensors
// are copied in, also over a loaded one. Here the defaults name only 0 and 1, so "loaded2" becomes
// "default2", while 3 and 4, absent from the document, are added.
TEST_F(CCalibrationDataImpTest, DefaultsFillSensorsNoBaselineNames) {
    CCalibrationData loadedData = FiveSensors("loaded");
    loadedData.mSensors.erase(4);
    loadedData.mSensors.erase(3);
    loadedData.mBaselines.erase({3, 4});
    const std::string folder = FolderWith(loadedData);

    CCalibrationData defaults = FiveSensors("default");
    defaults.mBaselines.erase({3, 4});
    defaults.mImu = CCalibrationData::CImuData();
    defaults.mImu.mGyroscope.mValid = true;
    // A value the document does not hold, so a wrongly copied default IMU would show up in the
    // bias check below.
    defaults.mImu.mGyroscope.mBias[0] = 99.0;

    CCalibrationDataImp calibration;
    ASSERT_EQ(calibration.Load(folder, HW_TYPE, &defaults, false), 0);
    ASSERT_EQ(calibration.mSensors.size(), 5u);
    EXPECT_EQ(calibration.mSensors.at(0).mType, "loaded0");
    EXPECT_EQ(calibration.mSensors.at(1).mType, "loaded1");
    EXPECT_EQ(calibration.mSensors.at(2).mType, "default2");
    EXPECT_EQ(calibration.mSensors.at(3).mType, "default3");
    EXPECT_EQ(calibration.mSensors.at(4).mType, "default4");
    // Compares the whole calibration, so a default that leaked into the version, the baselines or
    // the IMU would be reported as well.
    EXPECT_EQ(CCalibrationComparison::Difference(calibration,
                                                 [&] {
                                                     CCalibrationData expected =
                                                         TovCommonTest::AfterRoundTrip(loadedData);
                                                     for (int index : {2, 3, 4})
                                                         expected.mSensors[index] =
                                                             defaults.mSensors.at(index);
                                                     return expected;
                                                 }()),
              "");
    // Only the gyroscope of the defaults is valid: the loaded IMU stays.
    EXPECT_EQ(calibration.mImu.mGyroscope.mBias[0], 0.02);
    EXPECT_TRUE(calibration.mImu.mAccelerometer.mValid);
}

// It is the baselines of the defaults that protect sensors, not the loaded ones: the document has
// the baseline (0, 1), yet sensor 1 is replaced because the defaults have no baselines.
TEST_F(CCalibrationDataImpTest, DefaultsWithoutBaselinesReplaceEverySensor) {
    const std::string folder = FolderWith(FiveSensors("loaded"));
    CCalibrationData defaults;
    defaults.mSensors[1].mType = "d1";
    defaults.mSensors[9].mType = "d9";
    CCalibrationDataImp calibration;
    ASSERT_EQ(calibration.Load(folder, HW_TYPE, &defaults, false), 0);
    // Loaded sensors 0 to 4 plus the new sensor 9.
    EXPECT_EQ(calibration.mSensors.size(), 6u);
    EXPECT_EQ(calibration.mSensors.at(1).mType, "d1");
    // The record is replaced as a whole. The default sensor 1 has only a type, so the loaded
    // camera data is gone and not mixed in.
    EXPECT_FALSE(calibration.mSensors.at(1).mReal.mValid);
    EXPECT_EQ(calibration.mSensors.at(9).mType, "d9");
    EXPECT_EQ(calibration.mSensors.at(0).mType, "loaded0");
}

TEST_F(CCalibrationDataImpTest, DefaultImuReplacesTheLoadedOneWhenItsAccelerometerOrTransformIsValid) {
    const std::string folder = FolderWith(FiveSensors("loaded"));
    struct Case {
        const char* name;
        void (*set)(CCalibrationData::CImuData&);
        bool replaced;
    };
    const Case cases[] = {
        {"accelerometer", [](CCalibrationData::CImuData& imu) { imu.mAccelerometer.mValid = true; }, true},
        {"accelerometer temperature",
         [](CCalibrationData::CImuData& imu) { imu.mAccelerometerTemperature.mValid = true; }, true},
        {"transform", [](CCalibrationData::CImuData& imu) { imu.mExtrinsicValid = true; }, true},
        {"gyroscope only", [](CCalibrationData::CImuData& imu) { imu.mGyroscope.mValid = true; }, false},
        {"gyroscope temperature only",
         [](CCalibrationData::CImuData& imu) { imu.mGyroscopeTemperature.mValid = true; }, false},
    };
    for (const Case& c : cases) {
        CCalibrationData defaults;
        c.set(defaults.mImu);
        // Marks the default IMU in every case, whether or not its accelerometer is valid; finding
        // 123 after the load means the default IMU was taken.
        defaults.mImu.mAccelerometer.mBias[1] = 123.0;
        CCalibrationDataImp calibration;
        ASSERT_EQ(calibration.Load(folder, HW_TYPE, &defaults, false), 0) << c.name;
        EXPECT_EQ(calibration.mImu.mAccelerometer.mBias[1] == 123.0, c.replaced) << c.name;
        // The loaded gyroscope is valid. If the IMU is replaced, the flag must come from the
        // defaults, so it turns false in the first three cases: the IMU is swapped as one unit,
        // not part by part.
        EXPECT_EQ(calibration.mImu.mGyroscope.mValid, !c.replaced || defaults.mImu.mGyroscope.mValid)
            << c.name;
    }
}

// Starts with sensors 0 to 4, typed "s0" to "s4". UpdateSensorsID takes the new indices of 0 and 1
// as the first pair, of 3 and 4 as the second pair, and of 2 as the last argument; -1 drops the
// sensor.
class CCalibrationDataImpUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        for (int index = 0; index < 5; ++index) {
            mCalibration.mSensors[index].mType = "s" + std::to_string(index);
        }
        mCalibration.mBaselines[{0, 1}] = 50.0;
        mCalibration.mBaselines[{3, 4}] = 64.0;
        mCalibration.mUpdateSensorsIdPending = true;
    }

    // Lists the sensors in map order with a space after each entry, hence the trailing space in
    // the expected texts.
    std::string Types() const {
        std::string text;
        for (const auto& sensor : mCalibration.mSensors) {
            text += std::to_string(sensor.first) + "=" + sensor.second.mType + " ";
        }
        return text;
    }

    CCalibrationDataImp mCalibration;
};

TEST_F(CCalibrationDataImpUpdate, DoesNothingWithoutThePendingFlag) {
    mCalibration.mUpdateSensorsIdPending = false;
    mCalibration.UpdateSensorsID({5, 6}, {7, 8}, 9);
    EXPECT_EQ(Types(), "0=s0 1=s1 2=s2 3=s3 4=s4 ");
    EXPECT_EQ(mCalibration.mBaselines.count({0, 1}), 1u);
}

TEST_F(CCalibrationDataImpUpdate, MovesIrSensorsAndTheirBaselineOnce) {
    // Sensors 2, 3 and 4 map to -1 and vanish, but the baseline (3, 4) stays under its old key:
    // only the baseline of the first pair is moved.
    mCalibration.UpdateSensorsID({5, 6}, {-1, -1}, -1);
    EXPECT_FALSE(mCalibration.mUpdateSensorsIdPending);
    EXPECT_EQ(Types(), "5=s0 6=s1 ");
    ASSERT_EQ(mCalibration.mBaselines.size(), 2u);
    EXPECT_EQ(mCalibration.mBaselines.at({5, 6}), 50.0);
    EXPECT_EQ(mCalibration.mBaselines.at({3, 4}), 64.0);

    // The first call cleared the flag, so these other indices have no effect.
    mCalibration.UpdateSensorsID({7, 8}, {1, 2}, 3);
    EXPECT_EQ(Types(), "5=s0 6=s1 ");
}

TEST_F(CCalibrationDataImpUpdate, RgbOnlyKeepsOneSensorAndRekeysTheIrBaseline) {
    mCalibration.UpdateSensorsID({-1, -1}, {-1, -1}, 7);
    EXPECT_EQ(Types(), "7=s2 ");
    ASSERT_EQ(mCalibration.mBaselines.size(), 2u);
    // The baseline is moved to the new pair even when that pair is (-1, -1) and both sensors are
    // gone.
    EXPECT_EQ(mCalibration.mBaselines.at({-1, -1}), 50.0);
}

TEST_F(CCalibrationDataImpUpdate, MapsEverySensorAndLaterMappingsWin) {
    mCalibration.mSensors.erase(3);
    // Sensors 1 and 2 both map to 11. Sensor 2 is stored later, so "s2" replaces "s1" and four
    // records remain of five mappings.
    mCalibration.UpdateSensorsID({10, 11}, {12, 13}, 11);
    EXPECT_EQ(Types(), "10=s0 11=s2 12= 13=s4 ");
    // The missing FE right record maps as a new record would be made.
    EXPECT_EQ(mCalibration.mSensors.at(12).mReal.mHorPixSize, -1.0);
    EXPECT_EQ(mCalibration.mSensors.size(), 4u);
}

TEST_F(CCalibrationDataImpUpdate, OnlyTheFirstBaselineNamingIndexZeroIsRekeyed) {
    mCalibration.mBaselines.clear();
    // Inserted first but not first in the map, where (0, 4) sorts before (2, 0). Key order decides
    // which baseline is moved.
    mCalibration.mBaselines[{2, 0}] = 2.0;
    mCalibration.mBaselines[{0, 4}] = 1.0;
    mCalibration.mBaselines[{8, 9}] = 3.0;
    mCalibration.mBaselines[{20, 21}] = 4.0;
    // Moves (0, 4) to (20, 21), where its 1.0 overwrites the 4.0 already stored. Four baselines
    // thus become three, and (2, 0) keeps its key although it names index 0 too.
    mCalibration.UpdateSensorsID({20, 21}, {-1, 4}, -1);
    EXPECT_EQ(Types(), "4=s4 20=s0 21=s1 ");
    ASSERT_EQ(mCalibration.mBaselines.size(), 3u);
    EXPECT_EQ(mCalibration.mBaselines.at({2, 0}), 2.0);
    EXPECT_EQ(mCalibration.mBaselines.at({20, 21}), 1.0);
    EXPECT_EQ(mCalibration.mBaselines.at({8, 9}), 3.0);
}

}  // namespace
