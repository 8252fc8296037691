// Feeds arbitrary bytes as an archiver's technical listing, in two pieces split inside the input.
#include <cstddef>
#include <cstdint>

#include "calibration/ArchiveListing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t split = size == 0 ? 0 : data[0] % size;
    TovCommon::CArchiveListingParser parser;
    parser.Feed(text, split);
    parser.Feed(text + split, size - split);
    parser.Finish();
    return 0;
}
