/*
 * Loads a calibration from a folder or a single document and adapts its cameras to frames of
 * another size. LoadCalibration turns both the reader's exceptions and its result codes into
 * Failure, and parses a rejected document a second time just to word the reason.
 * FitCalibrationToFrame rescales one sensor in place, so a calibration passed to it no longer
 * describes the recorded resolution. FittedCalibrations::For therefore works on copies, and keeps
 * each copy under the list of sizes it was built for, guarded by one mutex.
 */
#include "CalibrationLoading.h"

#include <TovCommon/YamlUtilities.h>

#include <boost/filesystem.hpp>
#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <sstream>

namespace TovCommonTool {

using TovCommon::CCalibrationDataImp;
using TovCommon::CTiffFile;

// Works on its own copy, character by character, so the length stays the same and "\r\n" becomes
// two blanks.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string CalibrationResultText(int result) {
    switch (result) {
        case CCalibrationDataImp::NO_DOCUMENT:
            return "no " + CCalibrationDataImp::OPTICAL_DATA_FILE_NAME + " in the folder";
        case CCalibrationDataImp::CANNOT_OPEN:
            return "the document cannot be opened";
        case CCalibrationDataImp::REJECTED:
            return "the document is not a calibration (rejected by the reader)";
        case CCalibrationDataImp::WRITE_FAILED:
            return "the document cannot be written";
        default:
            return "unexpected result " + std::to_string(result);
    }
}

namespace {

// The reader only answers "rejected"; the tool looks at the document for the cases it can name.
std::string RejectionReason(const std::string& document, bool lenient) {
    // An empty answer means that no reason can be named, here because the document does not parse;
    // LoadFailureText then leaves the reason out. The checks go from the root inwards, and the
    // first that fails gives the text.
    YAML::Node root;
    try {
        root = TovCommon::CYamlUtilities::LoadFile(document);
    } catch (const std::exception&) {
        return "";
    }
    if (!lenient && root.size() < 2) {
        return "its root has " + std::to_string(root.size()) + (root.size() == 1 ? " entry" : " entries") +
               "; a calibration has at least two (version and imagers; --lenient accepts one)";
    }
    const YAML::Node imagers = root["imagers"];
    if (!imagers || imagers.size() == 0) {
        return "it has no \"imagers\" entry with sensor records";
    }
    if (imagers.IsMap()) {
        for (const auto& entry : imagers) {
            // A key that is not a plain string falls back to "", which has no underscore and so is
            // reported as a badly named imager. With lenient the bare name "fer" passes as well.
            const std::string name = entry.first.as<std::string>("");
            if (name.find('_') == std::string::npos && !(lenient && name == "fer")) {
                return "the imager \"" + name + "\" is not named TYPE_INDEX";
            }
        }
    }
    // Reached by elimination: the camera and stereo blocks are not examined here, they are what
    // remains once the checks above have passed.
    return "a camera block (intrinsic or extrinsic) or a \"stereo\" entry is malformed";
}

// The document a path names: the folder's SystemParameters.yml, or the path itself.
std::string DocumentOf(const std::string& path) {
    return boost::filesystem::is_directory(path)
               ? (boost::filesystem::path(path) / CCalibrationDataImp::OPTICAL_DATA_FILE_NAME).string()
               : path;
}

std::string LoadFailureText(const std::string& path, int result, bool lenient) {
    const std::string document = DocumentOf(path);
    // The call to access() also sets errno for the message, so the system's reason is given only
    // when it fails; a document that is readable by now gets the general words for the code.
    if (result == CCalibrationDataImp::CANNOT_OPEN && ::access(document.c_str(), R_OK) != 0) {
        return "cannot open " + document + ": " + std::strerror(errno);
    }
    std::string text = CalibrationResultText(result);
    if (result == CCalibrationDataImp::REJECTED) {
        const std::string reason = RejectionReason(document, lenient);
        text += reason.empty() ? "" : ": " + reason;
    }
    return text;
}

}  // namespace

void LoadCalibration(CCalibrationDataImp& calibration, const std::string& path, bool lenient) {
    const bool folder = boost::filesystem::is_directory(path);
    // Exceptions thrown while reading become Failure inside LoadReporting; only a returned code
    // other than OK reaches the check below.
    const int result = LoadReporting(path, [&] {
        return folder ? calibration.Load(path, CTiffFile::eHWTypeUnknown, nullptr, lenient)
                      : calibration.LoadFromYaml(path, lenient);
    });
    if (result != CCalibrationDataImp::OK) {
        throw Failure("cannot load the calibration " + path + ": " + LoadFailureText(path, result, lenient));
    }
}

int32_t ParseSensor(const Arguments& arguments, const std::string& option, const std::string& fallback) {
    // The range is checked on the wide value, before narrowing: 4294967296 would otherwise become
    // sensor 0. Whether the calibration has that sensor is not checked here.
    const long long value = ParseInteger(arguments.Value(option, fallback), option);
    if (value < 0 || value > INT32_MAX) {
        throw UsageError(option + " must be a sensor index of the calibration, not " + std::to_string(value));
    }
    return int32_t(value);
}

// Pixel centres scale about the image's corner: cx' = (cx + 0.5) s - 0.5.
std::string FitCalibrationToFrame(CCalibrationDataImp& calibration, int32_t sensor,
                                  const std::string& calibrationName, unsigned int width, unsigned int height,
                                  const std::string& alternative) {
    const auto found = calibration.mSensors.find(sensor);
    if (found == calibration.mSensors.end()) {
        return "";  // the projection names the missing sensor
    }
    auto& camera = found->second.mReal;
    // Widened to 64 bits so that the cross products below cannot overflow for 32-bit sizes.
    const uint64_t calibratedWidth = camera.mHorRes;
    const uint64_t calibratedHeight = camera.mVerRes;
    if (calibratedWidth == 0 || calibratedHeight == 0 ||
        (calibratedWidth == width && calibratedHeight == height)) {
        return "";
    }
    const std::string sizes = "sensor " + std::to_string(sensor) + " of " + calibrationName +
                              " is calibrated at " + std::to_string(calibratedWidth) + "x" +
                              std::to_string(calibratedHeight) + ", the frame is " + std::to_string(width) +
                              "x" + std::to_string(height);
    // Cross-multiplying compares the ratios exactly, without rounding. From 1280x800 to 640x400
    // both products are 512000, so the camera can be scaled; to 640x480 they are 614400 and
    // 512000, which is a Failure. Nothing has been changed in the calibration at this point.
    if (calibratedWidth * height != calibratedHeight * width) {
        throw Failure(sizes + ", another aspect ratio: pass the calibration made at " +
                      std::to_string(width) + "x" + std::to_string(height) +
                      (alternative.empty() ? "" : ", or " + alternative));
    }
    // One factor serves both axes because the aspect ratios are equal. From 1280 to 640 wide it is
    // 0.5, and an optical centre at 639.5, the middle of the old width, moves to 640 * 0.5 - 0.5 =
    // 319.5, the middle of the new one.
    const double scale = double(width) / double(calibratedWidth);
    auto& intrinsic = camera.mIntrinsic;
    for (int axis = 0; axis < 2; ++axis) {
        intrinsic.mFc[axis] *= scale;
        intrinsic.mCc[axis] = (intrinsic.mCc[axis] + 0.5) * scale - 0.5;
    }
    // The fitted camera is the frame's: what scales cameras again later sees nothing left to scale.
    camera.mHorRes = width;
    camera.mVerRes = height;
    std::ostringstream note;
    note << sizes << ": its focal lengths and optical centre are scaled by " << scale;
    return note.str();
}

std::shared_ptr<const CCalibrationDataImp> FittedCalibrations::For(const Sizes& sizes) {
    // Held while fitting too, so threads that ask for the same sizes at once build one copy and
    // the others wait for it. The lock also covers mNotes.
    const std::lock_guard<std::mutex> guard(mLock);
    const auto known = mFitted.find(sizes);
    if (known != mFitted.end()) {
        return known->second;
    }
    // Each fit starts from the unscaled mCalibration, never from an earlier fit, so scales do not
    // accumulate between calls.
    auto fitted = std::make_shared<CCalibrationDataImp>(mCalibration);
    for (const auto& [sensor, width, height] : sizes) {
        const std::string note = FitCalibrationToFrame(*fitted, sensor, mName, width, height);
        if (!note.empty() && mNotes.insert(note).second) {
            std::cerr << "note: " << note << "\n";
        }
    }
    // Reached only when every sensor fitted. A Failure above leaves no entry, so the next call
    // with these sizes tries again and fails again.
    mFitted.emplace(sizes, fitted);
    return fitted;
}

}  // namespace TovCommonTool
