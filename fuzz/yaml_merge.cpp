// Merges two arbitrary YAML documents (the input split at its first NUL byte) and writes the result,
// which also walks whatever aliases and cycles the merge produced.
#include <TovCommon/YamlUtilities.h>

#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string target = input.substr(0, split);
    const std::string source = split == std::string::npos ? std::string() : input.substr(split + 1);
    try {
        YAML::Node base = TovCommon::CYamlUtilities::Load(target);
        const YAML::Node overlay = TovCommon::CYamlUtilities::Load(source);
        TovCommon::CYamlUtilities::Merge(base, overlay);
        YAML::Emitter emitter;
        emitter << base;
    } catch (const std::exception&) {
        // Parse errors, refused nesting and the merge's limits are the documented outcomes.
    }
    return 0;
}
