// Loading a calibration for the commands that take one, with the reader's errors turned into Failure.
#pragma once

#include <TovCommon/CalibrationDataImp.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Command.h"

namespace TovCommonTool {

// The text with its line breaks replaced by blanks, for one-line messages.
std::string OneLine(std::string text);

// Runs load() and returns its result. The reader lets the errors of the YAML library and of the
// standard number conversions pass; the latter only say which conversion failed ("stoul"), so they are
// named here. Every error becomes a Failure naming path.
template <typename Load>
int LoadReporting(const std::string& path, Load load) {
    try {
        return load();
    } catch (const std::invalid_argument& error) {
        throw Failure("cannot read " + path + ": a number in the document is not valid (" +
                      OneLine(error.what()) + ")");
    } catch (const std::out_of_range& error) {
        throw Failure("cannot read " + path + ": a number in the document is out of range (" +
                      OneLine(error.what()) + ")");
    } catch (const std::exception& error) {
        throw Failure("cannot read " + path + ": " + OneLine(error.what()));
    }
}

// Words for a CCalibrationDataImp result code.
std::string CalibrationResultText(int result);

// PATH is a calibration folder or the document itself; Failure when it does not load.
void LoadCalibration(TovCommon::CCalibrationDataImp& calibration, const std::string& path, bool lenient);

// The option's value (fallback when it is not given) as a sensor index of a calibration; UsageError naming
// the option for a value outside 0 .. INT32_MAX.
int32_t ParseSensor(const Arguments& arguments, const std::string& option, const std::string& fallback);
// A calibration made at another resolution than the frame's: the same camera at another size when the
// aspect ratio is the same, so sensor's focal lengths and optical centre are scaled to the frame's size
// in calibration (and its image size becomes the frame's); otherwise not this frame's camera at all:
// Failure saying what to pass instead, then `alternative` when not empty.
// Returns the note for the user, "" when nothing changed (same size, no size recorded, or no such
// sensor, which the projection names itself). calibrationName names the calibration in messages.
std::string FitCalibrationToFrame(TovCommon::CCalibrationDataImp& calibration, int32_t sensor,
                                  const std::string& calibrationName, unsigned int width, unsigned int height,
                                  const std::string& alternative = "");

// The calibration fitted to the frame sizes met (FitCalibrationToFrame for each sensor), built once per
// set of sizes and shared by the threads; each note is said once on standard error. A size of another
// aspect ratio fails the frame that has it.
class FittedCalibrations {
public:
    using Sizes = std::vector<std::tuple<int32_t, uint32_t, uint32_t>>;  // sensor, width, height

    FittedCalibrations(const TovCommon::CCalibrationDataImp& calibration, std::string name)
        : mCalibration(calibration), mName(std::move(name)) {}

    std::shared_ptr<const TovCommon::CCalibrationDataImp> For(const Sizes& sizes);

private:
    const TovCommon::CCalibrationDataImp mCalibration;
    const std::string mName;
    std::mutex mLock;
    std::map<Sizes, std::shared_ptr<const TovCommon::CCalibrationDataImp>> mFitted;
    std::set<std::string> mNotes;
};

}  // namespace TovCommonTool
