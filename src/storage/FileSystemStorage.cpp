// The folder store: one in-memory text fed from table files and written back by Commit.
#include <TovCommon/FileSystemStorage.h>

#include <boost/filesystem.hpp>

#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace TovCommon {

namespace fs = boost::filesystem;

namespace {

const char* const RECORD_SEPARATORS = "=, ";

// Position of the separator of a record line, or npos. A candidate that ends the line is no
// separator: "Flag=" has none, "Gain=1,5" splits at '=', "Gain,5" at ','.
std::size_t FindSeparator(const char* line, std::size_t length) {
    for (const char* candidate = RECORD_SEPARATORS; *candidate != '\0'; ++candidate) {
        const void* found = std::memchr(line, *candidate, length);
        if (found != nullptr) {
            const std::size_t position = static_cast<const char*>(found) - line;
            if (position + 1 < length) {
                return position;
            }
        }
    }
    return std::string::npos;
}

}  // namespace

CFileSystemStorage::CFileSystemStorage(const std::string& storageDir, const std::string& storageName)
    : mStorageName(storageName), mStorageDir(storageDir) {}

CFileSystemStorage::~CFileSystemStorage() = default;

bool CFileSystemStorage::Init() {
    const fs::path path = fs::path(mStorageDir) / mStorageName;
    boost::system::error_code error;
    if (fs::is_directory(path, error)) {
        return true;
    }
    return AppendFile(path.string());
}

bool CFileSystemStorage::Commit() {
    const fs::path path = fs::path(mStorageDir) / (mCurrentTable.empty() ? mStorageName : mCurrentTable);
    // The whole text replaces the file in one step: a crash or a full disk leaves the old file, and a
    // lost write never passes as a commit.
    return ReplaceFileContents(path.string(), mStream.str());
}

bool CFileSystemStorage::SelectTable(const std::string& table, bool /*fromCurrent*/) {
    mCurrentTable = table;
    fs::path path = fs::path(mStorageDir) / (table + ".txt");
    boost::system::error_code error;
    if (!fs::exists(path, error)) {
        path = fs::path(mStorageDir) / (table + ".csv");
    }
    return AppendFile(path.string());
}

bool CFileSystemStorage::SelectTableInsertion(const std::string& /*table*/, const std::string& /*subTable*/,
                                              bool /*fromCurrent*/) {
    return false;
}

bool CFileSystemStorage::AddTable(const std::string& /*table*/) { return false; }

const std::string& CFileSystemStorage::GetStorageDir() const { return mStorageDir; }

bool CFileSystemStorage::AppendFile(const std::string& path) {
    // Long lines are cut by the record reader, so only the size is bounded.
    std::string text;
    if (ReadTextFile(path, {MAX_FILE_SIZE, MAX_FILE_SIZE}, text) != ETextFileStatus::eOk) {
        return false;
    }

    mStream.clear();
    if (!text.empty()) {
        StartNewLineIfNeeded();
        mStream.write(text.data(), static_cast<std::streamsize>(text.size()));
        mNeedsLineEnd = text.back() != '\n';
    }
    return !mStream.bad();
}

void CFileSystemStorage::StartNewLineIfNeeded() {
    if (mNeedsLineEnd) {
        mStream.put('\n');
        mNeedsLineEnd = false;
    }
}

bool CFileSystemStorage::ReadLine(std::size_t& length) {
    char* const line = mLineBuffer.data();
    line[0] = '\0';
    mStream.getline(line, static_cast<std::streamsize>(mLineBuffer.size()));
    const auto extracted = static_cast<std::size_t>(mStream.gcount());
    if (extracted == 0 && mStream.fail()) {
        return false;
    }
    // gcount counts the line end when one was taken: the line then ends one character earlier. A cut
    // line (failbit) or a last line without a line end (eofbit) took none.
    length = (mStream.fail() || mStream.eof()) ? extracted : extracted - 1;
    if (length > 0 && line[length - 1] == '\r') {
        --length;
    }
    return true;
}

bool CFileSystemStorage::GetNextRecord(std::string& key, std::string& value) {
    const char* const line = mLineBuffer.data();
    std::size_t length = 0;
    do {
        if (!ReadLine(length)) {
            return false;
        }
    } while (length == 0 || line[0] == '#');

    const std::size_t separator = FindSeparator(line, length);
    if (separator == std::string::npos) {
        return false;
    }
    key.assign(line, separator);
    value.assign(line + separator + 1, length - separator - 1);
    return true;
}

void CFileSystemStorage::Rewind() {
    mStream.clear();
    mStream.seekg(0);
}

bool CFileSystemStorage::GetString(std::string& value, const std::string& key) {
    value.clear();
    std::string foundKey;
    std::string foundValue;
    if (GetNextRecord(foundKey, foundValue) && foundKey == key) {
        value = foundValue;
        return true;
    }
    Rewind();
    while (GetNextRecord(foundKey, foundValue)) {
        if (foundKey == key) {
            value = foundValue;
            return true;
        }
    }
    Rewind();
    return false;
}

bool CFileSystemStorage::SetString(const std::string& key, const std::string& value) {
    // Reading that hit the end of the text must not keep the record from being appended at the other
    // end; a cut line, however, keeps stopping the reader after the append.
    const bool readingStopped = mStream.fail() && !mStream.eof() && !mStream.bad();
    mStream.clear();
    StartNewLineIfNeeded();
    mStream << key << '=' << value << '\n';
    mStream.flush();
    const bool stored = mStream.good();
    if (readingStopped && stored) {
        mStream.setstate(std::ios::failbit);
    }
    return stored;
}

}  // namespace TovCommon
