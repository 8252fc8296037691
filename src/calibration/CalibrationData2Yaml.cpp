// CCalibrationData2Yaml: a calibration written into its YAML document and read back from it.
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/YamlUtilities.h>

#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationData2Yaml;
using CCameraData = CCalibrationData::COneSensorData::CCameraData;
using CImuData = CCalibrationData::CImuData;

namespace {

// Written by Save but not checked when loading: SensorIndex looks at what follows the last
// underscore, so "sensor_2" and "cam_2" both mean imager 2.
const char SENSOR_PREFIX[] = "sensor_";
const char BASELINE_PREFIX[] = "baseline_";
// This name has no underscore, so SensorIndex would refuse it and with it the document; lenient
// loading passes over it first.
const char LENIENT_SKIPPED_IMAGER[] = "fer";
const double EPSILON = CCalibrationData2Yaml::EPSILON;

// Calls visit(key text, value) for every entry of a map in document order. A scalar or null has no
// entries; a sequence raises YAML::InvalidNode (its elements have no keys), as yaml-cpp does.
template <typename Visit>
void ForEachEntry(const YAML::Node& map, Visit visit) {
    // visit returns false to end the walk early, true to go on. The kind of node is tested inside
    // the loop, so an empty sequence passes as having no entries.
    for (YAML::const_iterator it = map.begin(); it != map.end(); ++it) {
        if (!map.IsMap()) {
            throw YAML::InvalidNode(std::string());
        }
        if (!visit(it->first.Scalar(), YAML::Node(it->second))) {
            return;
        }
    }
}

// Index after the last "_" of an imager name, parsed the way std::stoul does (white space, sign, digits
// up to the first non-digit; std::invalid_argument without a digit, std::out_of_range on overflow) and
// truncated to 32 bits, so "sensor_-1" is -1 and "sensor_3x" is 3. False without "_".
bool SensorIndex(const std::string& name, int32_t& index) {
    const size_t underscore = name.rfind('_');
    if (name.empty() || underscore == std::string::npos) {
        return false;
    }
    index = static_cast<int32_t>(static_cast<uint32_t>(std::stoul(name.substr(underscore + 1), nullptr, 10)));
    return true;
}

// Reads leading digits as stoul does: "640" gives 640, and text without a number throws. Callers
// that allow null test for it beforehand.
uint32_t UnsignedValue(const YAML::Node& node) {
    return static_cast<uint32_t>(std::stoul(node.Scalar(), nullptr, 10));
}

// Single precision on purpose: the document's pixel sizes and temperature references are floats.
// YAML's spellings of infinity and NaN are accepted besides those of std::stof.
double FloatValue(const YAML::Node& node) {
    // The rounding to float is visible in the result: "0.1" becomes about 0.1000000014901161 as a
    // double. Text that is no number, or too large for a float, throws.
    const std::string& text = node.Scalar();
    if (text == ".nan" || text == ".NaN" || text == ".NAN") {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (text == ".inf" || text == ".Inf" || text == ".INF" || text == "+.inf" || text == "+.Inf" ||
        text == "+.INF") {
        return std::numeric_limits<float>::infinity();
    }
    if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<double>(std::stof(text));
}

// Turns rounding noise near zero into a plain 0. The comparison is strict, and NaN fails it, so
// NaN passes through unchanged.
double Cleaned(double value) { return std::abs(value) < EPSILON ? 0.0 : value; }

// Text values are marked with the non-specific tag "!" (YAML's "this is a string"), so that the writer
// can quote the ones another parser would take for a number, a boolean or null.
YAML::Node TextNode(const std::string& text) {
    YAML::Node node(text);
    node.SetTag("!");
    return node;
}

// Errs on the side of quoting: besides the listed words, anything starting with a digit, a sign or
// a dot counts. A version "1.0" is thus quoted, and so is "3x", which does no harm.
bool LooksLikeOtherType(const std::string& text) {
    static const char* const WORDS[] = {
        "~",  "null", "Null", "NULL", "y",     "Y",     "yes",   "Yes", "YES", "n",  "N",   "no",  "No",
        "NO", "true", "True", "TRUE", "false", "False", "FALSE", "on",  "On",  "ON", "off", "Off", "OFF"};
    for (const char* word : WORDS) {
        if (text == word) {
            return true;
        }
    }
    return !text.empty() && std::string("0123456789+-.").find(text[0]) != std::string::npos;
}

// Writes a node tree depth first. It walks the nodes itself so that it can choose the quoting of
// each scalar; the tag "!" steers that choice and is not written out.
void Emit(YAML::Emitter& emitter, const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map:
            emitter << YAML::BeginMap;
            for (YAML::const_iterator it = node.begin(); it != node.end(); ++it) {
                emitter << YAML::Key;
                // Keys take the same path as values, but as they carry no "!" tag they are not
                // forced into quotes.
                Emit(emitter, it->first);
                emitter << YAML::Value;
                Emit(emitter, it->second);
            }
            emitter << YAML::EndMap;
            break;
        case YAML::NodeType::Sequence:
            emitter << YAML::BeginSeq;
            for (YAML::const_iterator it = node.begin(); it != node.end(); ++it) {
                Emit(emitter, *it);
            }
            emitter << YAML::EndSeq;
            break;
        case YAML::NodeType::Scalar:
            // Both conditions are needed: a number also looks like another type, but it has no "!"
            // tag and must stay unquoted. DoubleQuoted applies to the next scalar and not beyond.
            if (node.Tag() == "!" && LooksLikeOtherType(node.Scalar())) {
                emitter << YAML::DoubleQuoted;
            }
            emitter << node.Scalar();
            break;
        // Null and undefined nodes both end here, for example the stereo node of a calibration
        // without baselines.
        default:
            emitter << YAML::Null;
            break;
    }
}

// ok is shared with the rest of the camera: once it is false the remaining vectors are skipped,
// and the block is marked invalid. A block with neither key stays valid if nothing failed before.
bool ReadExtrinsic(const YAML::Node& block, CCameraData::CExtrinsicData& data, bool& ok) {
    ForEachEntry(block, [&](const std::string& key, const YAML::Node& value) {
        if (key == "T" && ok) {
            ok = ReadYamlSequence<double, 3>(value, data.mT, 0.0);
        } else if (key == "om" && ok) {
            ok = ReadYamlSequence<double, 3>(value, data.mOm, 0.0);
        }
        return true;
    });
    data.mValid = ok;
    return ok;
}

// Replaces the old contents and takes a sequence of any length. An element that is not a number
// throws instead of returning a failure.
void ReadNumbers(const YAML::Node& sequence, std::vector<double>& numbers) {
    numbers.clear();
    for (YAML::const_iterator it = sequence.begin(); it != sequence.end(); ++it) {
        numbers.push_back(it->as<double>());
    }
}

bool ReadIntrinsic(const YAML::Node& block, CCameraData::CIntrinsicData& data, bool& ok) {
    ForEachEntry(block, [&](const std::string& key, const YAML::Node& value) {
        if (key == "alphac") {
            // The value is a sequence of one number, the form in which CameraToYaml writes it.
            data.mAlphac = value[0].as<double>();
        } else if (key == "cc") {
            if (ok) {
                ok = ReadYamlSequence<double, 2>(value, data.mCc, 0.0);
            }
        } else if (key == "fc") {
            if (ok) {
                ok = ReadYamlSequence<double, 2>(value, data.mFc, 0.0);
            }
        } else if (key == "kc") {
            // The number of coefficients is free, so no fixed-size reader can check it; the least
            // required is that it is a sequence. Anything else fails the block.
            if (!value.IsSequence()) {
                ok = false;
                data.mKc.clear();
            } else {
                ReadNumbers(value, data.mKc);
            }
        } else if (key == "model") {
            // Going through unsigned keeps negative models: "-1" becomes 4294967295 and the cast
            // turns it back into -1.
            data.mModel = static_cast<int32_t>(UnsignedValue(value));
        } else if (key == "rc") {
            ReadNumbers(value, data.mRc);
        }
        return true;
    });
    data.mValid = ok;
    return ok;
}

// Null means 0 for these four values, while a missing key leaves the field as it was. The null
// test must come first, as the conversions throw on a node without text.
void ReadSensorGeometry(const YAML::Node& block, CCameraData& data) {
    ForEachEntry(block, [&](const std::string& key, const YAML::Node& value) {
        if (key == "hor_pix_size") {
            data.mHorPixSize = value.IsNull() ? 0.0 : FloatValue(value);
        } else if (key == "ver_pix_size") {
            data.mVerPixSize = value.IsNull() ? 0.0 : FloatValue(value);
        } else if (key == "hor_res") {
            data.mHorRes = value.IsNull() ? 0 : UnsignedValue(value);
        } else if (key == "ver_res") {
            data.mVerRes = value.IsNull() ? 0 : UnsignedValue(value);
        }
        return true;
    });
}

// Fills one sensor per imager and stops at the first bad one. Sensors read until then stay in
// target, so the contents are to be used only when the result is true.
bool ReadImagers(const YAML::Node& imagers, CCalibrationData& target, bool lenient) {
    bool accepted = true;
    ForEachEntry(imagers, [&](const std::string& name, const YAML::Node& entry) {
        if (lenient && name == LENIENT_SKIPPED_IMAGER) {
            return true;
        }
        int32_t index = 0;
        if (!SensorIndex(name, index)) {
            accepted = false;
            return false;
        }
        // Creates the sensor if needed, so two names with the same index fill the same one, and
        // the later values win.
        CCalibrationData::COneSensorData& sensor = target.mSensors[index];
        bool ok = true;
        ForEachEntry(entry, [&](const std::string& key, const YAML::Node& value) {
            if (key == "real") {
                if (ok) {
                    ok = CCalibrationData2Yaml::ReadCameraFromYaml(value, sensor.mReal);
                }
                // Records that the block was present. Whether its extrinsic and intrinsic parts
                // can be used is told by their own flags, and a failed read refuses the document
                // through ok anyway.
                sensor.mReal.mValid = true;
            } else if (key == "virtual") {
                if (ok) {
                    ok = CCalibrationData2Yaml::ReadCameraFromYaml(value, sensor.mVirtual);
                }
                sensor.mVirtual.mValid = true;
            } else if (key == "type") {
                // A type that is a list or map is replaced by empty text and does not refuse the
                // imager.
                sensor.mType = value.IsScalar() ? value.Scalar() : std::string();
            }
            return true;
        });
        if (!ok) {
            accepted = false;
            return false;
        }
        return true;
    });
    return accepted;
}

// Fills the inertial-sensor block from the entries the reader recognises; the first one that fails
// leaves the block invalid.
template <typename Read>
bool ReadImuBlock(const YAML::Node& node, Read read) {
    bool anythingRead = false;
    bool failed = false;
    ForEachEntry(node, [&](const std::string& key, const YAML::Node& value) {
        const int result = read(key, value);  // -1 failed, 0 not ours, 1 read
        if (result < 0) {
            failed = true;
            return false;
        }
        anythingRead = anythingRead || result > 0;
        return true;
    });
    // At least one recognised entry is needed: a block holding just foreign keys is not valid,
    // though nothing failed.
    return !failed && anythingRead;
}

}  // namespace

namespace TovCommon {

namespace YamlText {

// The number becomes a text node without the "!" tag, so Emit writes it plainly and another parser
// sees a number.
YAML::Node Scalar(double value) { return YAML::Node(CCalibrationData2Yaml::NumberText(value)); }

}  // namespace YamlText

// NaN and infinity get YAML's spellings, which FloatValue also understands; the stream would write
// them as "nan" and "inf".
std::string CCalibrationData2Yaml::NumberText(double value) {
    if (std::isnan(value)) {
        return ".nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? ".inf" : "-.inf";
    }
    std::ostringstream text;
    // Without this a global locale with a decimal comma could write "0,5", or group digits.
    text.imbue(std::locale::classic());
    // Sixteen significant digits keep 0.1 as "0.1"; with seventeen it would be written as
    // 0.10000000000000001.
    text.precision(16);
    text << value;
    return text.str();
}

// Starts from an empty calibration, so nothing of an earlier one survives. LoadYaml does not clear
// its target; whoever calls it directly must see to that.
bool CCalibrationData2Yaml::Load(CCalibrationData& target, std::istream& input, bool lenient) {
    target = CCalibrationData();
    YAML::Node root = CYamlUtilities::Load(input);
    return LoadYaml(target, root, lenient);
}

bool CCalibrationData2Yaml::LoadYaml(CCalibrationData& target, YAML::Node& root, bool lenient) {
    // A strict document needs at least two top-level entries. Lenient loading drops this demand
    // but still needs a sensor in the end.
    if (!lenient && root.size() < 2) {
        return false;
    }
    bool accepted = true;
    // Takes the sections in document order and ends at the first refused one. Unknown keys are
    // ignored, and stereo may come before imagers, because baselines are not checked against the
    // sensors.
    ForEachEntry(root, [&](const std::string& key, const YAML::Node& value) {
        if (key == "version") {
            if (!value.IsScalar()) {
                throw YAML::TypedBadConversion<std::string>(value.Mark());
            }
            target.mVersion = value.Scalar();
        } else if (key == "imagers") {
            accepted = ReadImagers(value, target, lenient);
        } else if (key == "stereo") {
            accepted = ReadBasline(value, target);
        } else if (key == "imu") {
            // Has no result to check: a faulty inertial block clears its own flags and leaves the
            // rest of the calibration usable.
            ImuFromYaml(value, target.mImu);
        }
        return accepted;
    });
    // A document without any sensor is refused even if each section in it was read.
    return accepted && !target.mSensors.empty();
}

// All three sections share ok, and the walk ends after the section that clears it, so later
// sections are not read.
bool CCalibrationData2Yaml::ReadCameraFromYaml(const YAML::Node& camera, CCameraData& data) {
    bool ok = true;
    ForEachEntry(camera, [&](const std::string& key, const YAML::Node& value) {
        if (key == "extrinsic") {
            ReadExtrinsic(value, data.mExtrinsic, ok);
        } else if (key == "intrinsic") {
            ReadIntrinsic(value, data.mIntrinsic, ok);
        } else if (key == "sensor") {
            ReadSensorGeometry(value, data);
        }
        return ok;
    });
    return ok;
}

// Reads entries such as baseline_0 with imagers [sensor_1, sensor_2] and val 50, which stores 50
// under the pair (1, 2). The entry's own name is not used. An empty or null stereo section is
// accepted.
bool CCalibrationData2Yaml::ReadBasline(const YAML::Node& stereo, CCalibrationData& data) {
    bool ok = true;
    for (YAML::const_iterator it = stereo.begin(); it != stereo.end() && ok; ++it) {
        const YAML::Node entry = it->second;  // a sequence's elements have none: YAML::InvalidNode below
        // Pessimistic until the entry has been read to its end: each break below leaves false
        // behind, which also ends the loop condition.
        ok = false;
        // Guarantees the two fields that the iterator steps over below, so advancing it once
        // cannot reach the end.
        if (entry.size() < 2) {
            break;
        }
        if (entry.IsSequence()) {
            throw YAML::InvalidNode(std::string());
        }
        if (!entry.IsMap()) {
            break;
        }
        YAML::const_iterator field = entry.begin();
        // Order is part of the format here: imagers must be the first field and val the second.
        // Swapped fields are refused.
        if (field->first.Scalar() != "imagers") {
            break;
        }
        std::string names[2];
        if (!ReadYamlSequence<std::string, 2>(field->second, names, std::string())) {
            break;
        }
        int32_t first = 0;
        int32_t second = 0;
        if (!SensorIndex(names[0], first) || !SensorIndex(names[1], second)) {
            break;
        }
        ++field;
        if (field->first.Scalar() != "val") {
            break;
        }
        // The pair is ordered, so (1, 2) and (2, 1) are separate baselines. A repeated pair
        // overwrites the earlier value.
        data.mBaselines[std::make_pair(first, second)] = field->second.as<double>();
        ok = true;
    }
    return ok;
}

// Builds the whole tree first and writes it at the end. Without sensors just the version is
// written; baselines and inertial data go out only together with sensors.
bool CCalibrationData2Yaml::Save(const CCalibrationData& data, std::ostream& output) {
    YAML::Node root(YAML::NodeType::Map);
    root["version"] = TextNode(data.mVersion);
    if (!data.mSensors.empty()) {
        YAML::Node imagers(YAML::NodeType::Map);
        for (const auto& sensor : data.mSensors) {
            // The index is the map's key, so a name is written once and SensorIndex recovers the
            // same number, negative ones included.
            imagers[SENSOR_PREFIX + std::to_string(sensor.first)] = OneSensorsToYaml(sensor.second);
        }
        root["imagers"] = imagers;

        // Left null when there are no baselines; ReadBasline finds no entries in it and accepts
        // it.
        YAML::Node stereo;
        int counter = 0;
        for (const auto& baseline : data.mBaselines) {
            YAML::Node entry(YAML::NodeType::Map);
            // The imagers are inserted before val because ReadBasline insists on that order.
            entry["imagers"].push_back(SENSOR_PREFIX + std::to_string(baseline.first.first));
            entry["imagers"].push_back(SENSOR_PREFIX + std::to_string(baseline.first.second));
            entry["val"] = YamlText::Scalar(baseline.second);
            stereo[BASELINE_PREFIX + std::to_string(counter++)] = entry;
        }
        root["stereo"] = stereo;

        const YAML::Node imu = ImuToYaml(data.mImu);
        // An imu section without content is left out instead of being written as an empty map.
        if (imu.size() > 0) {
            root["imu"] = imu;
        }
    }
    YAML::Emitter emitter(output);
    // Puts number lists on one line as [a, b, c]; maps keep the block style.
    emitter.SetSeqFormat(YAML::Flow);
    Emit(emitter, root);
    // Flushing before the test makes a write error that was still sitting in the buffer show up in
    // the result.
    output.flush();
    return emitter.good() && static_cast<bool>(output);
}

}  // namespace TovCommon

// Each sensor block is walked twice, once for the intrinsic keys and once for the temperature
// keys. Both readers return 0 for the other's keys, so a bad temp_slope invalidates the
// temperature data and leaves bias and noise usable.
void ImuFromYaml(const YAML::Node& node, CImuData& imu) {
    ForEachEntry(node, [&](const std::string& key, const YAML::Node& value) {
        if (key == "accelerometer") {
            ImuIntrinsicFromYaml(value, imu.mAccelerometer);
            ImuTemperatureFromYaml(value, imu.mAccelerometerTemperature);
        } else if (key == "gyroscope") {
            ImuIntrinsicFromYaml(value, imu.mGyroscope);
            ImuTemperatureFromYaml(value, imu.mGyroscopeTemperature);
        } else if (key == "extrinsic") {
            imu.mExtrinsicValid = ReadYamlSequence<double, 4, 4>(value, imu.mExtrinsic, 0.0);
        }
        return true;
    });
}

// Any one of the four keys is enough for a valid block, and the first malformed one makes it
// invalid. Fields whose keys are absent keep their earlier values.
void ImuIntrinsicFromYaml(const YAML::Node& node, CImuData::CIntrinsicData& data) {
    data.mValid = ReadImuBlock(node, [&data](const std::string& key, const YAML::Node& value) {
        if (key == "bias") {
            return ReadYamlSequence<double, 3>(value, data.mBias, 0.0) ? 1 : -1;
        }
        if (key == "noise") {
            return ReadYamlSequence<double, 3>(value, data.mNoise, 0.0) ? 1 : -1;
        }
        if (key == "misalignment") {
            return ReadYamlSequence<double, 3, 3>(value, data.mMisalignment, 0.0) ? 1 : -1;
        }
        if (key == "scale") {
            return ReadYamlSequence<double, 3, 3>(value, data.mScale, 0.0) ? 1 : -1;
        }
        return 0;
    });
}

void ImuTemperatureFromYaml(const YAML::Node& node, CImuData::CTemperatureData& data) {
    data.mValid = ReadImuBlock(node, [&data](const std::string& key, const YAML::Node& value) {
        if (key == "temp_reference") {
            // This cannot return -1: text that is no number throws out of FloatValue instead.
            data.mReference = FloatValue(value);
            return 1;
        }
        if (key == "temp_slope") {
            return ReadYamlSequence<double, 3>(value, data.mSlope, 0.0) ? 1 : -1;
        }
        return 0;
    });
}

// Returns an empty map when nothing is valid, which Save takes as the sign to omit the section.
YAML::Node ImuToYaml(const CImuData& imu) {
    YAML::Node node(YAML::NodeType::Map);
    const auto addSensor = [&node](const char* name, const CImuData::CIntrinsicData& intrinsic,
                                   const CImuData::CTemperatureData& temperature) {
        // One valid half is enough to write the sensor; the two writers below skip the half that
        // is not.
        if (intrinsic.mValid || temperature.mValid) {
            YAML::Node sensor(YAML::NodeType::Map);
            ImuIntrinsicToYaml(sensor, intrinsic);
            ImuTemperatureToYaml(sensor, temperature);
            node[name] = sensor;
        }
    };
    addSensor("accelerometer", imu.mAccelerometer, imu.mAccelerometerTemperature);
    addSensor("gyroscope", imu.mGyroscope, imu.mGyroscopeTemperature);
    if (imu.mExtrinsicValid) {
        // One call per row of four under the same key, the counterpart of the 4 by 4 read in
        // ImuFromYaml.
        for (const auto& row : imu.mExtrinsic) {
            SaveYamlSequence<double, 4>(node, "extrinsic", row, 0.0, EPSILON);
        }
    }
    return node;
}

// Adds to the caller's map instead of returning a node, so that intrinsic and temperature values
// end up side by side in one block, as the readers expect.
void ImuIntrinsicToYaml(YAML::Node& map, const CImuData::CIntrinsicData& data) {
    if (!data.mValid) {
        return;
    }
    SaveYamlSequence<double, 3>(map, "bias", data.mBias, 0.0, EPSILON);
    SaveYamlSequence<double, 3>(map, "noise", data.mNoise, 0.0, EPSILON);
    for (const auto& row : data.mMisalignment) {
        SaveYamlSequence<double, 3>(map, "misalignment", row, 0.0, EPSILON);
    }
    for (const auto& row : data.mScale) {
        SaveYamlSequence<double, 3>(map, "scale", row, 0.0, EPSILON);
    }
}

void ImuTemperatureToYaml(YAML::Node& map, const CImuData::CTemperatureData& data) {
    if (!data.mValid) {
        return;
    }
    // Written through NumberText, so an infinite or NaN reference can be read back by FloatValue.
    map["temp_reference"] = TovCommon::YamlText::Scalar(data.mReference);
    SaveYamlSequence<double, 3>(map, "temp_slope", data.mSlope, 0.0, EPSILON);
}

// Extrinsic and intrinsic blocks appear only when valid, whereas the sensor block with the pixel
// geometry is written in any case.
YAML::Node CameraToYaml(const CCameraData& camera) {
    YAML::Node node(YAML::NodeType::Map);
    if (camera.mExtrinsic.mValid) {
        YAML::Node extrinsic(YAML::NodeType::Map);
        SaveYamlSequence<double, 3>(extrinsic, "T", camera.mExtrinsic.mT, 0.0, EPSILON);
        SaveYamlSequence<double, 3>(extrinsic, "om", camera.mExtrinsic.mOm, 0.0, EPSILON);
        node["extrinsic"] = extrinsic;
    }
    if (camera.mIntrinsic.mValid) {
        const CCameraData::CIntrinsicData& data = camera.mIntrinsic;
        YAML::Node intrinsic(YAML::NodeType::Map);
        // The address of a single number stands in for an array of one, giving the one-element
        // list that ReadIntrinsic indexes with 0.
        SaveYamlSequence<double, 1>(intrinsic, "alphac", &data.mAlphac, 0.0, EPSILON);
        SaveYamlSequence<double, 2>(intrinsic, "cc", data.mCc, 0.0, EPSILON);
        SaveYamlSequence<double, 2>(intrinsic, "fc", data.mFc, 0.0, EPSILON);
        // One call per coefficient, since the length is known only at run time. With no
        // coefficients there is no call and so no key, which ReadIntrinsic accepts.
        for (const double value : data.mKc) {
            SaveYamlSequence<double, 1>(intrinsic, "kc", &value, 0.0, EPSILON);
        }
        for (const double value : data.mRc) {
            SaveYamlSequence<double, 1>(intrinsic, "rc", &value, 0.0, EPSILON);
        }
        intrinsic["model"] = data.mModel;
        node["intrinsic"] = intrinsic;
    }
    YAML::Node sensor(YAML::NodeType::Map);
    sensor["hor_pix_size"] = TovCommon::YamlText::Scalar(Cleaned(camera.mHorPixSize));
    sensor["hor_res"] = camera.mHorRes;
    sensor["ver_pix_size"] = TovCommon::YamlText::Scalar(Cleaned(camera.mVerPixSize));
    sensor["ver_res"] = camera.mVerRes;
    node["sensor"] = sensor;
    return node;
}

// The type is written even when empty, the cameras only when their flags are set, so a missing
// "real" or "virtual" key reads back as a camera that is not valid.
YAML::Node OneSensorsToYaml(const CCalibrationData::COneSensorData& sensor) {
    YAML::Node node(YAML::NodeType::Map);
    if (sensor.mReal.mValid) {
        node["real"] = CameraToYaml(sensor.mReal);
    }
    // Marked as text, so a type such as "1" or "no" is quoted and remains a string for other
    // parsers.
    node["type"] = TextNode(sensor.mType);
    if (sensor.mVirtual.mValid) {
        node["virtual"] = CameraToYaml(sensor.mVirtual);
    }
    return node;
}
