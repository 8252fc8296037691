// Registration of a depth frame to a colour camera (the depth each colour pixel sees) and of a colour frame
// to a depth frame (the colour each depth pixel sees), from the calibration alone.
#pragma once

#include <TovCommon/CalibrationData.h>
#include <TovCommon/Export.h>
#include <TovCommon/Lens.h>

#include <cstdint>
#include <memory>

namespace TovCommon {

// Conventions are those of Lens.h. Each valid depth pixel (value not 0) is deprojected through the depth
// camera's lens (per-pixel rays computed once), scaled by its depth, moved into the colour camera by the
// pose (depth to colour, millimetres) and projected through the colour camera's lens to the nearest
// pixel. Depth values stay in the depth frame's units; a registered depth is the point's z in the colour
// camera, rounded to the nearest unit.
struct CRegistrationOptions {
    // Write each point into the 2x2 pixels whose centres surround its position instead of the nearest
    // one (the z test still applies): closes the one-pixel holes a depth image leaves where the colour
    // image has more pixels per angle.
    bool splat = false;
};

class TOVCOMMON_API CDepthRegistration {
public:
    CDepthRegistration();
    // Sizes are the cameras' own (width and height must be known). Throws std::invalid_argument for a
    // camera that is not usable (see CLens) or a size above 16384 per side or 2^25 pixels.
    CDepthRegistration(const CCameraModel& depthCamera, const CStereoPose& depthToColour,
                       const CCameraModel& colourCamera);

    // From the calibration (CLens::CameraFromCalibration, CLens::PoseBetween), for frames of the given
    // sizes (each camera scaled to its frame's size). undistortedDepth: the depth frames were made free of
    // the depth lens's distortion already, so their rays are those of the pinhole part alone. Taken from a
    // process-wide cache of the REGISTRATION_CACHE_CAPACITY registrations used last; thread-safe.
    static constexpr size_t REGISTRATION_CACHE_CAPACITY = 8;
    static CDepthRegistration Cached(const CCalibrationData& calibration, int32_t depthSensor,
                                     int32_t colourSensor, uint32_t depthWidth, uint32_t depthHeight,
                                     uint32_t colourWidth, uint32_t colourHeight, bool undistortedDepth);

    const CCameraModel& DepthCamera() const;
    const CCameraModel& ColourCamera() const;

    // depth: the depth camera's width x height values in depth units of metresPerDepthUnit metres.
    // registered: the colour camera's width x height values, same units; 0 where no point landed. Where
    // several points land on one pixel the nearest wins. Throws std::invalid_argument for a depth unit
    // that is not a positive finite number, std::logic_error for an empty registration.
    void DepthToColour(const uint16_t* depth, double metresPerDepthUnit, uint16_t* registered,
                       const CRegistrationOptions& options = CRegistrationOptions()) const;
    // colour: the colour camera's width x height pixels of channels (1 to 4) bytes. coloured: the depth
    // camera's width x height pixels of the same layout, each the colour pixel nearest to where its point
    // projects; 0 where the depth is 0 or the point falls outside the colour image.
    void ColourToDepth(const uint16_t* depth, double metresPerDepthUnit, const uint8_t* colour,
                       uint32_t channels, uint8_t* coloured) const;

    // The frame-level forms, with the calibration's cameras: depth is a depth frame (eDepth, eDepthA0,
    // eDepthB0; its DepthScale gives the unit, millimetres when not set). The registered depth frame keeps
    // the depth frame's format and metadata but for OpticalFocalLenLeft and OpticalCenterLeft, which become
    // the colour camera's. The coloured frame has the colour frame's format (RGB, BGR, RGBA, BGRA or Y8)
    // and the depth frame's size and metadata, ready for CPointCloud::Colourise. Throw std::runtime_error
    // naming what is wrong with a frame.
    static CFrameBuffer DepthToColourFrame(const CCalibrationData& calibration, int32_t depthSensor,
                                           int32_t colourSensor, const CFrameBuffer& depth,
                                           uint32_t colourWidth, uint32_t colourHeight, bool undistortedDepth,
                                           const CRegistrationOptions& options = CRegistrationOptions());
    static CFrameBuffer ColourToDepthFrame(const CCalibrationData& calibration, int32_t depthSensor,
                                           int32_t colourSensor, const CFrameBuffer& depth,
                                           const CFrameBuffer& colour, bool undistortedDepth);

    struct CImpl;

private:
    std::shared_ptr<const CImpl> mImpl;
};

}  // namespace TovCommon
