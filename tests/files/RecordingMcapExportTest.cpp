// rec export --to mcap checked by outside readers: the format's reference reader (@mcap/core) and the
// ROS 2 message decoder (@foxglove/rosmsg2-serialization), run by tests/js/read_mcap.mjs under node.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "ScratchFolder.h"
#include "TestSources.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommon::CCalibrationDataImp;
using TovCommon::CTiffFile;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Gives two lower-case digits per byte with the high half first, so the byte 0x0A becomes "0a".
// The text has to have the form of data_hex in the reader's output, because the two are compared
// as strings.
std::string Hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The shell's status is 0 only when node starts and exits cleanly; a missing command gives another
// value, and the tests that need node then skip instead of failing.
bool NodeInstalled() { return std::system("node --version > /dev/null 2>&1") == 0; }

// The frames the fixture writes besides the depth stream of RecordingTestSupport: RGB frames with
// timestamps between the depth frames, and depth in tenths of a millimetre (DepthScale 10000).
struct CFrameWritten {
    // The topic under which the exporter is expected to publish the frame; the sensor name "Colour
    // Cam" appears in it as "colour_cam".
    std::string topic;
    uint64_t timestamp;  // microseconds
    // The bytes expected in the image message. For the "fine" stream these are converted floats,
    // not the 16-bit values in its TIFF files.
    std::vector<unsigned char> pixels;
};

// SetUp writes three streams into "rec" and notes in frames what the export of them must contain.
// A skip or a failed assertion in SetUp keeps the test body from running.
class RecordingMcapExportTest : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tovcommon tool is not built";
        }
        // The plan's own colour frames carry no timestamp, and their files would share the prefix
        // "rec/colour" with the RGB frames written below.
        plan.colourFrames = 0;
        TovCommonTest::MakeRecording(PathOf("rec"), plan);
        for (uint32_t index = plan.firstIndex; index <= plan.lastIndex; ++index) {
            // The same test as in MakeRecording, so that only frames really written are expected:
            // indices 100 to 129 less the 5 dropped ones leave 25.
            if (std::find(plan.dropped.begin(), plan.dropped.end(), index) == plan.dropped.end()) {
                frames.push_back({"/depth_sensor/depth/image_raw",
                                  TovCommonTest::DepthMeta(index, plan).Timestamp.mValue,
                                  TovCommonTest::DepthPixels(plan, index)});
            }
        }
        for (uint32_t n = 0; n < 4; ++n) {
            CTiffFile::CMetaData meta;
            meta.SensorName = "Colour Cam";
            meta.FrameIndex = n;
            // Gives 5010000, 5110000, 5210000 and 5310000, each between two depth stamps (5110000
            // lies between 5099999 and 5133332). Streams exported one after the other would
            // therefore break the time order.
            meta.Timestamp = plan.firstTimestamp + 10000 + 100000 * n;
            std::vector<unsigned char> rgb(plan.width * plan.height * 3);
            for (size_t i = 0; i < rgb.size(); ++i) {
                // The pattern wraps at 256 and shifts by one with each frame, so a swapped frame,
                // row or colour channel changes the bytes.
                rgb[i] = static_cast<unsigned char>(i * 7 + n);
            }
            ASSERT_EQ(CTiffFile::Write(PathOf("rec/colour"), rgb.data(), plan.width, plan.height,
                                       CTiffFile::eRGB, meta, n, ""),
                      0);
            frames.push_back({"/colour_cam/rgb/image_raw", meta.Timestamp.mValue, rgb});
        }
        for (uint32_t n = 0; n < 2; ++n) {
            CTiffFile::CMetaData meta;
            meta.SensorName = "fine";
            meta.FrameIndex = n;
            // The second frame is stamped 5200005, just 7 microseconds after the depth frame at
            // 5199998, so times rounded to milliseconds would not pass.
            meta.Timestamp = plan.firstTimestamp + 5 + 200000 * n;
            meta.DepthScale = 10000u;
            const std::vector<unsigned char> pixels = TovCommonTest::DepthPixels(plan, n);
            ASSERT_EQ(CTiffFile::Write(PathOf("rec/fine"), pixels.data(), plan.width, plan.height,
                                       CTiffFile::eDepth, meta, n, ""),
                      0);
            // 32FC1 in metres, no measurement (0) as NaN.
            std::vector<float> metres;
            for (size_t i = 0; i < pixels.size(); i += 2) {
                // Low byte first, as DepthPixels writes them: 0xFE and 0x01 give 254 + 256 = 510,
                // which is 0.051 m at this scale.
                const unsigned value = pixels[i] | (unsigned(pixels[i + 1]) << 8);
                // The messages are compared byte by byte, so the rounding of this product in
                // double before the cast to float, and the bit pattern of NAN, are both part of
                // the expected result.
                metres.push_back(value == 0 ? NAN : static_cast<float>(value * (1.0 / 10000)));
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(metres.data());
            frames.push_back({"/fine/depth/image_raw", meta.Timestamp.mValue,
                              std::vector<unsigned char>(bytes, bytes + metres.size() * 4)});
        }
    }

    // The file as the outside readers see it; the test fails when node runs but the packages are missing.
    nlohmann::json ReadWithNode(const std::string& file) {
        // The quotes keep paths with spaces whole. Errors go to a file of their own so that
        // standard output holds nothing but the JSON.
        const std::string command = "node '" + TovCommonTest::TestSourcePath("js/read_mcap.mjs") + "' '" +
                                    file + "' 2> '" + PathOf("node-errors.txt") + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char block[65536];
            // Reads until fread returns 0, so the output may be longer than one block.
            for (size_t got; (got = std::fread(block, 1, sizeof(block), pipe)) > 0;) {
                output.append(block, got);
            }
            // pclose waits for node to end and returns its status. The check is an EXPECT because
            // a gtest ASSERT cannot be used in a function that returns a value.
            const int status = ::pclose(pipe);
            EXPECT_EQ(status, 0) << ReadFile(PathOf("node-errors.txt"))
                                 << "(scripts/install-deps installs the readers into tests/js)";
        }
        // Empty output becomes a JSON null instead of a parse exception; callers stop at their
        // is_object check.
        return nlohmann::json::parse(output.empty() ? "null" : output);
    }

    // Calibration sensors 0 and 1 (1 turned by 0.3 rad about z and 50 mm to the left of 0) and a
    // sensor 2 without extrinsic block.
    void SaveCalibration() {
        CCalibrationDataImp calibration;
        for (int index = 0; index < 3; ++index) {
            auto& camera = calibration.mSensors[index].mReal;
            calibration.mSensors[index].mType = index == 2 ? "RGB" : "IR";
            camera.mValid = true;
            camera.mIntrinsic.mValid = true;
            // Gives 30.5, 31.5 and 32.5 for sensors 0, 1 and 2, so the focal length in a camera
            // info tells which sensor it was taken from.
            camera.mIntrinsic.mFc[0] = 30.5 + index;
            camera.mIntrinsic.mFc[1] = 31.25;
            camera.mIntrinsic.mCc[0] = 7.75;
            camera.mIntrinsic.mCc[1] = 4.25;
            camera.mIntrinsic.mKc = {0.1, -0.01, 0.001, 0.0, 1e-05};
            camera.mHorRes = plan.width;
            camera.mVerRes = plan.height;
            camera.mExtrinsic.mValid = index != 2;
            // Sensor 0 keeps the default rotation and translation and serves as the origin from
            // which sensor 1 is measured.
            if (index == 1) {
                camera.mExtrinsic.mOm[2] = 0.3;
                camera.mExtrinsic.mT[0] = -50.0;
            }
        }
        // In millimetres, and equal to the length of sensor 1's translation, so the calibration
        // agrees with itself.
        calibration.mBaselines[{0, 1}] = 50.0;
        fs::create_directories(PathOf("calib"));
        ASSERT_EQ(calibration.Save(PathOf("calib")), 0);
    }

    // SetUp changes this plan before it writes anything; the tests read the frame size from it
    // afterwards.
    TovCommonTest::RecordingPlan plan;
    // Within each topic the frames stand in time order, which the matching by position in the
    // first test relies on.
    std::vector<CFrameWritten> frames;
};

// Exports the recording once for each chunk compression and matches every image message to a
// written frame by its topic and its position within that topic.
TEST_F(RecordingMcapExportTest, OutsideReadersFindEveryFrameWithItsTimeAndPixels) {
    if (!NodeInstalled()) {
        GTEST_SKIP() << "node is not installed: the MCAP files are not checked by outside readers";
    }
    // Each key is the word given to --chunk-compression, each value the compression name expected
    // in the chunks of the file.
    const std::map<std::string, std::string> compressions = {{"none", ""}, {"zstd", "zstd"}, {"lz4", "lz4"}};
    for (const auto& compression : compressions) {
        SCOPED_TRACE(compression.first);
        const std::string file = PathOf("out-" + compression.first + ".mcap");
        const ToolResult result = RunTool(
            {"rec", "export", PathOf("rec"), "--to", "mcap", file, "--chunk-compression", compression.first});
        ASSERT_EQ(result.exitCode, 0) << result.error;
        const nlohmann::json mcap = ReadWithNode(file);
        ASSERT_TRUE(mcap.is_object());
        EXPECT_EQ(mcap["header"]["profile"], "ros2");
        // Schemas are shared between channels: the three image topics use one, the camera infos
        // the other.
        ASSERT_EQ(mcap["schemas"].size(), 2u);
        EXPECT_EQ(mcap["schemas"][0]["name"], "sensor_msgs/msg/Image");
        EXPECT_EQ(mcap["schemas"][1]["name"], "sensor_msgs/msg/CameraInfo");
        std::map<int, std::string> topics;
        for (const auto& channel : mcap["channels"]) {
            topics[channel["id"]] = channel["topic"];
            EXPECT_EQ(channel["encoding"], "cdr");
            EXPECT_TRUE(channel["metadata"].contains("offered_qos_profiles"));
        }
        // Only the depth sensor's frames carry a focal length and centre, so only it has camera infos.
        EXPECT_EQ(topics.size(), 4u);
        for (const auto& chunk : mcap["chunks"]) {
            EXPECT_EQ(chunk["compression"], compression.second);
        }
        EXPECT_EQ(mcap["data_end_crc"], mcap["data_section_crc"]);
        EXPECT_EQ(mcap["streamed_messages"], mcap["messages"].size());

        // The pointers lead into frames, which must not grow while this map is in use.
        std::map<std::string, std::vector<const CFrameWritten*>> expected;
        for (const CFrameWritten& frame : frames) {
            expected[frame.topic].push_back(&frame);
        }
        std::map<std::string, size_t> seen;
        // Times come as decimal strings and are compared as numbers, since as text "9" would sort
        // after "10".
        std::string lastTime = "0";
        size_t cameraInfos = 0;
        for (const auto& entry : mcap["messages"]) {
            const std::string topic = entry["topic"];
            const std::string logTime = entry["log_time"];
            // Equal times pass, so an image and its camera info may carry the same one.
            EXPECT_LE(std::stoull(lastTime), std::stoull(logTime)) << "messages out of time order";
            lastTime = logTime;
            EXPECT_EQ(entry["publish_time"], logTime);
            const nlohmann::json& message = entry["message"];
            const uint64_t nanoseconds = std::stoull(logTime);
            // The stamp is the log time split at whole seconds: the colour frame at 5010000
            // microseconds gives sec 5 and nanosec 10000000.
            EXPECT_EQ(message["header"]["stamp"]["sec"].get<uint64_t>(), nanoseconds / 1000000000u);
            EXPECT_EQ(message["header"]["stamp"]["nanosec"].get<uint64_t>(), nanoseconds % 1000000000u);
            if (topic == "/depth_sensor/depth/camera_info") {
                ++cameraInfos;
                EXPECT_EQ(message["distortion_model"], "plumb_bob");
                // Row by row: focal lengths 20 and centre (7.5, 4.5), the values DepthMeta puts
                // into each depth frame.
                EXPECT_EQ(message["k"], nlohmann::json({20.0, 0.0, 7.5, 0.0, 20.0, 4.5, 0.0, 0.0, 1.0}));
                EXPECT_EQ(message["width"], plan.width);
                continue;
            }
            // Stops at an unknown topic before expected[topic] below could insert an empty entry
            // for it.
            ASSERT_TRUE(expected.count(topic)) << topic;
            // The number of earlier images on this topic, which is also the expected sequence
            // number; each topic counts from 0.
            const size_t position = seen[topic]++;
            ASSERT_LT(position, expected[topic].size()) << topic;
            const CFrameWritten& frame = *expected[topic][position];
            EXPECT_EQ(entry["sequence"], position);
            EXPECT_EQ(nanoseconds, frame.timestamp * 1000) << topic << " #" << position;
            EXPECT_EQ(message["width"], plan.width);
            EXPECT_EQ(message["height"], plan.height);
            // Bytes per row at width 16: 32 for 16UC1, 48 for rgb8 and 64 for 32FC1.
            EXPECT_EQ(message["step"].get<size_t>(), frame.pixels.size() / plan.height);
            EXPECT_EQ(message["data"]["data_hex"], Hex(frame.pixels.data(), frame.pixels.size()))
                << topic << " #" << position;
            const std::string encoding = message["encoding"];
            EXPECT_EQ(encoding, topic.find("colour") != std::string::npos ? "rgb8"
                                : topic.find("fine") != std::string::npos ? "32FC1"
                                                                          : "16UC1");
        }
        for (const auto& entry : expected) {
            // A topic that never appeared counts as 0 in seen, so a stream missing from the file
            // fails here.
            EXPECT_EQ(seen[entry.first], entry.second.size()) << entry.first;
        }
        EXPECT_EQ(cameraInfos, expected["/depth_sensor/depth/image_raw"].size());
        // With 25 depth images, 25 camera infos, 4 RGB and 2 fine images that makes 56, held as
        // text in the statistics.
        EXPECT_EQ(mcap["statistics"]["messageCount"], std::to_string(mcap["messages"].size()));
    }
}

TEST_F(RecordingMcapExportTest, CalibrationGivesCameraInfosAndStaticTransforms) {
    if (!NodeInstalled()) {
        GTEST_SKIP() << "node is not installed: the MCAP files are not checked by outside readers";
    }
    SaveCalibration();
    // --sensor ties the RGB stream to calibration sensor 2, and --stream leaves the two depth
    // streams out of the file.
    const ToolResult result =
        RunTool({"rec", "export", PathOf("rec"), "--to", "mcap", PathOf("c.mcap"), "--calib", PathOf("calib"),
                 "--sensor", "Colour Cam/RGB=2", "--stream", "Colour Cam/RGB"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // Of the three sensors only sensor 1 yields a transform: sensor 0 is the parent and sensor 2
    // has no valid extrinsics.
    EXPECT_NE(result.output.find("1 transforms on /tf_static"), std::string::npos) << result.output;
    const nlohmann::json mcap = ReadWithNode(PathOf("c.mcap"));
    ASSERT_TRUE(mcap.is_object());
    ASSERT_EQ(mcap["schemas"].size(), 3u);
    EXPECT_EQ(mcap["schemas"][2]["name"], "tf2_msgs/msg/TFMessage");
    size_t infos = 0;
    size_t transforms = 0;
    for (const auto& entry : mcap["messages"]) {
        const nlohmann::json& message = entry["message"];
        if (entry["topic"] == "/tf_static") {
            ++transforms;
            ASSERT_EQ(message["transforms"].size(), 1u);
            const nlohmann::json& transform = message["transforms"][0];
            EXPECT_EQ(transform["header"]["frame_id"], "sensor_0");
            EXPECT_EQ(transform["child_frame_id"], "sensor_1");
            // Sensor 1 sees X1 = Rz(0.3) X0 + (-50, 0, 0) mm: it sits at -Rz(-0.3) T in sensor 0's frame,
            // turned by -0.3 rad about z.
            const nlohmann::json& t = transform["transform"]["translation"];
            // Millimetres become metres: x is about 0.0478 and y about -0.0148.
            EXPECT_NEAR(t["x"].get<double>(), 0.05 * std::cos(0.3), 1e-12);
            EXPECT_NEAR(t["y"].get<double>(), -0.05 * std::sin(0.3), 1e-12);
            EXPECT_NEAR(t["z"].get<double>(), 0.0, 1e-12);
            const nlohmann::json& q = transform["transform"]["rotation"];
            EXPECT_NEAR(q["x"].get<double>(), 0.0, 1e-12);
            EXPECT_NEAR(q["y"].get<double>(), 0.0, 1e-12);
            // A unit quaternion holds the sine and cosine of half the angle, so -0.3 rad gives z
            // of about -0.149 and w of about 0.989.
            EXPECT_NEAR(q["z"].get<double>(), -std::sin(0.15), 1e-12);
            EXPECT_NEAR(q["w"].get<double>(), std::cos(0.15), 1e-12);
        } else if (entry["topic"] == "/colour_cam/rgb/camera_info") {
            ++infos;
            EXPECT_EQ(message["header"]["frame_id"], "sensor_2");
            // 32.5 is sensor 2's focal length; these frames carry no intrinsics of their own, so
            // the values can only come from the calibration.
            EXPECT_EQ(message["k"], nlohmann::json({32.5, 0.0, 7.75, 0.0, 31.25, 4.25, 0.0, 0.0, 1.0}));
            EXPECT_EQ(message["d"], nlohmann::json({0.1, -0.01, 0.001, 0.0, 1e-05}));
            // The 3 by 4 projection matrix row by row: the camera matrix with a fourth column of
            // zeros.
            EXPECT_EQ(message["p"],
                      nlohmann::json({32.5, 0.0, 7.75, 0.0, 0.0, 31.25, 4.25, 0.0, 0.0, 0.0, 1.0, 0.0}));
        } else {
            EXPECT_EQ(entry["topic"], "/colour_cam/rgb/image_raw");
            EXPECT_EQ(message["header"]["frame_id"], "sensor_2");
        }
    }
    EXPECT_EQ(transforms, 1u);
    // One camera info for each of the four RGB images.
    EXPECT_EQ(infos, 4u);
}

// A stream's frame id given by name is its images' and camera infos' frame_id and, for its calibrated
// sensor, that sensor's name in /tf_static.
TEST_F(RecordingMcapExportTest, FrameIdsNameTheStreamsAndTheirSensorsInTheTree) {
    if (!NodeInstalled()) {
        GTEST_SKIP() << "node is not installed: the MCAP files are not checked by outside readers";
    }
    SaveCalibration();
    // Sensor 1 is chosen here because it has a transform, so the given name must replace
    // "sensor_1" in the tree as well as in the stream's headers.
    const ToolResult result =
        RunTool({"rec", "export", PathOf("rec"), "--to", "mcap", PathOf("f.mcap"), "--calib", PathOf("calib"),
                 "--sensor", "Colour Cam/RGB=1", "--frame-id", "Colour Cam/RGB=colour/optical_frame",
                 "--stream", "Colour Cam/RGB"});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    const nlohmann::json mcap = ReadWithNode(PathOf("f.mcap"));
    ASSERT_TRUE(mcap.is_object());
    size_t named = 0;
    for (const auto& entry : mcap["messages"]) {
        const nlohmann::json& message = entry["message"];
        if (entry["topic"] == "/tf_static") {
            EXPECT_EQ(message["transforms"][0]["header"]["frame_id"], "sensor_0");
            EXPECT_EQ(message["transforms"][0]["child_frame_id"], "colour/optical_frame");
        } else {
            EXPECT_EQ(message["header"]["frame_id"], "colour/optical_frame") << entry["topic"];
            ++named;
        }
    }
    EXPECT_EQ(named, 8u);  // four images and four camera infos

    // An id with spaces is refused as a usage error, with exit code 1 and a message that shows the
    // expected form.
    const ToolResult misuse = RunTool({"rec", "export", PathOf("rec"), "--to", "mcap", PathOf("g.mcap"),
                                       "--frame-id", "Colour Cam/RGB=not a name"});
    EXPECT_EQ(misuse.exitCode, 1);
    EXPECT_NE(misuse.error.find("--frame-id takes NAME=ID"), std::string::npos) << misuse.error;
}

// Needs no node: it looks only at exit codes, error text and the files in the scratch folder. The
// content "old" shows whether a failed export touched the target.
TEST_F(RecordingMcapExportTest, FailuresLeaveTheTargetAsItWas) {
    WriteFile("old.mcap", "old");
    // A frame without a timestamp stops the export half-way.
    CTiffFile::CMetaData meta;
    // Timestamp is left unset on purpose; the sensor name is all the metadata this frame gets.
    meta.SensorName = "late";
    const std::vector<unsigned char> pixels(plan.width * plan.height * 2, 1);
    ASSERT_EQ(CTiffFile::Write(PathOf("rec/late"), pixels.data(), plan.width, plan.height, CTiffFile::eDepth,
                               meta, 0, ""),
              0);
    const ToolResult untimed = RunTool({"rec", "export", PathOf("rec"), "--to", "mcap", PathOf("old.mcap")});
    EXPECT_EQ(untimed.exitCode, 2);
    EXPECT_NE(untimed.error.find("late_0.tif has no timestamp"), std::string::npos) << untimed.error;
    EXPECT_EQ(ReadFile(PathOf("old.mcap")), "old");
    // Looks for a partial file named after the target with a suffix. The dot at the end of the
    // pattern keeps "old.mcap" itself from matching.
    for (const auto& entry : fs::directory_iterator(Scratch())) {
        EXPECT_EQ(entry.path().filename().string().find("old.mcap."), std::string::npos)
            << "left beside the target: " << entry.path();
    }

    // Code 1 stands for words that are refused as such, among them --sensor without --calib; code
    // 2 for well-formed words that name a stream or a calibration which does not exist.
    const struct {
        std::vector<std::string> words;
        int exitCode;
    } misuse[] = {
        {{"--chunk-compression", "gzip"}, 1},
        {{"--sensor", "depth-sensor/Depth=0"}, 1},
        {{"--stream", "nothing/Depth"}, 2},
        {{"--calib", PathOf("no-calibration")}, 2},
    };
    for (const auto& row : misuse) {
        // Built anew for each row so that the words of one row do not carry over into the next.
        std::vector<std::string> words = {"rec", "export", PathOf("rec"), "--to", "mcap", PathOf("old.mcap")};
        words.insert(words.end(), row.words.begin(), row.words.end());
        EXPECT_EQ(RunTool(words).exitCode, row.exitCode) << row.words[0];
        EXPECT_EQ(ReadFile(PathOf("old.mcap")), "old");
    }
}

}  // namespace
