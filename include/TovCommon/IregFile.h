// Reader and writer of IREG register scripts: register, sensor, I2C and wait operations followed by a
// metadata block of output sizes, image format and vertical shift.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/RegistersSet.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CIregFile {
public:
    // Group value meaning "take each line's own group" in Read.
    static constexpr unsigned KEEP_LINE_GROUP = 0xFFFFFFFF;

    // Leading word of each written line by record kind: "REG", "SEN", "WAIT", "I2C".
    static const std::map<CRegistersSet::RegisterType, std::string> mRegisterTypeToDescription;

    // Reads a register script. Without update, appends one record per command line to records (not
    // cleared first); with update, appends nothing and gives every existing record with the same
    // address, kind, group and slave address the new record's data. group other than
    // KEEP_LINE_GROUP is forced on every record. The size pairs, image format, shift and configurator
    // text are set only when the file has their metadata line.
    // Returns 0 when read to the end, 1 when the file cannot be opened (nothing changed then); a FIFO,
    // a device or a folder counts as a file that cannot be opened and is never waited on.
    // Throws std::length_error, nothing changed, for a file larger than 16 MiB or with a line longer
    // than 1 MiB (a script is a few kilobytes; such a file is not one). Throws std::invalid_argument for a
    // number token without a leading digit or a line with fewer tokens than its form needs, std::out_of_range
    // for a number beyond unsigned long; the message names the line. Records and metadata taken from earlier
    // lines stay set.
    static int Read(std::vector<CRegistersSet::CRegisterData>& records, const std::string& fileName,
                    std::pair<unsigned, unsigned>& videoSize, std::pair<unsigned, unsigned>& depthSize,
                    std::pair<unsigned, unsigned>& webcamSize, unsigned& imageFormat, unsigned& shiftY,
                    std::string& configurator, bool update, unsigned group);

    // Writes the records in order and the metadata block (video and depth sizes, image format,
    // shift; no webcam size), creating the file or replacing it in one step (a crash or a failed write
    // leaves the old file; a symbolic link at the path is refused). Every kind of record gets a line in
    // the form Read takes (a wait loses its group); records of unknown kinds are left out. The last
    // argument is not used. Returns 0, or 1 when the file cannot be opened or written.
    static int Write(const std::vector<CRegistersSet::CRegisterData>& records, const std::string& fileName,
                     std::pair<unsigned, unsigned>& videoSize, std::pair<unsigned, unsigned>& depthSize,
                     unsigned imageFormat, unsigned shiftY, unsigned unused);
};

}  // namespace TovCommon
