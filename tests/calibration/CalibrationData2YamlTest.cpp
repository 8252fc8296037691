/*
 * Writes calibration models as YAML text, reads such text back, and checks both directions against
 * exact texts, rebuilt models and expected failures. SaveToText and LoadText carry the data
 * through memory, and the round trip tests chain them. CDocumentChecker reads the saved text
 * through yaml-cpp's own node tree, so a mistake shared by writer and reader still shows. The
 * malformed documents are made with Replace from BASE_DOCUMENT, and Outcome turns what the reader
 * does with them into one value to compare.
 */
#include <TovCommon/CalibrationData2Yaml.h>
#include <TovCommon/YamlUtilities.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalibrationTestSupport.h"

using TovCommon::CCalibrationData;
using TovCommon::CCalibrationData2Yaml;
using TovCommonTest::CCalibrationComparison;

namespace {

// A failed save is recorded with EXPECT and not ASSERT, because ASSERT cannot be used in a
// function that returns a value. The text written so far is returned even then.
std::string SaveToText(const CCalibrationData& data) {
    std::ostringstream text;
    EXPECT_TRUE(CCalibrationData2Yaml::Save(data, text));
    return text.str();
}

// Exceptions of the reader pass through to the caller, which Outcome depends on. The model is
// filled in place, so after a false result a test can still look at what was read before the
// failure.
bool LoadText(CCalibrationData& data, const std::string& text, bool lenient = false) {
    std::istringstream input(text);
    return CCalibrationData2Yaml::Load(data, input, lenient);
}

// A valid document with one sensor; tests replace parts of it.
const char BASE_DOCUMENT[] =
    "version: v1\n"
    "imagers:\n"
    "  sensor_0:\n"
    "    real:\n"
    "      extrinsic:\n"
    "        T: [1, 2, 3]\n"
    "        om: [0.1, 0.2, 0.3]\n"
    "      intrinsic:\n"
    "        alphac: [0.5]\n"
    "        cc: [320, 240]\n"
    "        fc: [600, 601]\n"
    "        kc: [0.1, 0.2]\n"
    "        model: 2\n"
    "      sensor:\n"
    "        hor_pix_size: 0.003\n"
    "        hor_res: 640\n"
    "        ver_pix_size: 0.003\n"
    "        ver_res: 480\n"
    "    type: IR\n"
    "stereo:\n"
    "  baseline_0:\n"
    "    imagers: [sensor_0, sensor_1]\n"
    "    val: 50\n";

// Changes the first match and leaves later ones alone. The colon in "sensor_0:" matters for this:
// it selects the key under imagers and not the name in the baseline's list. A pattern that is not
// found counts as a failure, so an edit of BASE_DOCUMENT cannot quietly turn a malformed case into
// the plain document.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT does not stop the function, and replace at npos would throw std::out_of_range.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Compares the whole document, so key order, indentation, quoting and the missing newline at the
// end are all fixed by this test. A change in any of them has to be made here too.
TEST(CCalibrationData2Yaml, WritesTheDocumentLayout) {
    CCalibrationData data;
    data.mVersion = "2.0";
    // Indexing creates the sensor. The negative index must come out as sensor_-1 and ahead of
    // sensor_2, because sensors are written in ascending order of index.
    CCalibrationData::COneSensorData& sensor = data.mSensors[-1];
    sensor.mType = "RGB";
    sensor.mVirtual.mValid = true;
    sensor.mVirtual.mIntrinsic.mValid = true;
    sensor.mVirtual.mIntrinsic.mFc[0] = 0.1;
    sensor.mVirtual.mIntrinsic.mFc[1] = 0.00001;
    sensor.mVirtual.mIntrinsic.mCc[0] = 700;
    // Tiny values inside a sequence are written as 0, so this becomes "cc: [700, 0]", whereas the
    // 0.00001 in fc is large enough to stay as 1e-05.
    sensor.mVirtual.mIntrinsic.mCc[1] = 1e-17;
    sensor.mVirtual.mIntrinsic.mAlphac = -2.5;
    sensor.mVirtual.mIntrinsic.mRc = {1.0 / 3.0};
    sensor.mVirtual.mIntrinsic.mModel = -4;
    // Pixel sizes follow the same rule as sequence elements, although they are single values:
    // 1e-20 becomes 0.
    sensor.mVirtual.mHorPixSize = 1e-20;
    sensor.mVirtual.mVerPixSize = 0.0030000000260770321;
    // Larger than a signed 32-bit integer can hold (2147483647), so a resolution handled as signed
    // would show up as a wrong number.
    sensor.mVirtual.mHorRes = 4000000000u;
    data.mSensors[2].mType = "x";
    // Inserted in reverse order on purpose of the numbering: the pair {0, 1} sorts first and
    // becomes baseline_0 with 49.99, and {1, 0} becomes baseline_1. The two directions are
    // separate baselines, and the number in the key is a position, not a sensor index.
    data.mBaselines[{1, 0}] = 1e-17;
    data.mBaselines[{0, 1}] = 49.99;
    data.mImu.mGyroscopeTemperature.mValid = true;
    // The same 1e-17 that a sequence turns into 0 is kept in temp_reference and in a baseline's
    // val, while the slope's -1e-300 is an element and becomes 0.
    data.mImu.mGyroscopeTemperature.mReference = 1e-17;
    data.mImu.mGyroscopeTemperature.mSlope[1] = -1e-300;

    // The version is quoted because 2.0 would otherwise read as a number, while RGB needs no
    // quotes. Blocks whose valid flag is not set, such as real and extrinsic, leave no key, and
    // neither does the empty kc.
    EXPECT_EQ(SaveToText(data),
              "version: \"2.0\"\n"
              "imagers:\n"
              "  sensor_-1:\n"
              "    type: RGB\n"
              "    virtual:\n"
              "      intrinsic:\n"
              "        alphac: [-2.5]\n"
              "        cc: [700, 0]\n"
              "        fc: [0.1, 1e-05]\n"
              "        rc: [0.3333333333333333]\n"
              "        model: -4\n"
              "      sensor:\n"
              "        hor_pix_size: 0\n"
              "        hor_res: 4000000000\n"
              "        ver_pix_size: 0.003000000026077032\n"
              "        ver_res: 0\n"
              "  sensor_2:\n"
              "    type: x\n"
              "stereo:\n"
              "  baseline_0:\n"
              "    imagers: [sensor_0, sensor_1]\n"
              "    val: 49.99\n"
              "  baseline_1:\n"
              "    imagers: [sensor_1, sensor_0]\n"
              "    val: 1e-17\n"
              "imu:\n"
              "  gyroscope:\n"
              "    temp_reference: 1e-17\n"
              "    temp_slope: [0, 0, 0]");
}

TEST(CCalibrationData2Yaml, WritesNullStereoAndNoImuWhenEmpty) {
    CCalibrationData data;
    data.mSensors[0].mType = "IR";
    // The empty version has to be written as a quoted empty text: a null version makes the reader
    // raise BadConversion. The stereo key stays, with a null value, when there are no baselines.
    EXPECT_EQ(SaveToText(data),
              "version: \"\"\n"
              "imagers:\n"
              "  sensor_0:\n"
              "    type: IR\n"
              "stereo: ~");
}

TEST(CCalibrationData2Yaml, WithoutSensorsWritesVersionOnlyAndIsRejected) {
    CCalibrationData data;
    data.mVersion = "only";
    // Baselines and IMU data are set to show that they are lost: without sensors the writer stops
    // after the version.
    data.mBaselines[{0, 1}] = 5.0;
    data.mImu.mExtrinsicValid = true;
    const std::string text = SaveToText(data);
    EXPECT_EQ(text, "version: only");
    CCalibrationData loaded;
    // Both modes refuse the document, yet the version has been read by then, so a false result
    // does not mean an untouched model.
    EXPECT_FALSE(LoadText(loaded, text, false));
    EXPECT_FALSE(LoadText(loaded, text, true));
    EXPECT_EQ(loaded.mVersion, "only");
}

// A double can need 17 significant digits to be read back exactly, so 16 may lose the last bits.
// This is why the round trip tests do not compare with the original directly.
TEST(CCalibrationData2Yaml, NumberTextHasSixteenSignificantDigits) {
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(0.1), "0.1");
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(0.00001), "1e-05");
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(700), "700");
    // The 17th digit is a 7, so the 16th is rounded up from 6 to 7.
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(1234567890123456789.0), "1.234567890123457e+18");
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(-0.0), "-0");
    // These are YAML's own spellings for infinity and not-a-number, which a YAML reader takes back
    // as numbers; "inf" would be plain text.
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(std::numeric_limits<double>::infinity()), ".inf");
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(-std::numeric_limits<double>::infinity()), "-.inf");
    EXPECT_EQ(CCalibrationData2Yaml::NumberText(std::nan("")), ".nan");
}

TEST(CCalibrationData2Yaml, FullCalibrationRoundTrips) {
    const CCalibrationData original = TovCommonTest::FullCalibration();
    CCalibrationData loaded;
    ASSERT_TRUE(LoadText(loaded, SaveToText(original)));
    // An empty text from Difference means that the models agree. The original goes through
    // AfterRoundTrip first, since writing rounds digits and turns tiny elements into 0.
    EXPECT_EQ(CCalibrationComparison::Difference(TovCommonTest::AfterRoundTrip(original), loaded), "");
    // A second pass changes nothing: what was read is written and read back exactly.
    CCalibrationData again;
    ASSERT_TRUE(LoadText(again, SaveToText(loaded)));
    EXPECT_EQ(CCalibrationComparison::Difference(loaded, again), "");
    EXPECT_EQ(SaveToText(loaded), SaveToText(again));
}

TEST(CCalibrationData2Yaml, RandomCalibrationsRoundTrip) {
    // The generator is given a constant, and a failure prints the round and the document, so a
    // failing case can be examined from the output.
    TovCommonTest::CRandomCalibration generator(4242);
    for (int round = 0; round < 120; ++round) {
        const CCalibrationData original = generator.Next();
        const std::string text = SaveToText(original);
        CCalibrationData loaded;
        ASSERT_TRUE(LoadText(loaded, text)) << "round " << round << "\n" << text;
        ASSERT_EQ(CCalibrationComparison::Difference(TovCommonTest::AfterRoundTrip(original), loaded), "")
            << "round " << round << "\n"
            << text;
        // The check before compares models; this one compares texts, so the expected model and the
        // loaded one must also be written alike.
        ASSERT_EQ(SaveToText(loaded), SaveToText(TovCommonTest::AfterRoundTrip(original)))
            << "round " << round;
    }
}

// Another reader of the text, yaml-cpp's generic node tree, sees the keys in the documented order, the
// sequences in flow style, and every value as the text the model's value is written as.
class CDocumentChecker {
public:
    // Text that is not valid YAML throws here, before a check runs.
    explicit CDocumentChecker(const std::string& text) : mRoot(YAML::Load(text)) {}

    // A failed ASSERT in here or in the helpers leaves just that function, not the test, so the
    // caller has to ask HasFailure afterwards.
    void Check(const CCalibrationData& data) {
        ASSERT_TRUE(mRoot.IsMap());
        ExpectKeys(mRoot, {"version", "imagers", "stereo", "imu"}, "root");
        EXPECT_EQ(mRoot["version"].as<std::string>(), data.mVersion);
        std::vector<std::string> names;
        for (const auto& sensor : data.mSensors) {
            names.push_back("sensor_" + std::to_string(sensor.first));
        }
        ExpectKeys(mRoot["imagers"], names, "imagers");
        for (const auto& sensor : data.mSensors) {
            const YAML::Node node = mRoot["imagers"]["sensor_" + std::to_string(sensor.first)];
            EXPECT_EQ(node["type"].as<std::string>(), sensor.second.mType);
            std::vector<std::string> keys;
            // The list holds what the model calls for, so a camera block written for an invalid
            // camera is caught by ExpectKeys. A block that is missing is not caught there but by
            // the Camera call below, which needs a map.
            if (sensor.second.mReal.mValid) keys.push_back("real");
            keys.push_back("type");
            if (sensor.second.mVirtual.mValid) keys.push_back("virtual");
            ExpectKeys(node, keys, "sensor");
            if (sensor.second.mReal.mValid) Camera(node["real"], sensor.second.mReal);
            if (sensor.second.mVirtual.mValid) Camera(node["virtual"], sensor.second.mVirtual);
        }
        // ExpectKeys accepts an absent or null stereo without remark, so the null has to be
        // checked here; the loop below has nothing to do in that case.
        if (data.mBaselines.empty()) {
            EXPECT_TRUE(mRoot["stereo"].IsNull());
        }
        int counter = 0;
        for (const auto& baseline : data.mBaselines) {
            // The counter runs in the order of the map of baselines, the same order in which the
            // writer numbers them.
            const YAML::Node node = mRoot["stereo"]["baseline_" + std::to_string(counter++)];
            ExpectKeys(node, {"imagers", "val"}, "baseline");
            EXPECT_EQ(node["imagers"][0].as<std::string>(), "sensor_" + std::to_string(baseline.first.first));
            EXPECT_EQ(node["imagers"][1].as<std::string>(),
                      "sensor_" + std::to_string(baseline.first.second));
            // A baseline's value goes through ThroughText and not ThroughSequence, because tiny
            // values are kept here: 1e-17 stays 1e-17.
            ExpectNumber(node["val"], TovCommonTest::ThroughText(baseline.second), "val");
        }
    }

private:
    // Checks the order of keys and that none is unexpected, but not that a key is there. With
    // {extrinsic, intrinsic, sensor} expected and a document holding intrinsic and sensor, the
    // list to match shrinks to those two. Callers must therefore check required keys themselves.
    static void ExpectKeys(const YAML::Node& map, std::vector<std::string> expected,
                           const std::string& what) {
        ASSERT_TRUE(map.IsMap()) << what;
        EXPECT_EQ(map.Style(), YAML::EmitterStyle::Block) << what;
        std::vector<std::string> keys;
        // yaml-cpp iterates over a map in document order, which is what makes the order of keys
        // visible here.
        for (const auto& entry : map) {
            keys.push_back(entry.first.Scalar());
        }
        // Keys the writer leaves out keep the order of the others.
        std::vector<std::string> present;
        for (const std::string& key : expected) {
            // The node is const, so looking up an absent key does not add it to the map.
            if (map[key]) present.push_back(key);
        }
        EXPECT_EQ(keys, present) << what;
    }

    // The generic reader's number must be the value as the documented text carries it.
    static void ExpectNumber(const YAML::Node& node, double expected, const std::string& what) {
        const double read = node.as<double>();
        // NaN is not equal to itself and needs its own branch. Other numbers must match exactly,
        // with no tolerance, because the expected value has already been rounded as the text is.
        EXPECT_TRUE((std::isnan(read) && std::isnan(expected)) || read == expected)
            << what << ": " << node.Scalar() << " for " << expected;
    }

    // The pointer must lead to at least count values. The size is asserted before the loop, so a
    // short sequence ends the check instead of reaching past its end.
    static void Sequence(const YAML::Node& node, const double* values, size_t count,
                         const std::string& what) {
        ASSERT_TRUE(node.IsSequence()) << what;
        EXPECT_EQ(node.Style(), YAML::EmitterStyle::Flow) << what;
        ASSERT_EQ(node.size(), count) << what;
        for (size_t i = 0; i < count; ++i) {
            // The model's value is first given the rounding of sequence elements, tiny ones
            // becoming 0, and then compared.
            ExpectNumber(node[i], TovCommonTest::ThroughSequence(values[i]),
                         what + "[" + std::to_string(i) + "]");
        }
    }

    static void Camera(const YAML::Node& node, const TovCommonTest::CCameraData& camera) {
        ExpectKeys(node, {"extrinsic", "intrinsic", "sensor"}, "camera");
        // These two comparisons work both ways: a block must be there when its flag is set and
        // absent when it is not. ExpectKeys alone would let a missing block pass.
        EXPECT_EQ(static_cast<bool>(node["extrinsic"]), camera.mExtrinsic.mValid);
        EXPECT_EQ(static_cast<bool>(node["intrinsic"]), camera.mIntrinsic.mValid);
        if (camera.mExtrinsic.mValid) {
            ExpectKeys(node["extrinsic"], {"T", "om"}, "extrinsic");
            Sequence(node["extrinsic"]["T"], camera.mExtrinsic.mT, 3, "T");
            Sequence(node["extrinsic"]["om"], camera.mExtrinsic.mOm, 3, "om");
        }
        if (camera.mIntrinsic.mValid) {
            const YAML::Node intrinsic = node["intrinsic"];
            ExpectKeys(intrinsic, {"alphac", "cc", "fc", "kc", "rc", "model"}, "intrinsic");
            // The document holds alphac as a sequence of one, as in [0.5], so the single member is
            // passed by address with a count of 1.
            Sequence(intrinsic["alphac"], &camera.mIntrinsic.mAlphac, 1, "alphac");
            Sequence(intrinsic["cc"], camera.mIntrinsic.mCc, 2, "cc");
            Sequence(intrinsic["fc"], camera.mIntrinsic.mFc, 2, "fc");
            // An empty kc must leave no key at all, not an empty sequence.
            EXPECT_EQ(static_cast<bool>(intrinsic["kc"]), !camera.mIntrinsic.mKc.empty());
            if (!camera.mIntrinsic.mKc.empty()) {
                Sequence(intrinsic["kc"], camera.mIntrinsic.mKc.data(), camera.mIntrinsic.mKc.size(), "kc");
            }
            if (!camera.mIntrinsic.mRc.empty()) {
                Sequence(intrinsic["rc"], camera.mIntrinsic.mRc.data(), camera.mIntrinsic.mRc.size(), "rc");
            }
            EXPECT_EQ(intrinsic["model"].as<int>(), camera.mIntrinsic.mModel);
        }
        // The sensor block has no valid flag and is expected for every camera, even one without
        // extrinsic and intrinsic data.
        const YAML::Node sensor = node["sensor"];
        ExpectKeys(sensor, {"hor_pix_size", "hor_res", "ver_pix_size", "ver_res"}, "sensor");
        ExpectNumber(sensor["hor_pix_size"], TovCommonTest::ThroughSequence(camera.mHorPixSize),
                     "hor_pix_size");
        ExpectNumber(sensor["ver_pix_size"], TovCommonTest::ThroughSequence(camera.mVerPixSize),
                     "ver_pix_size");
        EXPECT_EQ(sensor["hor_res"].as<uint32_t>(), camera.mHorRes);
        EXPECT_EQ(sensor["ver_res"].as<uint32_t>(), camera.mVerRes);
    }

    YAML::Node mRoot;
};

TEST(CCalibrationData2Yaml, GenericReaderSeesTheModel) {
    TovCommonTest::CRandomCalibration generator(77);
    for (int round = 0; round < 60; ++round) {
        const CCalibrationData data = generator.Next();
        const std::string text = SaveToText(data);
        CDocumentChecker checker(text);
        checker.Check(data);
        // Ends the test at the first round that has recorded a failure and prints its document;
        // otherwise later rounds would bury it under their own messages.
        ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round << "\n" << text;
    }
    const CCalibrationData full = TovCommonTest::FullCalibration();
    const YAML::Node root = YAML::Load(SaveToText(full));
    const YAML::Node accelerometer = root["imu"]["accelerometer"];
    std::vector<std::string> keys;
    for (const auto& entry : accelerometer) {
        keys.push_back(entry.first.Scalar());
    }
    // The order is the writer's own and not alphabetical: misalignment comes between noise and
    // scale, and the two temperature keys follow in the same block.
    EXPECT_EQ(keys, (std::vector<std::string>{"bias", "noise", "misalignment", "scale", "temp_reference",
                                              "temp_slope"}));
    // The 4 by 4 matrix is written as one flat sequence, row after row, so element 3 is the last
    // number of the first row.
    EXPECT_EQ(root["imu"]["extrinsic"].size(), 16u);
    EXPECT_EQ(root["imu"]["extrinsic"][3].as<double>(), 12.5);
    EXPECT_EQ(accelerometer["scale"][4].as<double>(), 1.01);
    EXPECT_EQ(accelerometer["temp_reference"].as<double>(), 35.5);
}

// Texts that would read as another type unquoted are quoted; a second parse sees the same text.
TEST(CCalibrationData2Yaml, TextsStayTexts) {
    const std::vector<std::string> otherTypes = {"1.0", "true", "null", "~",    "yes",
                                                 "Off", "-3",   ".5",   "0x10", ".inf"};
    for (const std::string& text : otherTypes) {
        CCalibrationData data;
        data.mVersion = text;
        const std::string document = SaveToText(data);
        // With no sensors the document is the version line alone, which allows an exact
        // comparison.
        EXPECT_EQ(document, "version: \"" + text + "\"");
        // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?", so this proves the
        // quotes reached the reader as such.
        EXPECT_EQ(YAML::Load(document)["version"].Tag(), "!") << document;
    }
    // Besides texts that look like other types, these hold characters with a meaning in YAML, such
    // as the colon, the dash, the hash and a line break. Reading the raw scalar back must give the
    // same text, however the writer chose to quote it.
    for (const char* text : {"1.0", "true", "null", "~", "", "a: b", "- x", "#c", "é", "x\ny", "'q'"}) {
        CCalibrationData data;
        data.mVersion = text;
        data.mSensors[0].mType = text;
        const std::string document = SaveToText(data);
        const YAML::Node root = YAML::Load(document);
        EXPECT_EQ(root["version"].Scalar(), text);
        EXPECT_EQ(root["imagers"]["sensor_0"]["type"].Scalar(), text);
    }
}

// How the reader takes each malformation: accepted, rejected with false, or a raised error.
enum class EOutcome {
    // A refusal comes in two ways that callers must both expect: a false result, or an exception
    // from the number conversion or from yaml-cpp. The exception types are kept apart so that a
    // change from one to another is noticed.
    eAccepted,
    eRejected,
    eInvalidArgument,
    eOutOfRange,
    eBadConversion,
    eInvalidNode,
    eParser,
    eBadSubscript
};

// One row of the table. The document is an owned string because most are built at run time, while
// the name is a literal that is printed when the case fails.
struct ReadCase {
    const char* name;
    std::string document;
    bool lenient;
    EOutcome outcome;
};

// Uses a new model for each document, so nothing carries over between cases. None of the caught
// types is a base of another, so the order of the handlers does not matter. An exception of
// another type escapes and fails the test.
EOutcome Outcome(const std::string& document, bool lenient) {
    CCalibrationData data;
    try {
        return LoadText(data, document, lenient) ? EOutcome::eAccepted : EOutcome::eRejected;
    } catch (const std::invalid_argument&) {
        return EOutcome::eInvalidArgument;
    } catch (const std::out_of_range&) {
        return EOutcome::eOutOfRange;
    } catch (const YAML::BadConversion&) {
        return EOutcome::eBadConversion;
    } catch (const YAML::InvalidNode&) {
        return EOutcome::eInvalidNode;
    } catch (const YAML::ParserException&) {
        return EOutcome::eParser;
    } catch (const YAML::BadSubscript&) {
        return EOutcome::eBadSubscript;
    }
}

// Most cases change a single spot of a document that is accepted as it stands, so the outcome can
// be put down to that spot. Text appended at the left margin becomes a new root entry, while the
// indented "broken" line continues the stereo block.
std::vector<ReadCase> ReadCases() {
    const std::string base = BASE_DOCUMENT;
    // Cuts out the root's imagers block. The first "imagers:" is the root key, as the baseline's
    // own comes later, and the length is the distance from there to "stereo:".
    const std::string imagersOnly =
        base.substr(base.find("imagers:"), base.find("stereo:") - base.find("imagers:"));
    // Sequences of fixed length give false when the count is wrong, but a word inside one is
    // tolerated; in kc, rc and alphac a word raises BadConversion. Words in model, resolutions,
    // pixel sizes and temp_reference raise invalid_argument, and null is accepted for resolutions
    // and pixel sizes. Pixel sizes are read in single precision, so 1e39 lies beyond the largest
    // float, about 3.4e38, and raises out_of_range. In a baseline, imagers must come before val.
    return {
        {"base document", base, false, EOutcome::eAccepted},
        {"single root entry, strict", imagersOnly, false, EOutcome::eRejected},
        {"single root entry, lenient", imagersOnly, true, EOutcome::eAccepted},
        {"fer entry, lenient", Replace(base, "stereo:", "  fer: 1\nstereo:"), true, EOutcome::eAccepted},
        {"fer entry, strict", Replace(base, "stereo:", "  fer: 1\nstereo:"), false, EOutcome::eRejected},
        {"name without underscore", Replace(base, "sensor_0:", "sensor0:"), false, EOutcome::eRejected},
        {"empty name", Replace(base, "sensor_0:", "\"\":"), false, EOutcome::eRejected},
        {"nothing after underscore", Replace(base, "sensor_0:", "sensor_:"), false,
         EOutcome::eInvalidArgument},
        {"index overflow", Replace(base, "sensor_0:", "sensor_99999999999999999999999:"), false,
         EOutcome::eOutOfRange},
        {"version not a scalar", Replace(base, "version: v1", "version: [1]"), false,
         EOutcome::eBadConversion},
        {"null version", Replace(base, "version: v1", "version: ~"), false, EOutcome::eBadConversion},
        {"imagers a sequence", "version: 1\nimagers: [a, b]\n", false, EOutcome::eInvalidNode},
        {"sensor value a sequence", "version: 1\nimagers:\n  sensor_0: [a]\n", false, EOutcome::eInvalidNode},
        {"imagers a scalar", "version: 1\nimagers: 5\n", false, EOutcome::eRejected},
        {"root a sequence", "[a, b, c]", false, EOutcome::eInvalidNode},
        {"root a scalar", "hello", true, EOutcome::eRejected},
        {"empty document", "", true, EOutcome::eRejected},
        {"cc of three", Replace(base, "cc: [320, 240]", "cc: [320, 240, 1]"), false, EOutcome::eRejected},
        {"cc with a word", Replace(base, "cc: [320, 240]", "cc: [320, abc]"), false, EOutcome::eAccepted},
        {"T of two", Replace(base, "T: [1, 2, 3]", "T: [1, 2]"), false, EOutcome::eRejected},
        {"om a map", Replace(base, "om: [0.1, 0.2, 0.3]", "om: {a: 1}"), false, EOutcome::eRejected},
        {"kc a scalar", Replace(base, "kc: [0.1, 0.2]", "kc: 0.1"), false, EOutcome::eRejected},
        {"kc with a word", Replace(base, "kc: [0.1, 0.2]", "kc: [0.1, x]"), false, EOutcome::eBadConversion},
        {"rc with a word", Replace(base, "kc: [0.1, 0.2]", "rc: [x]"), false, EOutcome::eBadConversion},
        {"alphac a word", Replace(base, "alphac: [0.5]", "alphac: [x]"), false, EOutcome::eBadConversion},
        {"alphac a scalar", Replace(base, "alphac: [0.5]", "alphac: 0.5"), false, EOutcome::eBadSubscript},
        {"alphac empty", Replace(base, "alphac: [0.5]", "alphac: []"), false, EOutcome::eInvalidNode},
        {"model a word", Replace(base, "model: 2", "model: two"), false, EOutcome::eInvalidArgument},
        {"model negative", Replace(base, "model: 2", "model: -2"), false, EOutcome::eAccepted},
        {"resolution a word", Replace(base, "hor_res: 640", "hor_res: wide"), false,
         EOutcome::eInvalidArgument},
        {"null resolution", Replace(base, "hor_res: 640", "hor_res: ~"), false, EOutcome::eAccepted},
        {"pixel size a word", Replace(base, "hor_pix_size: 0.003", "hor_pix_size: small"), false,
         EOutcome::eInvalidArgument},
        {"pixel size beyond float", Replace(base, "hor_pix_size: 0.003", "hor_pix_size: 1e39"), false,
         EOutcome::eOutOfRange},
        {"null pixel size", Replace(base, "hor_pix_size: 0.003", "hor_pix_size:"), false,
         EOutcome::eAccepted},
        {"val before imagers",
         Replace(base, "    imagers: [sensor_0, sensor_1]\n    val: 50\n",
                 "    val: 50\n    imagers: [sensor_0, sensor_1]\n"),
         false, EOutcome::eRejected},
        {"val a word", Replace(base, "val: 50", "val: fifty"), false, EOutcome::eBadConversion},
        {"baseline of one name", Replace(base, "[sensor_0, sensor_1]", "[sensor_0]"), false,
         EOutcome::eRejected},
        {"baseline name without underscore", Replace(base, "[sensor_0, sensor_1]", "[sensor_0, s1]"), false,
         EOutcome::eRejected},
        {"baseline with a third key", Replace(base, "val: 50", "val: 50\n    note: x"), false,
         EOutcome::eAccepted},
        {"baseline entry a scalar",
         Replace(base, "  baseline_0:\n    imagers: [sensor_0, sensor_1]\n    val: 50\n",
                 "  baseline_0: 5\n"),
         false, EOutcome::eRejected},
        {"baseline entry a sequence",
         Replace(base, "  baseline_0:\n    imagers: [sensor_0, sensor_1]\n    val: 50\n",
                 "  baseline_0: [1, 2]\n"),
         false, EOutcome::eInvalidNode},
        {"stereo a sequence",
         Replace(base, "  baseline_0:\n    imagers: [sensor_0, sensor_1]\n    val: 50\n", "  - 1\n"), false,
         EOutcome::eInvalidNode},
        {"stereo null", Replace(base, "  baseline_0:\n    imagers: [sensor_0, sensor_1]\n    val: 50\n", ""),
         false, EOutcome::eAccepted},
        {"imu with bad blocks", base + "imu:\n  accelerometer:\n    bias: [1]\n  extrinsic: [1, 2]\n", false,
         EOutcome::eAccepted},
        {"temp_reference a word", base + "imu:\n  gyroscope:\n    temp_reference: warm\n", false,
         EOutcome::eInvalidArgument},
        {"syntax error", base + "  broken: [1, 2\n", false, EOutcome::eParser},
        {"unknown keys ignored", base + "extra: {a: [1, 2]}\n", false, EOutcome::eAccepted},
        {"too deep", base + "extra: " + std::string(5000, '[') + std::string(5000, ']') + "\n", false,
         EOutcome::eParser},
        {"cyclic alias in an unknown key", base + "extra: &a [*a]\n", false, EOutcome::eAccepted},
    };
}

// Adds nothing to the gtest base; the type is needed to attach the table of cases to the test
// below.
class CCalibrationData2YamlRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CCalibrationData2YamlRead, GivesTheDocumentedOutcome) {
    const ReadCase& c = GetParam();
    // The casts let a mismatch print as plain integers in the order of the enumeration, 0 for
    // eAccepted and 1 for eRejected.
    EXPECT_EQ(static_cast<int>(Outcome(c.document, c.lenient)), static_cast<int>(c.outcome)) << c.name << "\n"
                                                                                             << c.document;
}

// By default gtest names these tests by position in the table, so a row put in the middle
// renumbers those after it. The printed case name is the lasting way to identify one.
INSTANTIATE_TEST_SUITE_P(Cases, CCalibrationData2YamlRead, ::testing::ValuesIn(ReadCases()));

// The number after the last underscore decides the index and the words before it do not count, so
// a_b_-1 means -1. Text after the number is ignored, so sensor_3x means 3.
TEST(CCalibrationData2Yaml, NamesSelectIndicesByTheirLastNumber) {
    CCalibrationData data;
    ASSERT_TRUE(LoadText(data,
                         "version: x\n"
                         "imagers:\n"
                         "  cam_7:\n    type: first\n    real: {}\n"
                         "  sensor_7:\n    type: second\n"
                         "  sensor_3x:\n    type: three\n"
                         "  a_b_-1:\n    type: minus\n"));
    // Four names give three sensors, because cam_7 and sensor_7 share the index 7.
    ASSERT_EQ(data.mSensors.size(), 3u);
    EXPECT_EQ(data.mSensors.at(7).mType, "second");
    // The second entry replaces the type but does not reset the sensor: the real camera that cam_7
    // brought is still there.
    EXPECT_TRUE(data.mSensors.at(7).mReal.mValid);
    EXPECT_EQ(data.mSensors.at(3).mType, "three");
    EXPECT_EQ(data.mSensors.at(-1).mType, "minus");
}

// An empty map and a null both count as a camera that is present. The valid flag tells that the
// key was there, not that it held data, so users must check the inner flags too.
TEST(CCalibrationData2Yaml, EmptyCameraMapIsValidWithDefaultBlocks) {
    CCalibrationData data;
    ASSERT_TRUE(LoadText(data, "version: x\nimagers:\n  sensor_0:\n    real: {}\n    virtual:\n"));
    const auto& sensor = data.mSensors.at(0);
    for (const auto* camera : {&sensor.mReal, &sensor.mVirtual}) {
        EXPECT_TRUE(camera->mValid);
        EXPECT_FALSE(camera->mIntrinsic.mValid);
        EXPECT_FALSE(camera->mExtrinsic.mValid);
        // With no sensor block read, the pixel sizes keep the model's default of -1, which differs
        // from the 0 that an explicit null gives.
        EXPECT_EQ(camera->mHorPixSize, -1.0);
        EXPECT_EQ(camera->mVerPixSize, -1.0);
    }
}

TEST(CCalibrationData2Yaml, ReadsTheToleratedForms) {
    CCalibrationData data;
    std::string document = Replace(BASE_DOCUMENT, "cc: [320, 240]", "cc: [320, abc]");
    document = Replace(document, "hor_pix_size: 0.003", "hor_pix_size: ~");
    document = Replace(document, "hor_res: 640", "hor_res: ~");
    // Covers two ways to an empty list at once: kc is gone from the document, and rc is there
    // without elements.
    document = Replace(document, "kc: [0.1, 0.2]", "rc: []");
    document = Replace(document, "model: 2", "model: -2");
    ASSERT_TRUE(LoadText(data, document));
    const auto& camera = data.mSensors.at(0).mReal;
    EXPECT_TRUE(camera.mIntrinsic.mValid);
    EXPECT_EQ(camera.mIntrinsic.mCc[0], 320.0);
    // The word abc cannot be read as a number and becomes 0, while the block stays valid and the
    // neighbouring 320 is kept.
    EXPECT_EQ(camera.mIntrinsic.mCc[1], 0.0);
    EXPECT_TRUE(camera.mIntrinsic.mKc.empty());
    EXPECT_TRUE(camera.mIntrinsic.mRc.empty());
    EXPECT_EQ(camera.mIntrinsic.mModel, -2);
    EXPECT_EQ(camera.mIntrinsic.mAlphac, 0.5);
    EXPECT_EQ(camera.mHorPixSize, 0.0);
    EXPECT_EQ(camera.mHorRes, 0u);
    // Single precision: 0.003 is held as the float nearest to it.
    EXPECT_EQ(camera.mVerPixSize, 0.0030000000260770321);
    EXPECT_EQ(camera.mVerRes, 480u);
    // The baseline names sensor_1, which has no entry under imagers, and is stored all the same;
    // the reader does not match the two.
    EXPECT_EQ(data.mBaselines.at({0, 1}), 50.0);
    EXPECT_EQ(data.mVersion, "v1");
}

// The broken T is the first entry of the first block, so this shows what has been set by then and
// what reading no longer reaches.
TEST(CCalibrationData2Yaml, FailedBlockLeavesItInvalidAndKeepsEarlierData) {
    CCalibrationData data;
    data.mVersion = "stale";
    std::string document = Replace(BASE_DOCUMENT, "T: [1, 2, 3]", "T: [1, 2]");
    EXPECT_FALSE(LoadText(data, document));
    // The version comes ahead of imagers in the document, so the old text has already been
    // replaced when the failure happens.
    EXPECT_EQ(data.mVersion, "v1");
    const auto& camera = data.mSensors.at(0).mReal;
    EXPECT_TRUE(camera.mValid);
    EXPECT_FALSE(camera.mExtrinsic.mValid);
    // The text offers 1 as the first number, but the length is checked before a value is stored,
    // so the array stays at its default.
    EXPECT_EQ(camera.mExtrinsic.mT[0], 0.0);
    // Entries after the failed block are skipped.
    EXPECT_FALSE(camera.mIntrinsic.mValid);
    EXPECT_EQ(camera.mHorRes, 0u);
    // Stereo follows imagers, and the failure ends the reading of the whole document, not just of
    // the camera.
    EXPECT_TRUE(data.mBaselines.empty());
}

// One YAML block fills two parts of the model with separate flags: the calibration itself and its
// temperature data. A bad entry costs its own part the flag, leaves the other alone, and does not
// make the load fail, unlike a bad camera block.
TEST(CCalibrationData2Yaml, ImuBlocksAreValidOnlyWhenReadWithoutFailure) {
    CCalibrationData data;
    const std::string document = std::string(BASE_DOCUMENT) +
                                 "imu:\n"
                                 "  accelerometer:\n"
                                 "    bias: [1, 2, 3]\n"
                                 "    noise: [1]\n"
                                 "    temp_reference: 0.003\n"
                                 "  gyroscope:\n"
                                 "    misalignment: [1, 2, 3, 4, 5, 6, 7, 8, 9]\n"
                                 "    temp_slope: [1, 2]\n"
                                 "    other: 5\n"
                                 "  extrinsic: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]\n";
    ASSERT_TRUE(LoadText(data, document));
    const auto& imu = data.mImu;
    // The single number in noise invalidates this part, although the bias before it was stored and
    // stays readable. Code that uses the values must therefore ask the flag first.
    EXPECT_FALSE(imu.mAccelerometer.mValid);
    EXPECT_EQ(imu.mAccelerometer.mBias[2], 3.0);
    EXPECT_TRUE(imu.mAccelerometerTemperature.mValid);
    EXPECT_EQ(imu.mAccelerometerTemperature.mReference, 0.0030000000260770321);
    EXPECT_TRUE(imu.mGyroscope.mValid);
    // Nine numbers fill three rows of three, so the fourth is the start of the second row.
    EXPECT_EQ(imu.mGyroscope.mMisalignment[1][0], 4.0);
    EXPECT_EQ(imu.mGyroscope.mMisalignment[2][2], 9.0);
    // The mirror image of the accelerometer: here the temperature data is broken by a slope of two
    // numbers and the calibration is intact. The unknown key "other" harms neither.
    EXPECT_FALSE(imu.mGyroscopeTemperature.mValid);
    EXPECT_TRUE(imu.mExtrinsicValid);
    // Row 1, column 2 of four columns is position 1 * 4 + 2 = 6 counted from 0, which holds 7. In
    // the same way row 3, column 0 is position 12 and holds 13.
    EXPECT_EQ(imu.mExtrinsic[1][2], 7.0);
    EXPECT_EQ(imu.mExtrinsic[3][0], 13.0);
}

TEST(CCalibrationData2Yaml, SinglePrecisionValuesAreStableAfterOneRoundTrip) {
    CCalibrationData data;
    ASSERT_TRUE(LoadText(data, BASE_DOCUMENT));
    const std::string text = SaveToText(data);
    // Reading 0.003 gives the nearest float, whose value as a double has more digits than the text
    // had. Written with 16 digits, it reads back to the same float, so the change happens once and
    // does not grow.
    EXPECT_NE(text.find("hor_pix_size: 0.003000000026077032\n"), std::string::npos) << text;
    CCalibrationData again;
    ASSERT_TRUE(LoadText(again, text));
    EXPECT_EQ(again.mSensors.at(0).mReal.mHorPixSize, 0.0030000000260770321);
}

TEST(CCalibrationData2Yaml, ReadYamlSequenceForms) {
    double three[3] = {7, 7, 7};
    // The extra parentheses are needed because the comma between the template arguments would
    // otherwise split the macro's argument.
    EXPECT_FALSE((ReadYamlSequence<double, 3>(YAML::Load("[1, 2]"), three, 0.0)));
    EXPECT_FALSE((ReadYamlSequence<double, 3>(YAML::Load("5"), three, 0.0)));
    // A wrong length and a value that is no sequence are both refused before the array is touched.
    EXPECT_EQ(three[0], 7.0);
    // With the right length, elements that cannot be converted, here a null and a nested sequence,
    // take the given default and the read still succeeds.
    EXPECT_TRUE((ReadYamlSequence<double, 3>(YAML::Load("[1, ~, [2]]"), three, -1.0)));
    EXPECT_EQ(three[0], 1.0);
    EXPECT_EQ(three[1], -1.0);
    EXPECT_EQ(three[2], -1.0);

    double matrix[2][3] = {};
    // Two dimensions are filled row by row from a flat sequence, so 3 ends the first row and 4
    // starts the second.
    EXPECT_TRUE((ReadYamlSequence<double, 2, 3>(YAML::Load("[1, 2, 3, 4, 5, 6]"), matrix, 0.0)));
    EXPECT_EQ(matrix[0][2], 3.0);
    EXPECT_EQ(matrix[1][0], 4.0);

    std::string names[2];
    EXPECT_TRUE((ReadYamlSequence<std::string, 2>(YAML::Load("[a, ~]"), names, std::string("d"))));
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "d");

    // Starts as a null node and turns into a map when the first key is saved.
    YAML::Node parent;
    const double values[2] = {1e-17, -3.5};
    SaveYamlSequence<double, 2>(parent, "k", values, 9.0, CCalibrationData2Yaml::EPSILON);
    // Saving under the same key again appends instead of replacing, so the two calls leave four
    // elements: 9, -3.5, 9, -3.5. A caller that reuses a node has to allow for this.
    SaveYamlSequence<double, 2>(parent, "k", values, 9.0, CCalibrationData2Yaml::EPSILON);
    ASSERT_EQ(parent["k"].size(), 4u);
    // The value 1e-17 is below the limit and gives way to the default passed in, 9. The limit
    // applies to the magnitude, since the negative -3.5 is kept.
    EXPECT_EQ(parent["k"][0].Scalar(), "9");
    EXPECT_EQ(parent["k"][3].Scalar(), "-3.5");
}

TEST(CCalibrationData2Yaml, SaveReportsAFailedStream) {
    std::ostringstream closed;
    // The stream is marked bad before the save, so nothing can be written to it, and the result
    // must say so although the model itself is fine.
    closed.setstate(std::ios::badbit);
    EXPECT_FALSE(CCalibrationData2Yaml::Save(TovCommonTest::FullCalibration(), closed));
}

TEST(CCalibrationData2Yaml, LoadYamlTakesAParsedDocument) {
    CCalibrationData data;
    YAML::Node root = TovCommon::CYamlUtilities::Load(BASE_DOCUMENT);
    EXPECT_TRUE(CCalibrationData2Yaml::LoadYaml(data, root, false));
    EXPECT_EQ(data.mSensors.at(0).mReal.mIntrinsic.mFc[1], 601.0);
    // One root entry is too few in strict mode and enough in lenient mode, the same rule as when
    // reading from a stream, so it holds for documents parsed elsewhere too.
    YAML::Node single = YAML::Load("imagers: {sensor_1: {type: t}}");
    CCalibrationData other;
    EXPECT_FALSE(CCalibrationData2Yaml::LoadYaml(other, single, false));
    EXPECT_TRUE(CCalibrationData2Yaml::LoadYaml(other, single, true));
}

}  // namespace
