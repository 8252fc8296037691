// CCsvFile: rows of comma-separated fields and the optional revision line.
#include <TovCommon/CsvFile.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <fstream>

namespace TovCommon {

const std::string CCsvFile::REVISION_NAME = "#Revision";

namespace {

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

    std::ifstream in(fileName);
    if (in.bad()) {
        return 1;
    }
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
