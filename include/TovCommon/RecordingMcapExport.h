// A recording folder as an MCAP file of ROS 2 messages (profile "ros2", "ros2msg" schemas, CDR
// messages), which ROS 2 (rosbag2), Foxglove and other MCAP tools open without this library.
//
// Per stream: sensor_msgs/msg/Image on /<sensor>/<format>/image_raw, one message per frame, and
// sensor_msgs/msg/CameraInfo on /<sensor>/<format>/camera_info beside each image (sensor and format
// lower-cased, every character other than a-z, 0-9 and '_' turned into '_'; a stream whose name is
// taken gets _<width>x<height> added). Encodings (REP 118 for depth): depth frames in millimetres
// (DepthScale 1000 or not set) are "16UC1" as recorded, other depth units "32FC1" in metres with 0
// (no measurement) as NaN; disparity "16UC1" as recorded; Y8 and RAW8 "mono8"; Y and Y10MSB
// "mono16"; RGB "rgb8", BGR "bgr8", RGBA "rgba8", BGRA "bgra8"; Bayer frames "bayer_<order>16".
// Streams of other formats are left out. Message times (log, publish and the header's stamp) are the
// frames' timestamps in nanoseconds, so a player replays at the rate the camera ran.
//
// CameraInfo comes from a calibration's sensor (the distortion model and matrices the ROS export of
// CCalibrationExport writes) or, without one, from each frame's metadata (OpticalFocalLenLeft,
// OpticalCenterLeft; plumb_bob with no distortion); a frame without either has no CameraInfo. With a
// calibration, /tf_static carries one tf2_msgs/msg/TFMessage relating every other sensor with an
// extrinsic block to the first (the default sensor of CCalibrationExport when it has one); frames are
// named "sensor_<index>". Without a calibration the frame id is the stream's sensor token.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>
#include <TovCommon/McapWriter.h>
#include <TovCommon/Recording.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CRecordingMcapExport {
public:
    struct COptions {
        CMcapWriter::ECompression compression = CMcapWriter::ECompression::eZstd;
        uint64_t chunkSize = 4u << 20;
        // Timestamps of the frames count ticks of 1 / ticksPerSecond seconds.
        double ticksPerSecond = 1e6;
        // Indices into the recording's mStreams; empty for every stream.
        std::vector<size_t> streams;
        // Not owned; may be null.
        const CCalibrationData* calibration = nullptr;
        // Calibration sensor of a stream (index into mStreams); a stream not named here takes the
        // calibration's default sensor (CCalibrationExport::DefaultSensor).
        std::map<size_t, int32_t> sensors;
        // header.frame_id of a stream's images and camera infos (index into mStreams), replacing the
        // default; a calibrated stream's sensor then takes the same name in /tf_static.
        std::map<size_t, std::string> frameIds;
        bool durable = true;
    };

    struct CStreamResult {
        size_t stream = 0;     // index into mStreams
        std::string topic;     // of the images; empty when the stream was left out
        std::string encoding;  // of the first image
        std::string frameId;   // the images' header.frame_id
        size_t images = 0;
        size_t cameraInfos = 0;
        std::string note;  // why the stream was left out, or what to know about it
    };

    struct CResult {
        std::vector<CStreamResult> streams;
        size_t messages = 0;
        size_t transforms = 0;    // in the /tf_static message
        uint64_t pixelBytes = 0;  // of all images as stored
        uint64_t fileBytes = 0;
    };

    // Writes path (replaced only by a complete file). Throws std::runtime_error naming the frame, the
    // sensor or the path: a frame without a timestamp, a frame whose pixels cannot be read, a
    // calibration sensor that cannot be exported, nothing to export, a failed write.
    static CResult Write(const CRecording& recording, const std::string& path, const COptions& options);

    // The topic prefix of a stream before names are made unique, e.g. "/depth_sensor/depth".
    static std::string TopicBase(const CRecording::CStream& stream);
};

}  // namespace TovCommon
