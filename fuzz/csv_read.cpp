// Reads arbitrary bytes as a CSV file, plain and with trimmed fields.
#include <TovCommon/CsvFile.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzTempFolder.h"

// Rewrites one file per call and parses that same file in both modes; the parsed rows are never
// checked, so only a crash, a sanitizer report or an escaping exception fails a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzTempFolder temp;
    const std::string input = (temp.path / "input.csv").string();
    // The unnamed stream is flushed and closed at the end of this statement, so the reads below
    // see the whole input.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    std::vector<std::vector<std::string>> rows;
    std::string revision;
    TovCommon::CCsvFile::Read(input, rows, revision);
    TovCommon::CCsvFile::ReadWithoutSpaces(input, rows, revision);
    return 0;
}
