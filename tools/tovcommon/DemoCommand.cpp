// tovcommon demo: every subsystem end to end on synthetic data, in a scratch folder kept for inspection.
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "Command.h"

namespace TovCommonTool {
namespace {

// Runs the registered steps, one per subsystem, in their order.
int RunDemo(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    arguments.Expect({"--folder"}, 0, 0);

    namespace fs = boost::filesystem;
    const fs::path root = arguments.Has("--folder")
                              ? fs::path(arguments.Value("--folder"))
                              : fs::temp_directory_path() / fs::unique_path("tovcommon-demo-%%%%%%");
    fs::create_directories(root);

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
    std::printf("\ndemo finished in %.1f ms; results kept in %s\n", MillisecondsSince(allStart),
                context.root.c_str());
    return 0;
}

const Registration registration{
    Command{"demo", "run every subsystem end to end on synthetic data",
            "usage: tovcommon demo [--folder DIR]\n"
            "Runs the library's services end to end on synthetic data in a scratch folder (DIR when given)\n"
            "and prints what each step did, where, and how long it took.\n",
            RunDemo}};

}  // namespace
}  // namespace TovCommonTool
