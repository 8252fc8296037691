// rec view's content: the recording scanned once at start, its document built once, frames read on
// request straight into the body that is sent.
#include "ViewerRecording.h"

#include <TovCommon/PointCloud.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "CalibPrinting.h"
#include "InputFiles.h"
#include "ViewerAssets.h"

namespace TovCommonTool {
namespace {

using TovCommon::CPointCloud;
using TovCommon::CRecording;
using TovCommon::CTiffFile;

// Shared by Json and by the prepared document that Handle sends without going through Json.
const char* const JSON_TYPE = "application/json";

// Used here for the error answers; the line feed is added so that the message ends properly in a
// terminal.
ViewerResponse Text(unsigned int status, const std::string& text) {
    return ViewerResponse{status, "text/plain; charset=utf-8", text + "\n", {}};
}

// Names and metadata texts come from files and may hold bytes that are not UTF-8. With the default
// handler dump would throw on them; this one puts the replacement character in their place. The -1
// asks for compact text without line breaks.
ViewerResponse Json(const nlohmann::json& document) {
    return ViewerResponse{
        200, JSON_TYPE, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

// How the page draws a format: "depth" and "disparity" colour-mapped, the colour layouts as they are,
// "grey8" and "grey16" as grey levels; "none" for the formats it cannot show.
std::string PixelKind(CTiffFile::ETiffFormat format) {
    // The two groups are asked of CPointCloud first, so that the drawing and the projection agree
    // on what counts as depth or disparity: AddProjection uses the same two tests.
    if (CPointCloud::IsDepthFormat(format)) {
        return "depth";
    }
    if (CPointCloud::IsDisparityFormat(format)) {
        return "disparity";
    }
    switch (format) {
        case CTiffFile::eRGB:
            return "rgb";
        case CTiffFile::eBGR:
            return "bgr";
        case CTiffFile::eRGBA:
            return "rgba";
        case CTiffFile::eBGRA:
            return "bgra";
        case CTiffFile::eY8:
        case CTiffFile::eRAW8:
            return "grey8";
        // The Bayer formats are listed with the grey ones, so the page gets the mosaic's values as
        // brightness and not as colour.
        case CTiffFile::eY:
        case CTiffFile::eY10MSB:
        case CTiffFile::eBayerGRBG:
        case CTiffFile::eBayerRGGB:
        case CTiffFile::eBayerBGGR:
        case CTiffFile::eBayerGBRG:
            return "grey16";
        default:
            return "none";
    }
}

// Also the key by which FindingsJson matches a finding to its stream, so a change of the spelling
// here would leave such findings without a stream. A format without a name gives its number:
// sensor "A" with format 77 is "A/77".
std::string StreamName(const CRecording::CStream& stream) {
    const std::string format = CTiffFile::FormatName(stream.format);
    return stream.sensor + "/" +
           (format.empty() ? std::to_string(static_cast<uint32_t>(stream.format)) : format);
}

// The two flags are always written, and the values that depend on them only when they hold, so the
// page is not given a zero that looks like a measured index or time.
nlohmann::json TimingJson(const CRecording::CTiming& timing) {
    nlohmann::json json = {{"frames", timing.frames},
                           {"hasIndices", timing.hasIndices},
                           {"dropped", timing.dropped},
                           {"hasTimestamps", timing.hasTimestamps}};
    if (timing.hasIndices) {
        json["firstIndex"] = timing.firstIndex;
        json["lastIndex"] = timing.lastIndex;
        json["gaps"] = nlohmann::json::array();
        for (const auto& gap : timing.gaps) {
            // Two numbers in braces become an array of two, so "gaps" is a list of pairs such as
            // [[12, 14], [20, 20]].
            json["gaps"].push_back({gap.first, gap.second});
        }
    }
    if (timing.hasTimestamps) {
        json["firstTimestamp"] = timing.firstTimestamp;
        json["lastTimestamp"] = timing.lastTimestamp;
        json["durationSeconds"] = timing.durationSeconds;
        json["rate"] = timing.rate;
        json["deliveredRate"] = timing.deliveredRate;
        json["medianInterval"] = timing.medianInterval;
        json["percentile99Interval"] = timing.percentile99Interval;
    }
    return json;
}

// Writes the same keys for depth and for disparity streams; "source" tells the user where the
// numbers came from.
nlohmann::json ProjectionJson(const CPointCloud::CProjection& projection, const std::string& source) {
    return {{"fx", projection.fx},
            {"fy", projection.fy},
            {"cx", projection.cx},
            {"cy", projection.cy},
            {"metresPerDepthUnit", projection.metresPerDepthUnit},
            {"baselineMetres", projection.baselineMetres},
            {"disparityOffset", projection.disparityOffset},
            {"pixelsPerDisparityUnit", projection.pixelsPerDisparityUnit},
            {"source", source}};
}

// The calibration's sensor a stream was taken with: the frame's left sensor number, when the
// calibration has a sensor of that number.
const TovCommon::CCalibrationData::COneSensorData* CalibrationSensor(
    const TovCommon::CCalibrationData* calibration, const CTiffFile::CMetaData& meta, int32_t& number) {
    // Both the calibration and the frame's sensor number may be absent, and then number is left as
    // the caller set it.
    if (calibration == nullptr || !meta.SensorNumber.IsSet()) {
        return nullptr;
    }
    // Written before the lookup, so number can hold a sensor the calibration lacks. Callers must
    // go by the returned pointer, which points into the calibration's own map.
    number = static_cast<int32_t>(meta.SensorNumber.mValue.first);
    const auto found = calibration->mSensors.find(number);
    return found == calibration->mSensors.end() ? nullptr : &found->second;
}

// How the page turns a pixel of the stream into metres and a point: from the calibration's sensor when
// there is one with a camera, else from the first frame's metadata; the reason when neither serves.
void AddProjection(nlohmann::json& json, const CRecording::CStream& stream, const CRecording& recording,
                   const TovCommon::CCalibrationData* calibration) {
    // Other formats get neither "projection" nor "projectionError", since they hold no distances
    // to convert.
    if (!CPointCloud::IsDepthFormat(stream.format) && !CPointCloud::IsDisparityFormat(stream.format)) {
        return;
    }
    // The first frame speaks for the whole stream. The stream must have at least one frame, which
    // BuildDocument checks before it calls this.
    const CTiffFile::CMetaData& meta = recording.mFrames[stream.frames.front()].meta;
    int32_t sensor = 0;
    std::string calibrationError;
    // The pointer only tells whether the sensor is there; ProjectionFromCalibration is given the
    // number and the whole calibration.
    if (CalibrationSensor(calibration, meta, sensor) != nullptr) {
        try {
            json["projection"] = ProjectionJson(
                CPointCloud::ProjectionFromCalibration(*calibration, sensor, meta, stream.format),
                "calibration sensor " + std::to_string(sensor));
            return;
        } catch (const std::exception& error) {
            // Kept and not reported yet, because the metadata may still serve. It reaches the page
            // only if that fails too, in front of the second reason and parted from it by "; ".
            calibrationError = std::string(error.what()) + "; ";
        }
    }
    try {
        // Reached when there is no matching sensor or its calibration could not be used. "source"
        // then says "frame metadata", so the page shows which of the two was taken.
        json["projection"] =
            ProjectionJson(CPointCloud::ProjectionFromMetaData(meta, stream.format), "frame metadata");
    } catch (const std::exception& error) {
        json["projectionError"] = calibrationError + error.what();
    }
}

nlohmann::json RecordingMetaDataJson(const CRecording& recording) {
    // Gives JSON null, so the page can tell a recording without metadata from one whose fields are
    // empty.
    if (!recording.mHasMetaData) {
        return nullptr;
    }
    const auto& meta = recording.mMetaData;
    return {{"SensorID", meta.mSensorID},
            {"SensorName", meta.mSensorName},
            {"Date", meta.mDate},
            {"Time", meta.mTime},
            {"SWVersion", meta.mSWVersion},
            {"FPS", meta.mFPS},
            {"Revision", meta.mRevision},
            {"Resolution", TovCommon::CRecordingMetaData::ResolutionToText(meta.mResolution)},
            {"DeviceData", meta.mDeviceData},
            {"ConfigIreg", meta.mConfigIreg}};
}

// rec check's findings with the stream number and frame position of this recording where they name a
// frame: by the frame's file, else by the stream's name and the frame index (a missing frame is shown at
// the first frame after it).
nlohmann::json FindingsJson(const CRecording& recording,
                            const std::vector<TovCommon::CRecordingCheck::CFinding>& findings) {
    // Maps a file name without its folder to the stream's number and the frame's position in that
    // stream. The position is the one the page uses for frame=, not the index stored in the frame.
    std::map<std::string, std::pair<size_t, size_t>> byFile;
    std::map<std::string, size_t> byName;
    for (size_t s = 0; s < recording.mStreams.size(); ++s) {
        const CRecording::CStream& stream = recording.mStreams[s];
        // emplace keeps the first entry, so if two streams had the same name, a finding by name
        // would go to the earlier one.
        byName.emplace(StreamName(stream), s);
        for (size_t position = 0; position < stream.frames.size(); ++position) {
            byFile.emplace(
                boost::filesystem::path(recording.mFrames[stream.frames[position]].path).filename().string(),
                std::make_pair(s, position));
        }
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& finding : findings) {
        // "stream" and "frame" start as null and stay so when nothing matches; the page then still
        // has the message to show, without a place to jump to.
        nlohmann::json json = {{"kind", TovCommon::CRecordingCheck::KindName(finding.kind)},
                               {"streamName", finding.stream},
                               {"file", finding.file},
                               {"message", finding.message},
                               {"stream", nullptr},
                               {"frame", nullptr}};
        if (finding.hasFrameIndex) {
            json["frameIndex"] = finding.frameIndex;
        }
        const auto file = byFile.find(finding.file);
        const auto name = byName.find(finding.stream);
        // The file is the more exact match and gives both numbers, so it is tried before the
        // stream's name.
        if (file != byFile.end()) {
            json["stream"] = file->second.first;
            json["frame"] = file->second.second;
        } else if (name != byName.end()) {
            json["stream"] = name->second;
            const auto& frames = recording.mStreams[name->second].frames;
            // With frames 10, 11 and 14 in the stream, a finding for the missing index 12 gets
            // position 2, the frame with index 14. Frames without an index are passed over. A
            // finding without an index does not enter the loop, and one beyond the last frame
            // finds nothing, so "frame" stays null in both cases.
            for (size_t position = 0; finding.hasFrameIndex && position < frames.size(); ++position) {
                const auto& meta = recording.mFrames[frames[position]].meta;
                if (meta.FrameIndex.IsSet() && meta.FrameIndex.mValue >= finding.frameIndex) {
                    json["frame"] = position;
                    break;
                }
            }
        }
        list.push_back(std::move(json));
    }
    return list;
}

// Puts together what the page needs before it asks for a frame. It works from the scanned headers
// in recording and reads no pixels.
nlohmann::json BuildDocument(const CRecording& recording, double ticksPerSecond,
                             const TovCommon::CCalibrationData* calibration,
                             const std::string& calibrationSource) {
    nlohmann::json document;
    document["folder"] = recording.mFolder;
    document["ticksPerSecond"] = ticksPerSecond;
    document["metadata"] = RecordingMetaDataJson(recording);
    document["unreadable"] = nlohmann::json::array();
    for (const std::string& path : recording.mUnreadable) {
        // Only the file name is sent, as the folder is given once at the top of the document.
        document["unreadable"].push_back(boost::filesystem::path(path).filename().string());
    }
    document["calibration"] = calibration != nullptr ? CalibrationJson(*calibration) : nlohmann::json();
    document["calibrationSource"] = calibrationSource;
    // Remains null unless the constructor was given findings, so null means that no check was made
    // and an empty list that the check found nothing.
    document["findings"] = nullptr;
    document["streams"] = nlohmann::json::array();
    for (size_t s = 0; s < recording.mStreams.size(); ++s) {
        const CRecording::CStream& stream = recording.mStreams[s];
        // "id" is the stream's place in mStreams, the same number that FindFrame expects as
        // stream=. Sorting or filtering the streams here would make the page ask for the wrong
        // ones.
        nlohmann::json json = {
            {"id", s},
            {"name", StreamName(stream)},
            {"sensor", stream.sensor},
            {"format",
             {{"name", CTiffFile::FormatName(stream.format)},
              {"number", static_cast<uint32_t>(stream.format)}}},
            {"kind", PixelKind(stream.format)},
            {"width", stream.width},
            {"height", stream.height},
            {"bytesPerPixel",
             stream.frames.empty() ? 0u : recording.mFrames[stream.frames.front()].bytesPerPixel},
            {"timing", TimingJson(recording.Timing(stream, ticksPerSecond))}};
        nlohmann::json frames = nlohmann::json::array();
        // One entry per frame in stream order, so the place in this list is the number to send as
        // frame=. A frame with neither value still gets [null, null], because leaving it out would
        // shift all the later ones.
        for (const size_t f : stream.frames) {
            const CTiffFile::CMetaData& meta = recording.mFrames[f].meta;
            frames.push_back(
                {meta.FrameIndex.IsSet() ? nlohmann::json(meta.FrameIndex.mValue) : nlohmann::json(),
                 meta.Timestamp.IsSet() ? nlohmann::json(meta.Timestamp.mValue) : nlohmann::json()});
        }
        json["frames"] = std::move(frames);
        // AddProjection and the lookup below both use the first frame and must not run on an empty
        // stream.
        if (!stream.frames.empty()) {
            AddProjection(json, stream, recording, calibration);
            int32_t sensor = 0;
            // Set whenever the calibration has the sensor, even if the projection had to come from
            // the frame's metadata.
            if (CalibrationSensor(calibration, recording.mFrames[stream.frames.front()].meta, sensor) !=
                nullptr) {
                json["calibrationSensor"] = sensor;
            }
        }
        document["streams"].push_back(std::move(json));
    }
    return document;
}

// A whole decimal number below limit; false for anything else ("", "-1", "1e3", "../x").
bool ParseIndex(const std::string& text, size_t limit, size_t& value) {
    // At most twelve digits, so with a 64-bit size_t the sum below cannot overflow before it is
    // compared with limit.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // "27" goes 0, 2, 27. Signs, blanks, points and letters were turned away just before, so
        // nothing but digits reaches this line.
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    // limit itself is out of range, and a limit of 0 refuses every number. value may have been
    // changed even when the result is false, so callers must use it only on true.
    return value < limit;
}

}  // namespace

nlohmann::json FrameMetadataJson(const CTiffFile::CMetaData& meta) {
    // An array and not an object, because nlohmann::json would sort an object's keys and lose the
    // order of the list below.
    nlohmann::json attributes = nlohmann::json::array();
// The tag is a text because several attributes take two tags, such as "5012/5013". The value keeps
// its JSON type: pairs become arrays of two and strings stay strings.
#define TOV_ATTRIBUTE(member, tag, unit)                                                       \
    if (meta.member.IsSet()) {                                                                 \
        attributes.push_back(                                                                  \
            {{"name", #member}, {"tag", tag}, {"unit", unit}, {"value", meta.member.mValue}}); \
    }
    // An attribute left out of this list does not reach the page. Where a value is a number with a
    // meaning, as for Resolution, the unit text explains it.
    TOV_ATTRIBUTE(SensorID, "5001", "")
    TOV_ATTRIBUTE(SensorName, "5002", "")
    TOV_ATTRIBUTE(CalibrationRevision, "5003", "")
    TOV_ATTRIBUTE(Resolution, "5004", "1 binning, 2 vertical binning, 3 full, 4 alternate")
    TOV_ATTRIBUTE(Interleaved, "5005", "0 not interleaved, 1 left first, 2 right first")
    TOV_ATTRIBUTE(AdditionalData, "5007", "")
    TOV_ATTRIBUTE(SensorModel, "5008", "")
    TOV_ATTRIBUTE(HWType, "5009", "")
    TOV_ATTRIBUTE(DisparityOffset, "5010", "disparity units")
    TOV_ATTRIBUTE(FrameIndex, "5011", "")
    TOV_ATTRIBUTE(Timestamp, "5012/5013", "ticks (microseconds unless told otherwise)")
    TOV_ATTRIBUTE(MinDisparity, "5014", "disparity units")
    TOV_ATTRIBUTE(MaxDisparity, "5015", "disparity units")
    TOV_ATTRIBUTE(AnalogGain, "5016/5017", "factor (left, right)")
    TOV_ATTRIBUTE(DigitalGain, "5018/5019", "factor (left, right)")
    TOV_ATTRIBUTE(Exposure, "5020/5021", "sensor units (left, right)")
    TOV_ATTRIBUTE(OpticalFocalLenLeft, "5023/5024", "pixels (x, y)")
    TOV_ATTRIBUTE(OpticalFocalLenRight, "5025/5026", "pixels (x, y)")
    TOV_ATTRIBUTE(OpticalCenterLeft, "5027/5028", "pixels (column, row)")
    TOV_ATTRIBUTE(OpticalCenterRight, "5029/5030", "pixels (column, row)")
    TOV_ATTRIBUTE(OpticalBaseline, "5032", "millimetres")
    TOV_ATTRIBUTE(CalibrationTemperature, "5033", "unit of the temperature calibration")
    TOV_ATTRIBUTE(DepthScale, "5034", "depth units per metre")
    TOV_ATTRIBUTE(DepthPosition, "5035", "")
    TOV_ATTRIBUTE(SensorNumber, "5036/5037", "sensor index (left, right)")
    TOV_ATTRIBUTE(FirstSensorNumber, "5038", "sensor index")
    TOV_ATTRIBUTE(ProjectorType, "5042", "")
    TOV_ATTRIBUTE(DepthRegistrationType, "5043", "0 none")
    TOV_ATTRIBUTE(ISPGain, "5044/5045", "factor (left, right)")
    TOV_ATTRIBUTE(VendorName, "315 (Artist)", "")
#undef TOV_ATTRIBUTE
    return attributes;
}

ViewerRecording::ViewerRecording(CRecording recording, double ticksPerSecond,
                                 std::unique_ptr<TovCommon::CCalibrationData> calibration,
                                 std::string calibrationSource,
                                 const std::vector<TovCommon::CRecordingCheck::CFinding>* findings)
    : mRecording(std::move(recording)), mCalibration(std::move(calibration)) {
    // Works on the members, since the parameters recording and calibration were moved from above
    // and no longer hold the data.
    mDocument = BuildDocument(mRecording, ticksPerSecond, mCalibration.get(), calibrationSource);
    // findings is read only during construction, so the caller need not keep the vector
    // afterwards.
    if (findings != nullptr) {
        mDocument["findings"] = FindingsJson(mRecording, *findings);
    }
    // Has to come last: the text is what Handle sends, and anything put into mDocument after this
    // line would not reach the page. Bytes that are not UTF-8 are replaced, as in Json.
    mDocumentText = mDocument.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The three /api paths are compared exactly, and any other path is looked up among the compiled-in
// assets, so no request opens a file by a name it supplies.
ViewerResponse ViewerRecording::Handle(const ViewerRequest& request) const {
    if (request.path == "/api/recording") {
        // Sends the text prepared by the constructor, so a reload of the page costs no new scan
        // and no new dump.
        return ViewerResponse{200, JSON_TYPE, mDocumentText, {}};
    }
    if (request.path == "/api/frame") {
        return Frame(request);
    }
    if (request.path == "/api/meta") {
        return Meta(request);
    }
    // Drops the leading slash, which the path must have: "/viewer.js" becomes "viewer.js".
    const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
    const ViewerAsset* asset =
        request.path.find('/', 1) == std::string::npos ? FindViewerAsset(name) : nullptr;
    if (asset == nullptr) {
        return Text(404, "not found: the viewer serves its page and the recording's frames only");
    }
    // Built from pointer and length, so assets may contain zero bytes.
    return ViewerResponse{
        200, asset->contentType, std::string(reinterpret_cast<const char*>(asset->data), asset->size), {}};
}

// Shared by Meta and Frame so that both read the same two parameters by the same rules. error is
// written only when the result is null. The pointer leads into mRecording and is good as long as
// this object lives and its recording is unchanged.
const CRecording::CFrame* ViewerRecording::FindFrame(const ViewerRequest& request,
                                                     ViewerResponse& error) const {
    const auto stream = request.query.find("stream");
    const auto frame = request.query.find("frame");
    size_t streamNumber = 0;
    size_t position = 0;
    // The stream is settled first, because the limit for the frame number is the length of that
    // stream. The test for a missing parameter stands before the one that reads it.
    if (stream == request.query.end() ||
        !ParseIndex(stream->second, mRecording.mStreams.size(), streamNumber)) {
        error = Text(400, "stream= must name one of the " + std::to_string(mRecording.mStreams.size()) +
                              " streams by number");
        return nullptr;
    }
    const auto& frames = mRecording.mStreams[streamNumber].frames;
    if (frame == request.query.end() || !ParseIndex(frame->second, frames.size(), position)) {
        error = Text(400, "frame= must be a position from 0 to " + std::to_string(frames.size()) +
                              " (excluded) in stream " + std::to_string(streamNumber));
        return nullptr;
    }
    // The position counts within the stream; frames[position] turns it into the place in mFrames,
    // which holds the frames of all streams.
    return &mRecording.mFrames[frames[position]];
}

ViewerResponse ViewerRecording::Meta(const ViewerRequest& request) const {
    ViewerResponse error;
    const CRecording::CFrame* frame = FindFrame(request, error);
    if (frame == nullptr) {
        return error;
    }
    // Answered from the header that was scanned at the start, without opening the file again.
    return Json(
        {{"file", boost::filesystem::path(frame->path).filename().string()},
         {"width", frame->width},
         {"height", frame->height},
         {"format",
          {{"name", CTiffFile::FormatName(frame->format)}, {"number", static_cast<uint32_t>(frame->format)}}},
         {"attributes", FrameMetadataJson(frame->meta)}});
}

ViewerResponse ViewerRecording::Frame(const ViewerRequest& request) const {
    ViewerResponse response;
    // response doubles as the error answer here; on success it is replaced below as a whole.
    const CRecording::CFrame* frame = FindFrame(request, response);
    if (frame == nullptr) {
        return response;
    }
    const unsigned int bytesPerPixel = frame->bytesPerPixel;
    // The body is a plain block of width * height * bytesPerPixel bytes, which does not exist for
    // a format without a fixed pixel size or for an empty frame.
    if (bytesPerPixel == 0 || frame->width == 0 || frame->height == 0) {
        return Text(415, "frames of format " + FormatText(frame->format) + " have no fixed pixel size");
    }
    // The cast comes first so that the whole product is computed in size_t; 1280 * 800 * 2 gives
    // 2,048,000 bytes.
    const size_t bytes = static_cast<size_t>(frame->width) * frame->height * bytesPerPixel;
    boost::system::error_code sizeError;
    const uintmax_t fileSize = boost::filesystem::file_size(frame->path, sizeError);
    // A frame stored as it is fits in its file and is read straight into the body that is sent; one that
    // claims more (compressed, or lying) is left to the reader, which bounds what it allocates.
    const bool direct = !sizeError && bytes <= fileSize;
    // In the direct case the body gets its full size now and is the read buffer itself, which
    // saves a copy. Otherwise it stays empty until the reader's own buffer is copied in.
    std::string body(direct ? bytes : 0, '\0');
    // A null pointer tells ReadData to allocate the pixels itself and hand them back through this
    // variable.
    unsigned char* pixels = direct ? reinterpret_cast<unsigned char*>(&body[0]) : nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int status = CTiffFile::ReadData(frame->path, pixels, frame->width, frame->height, bytesPerPixel);
    if (!direct && pixels != nullptr) {
        body.assign(reinterpret_cast<const char*>(pixels), bytes);
        // The reader's buffer belongs to this function and is freed before the status is looked
        // at, so a failed read does not leak it. In the direct case pixels points into body and
        // must not be deleted.
        delete[] pixels;
    }
    // Covers the read and, when not direct, the copy into the body, but not the sending.
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (status != CTiffFile::eSuccess) {
        return Text(500, boost::filesystem::path(frame->path).filename().string() + ": " +
                             FrameStatusText(frame->path, status));
    }
    char timing[64];
    // Follows the Server-Timing header's syntax, where dur is in milliseconds, so a browser's
    // network view can show the time: 4.25 ms becomes "read;dur=4.250".
    std::snprintf(timing, sizeof timing, "read;dur=%.3f", milliseconds);
    // Replaces the whole response, so the headers have to be set after it. The pixels are moved
    // and not copied.
    response = ViewerResponse{200, "application/octet-stream", std::move(body), {}};
    // Size, format and pixel size go along with the raw bytes, so the page can interpret them
    // without a second request.
    response.headers = {{"X-Frame-Width", std::to_string(frame->width)},
                        {"X-Frame-Height", std::to_string(frame->height)},
                        {"X-Frame-Format", std::to_string(static_cast<uint32_t>(frame->format))},
                        {"X-Frame-Bytes-Per-Pixel", std::to_string(bytesPerPixel)},
                        {"Server-Timing", timing}};
    // An unset index gives no header, as for the timestamp below, so the page does not take a
    // missing value for 0.
    if (frame->meta.FrameIndex.IsSet()) {
        response.headers["X-Frame-Index"] = std::to_string(frame->meta.FrameIndex.mValue);
    }
    if (frame->meta.Timestamp.IsSet()) {
        response.headers["X-Frame-Timestamp"] = std::to_string(frame->meta.Timestamp.mValue);
    }
    return response;
}

}  // namespace TovCommonTool
