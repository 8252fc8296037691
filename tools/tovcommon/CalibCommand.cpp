// tovcommon calib show|reindex, and the calibration step of the demo: the calibration model, its YAML
// document, loading with defaults and re-indexing the sensors.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/CalibrationDataImp.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CalibrationLoading.h"
#include "Command.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationData;
using TovCommon::CCalibrationData2Yaml;
using TovCommon::CCalibrationDataImp;
using TovCommon::CTiffFile;
using CCameraData = CCalibrationData::COneSensorData::CCameraData;

void SaveCalibration(const CCalibrationDataImp& calibration, const std::string& folder) {
    const int result = calibration.Save(folder);
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot save the calibration into " + folder + ": " + CalibrationResultText(result) +
                      " (" + std::to_string(result) + ")");
    }
}

std::string Number(double value) { return CCalibrationData2Yaml::NumberText(value); }

// Pixel sizes are single precision in the document: seven digits show all they hold.
std::string PixelSize(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.7g", value);
    return text;
}

void PrintCamera(const char* name, const CCameraData& camera) {
    std::cout << "    " << name << ": ";
    if (!camera.mValid) {
        std::cout << "absent\n";
        return;
    }
    std::cout << "intrinsic " << (camera.mIntrinsic.mValid ? "valid" : "invalid") << ", extrinsic "
              << (camera.mExtrinsic.mValid ? "valid" : "invalid") << ", " << camera.mHorRes << "x"
              << camera.mVerRes << ", pixel " << PixelSize(camera.mHorPixSize) << " x "
              << PixelSize(camera.mVerPixSize) << '\n';
}

void PrintSummary(const CCalibrationData& calibration) {
    std::cout << "version: " << (calibration.mVersion.empty() ? "(empty)" : calibration.mVersion) << '\n';
    std::cout << "sensors: " << calibration.mSensors.size() << '\n';
    for (const auto& sensor : calibration.mSensors) {
        std::cout << "  sensor " << sensor.first << " type "
                  << (sensor.second.mType.empty() ? "(none)" : sensor.second.mType) << '\n';
        PrintCamera("real", sensor.second.mReal);
        PrintCamera("virtual", sensor.second.mVirtual);
    }
    std::cout << "baselines: " << calibration.mBaselines.size() << '\n';
    for (const auto& baseline : calibration.mBaselines) {
        std::cout << "  " << baseline.first.first << " - " << baseline.first.second << ": "
                  << Number(baseline.second) << '\n';
    }
    const CCalibrationData::CImuData& imu = calibration.mImu;
    std::vector<std::string> present;
    if (imu.mAccelerometer.mValid) present.push_back("accelerometer");
    if (imu.mAccelerometerTemperature.mValid) present.push_back("accelerometer temperature");
    if (imu.mGyroscope.mValid) present.push_back("gyroscope");
    if (imu.mGyroscopeTemperature.mValid) present.push_back("gyroscope temperature");
    if (imu.mExtrinsicValid) present.push_back("extrinsic");
    std::cout << "imu:";
    if (present.empty()) {
        std::cout << " none";
    }
    for (size_t i = 0; i < present.size(); ++i) {
        std::cout << (i == 0 ? " " : ", ") << present[i];
    }
    std::cout << '\n';
}

int RunShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--yaml", "--lenient"});
    arguments.Expect({"--yaml", "--lenient"}, 1, 1);
    const std::string& path = arguments.Positional(0, "PATH");
    CCalibrationDataImp calibration;
    LoadCalibration(calibration, path, arguments.Has("--lenient"));
    if (arguments.Has("--yaml")) {
        if (!CCalibrationData2Yaml::Save(calibration, std::cout)) {
            throw Failure("cannot write the document to standard output");
        }
        std::cout << '\n';
        return 0;
    }
    PrintSummary(calibration);
    return 0;
}

int ParseIndex(const std::string& text, const std::string& what) {
    const long long value = ParseInteger(text, what);
    if (value < INT32_MIN || value > INT32_MAX) {
        throw UsageError(what + " is not a sensor index: " + text);
    }
    return static_cast<int>(value);
}

// "R,L" into a pair of sensor indices; an absent option is (-1, -1), "no such sensors".
std::pair<int, int> IndexPair(const Arguments& arguments, const std::string& option) {
    if (!arguments.Has(option)) {
        return {-1, -1};
    }
    const std::vector<std::string> pieces = SplitList(arguments.Value(option));
    if (pieces.size() != 2) {
        throw UsageError(option + " takes two indices, RIGHT,LEFT");
    }
    return {ParseIndex(pieces[0], option), ParseIndex(pieces[1], option)};
}

int RunReindex(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--lenient"});
    arguments.Expect({"--ir", "--fe", "--rgb", "--out", "--lenient"}, 1, 1);
    const std::string& folder = arguments.Positional(0, "FOLDER");
    if (!arguments.Has("--out")) {
        throw UsageError("missing --out FOLDER2");
    }
    const std::string out = arguments.Value("--out");
    const std::pair<int, int> ir = IndexPair(arguments, "--ir");
    const std::pair<int, int> fe = IndexPair(arguments, "--fe");
    const int rgb = arguments.Has("--rgb") ? ParseIndex(arguments.Value("--rgb"), "--rgb") : -1;

    CCalibrationDataImp calibration;
    LoadCalibration(calibration, folder, arguments.Has("--lenient"));
    const size_t before = calibration.mSensors.size();
    calibration.mUpdateSensorsIdPending = true;
    calibration.UpdateSensorsID(ir, fe, rgb);
    fs::create_directories(out);
    SaveCalibration(calibration, out);

    std::cout << "re-indexed " << before << " sensors of " << folder << " into "
              << calibration.mSensors.size() << " (IR " << ir.first << "," << ir.second << ", FE " << fe.first
              << "," << fe.second << ", RGB " << rgb << "); saved "
              << (fs::path(out) / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string() << '\n';
    PrintSummary(calibration);
    return 0;
}

// A calibration as a production station would make it: five sensors under the default indices, the IR
// and FE stereo baselines and every IMU block.
CCalibrationData DemoCalibration() {
    CCalibrationData data;
    data.mVersion = "1.4.0";
    struct Sensor {
        int index;
        const char* type;
        uint32_t width;
        uint32_t height;
        double pixel;
    };
    const Sensor sensors[] = {{TovCommon::DEFAULT_IR_RIGHT, "IR", 1280, 800, 0.003},
                              {TovCommon::DEFAULT_IR_LEFT, "IR", 1280, 800, 0.003},
                              {TovCommon::DEFAULT_RGB, "RGB", 1920, 1080, 0.0014},
                              {TovCommon::DEFAULT_FE_RIGHT, "FE", 640, 480, 0.006},
                              {TovCommon::DEFAULT_FE_LEFT, "FE", 640, 480, 0.006}};
    for (const Sensor& made : sensors) {
        CCalibrationData::COneSensorData& sensor = data.mSensors[made.index];
        sensor.mType = made.type;
        for (CCameraData* camera : {&sensor.mReal, &sensor.mVirtual}) {
            camera->mValid = true;
            camera->mHorRes = made.width;
            camera->mVerRes = made.height;
            camera->mHorPixSize = made.pixel;
            camera->mVerPixSize = made.pixel;
            camera->mIntrinsic.mValid = true;
            camera->mIntrinsic.mFc[0] = camera->mIntrinsic.mFc[1] = 0.6 * made.width;
            camera->mIntrinsic.mCc[0] = made.width / 2.0 - 0.5;
            camera->mIntrinsic.mCc[1] = made.height / 2.0 - 0.5;
            camera->mIntrinsic.mModel = 1;
            camera->mExtrinsic.mValid = true;
        }
        sensor.mReal.mIntrinsic.mKc = {-0.05, 0.012, 0.0001, -0.0002, 0.0};
        if (made.index == TovCommon::DEFAULT_IR_LEFT) {
            sensor.mReal.mExtrinsic.mT[0] = -50.0;
        } else if (made.index == TovCommon::DEFAULT_FE_LEFT) {
            sensor.mReal.mExtrinsic.mT[0] = -64.0;
        }
        sensor.mReal.mExtrinsic.mOm[1] = 0.0015 * made.index;
    }
    data.mBaselines[{TovCommon::DEFAULT_IR_RIGHT, TovCommon::DEFAULT_IR_LEFT}] = 50.0;
    data.mBaselines[{TovCommon::DEFAULT_FE_RIGHT, TovCommon::DEFAULT_FE_LEFT}] = 64.0;
    CCalibrationData::CImuData& imu = data.mImu;
    for (auto* block : {&imu.mAccelerometer, &imu.mGyroscope}) {
        block->mValid = true;
        for (int axis = 0; axis < 3; ++axis) {
            block->mMisalignment[axis][axis] = 1.0;
            block->mScale[axis][axis] = 1.002;
            block->mBias[axis] = 0.01 * (axis + 1);
            block->mNoise[axis] = 0.0004;
        }
    }
    for (auto* block : {&imu.mAccelerometerTemperature, &imu.mGyroscopeTemperature}) {
        block->mValid = true;
        block->mReference = 36.5;
        block->mSlope[2] = 0.0007;
    }
    imu.mExtrinsicValid = true;
    for (int row = 0; row < 4; ++row) {
        imu.mExtrinsic[row][row] = 1.0;
    }
    imu.mExtrinsic[0][3] = 21.5;
    return data;
}

void RunCalibrationStep(DemoContext& context) {
    const fs::path folder = context.calibrationFolder.empty() ? fs::path(context.root) / "calibration"
                                                              : fs::path(context.calibrationFolder);
    fs::create_directories(folder);
    CCalibrationDataImp made;
    static_cast<CCalibrationData&>(made) = DemoCalibration();
    SaveCalibration(made, folder.string());
    std::cout << "saved a calibration of " << made.mSensors.size() << " sensors, " << made.mBaselines.size()
              << " baselines and the IMU into "
              << (folder / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string() << '\n';

    // The defaults stand for the calibration the device service already holds: sensors that no baseline
    // of theirs names (RGB here) and their IMU complete what is loaded.
    CCalibrationData defaults = DemoCalibration();
    defaults.mSensors[TovCommon::DEFAULT_RGB].mType = "RGB (from defaults)";
    defaults.mImu.mAccelerometerTemperature.mReference = 30.0;
    CCalibrationDataImp loaded;
    const int result = LoadReporting(
        folder.string(), [&] { return loaded.Load(folder, CTiffFile::eHWTypeSecondGenA, &defaults, false); });
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot load the demo calibration " + folder.string() + ": " +
                      CalibrationResultText(result));
    }
    if (loaded.mSensors.size() != 5 || loaded.mBaselines.size() != 2 ||
        loaded.mSensors.at(TovCommon::DEFAULT_RGB).mType != "RGB (from defaults)" ||
        loaded.mSensors.at(TovCommon::DEFAULT_IR_RIGHT).mReal.mIntrinsic.mFc[0] != 768.0) {
        throw Failure("the demo calibration did not load back as saved in " + folder.string());
    }
    std::cout << "loaded it back with defaults: RGB sensor type \""
              << loaded.mSensors.at(TovCommon::DEFAULT_RGB).mType << "\", accelerometer reference "
              << Number(loaded.mImu.mAccelerometerTemperature.mReference) << '\n';

    // This device numbers its sensors IR 10/11, FE 12/13 and RGB 14.
    loaded.mUpdateSensorsIdPending = true;
    loaded.UpdateSensorsID({10, 11}, {12, 13}, 14);
    const fs::path reindexed = fs::path(context.root) / "calibration-reindexed";
    fs::create_directories(reindexed);
    SaveCalibration(loaded, reindexed.string());
    std::cout << "re-indexed for the device (IR 10,11  FE 12,13  RGB 14) and saved into "
              << (reindexed / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string() << ":\n";
    PrintSummary(loaded);
    std::cout
        << "(only the IR baseline follows its sensors to the new indices; the others keep their keys)\n";
}

const Registration showCommand{Command{
    "calib show", "summarise a calibration document or folder",
    "usage: tovcommon calib show PATH [--yaml] [--lenient]\n"
    "Loads PATH, a calibration folder (its SystemParameters.yml) or the document itself, and prints the\n"
    "version, every sensor with its type, the validity of its cameras and their blocks, resolutions and\n"
    "pixel sizes, the baselines and the IMU blocks present.\n"
    "  --yaml     print the document as the library would save it instead\n"
    "  --lenient  accept a root with one entry and skip an imager named \"fer\"\n",
    RunShow}};

const Registration reindexCommand{Command{
    "calib reindex", "move a calibration's sensors to a device's indices",
    "usage: tovcommon calib reindex FOLDER [--ir R,L] [--fe R,L] [--rgb N] --out FOLDER2 [--lenient]\n"
    "Loads the calibration in FOLDER, moves its sensors from the default indices (IR 0,1  RGB 2\n"
    "FE 3,4) to the given ones, re-keys the IR baseline, and saves the result into FOLDER2 (created\n"
    "when missing). An option left out means the device has no such sensor (its records are dropped).\n",
    RunReindex}};

const Registration calibrationStep{
    DemoStep{40, "calibration: build, save, load with defaults, re-index", RunCalibrationStep}};

}  // namespace
}  // namespace TovCommonTool
