// tovcommon demo: every subsystem end to end on synthetic data, in a scratch folder kept for inspection.
#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "FrameBatch.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;

// Frames left after the run for a person to look at; the rest are only there to measure rates.
constexpr size_t KEPT_FRAMES = 3;

// Removes the recorded frames beyond the first few and says how much room that gave back.
void RemoveBulkyFrames(const DemoContext& context) {
    uintmax_t bytes = 0;
    size_t removed = 0;
    for (size_t i = KEPT_FRAMES; i < context.frames.size(); ++i) {
        boost::system::error_code error;
        const uintmax_t size = fs::file_size(context.frames[i], error);
        if (fs::remove(context.frames[i], error) && !error) {
            bytes += size;
            ++removed;
        }
    }
    if (removed > 0) {
        std::printf(
            "removed %zu of %zu recorded frames (%.0f MB), kept the first %zu; pass --keep to keep all\n",
            removed, context.frames.size(), static_cast<double>(bytes) / 1e6, KEPT_FRAMES);
    }
}

// Runs the registered steps, one per subsystem, in their order.
int RunDemo(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--folder", "--compress", "--level"}, {"--keep"}, 0, 0);
    ApplyCompressionOption(arguments, "--compress");

    const fs::path root = arguments.Has("--folder")
                              ? fs::path(arguments.Value("--folder"))
                              : fs::temp_directory_path() / fs::unique_path("tovcommon-demo-%%%%%%");
    fs::create_directories(root);
    if (!arguments.Has("--folder")) {
        // The calibration step runs the archiver from below it, which the library refuses to do from a
        // folder that other users may write to, whatever the umask.
        fs::permissions(root, fs::remove_perms | fs::group_write | fs::others_write);
    }

    DemoContext context;
    context.root = fs::absolute(root).string();
    context.recordingFolder = context.root + "/recording";
    context.calibrationFolder = context.root + "/calibration";
    fs::create_directories(context.recordingFolder);
    fs::create_directories(context.calibrationFolder);
    std::cout << "demo folder: " << context.root << "\n";

    const auto allStart = std::chrono::steady_clock::now();
    for (const DemoStep& step : Registry::Instance().DemoSteps()) {
        std::cout << "\n== " << step.name << "\n";
        const auto start = std::chrono::steady_clock::now();
        step.run(context);
        std::printf("-- %s took %.1f ms\n", step.name.c_str(), MillisecondsSince(start));
    }
    std::cout << '\n';
    if (!arguments.Has("--keep")) {
        RemoveBulkyFrames(context);
    }
    std::printf("demo finished in %.1f ms; results kept in %s\n", MillisecondsSince(allStart),
                context.root.c_str());
    return 0;
}

const Registration registration{
    Command{"demo", "run every subsystem end to end on synthetic data",
            "usage: tovcommon demo [--folder DIR] [--keep] [--compress deflate|zstd|none] [--level N]\n"
            "Runs the library's services end to end on synthetic data in a scratch folder (DIR when given)\n"
            "and prints what each step did, where, and how long it took. At the end the recorded frames\n"
            "but the first three are removed (they take about 400 MB).\n"
            "\noptions:\n"
            "  --folder DIR   work in DIR instead of a new folder below the temporary folder\n"
            "  --keep         keep every recorded frame\n"
            "  --compress M   record the frames compressed with M (see rec compress; default none)\n"
            "  --level N      the level of that compression (default: the library's)\n"
            "\nexample:\n"
            "  tovcommon demo --folder /tmp/demo\n",
            RunDemo}};

}  // namespace
}  // namespace TovCommonTool
