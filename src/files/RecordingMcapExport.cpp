/*
 * Turns the streams of a recording into an MCAP file of ROS 2 messages: images, camera infos and
 * one optional set of static transforms. The export first makes a plan per usable stream, then
 * puts the frames of all plans in one list ordered by time, and only then opens the writer.
 * Schemas and channels are registered before the messages that use them. Each message is encoded
 * by CCdr into a byte buffer that is reused from frame to frame, so a message must be written
 * before the next one is encoded. Errors leave as exceptions raised through Fail.
 */
#include <TovCommon/CalibrationExport.h>
#include <TovCommon/PointCloud.h>
#include <TovCommon/RecordingMcapExport.h>
#include <TovCommon/TiffFile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace TovCommon {
namespace {

const char* const COMPONENT = "MCAP export";

// Being noreturn, it lets callers such as Nanoseconds use a value right after their check without
// an else branch.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(std::string(COMPONENT) + ": " + what);
}

// The message definitions, each followed by those it uses, as rosbag2 stores them.
const char* const SEPARATOR =
    "================================================================================\n";

// Shared by all three schemas. Its field order is the order in which CCdr::Stamp writes: seconds,
// nanoseconds, then the frame id.
const char* const HEADER_DEFINITION =
    "MSG: std_msgs/Header\n"
    "builtin_interfaces/Time stamp\n"
    "string frame_id\n";
const char* const TIME_DEFINITION =
    "MSG: builtin_interfaces/Time\n"
    "int32 sec\n"
    "uint32 nanosec\n";

// CDR carries no field names, so a reader decodes purely by this order. Write encodes the image
// fields in the same sequence, and a change here needs the same change there. The first definition
// has no MSG line because the schema's own name identifies it.
std::string ImageSchema() {
    return std::string(
               "std_msgs/Header header\n"
               "uint32 height\n"
               "uint32 width\n"
               "string encoding\n"
               "uint8 is_bigendian\n"
               "uint32 step\n"
               "uint8[] data\n") +
           SEPARATOR + HEADER_DEFINITION + SEPARATOR + TIME_DEFINITION;
}

// Must match CameraInfoMessage field by field. Only d is a variable-length array and gets a length
// prefix; k, r and p have fixed sizes and are written as bare doubles.
std::string CameraInfoSchema() {
    return std::string(
               "std_msgs/Header header\n"
               "uint32 height\n"
               "uint32 width\n"
               "string distortion_model\n"
               "float64[] d\n"
               "float64[9] k\n"
               "float64[9] r\n"
               "float64[12] p\n"
               "uint32 binning_x\n"
               "uint32 binning_y\n"
               "sensor_msgs/RegionOfInterest roi\n") +
           SEPARATOR + HEADER_DEFINITION + SEPARATOR + TIME_DEFINITION + SEPARATOR +
           "MSG: sensor_msgs/RegionOfInterest\n"
           "uint32 x_offset\n"
           "uint32 y_offset\n"
           "uint32 height\n"
           "uint32 width\n"
           "bool do_rectify\n";
}

// Matches the loop in WriteTransforms: a sequence length, then for each transform the header, the
// child's name, three translation values and four quaternion values in x, y, z, w order.
std::string TfSchema() {
    return std::string("geometry_msgs/TransformStamped[] transforms\n") + SEPARATOR +
           "MSG: geometry_msgs/TransformStamped\n"
           "std_msgs/Header header\n"
           "string child_frame_id\n"
           "geometry_msgs/Transform transform\n" +
           SEPARATOR + HEADER_DEFINITION + SEPARATOR + TIME_DEFINITION + SEPARATOR +
           "MSG: geometry_msgs/Transform\n"
           "geometry_msgs/Vector3 translation\n"
           "geometry_msgs/Quaternion rotation\n" +
           SEPARATOR +
           "MSG: geometry_msgs/Vector3\n"
           "float64 x\n"
           "float64 y\n"
           "float64 z\n" +
           SEPARATOR +
           "MSG: geometry_msgs/Quaternion\n"
           "float64 x 0\n"
           "float64 y 0\n"
           "float64 z 0\n"
           "float64 w 1\n";
}

// The QoS rosbag2 records for a topic; /tf_static is latched (transient local) so that a late
// subscriber still gets the transforms.
std::string QosProfile(bool latched) {
    // The text is YAML holding a list with one profile, so the two-space and four-space indents
    // are part of the format. A latched topic keeps a depth of 1, as its single message is all a
    // late subscriber needs.
    return std::string("- history: 1\n  depth: ") + (latched ? "1" : "10") +
           "\n  reliability: 1\n  durability: " + (latched ? "1" : "2") +
           "\n  deadline:\n    sec: 0\n    nsec: 0\n  lifespan:\n    sec: 0\n    nsec: 0\n"
           "  liveliness: 1\n  liveliness_lease_duration:\n    sec: 0\n    nsec: 0\n"
           "  avoid_ros_namespace_conventions: false\n";
}

// Little-endian CDR (XCDR1) after its four-byte encapsulation header; alignment counts from the end of
// that header.
class CCdr {
public:
    // Clears whatever the buffer held and writes the encapsulation header, so constructing a CCdr
    // starts a new message. The buffer belongs to the caller and must outlive this object.
    explicit CCdr(std::vector<unsigned char>& bytes) : mBytes(bytes) {
        // Encapsulation: CDR, little-endian, no options.
        mBytes.assign({0x00, 0x01, 0x00, 0x00});
    }
    void U8(uint8_t value) { mBytes.push_back(value); }
    void U32(uint32_t value) { Put(value, 4); }
    void I32(int32_t value) { Put(static_cast<uint32_t>(value), 4); }
    // The bits are copied into an integer so that Put can emit them low byte first, whatever the
    // byte order of the host.
    void F64(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        Put(bits, 8);
    }
    // A CDR string's length counts its closing NUL: "abc" is written as length 4 followed by four
    // bytes. An empty string therefore has length 1, not 0.
    void String(const std::string& text) {
        U32(static_cast<uint32_t>(text.size() + 1));
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        mBytes.push_back(0);
    }
    // Splits the time into whole seconds and the rest: 1500000000 ns becomes sec 1 and nanosec
    // 500000000.
    void Stamp(uint64_t nanoseconds, const std::string& frameId) {
        I32(static_cast<int32_t>(nanoseconds / 1000000000u));
        U32(static_cast<uint32_t>(nanoseconds % 1000000000u));
        String(frameId);
    }
    // Writes the values only. A caller encoding a variable-length array has to write the count
    // first, as CameraInfoMessage does for d.
    template <typename Values>
    void Doubles(const Values& values) {
        for (const double value : values) {
            F64(value);
        }
    }

private:
    // Pads with zeros to a multiple of the value's own size, then writes it low byte first. For
    // example, a stamp with frame id "a" ends 14 bytes after the encapsulation header, so a
    // following U32 gets two padding bytes and starts at 16. Subtracting 4 leaves the header out
    // of the count; without that, doubles would land 4 bytes off.
    void Put(uint64_t value, size_t size) {
        while ((mBytes.size() - 4) % size != 0) {
            mBytes.push_back(0);
        }
        for (size_t i = 0; i < size; ++i) {
            mBytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
    }
    std::vector<unsigned char>& mBytes;
};

// "depth-sensor" -> "depth_sensor"; a name token of ROS may not start with a digit.
std::string Token(const std::string& text, const char* fallback) {
    // Every byte that is not an ASCII letter or digit becomes an underscore, so a multi-byte UTF-8
    // character yields several. The casts to unsigned char are needed because the ctype functions
    // are undefined for negative values.
    std::string token;
    for (const char c : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        token +=
            (std::isalnum(static_cast<unsigned char>(lower)) != 0 && static_cast<unsigned char>(c) < 0x80)
                ? lower
                : '_';
    }
    // Only an empty input gets the fallback, since each input byte adds exactly one character.
    // "16-bit" comes out as "_16_bit".
    if (token.empty()) {
        return fallback;
    }
    return std::isdigit(static_cast<unsigned char>(token[0])) != 0 ? "_" + token : token;
}

// A format without a name still gets a distinct token from its number: value 77 gives "format_77".
std::string FormatToken(CTiffFile::ETiffFormat format) {
    const std::string name = CTiffFile::FormatName(format);
    return Token(name.empty() ? "format_" + std::to_string(static_cast<uint32_t>(format)) : name, "format");
}

// The stored form of a format's pixels: REP 118 and sensor_msgs' image encodings; empty for formats
// no ROS encoding describes.
std::string EncodingOf(CTiffFile::ETiffFormat format) {
    // An empty result makes Write skip the stream and leave a note instead of failing. For depth
    // frames the answer is provisional: Write replaces it by "32FC1" when NeedsMetres holds.
    switch (format) {
        case CTiffFile::eDepth:
        case CTiffFile::eDepthA0:
        case CTiffFile::eDepthB0:
        case CTiffFile::eDisparity:
            return "16UC1";
        case CTiffFile::eY8:
        case CTiffFile::eRAW8:
            return "mono8";
        case CTiffFile::eY:
        case CTiffFile::eY10MSB:
            return "mono16";
        case CTiffFile::eRGB:
            return "rgb8";
        case CTiffFile::eBGR:
            return "bgr8";
        case CTiffFile::eRGBA:
            return "rgba8";
        case CTiffFile::eBGRA:
            return "bgra8";
        case CTiffFile::eBayerGRBG:
            return "bayer_grbg16";
        case CTiffFile::eBayerRGGB:
            return "bayer_rggb16";
        case CTiffFile::eBayerBGGR:
            return "bayer_bggr16";
        case CTiffFile::eBayerGBRG:
            return "bayer_gbrg16";
        default:
            return "";
    }
}

// Depth frames whose unit is not the millimetre go out as metres in 32-bit floats.
bool NeedsMetres(const CRecording::CFrame& frame) {
    // A depth frame without a scale is treated as millimetres and keeps its 16-bit integers. The
    // choice is made per frame, so sizes and encodings have to ask for it again for each one.
    return CPointCloud::IsDepthFormat(frame.format) && frame.meta.DepthScale.IsSet() &&
           frame.meta.DepthScale.mValue != 1000u;
}

// Converts a frame's tick count to nanoseconds, by integer arithmetic where possible. Write calls
// it for every selected frame before it opens the output, so a frame without a timestamp stops the
// export before the writer exists.
uint64_t Nanoseconds(const CRecording::CFrame& frame, double ticksPerSecond) {
    if (!frame.meta.Timestamp.IsSet()) {
        Fail(frame.path + " has no timestamp; MCAP messages need one");
    }
    const uint64_t ticks = frame.meta.Timestamp.mValue;
    // Ticks that already are nanoseconds pass through unchanged, which keeps all 64 bits; a double
    // holds only 53.
    if (ticksPerSecond == 1e9) {
        return ticks;
    }
    const double factor = 1e9 / ticksPerSecond;
    // A whole factor allows an exact product: at 1000000 ticks per second the factor is 1000 and
    // tick 5 becomes 5000 ns. Dividing the maximum by the factor tests for overflow without
    // causing it.
    if (factor == std::floor(factor) && ticks <= std::numeric_limits<uint64_t>::max() / uint64_t(factor)) {
        return ticks * static_cast<uint64_t>(factor);
    }
    // Rates that do not divide a second evenly land here. At 90000 ticks per second the factor is
    // 11111.11..., and 45000 ticks give 500000000 ns. Multiplying before dividing avoids carrying
    // the rounded factor into the result.
    const long double value =
        static_cast<long double>(ticks) * 1e9L / static_cast<long double>(ticksPerSecond);
    if (!(value < 18446744073709551615.0L)) {
        Fail(frame.path + ": its timestamp " + std::to_string(ticks) + " is beyond 2^64 nanoseconds");
    }
    return static_cast<uint64_t>(std::llround(value));
}

using Matrix = std::array<double, 9>;

// Matrices are stored row by row, so element (i, j) is at 3 * i + j. The result starts zeroed
// because the inner loop accumulates into it.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
            }
        }
    }
    return c;
}

Matrix Transposed(const Matrix& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// x, y, z, w of a rotation matrix (row by row).
std::array<double, 4> Quaternion(const Matrix& m) {
    // Each branch divides by a term built from w or from the largest diagonal element, which keeps
    // the divisor away from zero. The identity has trace 3, so s is 4 and w is 1. Half a turn
    // about x has the diagonal 1, -1, -1 and trace -1; the second branch then gives s = 4 and x =
    // 1.
    const double trace = m[0] + m[4] + m[8];
    std::array<double, 4> q{};
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {(m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s, 0.25 * s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
        q = {0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s, (m[7] - m[5]) / s};
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
        q = {(m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s, (m[2] - m[6]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
        q = {(m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s, (m[3] - m[1]) / s};
    }
    // Calibration matrices are rarely perfectly orthonormal, so the result is scaled back to unit
    // length, which a rotation quaternion must have.
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& value : q) {
        value /= norm;
    }
    return q;
}

std::string SensorFrame(int32_t sensor) { return "sensor_" + std::to_string(sensor); }

// One exported stream while the file is written.
struct CStreamPlan {
    // Index into the recording's mStreams, not into the plans. Write uses it to find the matching
    // entry in the result, which also lists skipped streams.
    size_t stream = 0;
    std::string base;
    std::string frameId;
    bool calibrated = false;
    CCalibrationExport::CRosCamera camera;
    uint16_t imageChannel = 0;
    // The value -1 means no channel yet; an int is used because the writer's ids take the full
    // uint16_t.
    int cameraInfoChannel = -1;  // made on the first CameraInfo
    uint32_t imageSequence = 0;
    uint32_t infoSequence = 0;
};

struct CPendingFrame {
    // Sort key in nanoseconds, already converted from ticks. The two indices below avoid copying
    // frames or plans into the list that gets sorted.
    uint64_t time;
    size_t plan;
    size_t frame;  // index into mFrames
};

// The /tf_static transforms: every sensor with an extrinsic block relative to the first one, in metres;
// a sensor is named as frameIds says, else "sensor_N".
void WriteTransforms(CMcapWriter& writer, const CCalibrationData& calibration,
                     const std::map<int32_t, std::string>& frameIds, uint64_t time,
                     std::vector<unsigned char>& buffer, CRecordingMcapExport::CResult& result) {
    // Uses the same naming as the image headers, so that a frame id given in the options also
    // appears in the transform tree. Otherwise the images would refer to a frame that the tree
    // does not contain.
    const auto frameOf = [&frameIds](int32_t sensor) {
        const auto named = frameIds.find(sensor);
        return named != frameIds.end() ? named->second : SensorFrame(sensor);
    };
    std::vector<CCalibrationExport::CRosCamera> cameras;
    int32_t preferred = 0;
    try {
        // Without a default sensor no transforms are written, but the export of the images goes
        // on.
        preferred = CCalibrationExport::DefaultSensor(calibration);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& sensor : calibration.mSensors) {
        try {
            const CCalibrationExport::CRosCamera camera =
                CCalibrationExport::RosCamera(calibration, sensor.first);
            if (camera.hasExtrinsic) {
                // The preferred sensor is put in front and so becomes the parent. If it has no
                // extrinsic block, the first sensor that has one takes that place.
                cameras.insert(sensor.first == preferred ? cameras.begin() : cameras.end(), camera);
            }
        } catch (const std::exception&) {
            // A sensor without a usable camera has no place in the tree.
        }
    }
    // A single camera has nothing to be placed against. Returning before AddChannel means that no
    // empty /tf_static topic appears in the file.
    if (cameras.size() < 2) {
        return;
    }
    const CCalibrationExport::CRosCamera& parent = cameras.front();
    CCdr cdr(buffer);
    cdr.U32(static_cast<uint32_t>(cameras.size() - 1));
    for (size_t i = 1; i < cameras.size(); ++i) {
        const CCalibrationExport::CRosCamera& child = cameras[i];
        // X_child = R X_parent + T with R = R_c R_p^T, T = T_c - R T_p; the transform gives the child's
        // pose in the parent: X_parent = R^T X_child - R^T T.
        const Matrix relative = Multiply(child.rotation, Transposed(parent.rotation));
        // The inverse of a rotation is its transpose, so no general matrix inversion is needed.
        const Matrix pose = Transposed(relative);
        std::array<double, 3> t{};
        for (int r = 0; r < 3; ++r) {
            t[r] = child.translation[r];
            for (int c = 0; c < 3; ++c) {
                t[r] -= relative[3 * r + c] * parent.translation[c];
            }
        }
        // Evaluates -R^T T. With both rotations the identity, a parent at T = 0 and a child with T
        // = (-50, 0, 0) mm, the child sits at x = +0.05 m in the parent.
        std::array<double, 3> translation{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                translation[r] -= pose[3 * r + c] * t[c];
            }
            translation[r] /= 1000.0;  // the calibration's millimetres
        }
        // The header names the parent frame and the following string the child. Swapping them
        // would describe the inverse transform.
        cdr.Stamp(time, frameOf(parent.sensor));
        cdr.String(frameOf(child.sensor));
        cdr.Doubles(translation);
        cdr.Doubles(Quaternion(pose));
    }
    const uint16_t schema = writer.AddSchema("tf2_msgs/msg/TFMessage", "ros2msg", TfSchema());
    const uint16_t channel =
        writer.AddChannel(schema, "/tf_static", "cdr", {{"offered_qos_profiles", QosProfile(true)}});
    // All transforms travel in one message, stamped with the time the caller passes, which is that
    // of the earliest frame.
    writer.Write(channel, 0, time, time, buffer.data(), buffer.size());
    result.transforms = cameras.size() - 1;
    ++result.messages;
}

void CameraInfoMessage(std::vector<unsigned char>& buffer, uint64_t time, const std::string& frameId,
                       const CRecording::CFrame& frame, const CCalibrationExport::CRosCamera& camera) {
    CCdr cdr(buffer);
    cdr.Stamp(time, frameId);
    // The size comes from the frame and not from the calibration, so it agrees with the image
    // message sent alongside. The matrices are not rescaled when the two sizes differ; Write
    // reports that case in the stream's note.
    cdr.U32(frame.height);
    cdr.U32(frame.width);
    cdr.String(camera.distortionModel);
    cdr.U32(static_cast<uint32_t>(camera.d.size()));
    cdr.Doubles(camera.d);
    cdr.Doubles(camera.k);
    cdr.Doubles(camera.r);
    cdr.Doubles(camera.p);
    cdr.U32(0);  // binning
    cdr.U32(0);
    for (int i = 0; i < 4; ++i) {
        cdr.U32(0);  // region of interest: the whole image
    }
    cdr.U8(0);
}

// The camera a frame's metadata describes: its left focal lengths and optical centre, undistorted.
bool CameraFromMetaData(const CTiffFile::CMetaData& meta, CCalibrationExport::CRosCamera& camera) {
    // Both values are required. Returning before any assignment leaves the caller's camera as it
    // was.
    if (!meta.OpticalFocalLenLeft.IsSet() || !meta.OpticalCenterLeft.IsSet()) {
        return false;
    }
    const double fx = meta.OpticalFocalLenLeft.mValue.first;
    const double fy = meta.OpticalFocalLenLeft.mValue.second;
    const double cx = meta.OpticalCenterLeft.mValue.first;
    const double cy = meta.OpticalCenterLeft.mValue.second;
    camera.distortionModel = "plumb_bob";
    // The plumb_bob model has five coefficients; zeros mean no distortion. With an identity r, the
    // 3 x 4 matrix p is then just k with a fourth column of zeros.
    camera.d.assign(5, 0.0);
    camera.k = {fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0};
    camera.r = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    camera.p = {fx, 0.0, cx, 0.0, 0.0, fy, cy, 0.0, 0.0, 0.0, 1.0, 0.0};
    return true;
}

}  // namespace

std::string CRecordingMcapExport::TopicBase(const CRecording::CStream& stream) {
    return "/" + Token(stream.sensor, "sensor") + "/" + FormatToken(stream.format);
}

CRecordingMcapExport::CResult CRecordingMcapExport::Write(const CRecording& recording,
                                                          const std::string& path, const COptions& options) {
    // Written as a negated comparison so that NaN is rejected too, as every comparison with NaN is
    // false.
    if (!(options.ticksPerSecond > 0.0) || !std::isfinite(options.ticksPerSecond)) {
        Fail("the ticks per second must be a positive number");
    }
    // An empty selection means every stream. Results keep the order of the selection.
    std::vector<size_t> selected = options.streams;
    if (selected.empty()) {
        for (size_t i = 0; i < recording.mStreams.size(); ++i) {
            selected.push_back(i);
        }
    }
    CResult result;
    std::vector<CStreamPlan> plans;
    std::set<std::string> topics;
    std::map<int32_t, std::string> sensorFrames;  // the frame ids given for calibrated sensors
    for (const size_t index : selected) {
        if (index >= recording.mStreams.size()) {
            Fail("the recording has no stream " + std::to_string(index));
        }
        const CRecording::CStream& stream = recording.mStreams[index];
        CStreamResult streamResult;
        streamResult.stream = index;
        // Checked before a plan is made, so a skipped stream appears in the result with its note
        // but gets no topic and no messages.
        if (EncodingOf(stream.format).empty()) {
            streamResult.note = "no ROS image encoding for " + FormatToken(stream.format) + " frames";
            result.streams.push_back(streamResult);
            continue;
        }
        CStreamPlan plan;
        plan.stream = index;
        plan.base = TopicBase(stream);
        // When an earlier stream already has this base name, the image size is appended:
        // "/cam/depth" becomes "/cam/depth_640x480".
        if (topics.count(plan.base) != 0) {
            plan.base += "_" + std::to_string(stream.width) + "x" + std::to_string(stream.height);
        }
        topics.insert(plan.base);
        plan.frameId = Token(stream.sensor, "sensor");
        if (options.calibration != nullptr) {
            const auto named = options.sensors.find(index);
            const int32_t sensor = named != options.sensors.end()
                                       ? named->second
                                       : CCalibrationExport::DefaultSensor(*options.calibration);
            // WriteTransforms catches exceptions from this same call, but here nothing does: if a
            // stream's camera cannot be built, the whole export ends before any file is opened.
            plan.camera = CCalibrationExport::RosCamera(*options.calibration, sensor);
            plan.calibrated = true;
            plan.frameId = SensorFrame(sensor);
            // A mismatch is only noted and the stream is still exported. A calibration with width
            // 0 is not compared.
            if (plan.camera.width != 0 &&
                (plan.camera.width != stream.width || plan.camera.height != stream.height)) {
                streamResult.note = "sensor " + std::to_string(sensor) + " is calibrated for " +
                                    std::to_string(plan.camera.width) + " x " +
                                    std::to_string(plan.camera.height) + " pixels, the frames have " +
                                    std::to_string(stream.width) + " x " + std::to_string(stream.height);
            }
        }
        // An explicit frame id overrides both the sensor's name and the calibrated one. It is also
        // remembered per sensor for WriteTransforms.
        const auto named = options.frameIds.find(index);
        if (named != options.frameIds.end()) {
            plan.frameId = named->second;
            if (plan.calibrated) {
                sensorFrames[plan.camera.sensor] = named->second;
            }
        }
        streamResult.topic = plan.base + "/image_raw";
        streamResult.frameId = plan.frameId;
        result.streams.push_back(streamResult);
        plans.push_back(plan);
    }
    if (plans.empty()) {
        Fail("no stream of " + recording.mFolder + " has frames of a format ROS images can hold");
    }

    std::vector<CPendingFrame> pending;
    for (size_t p = 0; p < plans.size(); ++p) {
        for (const size_t frame : recording.mStreams[plans[p].stream].frames) {
            pending.push_back({Nanoseconds(recording.mFrames[frame], options.ticksPerSecond), p, frame});
        }
    }
    // Puts the frames of all streams on one timeline. Being stable, the sort keeps plan order for
    // equal times, so the same recording gives the same message order on each run.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const CPendingFrame& a, const CPendingFrame& b) { return a.time < b.time; });

    CMcapWriter::COptions writerOptions;
    writerOptions.compression = options.compression;
    writerOptions.chunkSize = options.chunkSize;
    writerOptions.profile = "ros2";
    writerOptions.library = "TovCommonUtilities";
    writerOptions.durable = options.durable;
    CMcapWriter writer(path, writerOptions);
    // Only uncompressed output has a size that can be estimated beforehand. The figure counts 4
    // bytes per pixel for frames that will be converted to metres.
    if (options.compression == CMcapWriter::ECompression::eNone) {
        // The images as stored plus, per frame, headers, a camera info and index entries.
        uint64_t bytes = 0;
        for (const CPendingFrame& item : pending) {
            const CRecording::CFrame& frame = recording.mFrames[item.frame];
            bytes +=
                uint64_t(frame.width) * frame.height * (NeedsMetres(frame) ? 4 : frame.bytesPerPixel) + 1024;
        }
        writer.Reserve(bytes);
    }
    const uint16_t imageSchema = writer.AddSchema("sensor_msgs/msg/Image", "ros2msg", ImageSchema());
    const uint16_t infoSchema = writer.AddSchema("sensor_msgs/msg/CameraInfo", "ros2msg", CameraInfoSchema());
    const std::map<std::string, std::string> qos = {{"offered_qos_profiles", QosProfile(false)}};
    for (CStreamPlan& plan : plans) {
        plan.imageChannel = writer.AddChannel(imageSchema, plan.base + "/image_raw", "cdr", qos);
    }

    std::vector<unsigned char> message;
    // The list is sorted, so its front is the earliest time and the transforms precede every image
    // that relies on them.
    if (options.calibration != nullptr && !pending.empty()) {
        WriteTransforms(writer, *options.calibration, sensorFrames, pending.front().time, message, result);
    }
    std::vector<unsigned char> pixels;
    std::vector<float> metres;
    for (const CPendingFrame& item : pending) {
        CStreamPlan& plan = plans[item.plan];
        CStreamResult& streamResult =
            *std::find_if(result.streams.begin(), result.streams.end(),
                          [&](const CStreamResult& entry) { return entry.stream == plan.stream; });
        const CRecording::CFrame& frame = recording.mFrames[item.frame];
        // A ROS image holds at most 4 GiB (its data length is 32 bits); this also bounds what a frame's
        // header can make the export allocate.
        const uint64_t pixelCount = uint64_t(frame.width) * frame.height;  // below 2^64: no overflow
        // The pixel count is tested first. Once it is known to fit 32 bits, the product with the
        // bytes per pixel cannot overflow 64 bits.
        if (pixelCount > std::numeric_limits<uint32_t>::max() ||
            pixelCount * (NeedsMetres(frame) ? 4 : frame.bytesPerPixel) >
                std::numeric_limits<uint32_t>::max()) {
            Fail(frame.path + ": a frame of " + std::to_string(frame.width) + " x " +
                 std::to_string(frame.height) + " pixels is larger than a ROS image can hold (4 GiB)");
        }
        const size_t size = size_t(frame.width) * frame.height * frame.bytesPerPixel;
        pixels.resize(size);
        unsigned char* buffer = pixels.data();
        const int status =
            CTiffFile::ReadData(frame.path, buffer, frame.width, frame.height, frame.bytesPerPixel);
        if (status != CTiffFile::eSuccess) {
            const std::string why = CTiffFile::DescribeCompressedData(frame.path);
            Fail("cannot read the pixels of " + frame.path +
                 (why.empty() ? " (status " + std::to_string(status) + ")" : ": " + why));
        }
        std::string encoding = EncodingOf(frame.format);
        const void* data = pixels.data();
        size_t dataSize = size;
        uint32_t step = frame.width * frame.bytesPerPixel;
        if (NeedsMetres(frame)) {
            // The scale is the number of units per metre: at 10000 a stored 12345 becomes 1.2345
            // m.
            const double unit = 1.0 / frame.meta.DepthScale.mValue;
            const size_t count = size_t(frame.width) * frame.height;
            metres.resize(count);
            for (size_t i = 0; i < count; ++i) {
                // Joins two stored bytes, low byte first. A stored zero means no measurement and
                // becomes NaN, the marker that float depth images use; 0.0 would read as a surface
                // at the lens.
                const unsigned value = pixels[2 * i] | (unsigned(pixels[2 * i + 1]) << 8);
                metres[i] =
                    value == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(value * unit);
            }
            encoding = "32FC1";
            data = metres.data();
            dataSize = count * sizeof(float);
            step = frame.width * 4;
        }
        // Encodes everything except the pixels. The data length is the last field, and the byte
        // array that follows it needs no padding.
        CCdr cdr(message);
        cdr.Stamp(item.time, plan.frameId);
        cdr.U32(frame.height);
        cdr.U32(frame.width);
        cdr.String(encoding);
        cdr.U8(0);  // little-endian
        cdr.U32(step);
        cdr.U32(static_cast<uint32_t>(dataSize));
        // Handing over two pieces spares a copy of the pixels into the message buffer. Both the
        // data pointer and the message must stay valid until Write returns.
        const CMcapWriter::CPiece pieces[2] = {{message.data(), message.size()}, {data, dataSize}};
        writer.Write(plan.imageChannel, plan.imageSequence++, item.time, item.time, pieces, 2);
        if (streamResult.images++ == 0) {
            streamResult.encoding = encoding;
        }
        result.pixelBytes += dataSize;
        ++result.messages;

        // Works on a copy, since CameraFromMetaData fills it in. Uncalibrated streams thus take
        // their camera from each frame anew, and a frame without those values gets no camera info.
        CCalibrationExport::CRosCamera camera = plan.camera;
        if (plan.calibrated || CameraFromMetaData(frame.meta, camera)) {
            // The channel is created with the first message, so a stream that never has a camera
            // shows no camera_info topic.
            if (plan.cameraInfoChannel < 0) {
                plan.cameraInfoChannel =
                    writer.AddChannel(infoSchema, plan.base + "/camera_info", "cdr", qos);
            }
            // Overwrites the buffer that held the image's header, which is why the image has to be
            // written before this.
            CameraInfoMessage(message, item.time, plan.frameId, frame, camera);
            writer.Write(static_cast<uint16_t>(plan.cameraInfoChannel), plan.infoSequence++, item.time,
                         item.time, message.data(), message.size());
            ++streamResult.cameraInfos;
            ++result.messages;
        }
    }
    // The byte count is read after closing, so that it includes what the writer adds at the end of
    // the file.
    writer.Close();
    result.fileBytes = writer.BytesWritten();
    return result;
}

}  // namespace TovCommon
