// tovcommon paths, and the demo's platform step: the installation's folders, and raw and bitmap dumps.
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "JsonOutput.h"

namespace TovCommonTool {
namespace {

using TovCommon::COsUtilities;

std::string YesNo(bool value) { return value ? "yes" : "no"; }

// GetDLLFileName names the module of its caller, which here would be this tool; the library's own
// file is the module that holds one of its functions.
std::string LibraryFileName() {
    // The address of a function defined in the library leads dladdr to the module that holds it.
    // dladdr reports failure as 0, unlike most system calls, and the empty string returned then is
    // shown as unavailable, or as null in JSON.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&COsUtilities::GetTempFolder), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

// The facts paths prints: a stable JSON key, the label of the text form, and the value.
struct PathFact {
    const char* key;
    const char* label;
    // Holds either a string or a boolean. FactText and RunPaths handle just these two, so a fact
    // of another type needs changes in both.
    nlohmann::json value;
};

// The text form prints the facts in this order, while a default nlohmann::json object sorts them
// by key. The calls are not pure queries: resolving the temporary and per-user folders may create
// them.
std::vector<PathFact> PathFacts() {
    std::string installation;
    COsUtilities::GetInstallationPath(installation);
    return {
        {"installation", "installation folder", AbsoluteFolder(installation)},
        {"temporary", "temporary folder", AbsoluteFolder(COsUtilities::GetTempFolder())},
        {"perUser", "per-user folder", AbsoluteFolder(COsUtilities::GetLocalUserPath())},
        {"configuration", "configuration folder", AbsoluteFolder(COsUtilities::GetCommonConfigPath())},
        {"executable", "executable", COsUtilities::GetExeFileName()},
        {"executablePath", "executable path", COsUtilities::GetExeFullPathFileName()},
        {"library", "library", LibraryFileName()},
        {"sse41", "SSE4.1 path usable", COsUtilities::SSE4IsSupported(16, COsUtilities::eOptimizationSSE4)},
        {"avx2", "AVX2 path usable", COsUtilities::AVXIsSupported(32, COsUtilities::eOptimizationAVX)},
    };
}

// Text that the system could not tell is "(unavailable)"; in JSON it is null.
std::string FactText(const nlohmann::json& value) {
    // Booleans must be split off first, because get<std::string>() throws on a value that is not a
    // string.
    if (value.is_boolean()) {
        return YesNo(value.get<bool>());
    }
    return OrUnavailable(value.get<std::string>());
}

int RunPaths(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 0, 0);
    const std::vector<PathFact> facts = PathFacts();
    if (arguments.Has("--json")) {
        nlohmann::json document = nlohmann::json::object();
        for (const PathFact& fact : facts) {
            // The type test guards the get, which would throw on the two boolean facts. It also
            // keeps a false flag as false, so that null stands only for an empty string.
            const bool unknown = fact.value.is_string() && fact.value.get<std::string>().empty();
            document[fact.key] = unknown ? nlohmann::json(nullptr) : fact.value;
        }
        PrintJson(document);
        return 0;
    }
    for (const PathFact& fact : facts) {
        const std::string label = std::string(fact.label) + ":";
        // Values start in column 22: "library:" has 8 characters and gets 14 blanks,
        // "configuration folder:" has 21 and gets one. The size test keeps the unsigned
        // subtraction from wrapping for a label of 22 or more characters, which gets a single
        // blank.
        std::cout << label << std::string(label.size() < 22 ? 22 - label.size() : 1, ' ')
                  << FactText(fact.value) << '\n';
    }
    return 0;
}

const Registration paths{Command{
    "paths", "show the installation, temporary, per-user and configuration folders",
    "usage: tovcommon paths [--json]\n"
    "Prints the installation, temporary, per-user and configuration folders (from TOVARIX_PATH and\n"
    "HOME), the executable and library file names, and whether the SSE4.1 and AVX2 paths may be used.\n"
    "Resolving the temporary and per-user folders creates them when they are missing.\n"
    "\noptions:\n"
    "  --json   print the same as one JSON object (see\n"
    "           " TOVCOMMON_TOOL_REFERENCE
    ")\n"
    "\nexample:\n"
    "  tovcommon paths --json\n",
    RunPaths}};

int RunCleanup(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {}, 0, 64);
    if (arguments.Positional().empty()) {
        // An empty name is how an unusable temporary folder shows itself, so it is turned into a
        // failure here before the cleanup that takes no folder.
        if (COsUtilities::GetTempFolder().empty()) {
            throw Failure(
                "the temporary folder cannot be used: it is missing and cannot be created, or "
                "another user could change it");
        }
        COsUtilities::RemoveLeftovers();
        return 0;
    }
    // Each folder is checked just before it is cleaned, not all of them up front. For "a b c" with
    // b missing, a is already cleaned when the failure for b is thrown, and c is not touched.
    for (const std::string& folder : arguments.Positional()) {
        if (!boost::filesystem::is_directory(folder)) {
            throw Failure(folder + " is not a folder");
        }
        COsUtilities::RemoveLeftovers(folder);
    }
    return 0;
}

const Registration cleanup{Command{
    "cleanup", "remove what killed runs left in the temporary folder or the folders given",
    "usage: tovcommon cleanup [DIR...]\n"
    "Removes the work folders, staging folders and temporary files that runs of the library and of this\n"
    "tool left behind when they were killed: entries named calib-work-PID-*, *.new-PID-*, *.merge-PID-*\n"
    "and *.tmp-PID-* whose process PID is gone and which belong to you. Without DIR, the temporary\n"
    "folder is cleaned; name the calibration store and your output folders to clean them too. Every\n"
    "operation already removes its own kind when it next runs.\n"
    "\nexample:\n"
    "  tovcommon cleanup /var/lib/calibrations/TovSensors recordings/\n",
    RunCleanup}};

// Resolves the folders inside the demo's own installation layout, then writes a raw and a bitmap
// dump of a synthetic gradient and checks what comes back.
void RunPlatformStep(DemoContext& context) {
    const std::string installation = context.root + "/install";
    boost::filesystem::create_directories(installation + "/config");
    // Must precede the folder queries below, because the folders are derived from this variable;
    // set later, the printed lines would not describe the demo's own layout.
    COsUtilities::putenv(COsUtilities::TOVARIX_PATH, installation);
    std::cout << "TOVARIX_PATH=" << installation << '\n'
              << "temporary folder:     " << OrUnavailable(COsUtilities::GetTempFolder()) << '\n'
              << "configuration folder: " << COsUtilities::GetCommonConfigPath() << '\n';

    const int width = 64;
    const int height = 48;
    // The cast makes the whole product size_t: 64 * 48 * 3 = 9216 bytes. A row takes 192 bytes, a
    // multiple of 4, so the bitmap needs no row padding and its pixel data has the same size as
    // this buffer. A width that breaks this could make the size comparison below fail.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // 251 does not divide the row length of 192, so neighbouring rows differ: the first starts
        // at 0, the second at 192, the third at 384 % 251 = 133.
        pixels[i] = static_cast<unsigned char>(i % 251);
    }
    const std::string dumps = context.root + "/dumps";
    boost::filesystem::create_directories(dumps);
    // Both calls get the same base name and the number 1, which end up as gradient_1.raw and
    // gradient_1.bmp. When the raw dump fails, the bitmap is not attempted.
    if (!COsUtilities::SaveRaw(pixels.data(), static_cast<int>(pixels.size()), dumps + "/gradient", 1) ||
        !COsUtilities::SaveBMP(pixels.data(), width, height, 24, static_cast<long>(pixels.size()),
                               dumps + "/gradient", 1)) {
        throw Failure("cannot write the dumps in " + dumps);
    }
    int loadedWidth = 0;
    int loadedHeight = 0;
    long loadedSize = 0;
    // The order of the operands matters: LoadBMP fills the three variables that the next operands
    // compare with 64, 48 and 9216. The comparison covers dimensions and byte counts, not pixel
    // values. A missing raw file makes file_size throw its own filesystem error instead of the
    // Failure below.
    if (!COsUtilities::LoadBMP(loadedWidth, loadedHeight, loadedSize, dumps + "/gradient", 1) ||
        loadedWidth != width || loadedHeight != height || loadedSize != static_cast<long>(pixels.size()) ||
        boost::filesystem::file_size(dumps + "/gradient_1.raw") != pixels.size()) {
        throw Failure("the dumps in " + dumps + " do not read back as written");
    }
    std::cout << "wrote and read back " << dumps << "/gradient_1.raw and gradient_1.bmp (" << width << "x"
              << height << ", 24 bits)\n";
}

const Registration platformStep{DemoStep{10, "platform: folders and dumps", RunPlatformStep}};

}  // namespace
}  // namespace TovCommonTool
