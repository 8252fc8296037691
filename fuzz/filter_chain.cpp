// Parses arbitrary text as a depth filter chain; a chain that parses must give its own text back and run
// on a small frame. Texts that are no chain must be refused with std::invalid_argument, nothing else.
#include <TovCommon/DepthFilters.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TovCommon::CDepthFilterChain chain;
    try {
        chain = TovCommon::CDepthFilterChain::Parse(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (TovCommon::CDepthFilterChain::Parse(chain.Text()).Text() != chain.Text()) {
        std::abort();
    }
    TovCommon::CDepthImage image;
    image.width = 9;
    image.height = 7;
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        image.values.push_back(static_cast<uint16_t>(i % 5 == 0 ? 0 : 1000 + 37 * i));
    }
    TovCommon::CTiffFile::CMetaData meta;
    for (int frame = 0; frame < 3; ++frame) {
        TovCommon::CDepthImage copy = image;
        chain.Apply(copy, meta);
    }
    return 0;
}
