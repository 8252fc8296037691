// CCsvFile: rows of comma-separated fields and the optional revision line.
#include <TovCommon/CsvFile.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <sstream>

#include "platform/RegularFile.h"

namespace TovCommon {

const std::string CCsvFile::REVISION_NAME = "#Revision";

namespace {

// Every field costs a string object on top of its text, so a file of bare commas grows about thirty
// times in memory; the file cap is kept at a quarter of the shared one for that reason.
constexpr TextFileLimits CSV_LIMITS{4u << 20, DEFAULT_TEXT_FILE_LIMITS.maxLineLength};
constexpr int RESULT_READ_FAILED = 1;
constexpr int RESULT_TOO_LARGE = 2;

std::vector<std::string> SplitFields(const std::string& line, bool trim) {
    std::vector<std::string> fields;
    boost::algorithm::split(fields, line, boost::algorithm::is_any_of(","));
    if (trim) {
        for (std::string& field : fields) {
            boost::algorithm::trim(field);
        }
    }
    return fields;
}

}  // namespace

int CCsvFile::Read(const std::string& fileName, std::vector<std::vector<std::string>>& rows, bool trim,
                   std::string& revision) {
    std::string().swap(revision);
    std::vector<std::vector<std::string>>().swap(rows);

    std::string contents;
    switch (ReadTextFile(fileName, CSV_LIMITS, contents)) {
        case ETextFileStatus::eOk:
            break;
        case ETextFileStatus::eNotOpened:
            return 0;
        case ETextFileStatus::eReadFailed:
            return RESULT_READ_FAILED;
        case ETextFileStatus::eTooLarge:
        case ETextFileStatus::eLineTooLong:
            return RESULT_TOO_LARGE;
    }
    std::istringstream in(contents);
    std::string line;
    // getline succeeds for a last line without a line feed too, so that line is not lost.
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] == '#') {
            if (!boost::algorithm::starts_with(line, REVISION_NAME)) {
                continue;
            }
            std::vector<std::string> fields = SplitFields(line, trim);
            if (fields.size() >= 2 && fields[0] == REVISION_NAME) {
                revision = fields[1];
            } else {
                rows.push_back(std::move(fields));
            }
            continue;
        }
        rows.push_back(SplitFields(line, trim));
    }
    return 0;
}

int CCsvFile::Read(const std::string& fileName, std::vector<std::vector<std::string>>& rows,
                   std::string& revision) {
    return Read(fileName, rows, false, revision);
}

int CCsvFile::ReadWithoutSpaces(const std::string& fileName, std::vector<std::vector<std::string>>& rows,
                                std::string& revision) {
    return Read(fileName, rows, true, revision);
}

}  // namespace TovCommon
