// What rec view serves: the page's embedded assets, the recording as JSON and its frames' raw pixels,
// all looked up by name or number, never by a path taken from a request.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Recording.h>
#include <TovCommon/RecordingCheck.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ViewerServer.h"

namespace TovCommonTool {

class ViewerRecording {
public:
    // calibration may be null; calibrationSource names where it came from, for the page. findings is null
    // when the recording was not checked, else rec check's findings.
    ViewerRecording(TovCommon::CRecording recording, double ticksPerSecond,
                    std::unique_ptr<TovCommon::CCalibrationData> calibration, std::string calibrationSource,
                    const std::vector<TovCommon::CRecordingCheck::CFinding>* findings = nullptr);

    // Routes:
    //   /, /index.html, /NAME          the page and its assets
    //   /api/recording                 streams, frames (index, timestamp), timing, metadata, calibration
    //   /api/meta?stream=S&frame=F     the metadata of frame F (position in stream S) with names and units
    //   /api/frame?stream=S&frame=F    its pixels as they are in the file, the size and format in headers
    ViewerResponse Handle(const ViewerRequest& request) const;

    // The document /api/recording answers with.
    const nlohmann::json& Document() const { return mDocument; }

private:
    ViewerResponse Frame(const ViewerRequest& request) const;
    ViewerResponse Meta(const ViewerRequest& request) const;
    // The frame a query names; null with the error response set when it names none.
    const TovCommon::CRecording::CFrame* FindFrame(const ViewerRequest& request, ViewerResponse& error) const;

    TovCommon::CRecording mRecording;
    std::unique_ptr<TovCommon::CCalibrationData> mCalibration;
    nlohmann::json mDocument;
    std::string mDocumentText;
};

// The set attributes of a frame's metadata as [{name, tag, unit, value}], in tag order, with the names
// and units of docs/tiff-tags.md.
nlohmann::json FrameMetadataJson(const TovCommon::CTiffFile::CMetaData& meta);

}  // namespace TovCommonTool
