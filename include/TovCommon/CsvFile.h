// Reader for comma-separated text files: rows of text fields and an optional "#Revision,<text>" line.
#pragma once

#include <TovCommon/Export.h>

#include <string>
#include <vector>

namespace TovCommon {

// Fields are split at every comma with empty fields kept and no quoting. Empty lines and lines
// beginning with '#' are skipped, except a line whose first field is exactly "#Revision" and which has
// a second field: that field becomes the revision (a later such line wins). Other lines beginning
// with "#Revision" are stored as rows. Every line is returned, also a last line without a line feed.
class TOVCOMMON_API CCsvFile {
public:
    static const std::string REVISION_NAME;  // "#Revision"

    // Clears rows and revision, then reads the file; trim removes white space at both ends of every
    // field (default locale). 0 after reading, also when the file cannot be opened (no rows then; a
    // FIFO, a device or a folder counts as such and is never waited on); 1 when reading fails after
    // opening; 2, no rows, when the file is larger than 4 MiB or has a line longer than 1 MiB.
    static int Read(const std::string& fileName, std::vector<std::vector<std::string>>& rows, bool trim,
                    std::string& revision);
    // Read with fields taken as they are.
    static int Read(const std::string& fileName, std::vector<std::vector<std::string>>& rows,
                    std::string& revision);
    // Read with every field trimmed.
    static int ReadWithoutSpaces(const std::string& fileName, std::vector<std::vector<std::string>>& rows,
                                 std::string& revision);
};

}  // namespace TovCommon
