#include "files/RecordingFolder.h"

#include <TovCommon/Recording.h>
#include <TovCommon/Storage.h>

#include <boost/filesystem.hpp>

#include <cctype>

namespace TovCommon {
namespace RecordingFolder {

namespace fs = boost::filesystem;

bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])) != 0) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])) != 0) ++endB;
            // Leading zeros do not count: "007" and "7" are the same number.
            size_t startA = i;
            size_t startB = j;
            while (startA < endA && a[startA] == '0') ++startA;
            while (startB < endB && b[startB] == '0') ++startB;
            if (endA - startA != endB - startB) return endA - startA < endB - startB;
            const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
            if (order != 0) return order < 0;
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::string SensorOf(const CTiffFile::CMetaData& meta) {
    if (meta.SensorName.IsSet()) return meta.SensorName.mValue;
    if (meta.SensorID.IsSet()) return meta.SensorID.mValue;
    return "";
}

bool HasMetaDataDocument(const std::string& folder) {
    boost::system::error_code error;
    return fs::is_regular_file(fs::path(folder) / CRecording::METADATA_FILE_NAME, error);
}

bool LoadMetaData(const std::string& folder, CRecordingMetaData& meta) {
    const fs::path document = fs::path(folder) / CRecording::METADATA_FILE_NAME;
    boost::system::error_code error;
    if (!HasMetaDataDocument(folder)) {
        return false;
    }
    // The XML store reads a document of its name from the working folder before its own folder, and an
    // absolute name would not match the document's root element: a different document of that name in
    // the working folder would be read instead, so it is refused.
    const fs::path shadow = fs::current_path(error) / CRecording::METADATA_FILE_NAME;
    if (fs::exists(shadow, error) && !fs::equivalent(shadow, document, error)) {
        return false;
    }
    auto store = IStorage::CreateStorage(IStorage::eXmlStorage, folder, CRecording::METADATA_FILE_NAME);
    return store->Init() && meta.Load(store);
}

}  // namespace RecordingFolder
}  // namespace TovCommon
