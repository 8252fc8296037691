// Depth processing on 1280x800 frames, one thread each side: depth-to-colour registration against
// cv2.rgbd.registerDepth, applying a cached undistortion map against cv2.remap with the same map (nearest
// for depth, bilinear for colour), and the one-off cost of building a map and a registration. OpenCV runs
// in its own Python process (python3-opencv, cv2.setNumThreads(1)) and reports the median of its own
// timed loop in processor seconds. The ratios are printed after the table, each the median of pairs of runs
// side by side.
#include <TovCommon/Lens.h>
#include <TovCommon/Registration.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using TovCommon::CCameraModel;
using TovCommon::CDepthRegistration;
using TovCommon::CLens;
using TovCommon::CMapOptions;
using TovCommon::CRemapMap;
using TovCommon::CStereoPose;
using TovCommon::EDistortionModel;
using TovCommon::EInterpolation;

// Both sides depend on this size: the cameras, the frame buffers, the raw files and the script's
// arguments. The raw files carry no header, so the script can't learn it from them.
const uint32_t WIDTH = 1280;
const uint32_t HEIGHT = 800;
// A relative path: the inputs land in the working directory, which the Python process inherits and
// so finds under the same prefix.
const std::string PREFIX = "processing_bench";
// Repetitions inside the script's own loop; the benchmark around it is registered with a single
// iteration.
const int OPENCV_ITERATIONS = 7;

// Sets no distortion or skew, leaving both at the defaults of CCameraModel.
CCameraModel DepthCamera() {
    CCameraModel camera;
    camera.width = WIDTH;
    camera.height = HEIGHT;
    camera.fx = 640.5;
    camera.fy = 641.2;
    camera.cx = 639.1;
    camera.cy = 401.3;
    return camera;
}

// The colour camera has a radial-tangential lens; the undistortion benchmark uses a rational one.
CCameraModel ColourCamera(EDistortionModel model) {
    CCameraModel camera;
    camera.width = WIDTH;
    camera.height = HEIGHT;
    camera.fx = 905.0;
    camera.fy = 903.5;
    camera.cx = 641.7;
    camera.cy = 398.2;
    camera.distortion = model;
    // The first five values are repeated as text in the JSON of WriteInputsOnce. Change both
    // together, or the two sides register through different lenses.
    const double radtan[8] = {0.12, -0.25, 0.0008, -0.0004, 0.1, 0.0, 0.0, 0.0};
    const double rational[8] = {0.5, 0.1, 0.0007, -0.0004, 0.005, 0.9, 0.2, 0.01};
    for (int i = 0; i < 8; ++i) {
        // Any model other than eRational gets the radial-tangential coefficients.
        camera.k[i] = model == EDistortionModel::eRational ? rational[i] : radtan[i];
    }
    return camera;
}

// 15 mm to the side, turned by a few milliradians.
CStereoPose Pose() {
    CStereoPose pose;
    const double r[3][3] = {{0.999945501, -0.003019937, -0.009993792},
                            {0.002979938, 0.999987500, -0.004014917},
                            {0.010005792, 0.003984917, 0.999942001}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose.rotation[i][j] = r[i][j];
        }
    }
    // In millimetres; WriteInputsOnce divides by 1000 for the script, so -15.1 becomes -0.0151.
    pose.translation[0] = -15.1;
    pose.translation[1] = 0.2;
    pose.translation[2] = 0.4;
    return pose;
}

// A wavy wall from 0.8 to 2.4 m with a box at 0.45 m in front of it; one pixel in twenty has no depth.
std::vector<uint16_t> DepthFrame() {
    std::vector<uint16_t> depth(size_t(WIDTH) * HEIGHT);
    // The fixed seed makes every call return the same frame, so the library benchmarks and the
    // script work on identical depth.
    uint32_t noise = 12345;
    for (uint32_t v = 0; v < HEIGHT; ++v) {
        for (uint32_t u = 0; u < WIDTH; ++u) {
            noise = noise * 1664525u + 1013904223u;
            const bool box = u >= 300 && u < 500 && v >= 200 && v < 400;
            const double wall = 800 + 0.6 * u + 0.3 * v + 150 * std::sin(u / 37.0) * std::cos(v / 23.0);
            // The top byte is used because the low bits of such a generator repeat quickly. Of its
            // 256 values 13 are multiples of 20, about 5%. For the first pixel the byte is 5, so
            // it keeps its wall depth of 800, and fractions are cut off.
            depth[size_t(v) * WIDTH + u] = (noise >> 24) % 20 == 0 ? 0 : uint16_t(box ? 450 : wall);
        }
    }
    return depth;
}

std::vector<uint8_t> ColourFrame() {
    std::vector<uint8_t> colour(size_t(WIDTH) * HEIGHT * 3);
    for (size_t i = 0; i < colour.size(); ++i) {
        // 3840 is the bytes in a row, 1280 * 3, so i / 3840 is the row number. The row term is
        // needed because 3840 * 7 is exactly 105 * 256: without it every row would be the same.
        // Byte 3840, the first of the second row, becomes 3 where byte 0 is 0.
        colour[i] = uint8_t((i * 7 + i / 3840 * 3) & 0xFF);
    }
    return colour;
}

// Writes the elements as they lie in memory, in the machine's byte order. The temporary stream
// closes at the end of the statement, so the data has left its buffer before the script is
// started.
template <typename T>
void WriteRaw(const std::string& path, const std::vector<T>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

// Row by row as a JSON array. Seventeen significant digits bring a double back exactly, and nine
// such numbers of at most 24 characters fit the buffer with room to spare.
std::string Matrix(const double (&m)[3][3]) {
    char text[512];
    std::snprintf(text, sizeof(text), "[[%.17g,%.17g,%.17g],[%.17g,%.17g,%.17g],[%.17g,%.17g,%.17g]]",
                  m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    return text;
}

std::string CameraMatrix(const CCameraModel& c) {
    const double k[3][3] = {{c.fx, c.skew, c.cx}, {0.0, c.fy, c.cy}, {0.0, 0.0, 1.0}};
    return Matrix(k);
}

// The three OpenCV scenarios share one set of files, so only the first call in the process writes
// them.
void WriteInputsOnce() {
    static bool written = false;
    if (written) {
        return;
    }
    written = true;
    WriteRaw(PREFIX + ".depth.u16", DepthFrame());
    WriteRaw(PREFIX + ".colour.u8", ColourFrame());
    // The map comes from the same camera and options as in the two LibraryApplyMap benchmarks, so
    // cv2.remap follows the same coordinates and only the applying is compared.
    const CRemapMap map = CLens::UndistortionMap(ColourCamera(EDistortionModel::eRational), CMapOptions());
    WriteRaw(PREFIX + ".mapx.f32", map.MapX());
    WriteRaw(PREFIX + ".mapy.f32", map.MapY());
    const CCameraModel colour = ColourCamera(EDistortionModel::eRadialTangential);
    const CStereoPose pose = Pose();
    std::string rt = "[";
    for (int i = 0; i < 3; ++i) {
        char row[200];
        std::snprintf(row, sizeof(row), "[%.17g,%.17g,%.17g,%.17g],", pose.rotation[i][0],
                      pose.rotation[i][1], pose.rotation[i][2], pose.translation[i] / 1000.0);
        rt += row;
    }
    // Each row above ends in a comma, so this last row of the 4x4 matrix completes valid JSON.
    rt += "[0,0,0,1]]";
    std::ofstream(PREFIX + ".json")
        << "{\"depth_matrix\": " << CameraMatrix(DepthCamera())
        << ", \"colour_matrix\": " << CameraMatrix(colour)
        << ", \"colour_distortion\": [0.12, -0.25, 0.0008, -0.0004, 0.1], \"rt\": " << rt << "}\n";
}

// The rate flag multiplies 1.0 by the iterations and divides by the measured time: at 5 ms per
// iteration it shows 200 frames/s.
void CountFrames(benchmark::State& state) {
    state.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void LibraryRegisterDepthToColour(benchmark::State& state) {
    // Built before the loop, so that its one-off cost stays out of the time per frame;
    // LibraryBuildRegistration measures that.
    const CDepthRegistration registration(DepthCamera(), Pose(),
                                          ColourCamera(EDistortionModel::eRadialTangential));
    const std::vector<uint16_t> depth = DepthFrame();
    std::vector<uint16_t> registered(depth.size());
    TovCommon::CRegistrationOptions options;
    // Argument 0 runs without splatting and 1 with it; Ratios compares only the run without.
    options.splat = state.range(0) != 0;
    for (auto _ : state) {
        registration.DepthToColour(depth.data(), 0.001, registered.data(), options);
        benchmark::DoNotOptimize(registered.data());
    }
    CountFrames(state);
}

void LibraryColourToDepth(benchmark::State& state) {
    const CDepthRegistration registration(DepthCamera(), Pose(),
                                          ColourCamera(EDistortionModel::eRadialTangential));
    const std::vector<uint16_t> depth = DepthFrame();
    const std::vector<uint8_t> colour = ColourFrame();
    // The result has one RGB pixel per depth pixel; the colour frame's size fits because both
    // cameras are 1280x800.
    std::vector<uint8_t> coloured(colour.size());
    for (auto _ : state) {
        registration.ColourToDepth(depth.data(), 0.001, colour.data(), 3, coloured.data());
        benchmark::DoNotOptimize(coloured.data());
    }
    CountFrames(state);
}

void LibraryApplyMapNearest(benchmark::State& state) {
    const CRemapMap map = CLens::UndistortionMap(ColourCamera(EDistortionModel::eRational), CMapOptions());
    const std::vector<uint16_t> depth = DepthFrame();
    std::vector<uint16_t> out(depth.size());
    for (auto _ : state) {
        // One channel of two bytes. Nearest keeps depths that were measured: blending the box at
        // 450 with a wall at 1000 could give 725, where there is no surface.
        map.Apply(depth.data(), WIDTH, HEIGHT, 1, 2, EInterpolation::eNearest, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    CountFrames(state);
}

void LibraryApplyMapBilinear(benchmark::State& state) {
    const CRemapMap map = CLens::UndistortionMap(ColourCamera(EDistortionModel::eRational), CMapOptions());
    const std::vector<uint8_t> colour = ColourFrame();
    std::vector<uint8_t> out(colour.size());
    for (auto _ : state) {
        map.Apply(colour.data(), WIDTH, HEIGHT, 3, 1, EInterpolation::eBilinear, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    CountFrames(state);
}

// What the caches save: building a map and a registration's per-pixel rays.
void LibraryBuildMap(benchmark::State& state) {
    const CCameraModel camera = ColourCamera(EDistortionModel::eRational);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CLens::UndistortionMap(camera, CMapOptions()).Width());
    }
}

void LibraryBuildRegistration(benchmark::State& state) {
    // Takes the rational lens for the depth side, unlike the registration benchmarks above, which
    // use DepthCamera.
    CCameraModel depth = ColourCamera(EDistortionModel::eRational);
    for (auto _ : state) {
        const CDepthRegistration registration(depth, Pose(),
                                              ColourCamera(EDistortionModel::eRadialTangential));
        benchmark::DoNotOptimize(registration.DepthCamera().fx);
    }
}

// The position is the benchmark's argument and so part of the names Ratios looks up, while the
// text is what the script receives. Reordering the entries would pair the wrong runs.
const char* const OPENCV_SCENARIOS[] = {"register", "remap-nearest", "remap-bilinear"};

// range(0) picks the scenario; the script reports the median seconds of its own loop.
void OpenCvOneThread(benchmark::State& state) {
    WriteInputsOnce();
    char command[1024];
    std::snprintf(command, sizeof(command), "/usr/bin/python3 %s %s %u %u %d %s",
                  PROCESSING_BENCH_OPENCV_SCRIPT, PREFIX.c_str(), WIDTH, HEIGHT, OPENCV_ITERATIONS,
                  OPENCV_SCENARIOS[state.range(0)]);
    for (auto _ : state) {
        // pclose waits for the script to end, also on the early return, so no two runs overlap.
        // The deleter is not called for a null pipe.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
        double seconds = 0;
        // popen succeeds as soon as the shell starts, so a missing interpreter or module shows
        // only here, as output without a number.
        if (!pipe || std::fscanf(pipe.get(), "%lf", &seconds) != 1) {
            state.SkipWithError("python3-opencv did not run");
            return;
        }
        // Replaces the elapsed time, which would include starting Python and loading the inputs.
        state.SetIterationTime(seconds);
    }
    state.SetLabel(OPENCV_SCENARIOS[state.range(0)]);
}

// Arguments and time settings become part of the reported name, as in
// LibraryRegisterDepthToColour/0/real_time. Ratios finds the runs by these strings, so a change
// here needs the same change there.
BENCHMARK(LibraryRegisterDepthToColour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryColourToDepth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryApplyMapNearest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryApplyMapBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryBuildMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryBuildRegistration)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration suffices because the script repeats the work itself; more would only start further
// processes.
BENCHMARK(OpenCvOneThread)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    // Processor seconds per frame on both sides, which vary far less than elapsed time on a busy machine
    // (OpenCV's are the median of its own loop, reported as the benchmark's manual time): OpenCV over
    // library, above 1 the library is faster.
    const auto speed = [](const char* label, const char* opencv, const char* library, double target) {
        // With 30 ms for OpenCV and 3 ms for the library the ratio is 10, just reaching the
        // registration target below.
        Ratio ratio{label, {opencv, REAL_TIME}, {library, CPU_TIME}};
        ratio.atLeast = target;
        return ratio;
    };
    return {
        speed("depth to colour 1280x800, cv2.rgbd.registerDepth/library",
              "OpenCvOneThread/0/iterations:1/manual_time", "LibraryRegisterDepthToColour/0/real_time", 10),
        speed("cached map, nearest 16-bit, cv2.remap/library", "OpenCvOneThread/1/iterations:1/manual_time",
              "LibraryApplyMapNearest/real_time", 1),
        {"cached map, bilinear RGB, cv2.remap/library (information)",
         {"OpenCvOneThread/2/iterations:1/manual_time", REAL_TIME},
         {"LibraryApplyMapBilinear/real_time", CPU_TIME}},
    };
}
